#pragma once
// Newline-delimited text over file descriptors: the framing of every stdio
// JSON-RPC peer.
//
// LineReader reads lines of at most a set number of bytes: a line ends at
// "\n" and loses a "\r" before it; the last line needs no terminator. A
// longer line is skipped up to its end without being kept in memory, and is
// reported as oversized with its length, so a hostile peer cannot make the
// reader hold more than the cap.
//
// LineWriter writes whole lines under one lock: a line written from any
// thread (a reply, a progress notification) never interleaves with another.
// A failed write throws std::system_error; a peer that closed its end gives
// EPIPE, provided the program ignores SIGPIPE (ignore_broken_pipe_signal()),
// which every program serving over pipes does at start.
//
// Both work on descriptors in non-blocking mode as well (a parent may leave
// standard input or output so): a read or write that would block waits for
// the descriptor instead of failing.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace quenlor::jsonrpc {

class LineReader {
 public:
  enum class Status { line, oversized, end, failed };

  // Does not take ownership of `fd`.
  LineReader(int fd, std::size_t max_line_bytes);

  // The next line into `line` (Status::line). Status::oversized: a line over
  // the cap was skipped; dropped_length() tells its length. Status::end: the
  // input ended. Status::failed: reading failed, or memory for a line within
  // the cap ran out ("out of memory"); error() tells why, and the reader
  // stays failed.
  Status next(std::string& line);

  std::size_t dropped_length() const { return dropped_; }
  const std::string& error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::size_t max_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  std::size_t dropped_ = 0;
  std::string error_;
};

class LineWriter {
 public:
  // Does not take ownership of `fd`.
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `text` and "\n" as one line. Throws std::system_error.
  void write_line(std::string_view text);

 private:
  int fd_;
  std::mutex mutex_;
};

// The process's standard output as a LineWriter: every writer of protocol
// lines to standard output goes through this one object.
LineWriter& standard_output_lines();

// Sets SIGPIPE to be ignored, so that writing to a closed pipe fails with
// EPIPE instead of ending the process.
void ignore_broken_pipe_signal();

}  // namespace quenlor::jsonrpc
