/*
 * Takes flock locks on a file that each call opens for itself and hands over to the returned
 * FileLock. The three ways in share one flock helper and differ in whether they block, try once or
 * poll until a deadline.
 */
#include "common/process/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace quenlor::process {

namespace {

UniqueFd open_lock_file(const std::filesystem::path& path) {
  // Close-on-exec matters: a program started with an inherited copy of the descriptor would keep
  // the lock held.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open lock file " + path.string());
  return UniqueFd(fd);
}

int operation(FileLock::Mode mode) { return mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX; }

// True when taken, false when held elsewhere (non-blocking only).
bool lock(int fd, int op, const std::filesystem::path& path) {
  for (;;) {
    if (::flock(fd, op) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw std::system_error(errno, std::generic_category(), "flock " + path.string());
  }
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path, Mode mode) {
  UniqueFd fd = open_lock_file(path);
  // Without LOCK_NB the helper returns only once the lock is taken, so its result needs no check.
  lock(fd.get(), operation(mode), path);
  return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path, Mode mode) {
  UniqueFd fd = open_lock_file(path);
  if (!lock(fd.get(), operation(mode) | LOCK_NB, path)) return std::nullopt;
  return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::acquire_within(const std::filesystem::path& path, Mode mode,
                                                 std::chrono::milliseconds timeout) {
  UniqueFd fd = open_lock_file(path);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (lock(fd.get(), operation(mode) | LOCK_NB, path)) return FileLock(std::move(fd));
    const auto now = std::chrono::steady_clock::now();
    // Checked after the attempt, so a zero timeout still tries once.
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms, each cut to the time left.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace quenlor::process
