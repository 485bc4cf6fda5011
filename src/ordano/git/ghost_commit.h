#pragma once
// Ghost commits: a commit object holding the state of the session's working
// folder, made through a private temporary index, so that an undo can put
// the folder back. The user's branch, HEAD, index and working tree are not
// touched and no reference points at the commit.
//
//   auto [commit, report] = create_ghost_commit_with_report({.ghost_snapshot = cfg, .repo_path = cwd});
//   ...
//   restore_ghost_commit_with_options({.ghost_snapshot = cfg, .repo_path = cwd}, commit);
//
// Untracked files go in as if added, except files above the size
// threshold and folders crowded with untracked files (both reported, and
// both left alone by a restore) and anything under one of the common
// build or dependency folder names (node_modules, build, .venv, ...).
// A restore puts the tracked state back and removes the untracked files
// that appeared since the snapshot.
//
// Errors: GitToolingError (see git_error.h), unchanged from the step that
// failed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/config/config.h"
#include "ordano/records/ghost_commit.h"
#include "ordano/records/record_rules.h"

namespace ordano::git {

struct LargeUntrackedDir {
  std::filesystem::path path;
  std::int64_t file_count = 0;
  QUENLOR_RECORD(LargeUntrackedDir, QUENLOR_FIELD(path, "path"), QUENLOR_FIELD(file_count, "file_count"))
  bool operator==(const LargeUntrackedDir&) const = default;
};

struct IgnoredUntrackedFile {
  std::filesystem::path path;
  std::int64_t byte_size = 0;
  QUENLOR_RECORD(IgnoredUntrackedFile, QUENLOR_FIELD(path, "path"), QUENLOR_FIELD(byte_size, "byte_size"))
  bool operator==(const IgnoredUntrackedFile&) const = default;
};

// What a snapshot left out, paths relative to the session's folder.
struct GhostSnapshotReport {
  std::vector<LargeUntrackedDir> large_untracked_dirs;        // most files first
  std::vector<IgnoredUntrackedFile> ignored_untracked_files;  // in git's order
  QUENLOR_RECORD(GhostSnapshotReport,
                 QUENLOR_FIELD(large_untracked_dirs, "large_untracked_dirs"),
                 QUENLOR_FIELD(ignored_untracked_files, "ignored_untracked_files"))
  bool operator==(const GhostSnapshotReport&) const = default;
};

struct CreateGhostCommitOptions {
  GhostSnapshotConfig ghost_snapshot;
  // Paths relative to the session's folder added even when git ignores them.
  std::vector<std::filesystem::path> force_include;
  std::filesystem::path repo_path;
  std::optional<std::string> message;  // "ordano snapshot" without one
};

struct RestoreGhostCommitOptions {
  GhostSnapshotConfig ghost_snapshot;
  std::filesystem::path repo_path;
};

// Untracked entries of one status capture, repository-relative.
struct UntrackedSnapshot {
  std::vector<std::filesystem::path> untracked_files;
  std::vector<std::filesystem::path> untracked_dirs;
  std::vector<IgnoredUntrackedFile> ignored_untracked_files;
  std::vector<LargeUntrackedDir> large_untracked_dirs;
};

struct StatusSnapshot {
  std::vector<std::filesystem::path> tracked_paths;
  UntrackedSnapshot untracked;
};

// The folder names whose untracked contents never enter a snapshot and are
// never cleaned up.
inline constexpr const char* kDefaultIgnoredDirNames[] = {
    "node_modules", ".venv", "venv", "env", ".env", "dist", "build", ".pytest_cache", ".mypy_cache", ".cache",
    ".tox", "__pycache__"};

inline constexpr const char* kSnapshotAuthorName = "Ordano Snapshot";
inline constexpr const char* kSnapshotAuthorEmail = "snapshot@ordano.invalid";
inline constexpr const char* kDefaultSnapshotMessage = "ordano snapshot";
inline constexpr std::size_t kPathsPerAdd = 64;

std::pair<GhostCommit, GhostSnapshotReport> create_ghost_commit_with_report(const CreateGhostCommitOptions& options);
void restore_ghost_commit_with_options(const RestoreGhostCommitOptions& options, const GhostCommit& commit);

// One `git status --porcelain=2 -z --untracked-files=all [-- PREFIX]` of
// `root`, sorted into tracked changes and untracked entries.
StatusSnapshot capture_status_snapshot(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& prefix,
                                       const GhostSnapshotConfig& config,
                                       const std::vector<std::filesystem::path>& force_include);
// The same from status output already read (NUL-separated records).
StatusSnapshot parse_status_snapshot(std::string_view status_output, const std::filesystem::path& root,
                                     const GhostSnapshotConfig& config,
                                     const std::vector<std::filesystem::path>& force_include);

// The same fed in pieces as git writes them, cut anywhere: records are
// parsed, and the folders holding many untracked entries read, as they
// arrive. feed() never throws for what the output holds; finish() throws
// the first record's error (a path that is absolute or escapes the root).
class StatusSnapshotParser {
 public:
  StatusSnapshotParser(const std::filesystem::path& root, const GhostSnapshotConfig& config,
                       const std::vector<std::filesystem::path>& force_include);
  ~StatusSnapshotParser();
  StatusSnapshotParser(const StatusSnapshotParser&) = delete;
  StatusSnapshotParser& operator=(const StatusSnapshotParser&) = delete;

  void feed(std::string_view bytes);
  // Whether everything fed so far is UTF-8 (as far as whole records go).
  bool valid_utf8() const;
  StatusSnapshot finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The author and committer variables of a snapshot commit, in order.
std::vector<std::pair<std::string, std::string>> default_commit_identity();

// Repeated paths dropped (component-wise equality), first ones kept in place.
std::vector<std::filesystem::path> dedupe_paths(const std::vector<std::filesystem::path>& paths);
// Removes a file, link or whole folder; a path already gone is no error.
void remove_path(const std::filesystem::path& path);
// The size without following a link, held at the signed 64-bit maximum.
std::optional<std::int64_t> untracked_file_size(const std::filesystem::path& path);
std::filesystem::path to_session_relative_path(const std::filesystem::path& path,
                                               const std::optional<std::filesystem::path>& prefix);

}  // namespace ordano::git
