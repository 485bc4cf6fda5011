#pragma once
// BarRecordReader: the records of a bar file, read fast where the file is
// plain and by CsvRecordReader where it is not, with the same records, line
// numbers, limits and errors as CsvRecordReader gives for the whole input.
//
// Bar files are nearly always plain: lines ending in a line feed (or a
// carriage return and line feed), no quotes, ASCII. Such a line is split at
// its commas where it lies in the read buffer, without copying a field. At
// the first line that is not plain (a quote, a lone carriage return, a line
// near the record limit or longer than the buffer, bytes that are not valid
// UTF-8), the rest of the input goes to CsvRecordReader, which reads it (and
// reports its errors) as it would have from the start.
//
// Input held whole in memory is read in place, with no buffer or copy of
// its own: the records (and their errors) are those of the same bytes read
// through a callback.
//
// Errors: next() throws CsvReadError as CsvRecordReader does.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "zir/history/csv_records.h"

namespace zir::history {

class BarRecordReader {
 public:
  explicit BarRecordReader(CsvRecordReader::ReadBytes read,
                           std::size_t max_record_bytes = CsvRecordReader::kDefaultMaxRecordBytes);
  // Reads `text` in place: it must stay put for the reader's life, and the
  // fields point into it.
  explicit BarRecordReader(std::string_view text,
                           std::size_t max_record_bytes = CsvRecordReader::kDefaultMaxRecordBytes);

  // The next record's fields, valid until the next call, and the line it
  // starts on; false at the end of the input.
  bool next(std::span<const std::string_view>& fields, std::size_t& line);

 private:
  // Moves the unread bytes to the front and reads more after them; false
  // when nothing more came.
  bool refill();
  void hand_over();
  // The line at pos_ into fields_ (`count` of them): a record, the end of
  // the input, or nothing yet (an empty line skipped, more bytes read, the
  // input handed over). split_in_blocks takes a line whose line feed lies in
  // whole blocks of what is read and leaves any other to split_bytes.
  enum class Split { record, end, again, not_in_blocks };
  Split split_in_blocks(std::size_t& count, std::size_t& line);
  Split split_bytes(std::size_t& count, std::size_t& line);
  // Room for at least `count` + `more` fields.
  void reserve_fields(std::size_t count, std::size_t more);

  CsvRecordReader::ReadBytes read_;
  std::size_t max_record_bytes_;
  // Only the bytes read are ever looked at, so the buffer starts unfilled.
  // None for text read in place.
  std::unique_ptr<char[]> buffer_;
  // The bytes read: the buffer's, or the text read in place (all of it
  // from the start, eof_ set).
  const char* bytes_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t line_ = 1;
  std::unique_ptr<std::string_view[]> fields_;
  std::size_t field_capacity_ = 0;
  std::unique_ptr<CsvRecordReader> general_;
  CsvRecord record_;
};

}  // namespace zir::history
