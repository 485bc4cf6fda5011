// The folders a recorder makes reach the disk with their parents' entries.
// This program's own fsync stands in for the C library's (the linker binds
// every call in the program to it): it passes every call on and notes the
// folders it flushed, by inode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "ordano/rollout/session_store.h"

namespace {
std::mutex flushed_lock;
std::set<ino_t> flushed_folders;
}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  const int result = static_cast<int>(::syscall(SYS_fsync, fd));
  if (result == 0 && folder) {
    const std::lock_guard lock(flushed_lock);
    flushed_folders.insert(info.st_ino);
  }
  return result;
}

namespace {

namespace fs = std::filesystem;

bool flushed(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const std::lock_guard lock(flushed_lock);
  return flushed_folders.count(info.st_ino) > 0;
}

// Without its parents' entries on the disk, a power cut can take a new
// session database away whole, however well its own files were synced.
TEST(RolloutFolderFlush, ANewSessionDatabaseFolderIsFlushedIntoItsParents) {
  const fs::path root = fs::temp_directory_path() / ("ordano_folder_flush_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path home = root / "home" / "ordano";
  ordano::open_sessions_db(ordano::get_sessions_db_path(home));
  for (const fs::path& parent : {root, root / "home", home}) EXPECT_TRUE(flushed(parent)) << parent;
  fs::remove_all(root);
}

}  // namespace
