/*
 * Holds a descriptor number, with -1 for none; a move goes through release(), so the source is
 * left at -1 and closes nothing.
 */
#pragma once
// UniqueFd: the one owner of a file descriptor, closed when it goes.

#include <unistd.h>

#include <utility>

namespace quenlor::process {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what is held, 0 included, then takes over `fd`. That argument must not be the
  // descriptor already held, which would be closed and then kept.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace quenlor::process
