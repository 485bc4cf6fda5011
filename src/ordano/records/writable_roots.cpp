#include "ordano/records/writable_roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/codec/debug_writer.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "ordano/common/real_path.h"
#include "ordano/common/trusted_programs.h"

namespace ordano {
namespace {

std::string quoted_text(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

std::optional<AbsolutePathBuf> absolute(const std::filesystem::path& path, std::string_view what) {
  try {
    return AbsolutePathBuf::from_absolute_path(path);
  } catch (const std::system_error& error) {
    quenlor::log::error(std::string("Ignoring invalid ") + std::string(what) + " " + quoted_text(path.native()) +
                        " for sandbox writable root: " + error.what());
    return std::nullopt;
  }
}

// The system reads a path only up to its first NUL byte, so a path holding
// one names something else than its text: "/\0x" passes every check made
// on the text and is "/" to the sandbox that opens it.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_folder(const AbsolutePathBuf& path) {
  struct stat st {};
  return ::stat(path.native().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_at_all(const AbsolutePathBuf& path) {
  struct stat st {};
  return ::lstat(path.native().c_str(), &st) == 0;
}

std::optional<AbsolutePathBuf> real_home() {
  const auto home = quenlor::files::home_directory();
  if (!home || home->native().empty() || home->native().front() != '/') return std::nullopt;
  return resolve_real_path(AbsolutePathBuf::from_absolute_path(*home)).path;
}

// Where the agent's own folder really is (a relative path against the
// process's current directory); nothing when it is not a folder.
std::optional<AbsolutePathBuf> real_agent_home(const std::optional<std::filesystem::path>& named) {
  if (!named || named->empty()) return std::nullopt;
  std::filesystem::path path = *named;
  if (!path.is_absolute()) {
    std::error_code error;
    path = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
  }
  const std::optional<AbsolutePathBuf> absolute_path = absolute(path, "agent home");
  if (!absolute_path) return std::nullopt;
  RealPath real = resolve_real_path(*absolute_path);
  if (!real.path || !is_folder(*real.path)) return std::nullopt;
  return real.path;
}

// The root a candidate gives, or nothing (logged) when it must be left out.
std::optional<WritableRoot> root_of(const AbsolutePathBuf& candidate, const std::optional<AbsolutePathBuf>& home,
                                    const std::optional<AbsolutePathBuf>& agent_home) {
  if (holds_nul(candidate.native())) {
    quenlor::log::warn("Ignoring sandbox writable root " + quoted_text(candidate.native()) +
                       ": it holds a NUL byte, so the system would take it for another path");
    return std::nullopt;
  }
  RealPath real = resolve_real_path(candidate);
  if (!real.path) {
    quenlor::log::warn("Ignoring sandbox writable root " + quoted_text(candidate.native()) +
                       ": where it leads cannot be told: " + real.error);
    return std::nullopt;
  }
  const AbsolutePathBuf& root = *real.path;
  if (root.is_root()) {
    quenlor::log::warn("Ignoring sandbox writable root " + quoted_text(candidate.native()) +
                       ": it leads to the file-system root");
    return std::nullopt;
  }
  if (home && home->starts_with(root)) {
    quenlor::log::warn("Sandbox writable root " + quoted_text(candidate.native()) + " leads to " + quoted_text(root.native()) +
                       ", the home folder or one of its parents: commands may write anywhere under it");
  }
  WritableRoot out{root, {}};
  const AbsolutePathBuf git = root.join(".git");
  if (exists_at_all(git)) {
    RealPath git_real = resolve_real_path(git);
    out.read_only_dirs.push_back(git_real.path ? *git_real.path : git);
  }
  const AbsolutePathBuf ordano = root.join(".ordano");
  if (is_folder(ordano)) {
    RealPath ordano_real = resolve_real_path(ordano);
    out.read_only_dirs.push_back(ordano_real.path ? *ordano_real.path : ordano);
  }
  // The agent's own folder holds its rules, configuration and shell
  // snapshots: what a command wrote there would decide what later runs
  // without asking and outside the sandbox.
  if (agent_home && agent_home->starts_with(root) &&
      std::find(out.read_only_dirs.begin(), out.read_only_dirs.end(), *agent_home) == out.read_only_dirs.end()) {
    out.read_only_dirs.push_back(*agent_home);
  }
  return out;
}

// Where `path` really leads, ".." taken as the system takes it: from where
// the components before it really lead, so that ws/link/../x with ws/link
// -> /a/b is /a/x, never the ws/x its text reads as. A relative path is
// taken against the process's current directory. Nothing when that cannot
// be told.
std::optional<AbsolutePathBuf> physical_path(const std::filesystem::path& path) {
  std::filesystem::path absolute_path = path;
  if (!path.is_absolute()) {
    std::error_code error;
    absolute_path = std::filesystem::current_path(error) / path;
    if (error || !absolute_path.is_absolute()) return std::nullopt;
  }
  AbsolutePathBuf at = AbsolutePathBuf::from_absolute_path("/");
  for (const auto& part : absolute_path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // `at` is real (past its deepest existing folder, folders yet to be
      // made), so its parent is the folder ".." reaches.
      at = AbsolutePathBuf::from_absolute_path(at.path().parent_path());
      continue;
    }
    RealPath real = resolve_real_path(at.join(name));
    if (!real.path) return std::nullopt;
    at = std::move(*real.path);
  }
  return at;
}

// Whether the resolved `real` lies inside `root` and outside its read-only
// folders.
bool holds(const WritableRoot& root, const AbsolutePathBuf& real) {
  if (holds_nul(root.root_path.native()) || !real.starts_with(root.root_path)) return false;
  for (const AbsolutePathBuf& read_only : root.read_only_dirs) {
    if (real.starts_with(read_only)) return false;
  }
  return true;
}

// Where `path` leads, or nothing when it holds a NUL byte (the system reads
// it only up to that byte) or where it leads cannot be told.
std::optional<AbsolutePathBuf> checked_physical_path(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return std::nullopt;
  return physical_path(path);
}

}  // namespace

bool WritableRoot::is_path_writable(const std::filesystem::path& path) const {
  const std::optional<AbsolutePathBuf> real = checked_physical_path(path);
  return real && holds(*this, *real);
}

bool is_path_writable_in_any(std::span<const WritableRoot> roots, const std::filesystem::path& path) {
  const std::optional<AbsolutePathBuf> real = checked_physical_path(path);
  if (!real) return false;
  for (const WritableRoot& root : roots) {
    if (holds(root, *real)) return true;
  }
  return false;
}

namespace {

// The roots a workspace-write policy asks for, before they are checked.
std::vector<AbsolutePathBuf> candidate_roots(const SandboxPolicy::WorkspaceWrite& workspace,
                                             const std::filesystem::path& cwd) {
  std::vector<AbsolutePathBuf> candidates = workspace.writable_roots;
  if (auto dir = absolute(cwd, "cwd")) candidates.push_back(std::move(*dir));
  if (!workspace.exclude_slash_tmp) {
    const AbsolutePathBuf tmp = AbsolutePathBuf::from_absolute_path("/tmp");
    if (is_folder(tmp)) candidates.push_back(tmp);
  }
  if (!workspace.exclude_tmpdir_env_var) {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') {
      if (auto dir = absolute(tmpdir, "TMPDIR value")) candidates.push_back(std::move(*dir));
    }
  }
  return candidates;
}

}  // namespace

std::vector<WritableRoot> get_writable_roots_with_cwd(const SandboxPolicy& policy, const std::filesystem::path& cwd,
                                                      const std::optional<std::filesystem::path>& agent_home_named) {
  const auto* workspace = std::get_if<SandboxPolicy::WorkspaceWrite>(&policy.value);
  if (workspace == nullptr) return {};
  const std::vector<AbsolutePathBuf> candidates = candidate_roots(*workspace, cwd);
  const std::optional<AbsolutePathBuf> home = real_home();
  const std::optional<AbsolutePathBuf> agent_home = real_agent_home(agent_home_named);
  std::vector<WritableRoot> roots;
  roots.reserve(candidates.size());
  for (const AbsolutePathBuf& candidate : candidates) {
    if (auto root = root_of(candidate, home, agent_home)) roots.push_back(std::move(*root));
  }
  return roots;
}

void distrust_sandbox_writable_folders(const SandboxPolicy& policy, const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> folders{cwd};
  if (const auto* workspace = std::get_if<SandboxPolicy::WorkspaceWrite>(&policy.value)) {
    for (const AbsolutePathBuf& root : candidate_roots(*workspace, cwd)) {
      // A root that leads to "/" is never made writable (see above).
      const RealPath real = resolve_real_path(root);
      if (real.path && real.path->is_root()) continue;
      if (!holds_nul(root.native())) folders.push_back(root.path());
    }
  }
  distrust_folders(folders);
}

bool path_leads_into(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::optional<AbsolutePathBuf> real = checked_physical_path(path);
  const std::optional<AbsolutePathBuf> kept = checked_physical_path(folder);
  if (!real || !kept) return true;
  return real->starts_with(*kept);
}

}  // namespace ordano
