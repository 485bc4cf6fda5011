#pragma once
// A fresh folder under the system's temporary folder, removed with all it
// holds when the fixture goes.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>

namespace test_support {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  // A fresh folder in `parent` instead.
  explicit TempFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "quenlor-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Where it really is, in case the temporary folder is reached by a link.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::filesystem::path file(const std::string& name, const std::string& bytes) const {
    const auto at = path_ / name;
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << bytes;
    return at;
  }
  std::filesystem::path folder(const std::string& name) const {
    const auto at = path_ / name;
    std::filesystem::create_directories(at);
    return at;
  }

 private:
  std::filesystem::path path_;
};

// Where a folder for programs that stand in for the system's (git, rg, a
// shell, tmux) may go. The agent runs programs of its own only from folders
// no sandboxed command may write, and /tmp and $TMPDIR are such folders
// under the workspace-write policy: so beside this test program (the build
// tree), else in the home folder; nothing when both lie in those folders
// (the test then skips).
inline std::optional<std::filesystem::path> stand_in_parent() {
  std::error_code error;
  const auto canonical = [&](const std::filesystem::path& p) {
    const std::filesystem::path found = std::filesystem::weakly_canonical(p, error);
    return found.empty() ? p : found;
  };
  std::vector<std::filesystem::path> writable{canonical("/tmp")};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') writable.push_back(canonical(tmpdir));
  std::vector<std::filesystem::path> candidates{canonical(std::filesystem::read_symlink("/proc/self/exe", error)).parent_path()};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') candidates.push_back(canonical(home));
  for (const auto& candidate : candidates) {
    bool inside = false;
    for (const auto& root : writable) {
      const auto relative = candidate.lexically_relative(root);
      inside = inside || (!relative.empty() && *relative.begin() != "..");
    }
    if (!inside && std::filesystem::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

// A TempFolder where stand-in programs may go (see stand_in_parent); empty
// (made() false) when there is no such place.
class StandInFolder {
 public:
  StandInFolder() {
    if (const auto parent = stand_in_parent()) folder_.emplace(*parent);
  }
  bool made() const { return folder_.has_value(); }
  const std::filesystem::path& path() const { return folder_->path(); }
  std::filesystem::path operator/(const std::string& name) const { return folder_->path() / name; }
  std::filesystem::path file(const std::string& name, const std::string& bytes) const { return folder_->file(name, bytes); }

 private:
  std::optional<TempFolder> folder_;
};

inline constexpr const char* kNoStandInFolder =
    "the build and the home folder both lie where sandboxed commands may write: no program may stand in for a "
    "system one";

}  // namespace test_support
