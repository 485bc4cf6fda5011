// git status output (porcelain v2, NUL-separated) as a snapshot capture
// reads it, against a small fixed folder (a crowded folder, a folder read
// for its kinds, a link to a folder, a nested folder): the first byte picks
// the size of the pieces the rest is fed in. Fed in pieces it gives what it
// gives whole, or fails with the same kind of error; every path it returns
// is in normal relative form, nothing it keeps lies under a folder it
// reports as crowded, and only files over the limit outside the forced
// folder are left out for their size.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_error.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-git-status-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    for (int i = 0; i < 12; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << i;
    fs::create_directories(dir / "a/b");
    for (int i = 0; i < 4; ++i) std::ofstream(dir / "a" / ("g" + std::to_string(i))) << i;
    fs::create_directory_symlink("a", dir / "l");
    return dir;
  }();
  return root;
}

struct Outcome {
  std::optional<ordano::git::StatusSnapshot> snap;
  std::optional<ordano::git::GitErrorKind> error;
};

template <typename Feed>
Outcome run(const ordano::GhostSnapshotConfig& config, Feed feed) {
  Outcome o;
  try {
    ordano::git::StatusSnapshotParser parser(folder(), config, {fs::path("a/b")});
    feed(parser);
    o.snap = parser.finish();
  } catch (const ordano::git::GitToolingError& e) {
    o.error = e.kind();
  }
  return o;
}

// Relative with no ".", ".." or empty parts; a path of "." alone comes
// out empty.
bool normal(const fs::path& p) {
  if (p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool same(const ordano::git::StatusSnapshot& a, const ordano::git::StatusSnapshot& b) {
  return a.tracked_paths == b.tracked_paths && a.untracked.untracked_files == b.untracked.untracked_files &&
         a.untracked.untracked_dirs == b.untracked.untracked_dirs &&
         a.untracked.ignored_untracked_files == b.untracked.ignored_untracked_files &&
         a.untracked.large_untracked_dirs == b.untracked.large_untracked_dirs;
}

bool under(const fs::path& p, const fs::path& base) {
  auto i = p.begin();
  for (const auto& part : base) {
    if (i == p.end() || *i != part) return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] % 32 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const ordano::GhostSnapshotConfig config{2, 3, false};
  const Outcome whole = run(config, [&](auto& p) { p.feed(bytes); });
  const Outcome pieces = run(config, [&](auto& p) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) p.feed(bytes.substr(at, piece));
  });
  if (whole.error != pieces.error || whole.snap.has_value() != pieces.snap.has_value()) std::abort();
  if (!whole.snap) return 0;
  const auto& s = *whole.snap;
  if (!same(s, *pieces.snap)) std::abort();
  for (const auto& p : s.tracked_paths) {
    if (!normal(p)) std::abort();
  }
  const auto& u = s.untracked;
  for (const auto& d : u.large_untracked_dirs) {
    if (!normal(d.path) || d.path.empty() || d.file_count < 3) std::abort();
    for (const auto& f : u.untracked_files) {
      if (under(f, d.path)) std::abort();
    }
    for (const auto& f : u.untracked_dirs) {
      if (under(f, d.path)) std::abort();
    }
    for (const auto& f : u.ignored_untracked_files) {
      if (under(f.path, d.path)) std::abort();
    }
  }
  for (const auto& f : u.ignored_untracked_files) {
    if (!normal(f.path) || f.byte_size <= 2 || under(f.path, "a/b")) std::abort();
  }
  for (const auto& f : u.untracked_files) {
    if (!normal(f)) std::abort();
  }
  for (const auto& f : u.untracked_dirs) {
    if (!normal(f)) std::abort();
  }
  return 0;
}
