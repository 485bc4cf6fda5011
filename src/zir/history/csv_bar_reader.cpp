#include "zir/history/csv_bar_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/codec/utf8.h"

namespace zir::history {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Non-zero when a byte of `word` is `byte` (exact in telling whether one is;
// a flagged word is looked at byte by byte).
constexpr std::uint64_t has_byte(std::uint64_t word, unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (kLowBits * byte);
  return (x - kLowBits) & ~x & kHighBits;
}

#if defined(__SSE2__)
// One bit per byte of a block: the line feeds, the commas, and the bytes
// that may make a line not plain: quotes, control bytes (the carriage
// return among them, and the line feed) and bytes of 0x80 or more.
struct BlockMasks {
  std::uint64_t feeds, commas, odd;
};

inline BlockMasks masks_of_16(const char* at) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Signed: bytes of 0x80 or more are negative, so below 0x20 as well.
  const __m128i odd =
      _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
  const auto mask = [](__m128i v) noexcept { return static_cast<std::uint64_t>(_mm_movemask_epi8(v)); };
  return {mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))), mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))),
          mask(odd)};
}

inline BlockMasks masks_of_64(const char* at) noexcept {
  const BlockMasks a = masks_of_16(at);
  const BlockMasks b = masks_of_16(at + 16);
  const BlockMasks c = masks_of_16(at + 32);
  const BlockMasks d = masks_of_16(at + 48);
  return {a.feeds | b.feeds << 16 | c.feeds << 32 | d.feeds << 48,
          a.commas | b.commas << 16 | c.commas << 32 | d.commas << 48,
          a.odd | b.odd << 16 | c.odd << 32 | d.odd << 48};
}
#endif

// Whether CsvRecordReader reads `text`, a line without its ending, other
// than split at commas, or may refuse it: a quote, a carriage return, bytes
// that are not valid UTF-8.
bool needs_general_reader(std::string_view text) noexcept {
  bool non_ascii = false;
  for (const char c : text) {
    if (c == '"' || c == '\r') return true;
    non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  return non_ascii && !quenlor::codec::is_valid_utf8(text);
}

}  // namespace

BarRecordReader::BarRecordReader(CsvRecordReader::ReadBytes read, std::size_t max_record_bytes)
    : read_(std::move(read)),
      max_record_bytes_(max_record_bytes),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)),
      bytes_(buffer_.get()) {
  reserve_fields(0, 64);
}

BarRecordReader::BarRecordReader(std::string_view text, std::size_t max_record_bytes)
    : max_record_bytes_(max_record_bytes), bytes_(text.empty() ? "" : text.data()), end_(text.size()), eof_(true) {
  reserve_fields(0, 64);
}

void BarRecordReader::reserve_fields(std::size_t count, std::size_t more) {
  if (count + more <= field_capacity_) return;
  const std::size_t capacity = std::max(field_capacity_ * 2, count + more);
  auto grown = std::make_unique<std::string_view[]>(capacity);
  std::copy(fields_.get(), fields_.get() + count, grown.get());
  fields_ = std::move(grown);
  field_capacity_ = capacity;
}

bool BarRecordReader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.get(), bytes_ + pos_, end_ - pos_);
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
          std::memcpy(out, bytes_ + pos_, count);
          pos_ += count;
          return count;
        }
        if (eof_) return 0;
        return read_(out, capacity);
      },
      max_record_bytes_, line_);
}

[[gnu::always_inline]] inline BarRecordReader::Split BarRecordReader::split_in_blocks(std::size_t& count,
                                                                                      std::size_t& line) {
#if defined(__SSE2__)
  // Sixty-four bytes at a time from the line's start (sixteen near the end
  // of what is read), with a mask per kind of byte: the line feed, the
  // commas, and what may make the line not plain.
  const char* const start = bytes_ + pos_;
  const std::size_t available = end_ - pos_;
  std::string_view* out = fields_.get();
  std::size_t fields = 0;
  std::size_t field_start = 0;
  std::uint64_t odd = 0;
  for (std::size_t i = 0; i + 16 <= available;) {
    const bool wide = i + 64 <= available;
    const BlockMasks masks = wide ? masks_of_64(start + i) : masks_of_16(start + i);
    // The bits of this line: up to its line feed, or the whole block.
    const std::uint64_t in_line = masks.feeds != 0 ? masks.feeds ^ (masks.feeds - 1) : ~std::uint64_t{0};
    std::uint64_t commas = masks.commas & in_line;
    std::uint64_t odd_here = masks.odd & ~masks.feeds & in_line;
    if (fields + 65 > field_capacity_) {
      reserve_fields(fields, 65);
      out = fields_.get();
    }
    while (commas != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(commas));
      out[fields++] = std::string_view(start + field_start, at - field_start);
      field_start = at + 1;
      commas &= commas - 1;
    }
    if (masks.feeds == 0) {
      odd |= odd_here;
      i += wide ? 64 : 16;
      continue;
    }
    const std::size_t newline = i + static_cast<std::size_t>(std::countr_zero(masks.feeds));
    std::size_t length = newline;
    if (length > 0 && start[length - 1] == '\r') {
      --length;
      // The carriage return before the line feed ends the line; in an
      // earlier block it leaves the line to the closer look below.
      if (length >= i) odd_here &= ~(std::uint64_t{1} << (length - i));
    }
    odd |= odd_here;
    out[fields++] = std::string_view(start + field_start, length - field_start);
    // Anything odd, looked at closely: whether the general reader would
    // read the line otherwise or refuse it.
    if (length + 1 >= max_record_bytes_ || (odd != 0 && needs_general_reader(std::string_view(start, length)))) {
      hand_over();
      return Split::again;
    }
    pos_ += newline + 1;
    line = line_++;
    count = fields;
    return length == 0 ? Split::again : Split::record;  // an empty line is skipped
  }
#else
  (void)count;
  (void)line;
#endif
  return Split::not_in_blocks;
}

BarRecordReader::Split BarRecordReader::split_bytes(std::size_t& count, std::size_t& line) {
  const char* start = bytes_ + pos_;
  const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
  std::size_t consumed = 0;  // the line with its line feed
  std::size_t length = 0;    // the line without its ending
  if (newline != nullptr) {
    consumed = static_cast<std::size_t>(newline - start) + 1;
    length = consumed - 1;
    if (length > 0 && start[length - 1] == '\r') --length;
  } else {
    if (refill()) return Split::again;  // the line starts again with more bytes
    if (!eof_) {  // a line longer than the buffer
      hand_over();
      return Split::again;
    }
    if (pos_ == end_) return Split::end;
    // The last line, without an ending; refill() has moved it to the front.
    start = bytes_ + pos_;
    consumed = length = end_ - pos_;
  }
  const std::string_view text(start, length);
  // One pass: the fields, and whether the line is plain. Anything
  // CsvRecordReader reads differently from a split at commas, or may
  // refuse, is left to it.
  count = 0;
  const auto add = [&](std::string_view field) {
    reserve_fields(count, 1);
    fields_[count++] = field;
  };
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
        add(text.substr(field_start, j - field_start));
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
      add(text.substr(field_start, i - field_start));
      field_start = i + 1;
    } else if (c == '"' || c == '\r') {
      quote_or_return = true;
    }
  }
  add(text.substr(field_start));
  if (quote_or_return || length + 1 >= max_record_bytes_ ||
      (bytes >= 0x80 && !quenlor::codec::is_valid_utf8(text))) {
    hand_over();
    return Split::again;
  }
  pos_ += consumed;
  line = line_;
  if (newline != nullptr) ++line_;
  return length == 0 ? Split::again : Split::record;  // an empty line is skipped
}

bool BarRecordReader::next(std::span<const std::string_view>& fields, std::size_t& line) {
  for (;;) {
    if (general_) {
      if (!general_->next(record_)) return false;
      reserve_fields(0, record_.fields.size());
      std::copy(record_.fields.begin(), record_.fields.end(), fields_.get());
      fields = std::span<const std::string_view>(fields_.get(), record_.fields.size());
      line = record_.line;
      return true;
    }
    std::size_t count = 0;
    Split split = split_in_blocks(count, line);
    if (split == Split::not_in_blocks) split = split_bytes(count, line);
    if (split == Split::record) {
      fields = std::span<const std::string_view>(fields_.get(), count);
      return true;
    }
    if (split == Split::end) return false;
  }
}

}  // namespace zir::history
