// A file's bytes before and after a patch through the turn diff: the input
// is split where its first byte says; the rest is the old content and the
// new one (the new one absent when the byte is odd: the file was deleted).
// The tracker reads both from a real file, without git; the diff must name
// the file with both blob ids, and show text hunks for UTF-8 on both sides
// and "Binary files differ" otherwise; equal contents show nothing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/patch/turn_diff_tracker.h"

namespace {

namespace fs = std::filesystem;

// One work tree for the whole run, with an empty folder as git's PATH.
const fs::path& root() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-turn-diff-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(pattern) / ".git");
    fs::create_directories(fs::path(pattern) / "no-bin");
    return fs::path(pattern);
  }();
  return dir;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = std::min<std::size_t>(data[0] >> 1, rest.size());
  const bool deleted = (data[0] & 1) != 0;
  const std::string_view before = rest.substr(0, cut), after = rest.substr(cut);
  const fs::path file = root() / "f";
  write_file(file, before);
  ordano::TurnDiffTracker tracker({.git_program = "git", .search_path = (root() / "no-bin").native()});
  ordano::FileChanges changes;
  changes[file] = deleted ? ordano::FileChange{ordano::FileChange::Delete{}} : ordano::FileChange{ordano::FileChange::Update{}};
  tracker.on_patch_begin(changes);
  if (deleted) fs::remove(file);
  else write_file(file, after);
  const auto diff = tracker.get_unified_diff();
  if (!deleted && before == after) {
    if (diff) std::abort();
    return 0;
  }
  if (!diff || !diff->starts_with("diff --git a/f b/f\n")) std::abort();
  const std::string right = deleted ? std::string(ordano::kZeroOid) : ordano::git_blob_oid(after);
  if (!contains(*diff, "index " + ordano::git_blob_oid(before) + ".." + right + "\n")) std::abort();
  const bool text = quenlor::codec::is_valid_utf8(before) && (deleted || quenlor::codec::is_valid_utf8(after));
  if (!text && !diff->ends_with("Binary files differ\n")) std::abort();
  if (text && !before.empty() && !contains(*diff, "\n--- a/f\n+++ " + std::string(deleted ? "/dev/null" : "b/f") + "\n@@ -"))
    std::abort();
  return 0;
}
