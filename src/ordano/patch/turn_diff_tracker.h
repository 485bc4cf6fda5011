#pragma once
// The turn's diff: what the patches of one task did to the user's files, as
// one git-style unified diff.
//
//   TurnDiffTracker tracker;                  // one per task, kept shared
//   tracker.on_patch_begin(changes);          // before each patch is applied
//   ... the patch is applied ...
//   if (auto diff = tracker.get_unified_diff()) send_turn_diff(*diff);
//
// on_patch_begin records, for every path a patch names and the tracker has
// not seen yet ("." components count for nothing), the file as it is now (its
// baseline: bytes, mode, blob id); a later patch never replaces a baseline.
// An update that moves a file makes the tracker follow it to its new path.
// get_unified_diff compares every tracked file as it is on disk at that
// moment with its baseline: "diff --git a/X b/Y", mode lines ("new file mode
// 100644", "deleted file mode ...", "old mode"/"new mode"), "index OLD..NEW",
// then the "--- "/"+++ " headers and the hunks (3 lines of context), or
// "Binary files differ" when either side is not UTF-8. Paths are shown
// relative to their git work tree's root (the nearest folder above holding
// ".git"), others as given. Nothing changed: no text.
//
// Blob ids are those git gives: `git -C ROOT hash-object --no-filters --
// REL` inside a work tree (no filter the repository configures is run: this
// runs outside the sandbox), else, and whenever git is missing, fails or is
// too slow, the SHA-1 of "blob N\0" and the bytes.
// Each git run gets `git_timeout` (10 s); then its whole process group is
// killed and the own blob id is used, so the tracker is never held up
// without limit.
//
// The tracker has no lock of its own and is not thread-safe: its owner
// keeps it behind one asynchronous mutex and calls both operations with it
// held (they read files and run git synchronously, so call them from a
// blocking worker where that matters). It never writes anything. Nothing
// is reported: a file that cannot be read counts as absent (a baseline
// whose metadata reads but whose bytes do not, as present and empty);
// files above 256 MiB, and anything that is not a regular file or a
// symbolic link, count as unreadable.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/patch_events.h"

namespace ordano {

enum class FileMode { Regular, Executable, Symlink };

// "100644", "100755", "120000".
std::string_view file_mode_text(FileMode mode) noexcept;

// Forty "0": the blob id of a file that did not exist.
inline constexpr std::string_view kZeroOid = "0000000000000000000000000000000000000000";

// The SHA-1 of git's blob form of `bytes` ("blob ", the decimal length, a
// NUL byte, the bytes), and the same as 40 lowercase hexadecimal digits.
std::array<std::uint8_t, 20> git_blob_sha1_hex_bytes(std::string_view bytes) noexcept;
std::string git_blob_oid(std::string_view bytes);

struct BaselineFileInfo {
  std::filesystem::path path;  // as the patch named it when first seen
  std::string content;         // empty when the file did not exist or could not be read
  std::string oid;             // 40 hexadecimal digits, kZeroOid for a file that did not exist
  FileMode mode = FileMode::Regular;
};

struct TurnDiffOptions {
  std::filesystem::path git_program = "git";
  // The PATH the git program is looked up on; nothing: the process's own,
  // outside every folder a sandboxed command may write.
  std::optional<std::string> search_path;
  std::chrono::milliseconds git_timeout{10'000};
};

class TurnDiffTracker {
 public:
  TurnDiffTracker() = default;
  explicit TurnDiffTracker(TurnDiffOptions options) : options_(std::move(options)) {}

  void on_patch_begin(const FileChanges& changes);
  std::optional<std::string> get_unified_diff();

  // The pieces, for tests and callers that need one of them.
  std::optional<std::filesystem::path> find_git_root_cached(const std::filesystem::path& path);
  std::string relative_to_git_root_str(const std::filesystem::path& path);
  std::optional<std::string> git_blob_oid_for_path(const std::filesystem::path& path);
  static std::optional<std::string> blob_bytes(const std::filesystem::path& path, FileMode mode);
  static FileMode mode_of(const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> get_path_for_internal(const std::string& name) const;
  std::string oid_of(const std::filesystem::path& path, FileMode mode, const std::optional<std::string>& bytes);
  std::string file_part(const std::string& name);

  TurnDiffOptions options_;
  std::vector<std::filesystem::path> git_root_cache_;
  std::map<std::filesystem::path, std::string> internal_name_by_path_;
  std::map<std::string, BaselineFileInfo> baseline_by_internal_name_;
  std::map<std::string, std::filesystem::path> current_path_by_internal_name_;
  std::uint64_t next_name_ = 0;
};

}  // namespace ordano
