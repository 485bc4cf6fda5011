/*
 * Splits a byte stream into CSV records, one per call of next(), with a state machine that takes
 * one byte at a time. Bytes come in chunks through fill(); the position in the chunk, the line
 * count and a pending line feed live in the reader, so a record may span chunks. Malformed input
 * throws through fail().
 */
#include "zir/history/csv_records.h"

#include "common/codec/utf8.h"

namespace zir::history {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

CsvRecordReader::CsvRecordReader(ReadBytes read, std::size_t max_record_bytes, std::size_t first_line)
    : read_(std::move(read)), max_record_bytes_(max_record_bytes), buffer_(kChunkBytes), line_(first_line) {}

bool CsvRecordReader::fill() {
  // Once a read has returned 0 bytes, the source is not called again.
  if (eof_) return false;
  pos_ = 0;
  end_ = read_(buffer_.data(), buffer_.size());
  if (end_ == 0) eof_ = true;
  return end_ != 0;
}

void CsvRecordReader::fail(const std::string& what, std::size_t line) const {
  throw CsvReadError(what + " (line " + std::to_string(line) + ")");
}

bool CsvRecordReader::next(CsvRecord& record) {
  enum class State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterQuoted };
  std::size_t fields_used = 0;
  std::size_t record_bytes = 0;
  std::string* field = nullptr;
  State state = State::RecordStart;
  std::size_t quote_line = 0;

  auto start_field = [&] {
    // Strings from the caller's previous record are reused; finish_record() drops those left over.
    if (fields_used == record.fields.size()) record.fields.emplace_back();
    field = &record.fields[fields_used++];
    field->clear();
  };
  auto finish_record = [&] {
    record.fields.resize(fields_used);
    for (const std::string& f : record.fields) {
      if (!quenlor::codec::is_valid_utf8(f)) fail("record is not valid UTF-8", record.line);
    }
    return true;
  };

  for (;;) {
    if (pos_ == end_ && !fill()) break;
    const char c = buffer_[pos_++];
    // A CR has already ended the line, so the LF of a CRLF is dropped before it can count twice.
    // The flag outlasts the call because that LF may come with the next chunk.
    if (skip_line_feed_) {
      skip_line_feed_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n') ++line_;
    if (++record_bytes > max_record_bytes_ && state != State::RecordStart) {
      fail("record is longer than " + std::to_string(max_record_bytes_) + " bytes", record.line);
    }
    switch (state) {
      case State::RecordStart:
        // The first byte counts as 0, so at the line end the count is the record's length without
        // it: "abc" and LF give 3.
        record_bytes = 0;
        if (c == '\n') continue;  // an empty line
        if (c == '\r') {
          skip_line_feed_ = true;
          ++line_;
          continue;
        }
        record.line = line_;
        start_field();
        state = State::FieldStart;
        [[fallthrough]];
      case State::FieldStart:
        if (c == '"') {
          state = State::Quoted;
          quote_line = line_;
          continue;
        }
        state = State::Unquoted;
        [[fallthrough]];
      // A quote here is plain text: ab"c stays as it is, and "ab"c gives abc.
      case State::Unquoted:
      case State::AfterQuoted:
        if (c == ',') {
          start_field();
          state = State::FieldStart;
        } else if (c == '\n') {
          return finish_record();
        } else if (c == '\r') {
          skip_line_feed_ = true;
          ++line_;
          return finish_record();
        } else {
          field->push_back(c);
        }
        continue;
      case State::Quoted:
        if (c == '"') {
          state = State::QuoteInQuoted;
        } else {
          field->push_back(c);
        }
        continue;
      case State::QuoteInQuoted:
        if (c == '"') {  // a doubled quote stands for one
          field->push_back('"');
          state = State::Quoted;
          continue;
        }
        state = State::AfterQuoted;
        if (c == ',') {
          start_field();
          state = State::FieldStart;
        } else if (c == '\n') {
          return finish_record();
        } else if (c == '\r') {
          skip_line_feed_ = true;
          ++line_;
          return finish_record();
        } else {
          field->push_back(c);
        }
        continue;
    }
  }
  // Input may end without a line end: "a," then gives two fields, the second empty.
  if (state == State::RecordStart) return false;
  if (state == State::Quoted) fail("quoted field is never closed", quote_line);
  return finish_record();
}

}  // namespace zir::history
