/*
 * Turns typed values into NUL-ended text fields and back, and cuts a received byte stream into
 * payloads. Written fields gather in one payload, which frame_of puts behind its length; on the
 * other end FrameBuffer holds bytes until a frame is whole and FieldReader walks its payload. The
 * typed readers go through next(), which moves rest_ and index_ forward together, so fields must
 * be read in the order they were written.
 */
#include "twslink/api/wire.h"

#include <charconv>

#include "common/float_text.h"

namespace twslink::api {

std::string handshake_text(std::string_view connect_options) {
  std::string out = "v" + std::to_string(kMinServerVersion) + ".." + std::to_string(kMaxServerVersion);
  if (!connect_options.empty()) {
    out += ' ';
    out.append(connect_options);
  }
  return out;
}

void FieldWriter::add(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) {
    payload_.append(text);
  } else {
    for (const char c : text) {
      if (c != '\0') payload_.push_back(c);
    }
  }
  payload_.push_back('\0');
}

void FieldWriter::add(int value) { add(static_cast<long long>(value)); }

void FieldWriter::add(long long value) {
  // The longest long long, "-9223372036854775808", takes 20 characters, so to_chars cannot run out
  // of room and its error code is not read.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  payload_.append(digits, end);
  payload_.push_back('\0');
}

void FieldWriter::add(double value) {
  char text[quenlor::kFloatTextCapacity];
  payload_.append(text, quenlor::write_float_text(text, value));
  payload_.push_back('\0');
}

void FieldWriter::add(bool value) {
  payload_.push_back(value ? '1' : '0');
  payload_.push_back('\0');
}

void FieldWriter::add(Decimal value) {
  append_decimal_display(payload_, value);
  payload_.push_back('\0');
}

std::string FieldWriter::frame() const { return frame_of(payload_); }

std::string frame_of(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  const auto size = static_cast<std::uint32_t>(payload.size());
  // Each cast keeps the low eight bits, so a payload of 300 bytes is headed by 0, 0, 1, 44.
  out.push_back(static_cast<char>(size >> 24));
  out.push_back(static_cast<char>(size >> 16));
  out.push_back(static_cast<char>(size >> 8));
  out.push_back(static_cast<char>(size));
  out.append(payload);
  return out;
}

// The index is raised before the search, so an error names the missing field, counted from 1. The
// view returned points into the payload, which must outlive it. An empty field still uses up its
// NUL byte.
std::string_view FieldReader::next() {
  ++index_;
  const std::size_t end = rest_.find('\0');
  if (end == std::string_view::npos) {
    throw WireError("message ends before its field " + std::to_string(index_));
  }
  const std::string_view field = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return field;
}

namespace {

template <class T>
T integer_field(std::string_view text, std::size_t index) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12x", where from_chars would stop after 12; the error code covers text
  // without digits and values too large for T.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw WireError("field " + std::to_string(index) + " is not an integer: " + std::string(text));
  }
  return value;
}

}  // namespace

int FieldReader::next_int() {
  // next() needs its own statement: it changes index_, and the order of evaluation among the
  // arguments of one call is unspecified.
  const std::string_view text = next();
  return integer_field<int>(text, index_);
}

long long FieldReader::next_long() {
  const std::string_view text = next();
  return integer_field<long long>(text, index_);
}

double FieldReader::next_double() {
  const std::string_view text = next();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw WireError("field " + std::to_string(index_) + " is not a number: " + std::string(text));
  }
  return value;
}

bool FieldReader::next_bool() {
  const std::string_view text = next();
  if (text == "1") return true;
  if (text == "0") return false;
  throw WireError("field " + std::to_string(index_) + " is not 1 or 0: " + std::string(text));
}

Decimal FieldReader::next_decimal() {
  const std::string_view text = next();
  Decimal value;
  if (!read_decimal_text(text, value)) {
    throw WireError("field " + std::to_string(index_) + " is not a decimal: " + std::string(text));
  }
  return value;
}

std::size_t FieldReader::next_count() {
  const long long count = next_long();
  // Checked before read_value resizes its vector, so a corrupt count cannot demand a huge
  // allocation. With 6 bytes left, a count of 7 is refused.
  if (count < 0 || static_cast<unsigned long long>(count) > rest_.size()) {
    throw WireError("field " + std::to_string(index_) + " is not a list count: " + std::to_string(count));
  }
  return static_cast<std::size_t>(count);
}

std::uint32_t read_frame_length(const unsigned char* header) noexcept {
  // Widened before shifting, because a byte promoted to int could be shifted into the sign bit.
  return static_cast<std::uint32_t>(header[0]) << 24 | static_cast<std::uint32_t>(header[1]) << 16 |
         static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]);
}

// Consumed bytes are only skipped by start_ and are erased once they outweigh the rest, which
// keeps the copying small. With start_ at 70000, a buffer of 100000 bytes is cut and one of 200000
// is left alone.
void FrameBuffer::compact() {
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
  } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
  } else {
    return;
  }
  start_ = 0;
}

bool FrameBuffer::take_prefix(std::size_t count, std::string& out) {
  if (buffered() < count) return false;
  out.assign(buffer_, start_, count);
  start_ += count;
  compact();
  return true;
}

std::optional<std::string> FrameBuffer::next() {
  if (buffered() < 4) return std::nullopt;
  const std::uint32_t length = read_frame_length(reinterpret_cast<const unsigned char*>(buffer_.data() + start_));
  // Tested on the header alone, before waiting for a body that would be refused anyway. Nothing is
  // consumed, so a further call throws again.
  if (length > kMaxFrameBytes) {
    throw WireError("frame of " + std::to_string(length) + " bytes exceeds the limit");
  }
  if (buffered() < 4 + std::size_t{length}) return std::nullopt;
  // Copied out before compact() may move or clear the buffer. A length of 0 gives an empty
  // payload, which differs from nullopt.
  std::string payload(buffer_, start_ + 4, length);
  start_ += 4 + std::size_t{length};
  compact();
  return payload;
}

}  // namespace twslink::api
