/*
 * Classifies shells by path, finds an executable for a kind and builds the argument list that runs
 * a script in it. A path is first given a kind by detect_shell_type; get_shell turns the kind into
 * a program name and fallback paths, and get_shell_path tries the candidates in order. The two
 * functions that return a plain Shell end at a default-constructed one when the lookups come back
 * empty. No state is kept between calls: the login shell is passed in as an argument.
 */
#include "ordano/exec/shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/codec/utf8.h"
#include "common/process/process.h"
#include "ordano/common/trusted_programs.h"

namespace ordano {

namespace {

std::optional<ShellType> exact_kind(std::string_view text) {
  if (text == "zsh") return ShellType::Zsh;
  if (text == "bash") return ShellType::Bash;
  if (text == "pwsh" || text == "powershell") return ShellType::PowerShell;
  if (text == "sh") return ShellType::Sh;
  if (text == "cmd") return ShellType::Cmd;
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

}  // namespace

std::string_view shell_type_debug_name(ShellType type) noexcept {
  switch (type) {
    case ShellType::Zsh:
      return "Zsh";
    case ShellType::Bash:
      return "Bash";
    case ShellType::PowerShell:
      return "PowerShell";
    case ShellType::Sh:
      return "Sh";
    case ShellType::Cmd:
      return "Cmd";
  }
  // The switch has no default label, so a compiler can warn about a kind it misses; this line
  // serves only a value outside the enumeration.
  return "Sh";
}

std::string_view shell_type_name(ShellType type) noexcept {
  switch (type) {
    case ShellType::Zsh:
      return "zsh";
    case ShellType::Bash:
      return "bash";
    case ShellType::PowerShell:
      return "powershell";
    case ShellType::Sh:
      return "sh";
    case ShellType::Cmd:
      return "cmd";
  }
  return "sh";
}

// The program comes first, where run_shell_script splits it off again, and the script is the last
// element. It stays one argument whatever spaces or quotes it holds, so nothing is escaped here.
// For /bin/bash, the script "ls -l" and a login shell the result is "/bin/bash", "-lc", "ls -l".
std::vector<std::string> Shell::derive_exec_args(std::string_view script, bool use_login_shell) const {
  std::vector<std::string> args{path_text(shell_path)};
  switch (shell_type) {
    case ShellType::Zsh:
    case ShellType::Bash:
    case ShellType::Sh:
      args.emplace_back(use_login_shell ? "-lc" : "-c");
      break;
    case ShellType::PowerShell:
      // PowerShell loads the user's profile unless told not to, so the login form is the one
      // without a flag.
      if (!use_login_shell) args.emplace_back("-NoProfile");
      args.emplace_back("-Command");
      break;
    case ShellType::Cmd:
      args.emplace_back("/c");
      break;
  }
  args.emplace_back(script);
  return args;
}

// Extensions are peeled off one at a time by recursion: /opt/bash.real.old gives the stem
// "bash.real", then "bash", and so Bash.
std::optional<ShellType> detect_shell_type(const std::filesystem::path& path) {
  if (auto kind = exact_kind(path.native())) return kind;
  const std::filesystem::path stem = path.stem();
  // A stem equal to its path has nothing left to peel, which ends the recursion: "fish" stays
  // "fish" and has no kind. The stem is empty when the path ends in a slash.
  if (stem.empty() || stem == path) return std::nullopt;
  return detect_shell_type(stem);
}

std::optional<std::filesystem::path> file_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  return std::nullopt;
}

std::optional<std::filesystem::path> get_user_shell_path() {
  // sysconf gives -1 when there is no fixed limit, hence the size of 16384. The strings of the
  // entry are stored in this buffer, so it must live until pw_shell has been copied.
  const long hinted = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hinted > 0 ? static_cast<std::size_t>(hinted) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_shell == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(quenlor::codec::lossy_utf8(found->pw_shell));
}

std::optional<std::filesystem::path> get_shell_path(ShellType type, const std::optional<std::filesystem::path>& provided,
                                                    std::string_view program,
                                                    std::span<const std::filesystem::path> fallbacks,
                                                    const std::optional<std::filesystem::path>& login_shell) {
  // A provided path that is not a regular file falls through to the other candidates instead of
  // ending the search.
  if (provided) {
    if (auto found = file_exists(*provided)) return found;
  }
  if (login_shell && detect_shell_type(*login_shell) == type) return login_shell;
  if (auto found = find_trusted_program(program)) return found;
  for (const auto& fallback : fallbacks) {
    if (auto found = file_exists(fallback)) return found;
  }
  return std::nullopt;
}

std::optional<Shell> get_shell(ShellType type, const std::optional<std::filesystem::path>& provided,
                               const std::optional<std::filesystem::path>& login_shell) {
  std::optional<std::filesystem::path> path;
  switch (type) {
    case ShellType::Zsh: {
      const std::filesystem::path fallbacks[] = {"/bin/zsh"};
      path = get_shell_path(type, provided, "zsh", fallbacks, login_shell);
      break;
    }
    case ShellType::Bash: {
      const std::filesystem::path fallbacks[] = {"/bin/bash"};
      path = get_shell_path(type, provided, "bash", fallbacks, login_shell);
      break;
    }
    case ShellType::PowerShell: {
      const std::filesystem::path fallbacks[] = {"/usr/local/bin/pwsh"};
      path = get_shell_path(type, provided, "pwsh", fallbacks, login_shell);
      // The provided path and the login shell were already tried in the first round, so this one
      // differs only in the program name it searches for.
      if (!path) path = get_shell_path(type, provided, "powershell", {}, login_shell);
      break;
    }
    case ShellType::Sh: {
      const std::filesystem::path fallbacks[] = {"/bin/sh"};
      path = get_shell_path(type, provided, "sh", fallbacks, login_shell);
      break;
    }
    case ShellType::Cmd:
      path = get_shell_path(type, provided, "cmd", {}, login_shell);
      break;
  }
  if (!path) return std::nullopt;
  return Shell{type, std::move(*path), nullptr};
}

Shell default_user_shell(const std::optional<std::filesystem::path>& login_shell) {
  if (login_shell) {
    if (const auto kind = detect_shell_type(*login_shell)) {
      // The login shell is of the kind just detected from it, so get_shell_path returns it without
      // searching further.
      if (auto shell = get_shell(*kind, std::nullopt, login_shell)) return std::move(*shell);
    }
  }
  const std::filesystem::path zsh[] = {"/bin/zsh"};
  if (auto path = get_shell_path(ShellType::Zsh, std::nullopt, "zsh", zsh, login_shell)) {
    return Shell{ShellType::Zsh, std::move(*path), nullptr};
  }
  const std::filesystem::path bash[] = {"/bin/bash"};
  if (auto path = get_shell_path(ShellType::Bash, std::nullopt, "bash", bash, login_shell)) {
    return Shell{ShellType::Bash, std::move(*path), nullptr};
  }
  return Shell{};
}

Shell get_shell_by_model_provided_path(const std::filesystem::path& path,
                                       const std::optional<std::filesystem::path>& login_shell) {
  // The kind survives even when the file does not exist: a missing /opt/bash still leads to
  // another bash if there is one. A path without a kind gives /bin/sh, not the login shell.
  if (const auto kind = detect_shell_type(path)) {
    if (auto shell = get_shell(*kind, path, login_shell)) return std::move(*shell);
  }
  return Shell{};
}

}  // namespace ordano
