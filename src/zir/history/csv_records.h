#pragma once
// A streaming reader of comma-separated records.
//
// Fields are separated by ",", records end at a line feed, a carriage return
// and line feed, or a lone carriage return; empty lines are skipped. A field
// may be enclosed in double quotes, inside which "" stands for one quote and
// separators and line ends are kept; text after the closing quote up to the
// next separator is kept as it stands, and so is a quote inside an unquoted
// field. Fields are never trimmed.
//
// Outside input is bounded: a record longer than the reader's limit fails
// instead of growing without end. Every record must be valid UTF-8.
//
// Errors: next() throws CsvReadError with a message that says what was wrong
// and on which line.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zir::history {

class CsvReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line = 0;  // the line the record starts on, from 1
};

class CsvRecordReader {
 public:
  // Fills `buffer` with up to `capacity` bytes and returns how many; 0 at the
  // end of the input. May throw CsvReadError for a failed read.
  using ReadBytes = std::function<std::size_t(char* buffer, std::size_t capacity)>;

  static constexpr std::size_t kDefaultMaxRecordBytes = 1 << 20;

  // `first_line`: the number of the input's first line, for a reader that
  // takes over an input part of which was read another way.
  explicit CsvRecordReader(ReadBytes read, std::size_t max_record_bytes = kDefaultMaxRecordBytes,
                           std::size_t first_line = 1);

  // Reads the next record into `record` (its storage is reused); false at the
  // end of the input.
  bool next(CsvRecord& record);

 private:
  bool fill();
  [[noreturn]] void fail(const std::string& what, std::size_t line) const;

  ReadBytes read_;
  std::size_t max_record_bytes_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool skip_line_feed_ = false;  // the previous record ended in a carriage return
  std::size_t line_ = 1;
};

}  // namespace zir::history
