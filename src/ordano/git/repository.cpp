/*
 * Answers questions about a repository by running short git commands and turning chosen failures
 * into an empty optional, while the rest travel on as GitToolingError. merge_base_with_head chains
 * the git questions: check the folder, find the root, resolve HEAD and the branch, swap in the
 * upstream if it is ahead, then ask for the common commit. The path functions after it run no git,
 * and of these only repo_subdir looks at the disk.
 */
#include "ordano/git/repository.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "ordano/git/git_error.h"
#include "ordano/git/git_runner.h"

namespace ordano::git {

namespace fs = std::filesystem;

void ensure_git_repository(const fs::path& dir) {
  std::string answer;
  try {
    answer = run_git_for_stdout(dir, {"rev-parse", "--is-inside-work-tree"});
  } catch (const GitToolingError& e) {
    // Git exits with 128 on a fatal error, which is how it answers outside a repository; a timeout
    // or another exit code keeps its own error.
    if (e.exited_with(128)) throw GitToolingError::not_a_repository(dir);
    throw;
  }
  // Inside the `.git` folder or a bare repository git succeeds but prints "false", so the exit
  // code alone would not do.
  if (answer != "true") throw GitToolingError::not_a_repository(dir);
}

fs::path resolve_repository_root(const fs::path& dir) {
  return fs::path(run_git_for_stdout(dir, {"rev-parse", "--show-toplevel"}));
}

std::optional<std::string> resolve_head(const fs::path& root) {
  try {
    return run_git_for_stdout(root, {"rev-parse", "--verify", "HEAD"});
  } catch (const GitToolingError& e) {
    // Only exit code 128 reads as "no commit yet"; a git that cannot start or times out must not
    // look like an empty repository.
    if (e.exited_with(128)) return std::nullopt;
    throw;
  }
}

std::optional<std::string> resolve_branch_ref(const fs::path& root, const std::string& branch) {
  try {
    // A name from outside (a review's base branch) never reads as an option.
    return run_git_for_stdout(root, {"rev-parse", "--verify", "--end-of-options", branch});
  } catch (const GitToolingError& e) {
    // Any non-zero exit counts as an unknown name here, while Io and GitOutputUtf8 errors still
    // reach the caller.
    if (e.kind() == GitErrorKind::GitCommand) return std::nullopt;
    throw;
  }
}

std::optional<std::string> resolve_upstream_if_remote_ahead(const fs::path& root, const std::string& branch) {
  // No branch name starts with a dash; such a name from outside would read
  // as an option here (this form of rev-parse takes no end of options).
  if (branch.starts_with('-')) return std::nullopt;
  std::string upstream;
  try {
    upstream = run_git_for_stdout(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", branch + "@{upstream}"});
  } catch (const GitToolingError& e) {
    if (e.kind() == GitErrorKind::GitCommand) return std::nullopt;
    throw;
  }
  if (upstream.empty()) return std::nullopt;
  std::string counts;
  try {
    // The three-dot range counts commits found on one side only, branch first: "2\t5" means the
    // branch has 2 of its own and the upstream 5, so `ahead` becomes 5.
    counts = run_git_for_stdout(root,
                                {"rev-list", "--left-right", "--count", "--end-of-options", branch + "..." + upstream});
  } catch (const GitToolingError& e) {
    if (e.kind() == GitErrorKind::GitCommand) return std::nullopt;
    throw;
  }
  // The second field counts the upstream's commits the branch lacks.
  std::string_view rest(counts);
  std::string_view fields[2];
  int found = 0;
  while (found < 2) {
    const auto start = rest.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t\n\r\f\v");
    fields[found++] = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // With fewer than two fields the count is taken as 0, which ends as "not ahead".
  const std::string_view ahead_text = found >= 2 ? fields[1] : std::string_view("0");
  std::int64_t ahead = 0;
  const auto* first = ahead_text.data();
  const auto* last = first + ahead_text.size();
  if (first != last && *first == '+') ++first;  // a signed decimal may carry its sign
  const auto [end, ec] = std::from_chars(first, last, ahead);
  // The whole field must be a number that fits 64 bits; "5x" stops before `last` and gives
  // nothing.
  if (ec != std::errc() || end != last) return std::nullopt;
  return ahead > 0 ? std::optional<std::string>(upstream) : std::nullopt;
}

std::optional<std::string> merge_base_with_head(const fs::path& session_dir, const std::string& branch) {
  ensure_git_repository(session_dir);
  const fs::path root = resolve_repository_root(session_dir);
  const auto head = resolve_head(root);
  if (!head) return std::nullopt;
  auto base = resolve_branch_ref(root, branch);
  if (!base) return std::nullopt;
  if (const auto upstream = resolve_upstream_if_remote_ahead(root, branch)) {
    // The local branch's commit stays as the base when the upstream's name does not resolve, so
    // this step can only replace an answer, not lose it.
    if (auto upstream_id = resolve_branch_ref(root, *upstream)) base = std::move(upstream_id);
  }
  return run_git_for_stdout(root, {"merge-base", *head, *base});
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  // Whole components are compared, so "/repository" is not under "/repo"; an empty `base` matches
  // every path.
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of `base`
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

namespace {

// `dir` relative to `root` when it lies strictly below it, else nothing.
std::optional<fs::path> strip_prefix(const fs::path& dir, const fs::path& root) {
  auto d = dir.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    if (d == dir.end() || *d != *r) return std::nullopt;
    // `d` moves only after a match, so an empty component of `root` uses up nothing of `dir`:
    // "/r/a/b" against "/r/" leaves "a/b".
    ++d;
  }
  fs::path rest;
  for (; d != dir.end(); ++d) {
    if (!d->empty()) rest /= *d;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace

std::optional<fs::path> repo_subdir(const fs::path& root, const fs::path& dir) {
  // Symbolic links can make two spellings of one folder differ, so a failed lexical match is tried
  // again on canonical paths. Those need both folders to exist; if either cannot be resolved the
  // answer is nothing.
  if (auto rest = strip_prefix(dir, root)) return rest;
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  return strip_prefix(canonical_dir, canonical_root);
}

fs::path normalize_relative_path(const fs::path& path) {
  if (path.empty() || path.has_root_directory() || path.has_root_name()) throw GitToolingError::non_relative_path(path);
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." may only cancel a part already collected: "a/../../b" drops "a" and then fails at
      // the second "..". A path that cancels out fully, such as "a/..", comes back empty.
      if (parts.empty()) throw GitToolingError::path_escapes(path);
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

std::vector<fs::path> apply_repo_prefix_to_force_include(const std::optional<fs::path>& prefix,
                                                         const std::vector<fs::path>& paths) {
  if (!prefix) return paths;
  std::vector<fs::path> out;
  out.reserve(paths.size());
  // The paths must be relative, since joining an absolute one with `/` would discard the prefix.
  for (const auto& p : paths) out.push_back(*prefix / p);
  return out;
}

}  // namespace ordano::git
