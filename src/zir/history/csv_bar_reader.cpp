#include "zir/history/csv_bar_reader.h"

#include <cstring>
#include <utility>

#include "common/codec/utf8.h"

namespace zir::history {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

bool is_ascii(const char* data, std::size_t size) noexcept {
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= static_cast<unsigned char>(data[i]);
  return any < 0x80;
}

}  // namespace

BarRecordReader::BarRecordReader(CsvRecordReader::ReadBytes read, std::size_t max_record_bytes)
    : read_(std::move(read)), max_record_bytes_(max_record_bytes), buffer_(kBufferBytes) {}

bool BarRecordReader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  const std::size_t got = read_(buffer_.data() + end_, buffer_.size() - end_);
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
          std::memcpy(out, buffer_.data() + pos_, count);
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
    const char* start = buffer_.data() + pos_;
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
    // Anything CsvRecordReader reads differently from a split at commas, or
    // may refuse, is left to it.
    if (length + 1 >= max_record_bytes_ || text.find('"') != std::string_view::npos ||
        text.find('\r') != std::string_view::npos ||
        (!is_ascii(text.data(), text.size()) && !quenlor::codec::is_valid_utf8(text))) {
      hand_over();
      continue;
    }
    pos_ += consumed;
    const std::size_t this_line = line_;
    if (newline != nullptr) ++line_;
    if (length == 0) continue;  // an empty line
    fields.clear();
    std::size_t field_start = 0;
    for (;;) {
      const std::size_t comma = text.find(',', field_start);
      if (comma == std::string_view::npos) {
        fields.push_back(text.substr(field_start));
        break;
      }
      fields.push_back(text.substr(field_start, comma - field_start));
      field_start = comma + 1;
    }
    line = this_line;
    return true;
  }
}

}  // namespace zir::history
