#pragma once
// The shell that runs script strings: the user's login shell (from the user
// database), a shell the model names by path, or a well-known fallback; the
// kind of a shell from its path; and the arguments that run a script in it.
//
// Kinds and where each is looked for, after a provided path (when it is an
// existing file) and the login shell (when it is of that kind, existing or
// not): the program name on the search path, then the fallback paths.
//   Zsh "zsh" /bin/zsh; Bash "bash" /bin/bash; PowerShell "pwsh"
//   /usr/local/bin/pwsh, then "powershell"; Sh "sh" /bin/sh; Cmd "cmd".
// The last resort is Sh at /bin/sh. Nothing here fails.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

enum class ShellType { Zsh = 0, Bash = 1, PowerShell = 2, Sh = 3, Cmd = 4 };

// "Zsh", "Bash", ...: the debug form.
std::string_view shell_type_debug_name(ShellType type) noexcept;
// "zsh", "bash", "powershell", "sh", "cmd".
std::string_view shell_type_name(ShellType type) noexcept;

class ShellSnapshot;

struct Shell {
  ShellType shell_type = ShellType::Sh;
  std::filesystem::path shell_path = "/bin/sh";
  std::shared_ptr<const ShellSnapshot> shell_snapshot;  // set by the conversation when snapshots are on

  // Path (as text), then "-lc" or "-c" and the script for zsh, bash and sh;
  // "-NoProfile" (without a login shell), "-Command" and the script for
  // PowerShell; "/c" and the script for cmd.
  std::vector<std::string> derive_exec_args(std::string_view script, bool use_login_shell) const;
  std::string_view name() const noexcept { return shell_type_name(shell_type); }
};

// The kind of the shell at `path`: its whole text, else its file stem (last
// component without extension), by exact names: "zsh", "bash", "pwsh" and
// "powershell", "sh", "cmd". /bin/zsh5 and ZSH have none.
std::optional<ShellType> detect_shell_type(const std::filesystem::path& path);

// `path` when it names an existing regular file (links followed).
std::optional<std::filesystem::path> file_exists(const std::filesystem::path& path);

// The login shell of the current real user, from the user database.
std::optional<std::filesystem::path> get_user_shell_path();

std::optional<std::filesystem::path> get_shell_path(ShellType type, const std::optional<std::filesystem::path>& provided,
                                                    std::string_view program,
                                                    std::span<const std::filesystem::path> fallbacks,
                                                    const std::optional<std::filesystem::path>& login_shell);

std::optional<Shell> get_shell(ShellType type, const std::optional<std::filesystem::path>& provided,
                               const std::optional<std::filesystem::path>& login_shell);
inline std::optional<Shell> get_shell(ShellType type, const std::optional<std::filesystem::path>& provided) {
  return get_shell(type, provided, get_user_shell_path());
}

Shell default_user_shell(const std::optional<std::filesystem::path>& login_shell);
inline Shell default_user_shell() { return default_user_shell(get_user_shell_path()); }

Shell get_shell_by_model_provided_path(const std::filesystem::path& path,
                                       const std::optional<std::filesystem::path>& login_shell);
inline Shell get_shell_by_model_provided_path(const std::filesystem::path& path) {
  return get_shell_by_model_provided_path(path, get_user_shell_path());
}

}  // namespace ordano
