#include "common/jsonrpc/line_io.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>

namespace quenlor::jsonrpc {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Waits until `fd` is ready for `events`. Standard input and output can be
// in non-blocking mode, set by whoever shares them: a read or a write that
// would block is then not a failure, only something to wait for, as a
// blocking descriptor would have waited.
void wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_(max_line_bytes) {
  buffer_.resize(kReadChunk);
}

// Reads more bytes after the unconsumed ones; false at end of input or on a
// read failure (failed_ then set).
bool LineReader::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    // Failing here leaves the reader as it was, so trying again would only
    // fail again: the input is given up like one that cannot be read.
    try {
      buffer_.resize(buffer_.size() * 2);
    } catch (const std::bad_alloc&) {
      error_ = "out of memory";
      failed_ = true;
      return false;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_until_ready(fd_, POLLIN);
      continue;
    }
    error_ = std::strerror(errno);
    failed_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  if (failed_) return Status::failed;
  // Bytes of the current line skipped so far because it is over the cap.
  std::size_t skipped = 0;
  bool skipping = false;
  std::size_t scan = begin_;
  for (;;) {
    const char* data = buffer_.data();
    const void* newline = scan < end_ ? std::memchr(data + scan, '\n', end_ - scan) : nullptr;
    if (newline != nullptr) {
      const std::size_t at = static_cast<const char*>(newline) - data;
      std::size_t length = at - begin_;
      if (!skipping && length > 0 && data[at - 1] == '\r') --length;
      const std::size_t start = begin_;
      begin_ = at + 1;
      if (skipping || length > max_) {
        dropped_ = skipped + (at - start);
        return Status::oversized;
      }
      line.assign(data + start, length);
      return Status::line;
    }
    scan = end_;
    // One byte over the cap may still be the "\r" of a line within it.
    // (Written so that the largest cap, which means none, cannot wrap.)
    if (end_ - begin_ > max_ && end_ - begin_ - max_ > 1) {
      // Over the cap whatever follows: forget the bytes, keep counting.
      skipping = true;
      skipped += end_ - begin_;
      begin_ = end_ = scan = 0;
    }
    const std::size_t kept = end_ - begin_;
    if (!fill()) {
      if (failed_) return Status::failed;
      if (skipping) {
        dropped_ = skipped + (end_ - begin_);
        begin_ = end_;
        return Status::oversized;
      }
      if (kept == 0) return Status::end;
      std::size_t length = end_ - begin_;
      if (length > max_) {
        dropped_ = length;
        begin_ = end_;
        return Status::oversized;
      }
      line.assign(buffer_.data() + begin_, length);
      begin_ = end_;
      return Status::line;
    }
    scan = begin_ + kept;
  }
}

void LineWriter::write_line(std::string_view text) {
  // The text and its newline go out together from where they are (a reply
  // can be tens of megabytes: copied to append the newline, it would be held
  // twice), the lock keeping other lines from coming between them.
  static const char kNewline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&kNewline), 1}};
  iovec* next = parts;
  int left = 2;
  std::lock_guard lock(mutex_);
  while (left > 0) {
    const ssize_t n = ::writev(fd_, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_until_ready(fd_, POLLOUT);
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "failed to write to standard output");
    }
    // Past what was written: whole parts, then into the one it ended in.
    std::size_t written = static_cast<std::size_t>(n);
    while (left > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
}

LineWriter& standard_output_lines() {
  static LineWriter writer(STDOUT_FILENO);
  return writer;
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quenlor::jsonrpc
