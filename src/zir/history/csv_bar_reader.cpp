#include "zir/history/csv_bar_reader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "common/codec/utf8.h"

namespace zir::history {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Non-zero when a byte of `word` is `byte` (exact for ASCII bytes; a word
// with high bits set is looked at byte by byte anyway).
constexpr std::uint64_t has_byte(std::uint64_t word, unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (kLowBits * byte);
  return (x - kLowBits) & ~x & kHighBits;
}

}  // namespace

BarRecordReader::BarRecordReader(CsvRecordReader::ReadBytes read, std::size_t max_record_bytes)
    : read_(std::move(read)), max_record_bytes_(max_record_bytes), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

bool BarRecordReader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == kBufferBytes) return false;
  const std::size_t got = read_(buffer_.get() + end_, kBufferBytes - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

void BarRecordReader::hand_over() {
  // The general reader starts at a line start: first the bytes still in the
  // buffer, then the rest of the input.
  general_ = std::make_unique<CsvRecordReader>(
      [this](char* out, std::size_t capacity) -> std::size_t {
        if (pos_ < end_) {
          const std::size_t count = std::min(capacity, end_ - pos_);
          std::memcpy(out, buffer_.get() + pos_, count);
          pos_ += count;
          return count;
        }
        if (eof_) return 0;
        return read_(out, capacity);
      },
      max_record_bytes_, line_);
}

bool BarRecordReader::next(std::vector<std::string_view>& fields, std::size_t& line) {
  for (;;) {
    if (general_) {
      if (!general_->next(record_)) return false;
      fields.assign(record_.fields.begin(), record_.fields.end());
      line = record_.line;
      return true;
    }
    const char* start = buffer_.get() + pos_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    std::size_t consumed = 0;  // the line with its line feed
    std::size_t length = 0;    // the line without its ending
    if (newline != nullptr) {
      consumed = static_cast<std::size_t>(newline - start) + 1;
      length = consumed - 1;
      if (length > 0 && start[length - 1] == '\r') --length;
    } else {
      if (refill()) continue;
      if (!eof_) {  // a line longer than the buffer
        hand_over();
        continue;
      }
      if (pos_ == end_) return false;
      consumed = length = end_ - pos_;  // the last line, without an ending
    }
    const std::string_view text(start, length);
    // One pass: the fields, and whether the line is plain. Anything
    // CsvRecordReader reads differently from a split at commas, or may
    // refuse, is left to it.
    fields.clear();
    unsigned char bytes = 0;
    bool quote_or_return = false;
    std::size_t field_start = 0;
    std::size_t i = 0;
    // Eight bytes at a time past the ones that are none of , " \r and ASCII.
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, start + i, 8);
      if ((has_byte(word, ',') | has_byte(word, '"') | has_byte(word, '\r') | (word & kHighBits)) == 0) continue;
      for (std::size_t j = i; j < i + 8; ++j) {
        const char c = start[j];
        bytes |= static_cast<unsigned char>(c);
        if (c == ',') {
          fields.push_back(text.substr(field_start, j - field_start));
          field_start = j + 1;
        } else if (c == '"' || c == '\r') {
          quote_or_return = true;
        }
      }
    }
    for (; i < length; ++i) {
      const char c = start[i];
      bytes |= static_cast<unsigned char>(c);
      if (c == ',') {
        fields.push_back(text.substr(field_start, i - field_start));
        field_start = i + 1;
      } else if (c == '"' || c == '\r') {
        quote_or_return = true;
      }
    }
    fields.push_back(text.substr(field_start));
    if (quote_or_return || length + 1 >= max_record_bytes_ ||
        (bytes >= 0x80 && !quenlor::codec::is_valid_utf8(text))) {
      hand_over();
      continue;
    }
    pos_ += consumed;
    const std::size_t this_line = line_;
    if (newline != nullptr) ++line_;
    if (length == 0) continue;  // an empty line
    line = this_line;
    return true;
  }
}

}  // namespace zir::history
