#pragma once
// Advisory file locks (flock) between processes: a lock file created if
// missing (0600, never through a symbolic link), held for the lock's
// lifetime and released when it goes.
//
//   FileLock lock = FileLock::acquire(dir / "default.rules.lock", FileLock::Mode::Exclusive);
//
// acquire waits (the calling thread blocks: coroutines call it on the
// blocking pool); try_acquire gives nothing when another holder has it;
// acquire_within waits at most `timeout`. Locks are per open file: two
// FileLocks on one path in one process exclude each other too.
//
// Errors: std::system_error naming the step and the path.

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/process/unique_fd.h"

namespace quenlor::process {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  static FileLock acquire(const std::filesystem::path& path, Mode mode);
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path, Mode mode);
  static std::optional<FileLock> acquire_within(const std::filesystem::path& path, Mode mode,
                                                std::chrono::milliseconds timeout);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the file releases the lock

  int fd() const noexcept { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quenlor::process
