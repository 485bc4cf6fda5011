#pragma once
// Questions about the repository a session works in, asked of git, and the
// lexical rules for paths that must stay inside it.
//
//   ensure_git_repository(cwd);                         // NotAGitRepository outside one
//   auto root = resolve_repository_root(cwd);
//   auto prefix = repo_subdir(root, cwd);               // "sub/dir", or nothing at the root
//   auto base = merge_base_with_head(cwd, "main");      // nothing without HEAD or branch
//
// Errors: GitToolingError (see git_error.h); the cases that mean "no
// answer" (no HEAD yet, an unknown branch, no upstream) give nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ordano::git {

// Nothing when the trimmed answer of `git rev-parse --is-inside-work-tree`
// is "true"; NotAGitRepository for any other answer or an exit code of 128.
void ensure_git_repository(const std::filesystem::path& dir);
std::filesystem::path resolve_repository_root(const std::filesystem::path& dir);
// HEAD's commit id; nothing when the repository has no commit yet.
std::optional<std::string> resolve_head(const std::filesystem::path& root);
std::optional<std::string> resolve_branch_ref(const std::filesystem::path& root, const std::string& branch);
// The upstream of `branch` when it has commits the branch lacks.
std::optional<std::string> resolve_upstream_if_remote_ahead(const std::filesystem::path& root,
                                                            const std::string& branch);
// Where HEAD's history and `branch`'s (or its upstream's, when that is
// ahead) meet. Histories without a common commit fail as GitCommand.
std::optional<std::string> merge_base_with_head(const std::filesystem::path& session_dir, const std::string& branch);

// Where `dir` lies inside `root` (compared lexically, then by canonical
// paths); nothing for the root itself or a folder outside it.
std::optional<std::filesystem::path> repo_subdir(const std::filesystem::path& root, const std::filesystem::path& dir);
// "a/../b" -> "b", "./a" -> "a"; NonRelativePath for an absolute or empty
// path, PathEscapesRepository for one that climbs above its start.
std::filesystem::path normalize_relative_path(const std::filesystem::path& path);
std::vector<std::filesystem::path> apply_repo_prefix_to_force_include(
    const std::optional<std::filesystem::path>& prefix, const std::vector<std::filesystem::path>& paths);

// Whether `path` equals `base` or lies under it, component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace ordano::git
