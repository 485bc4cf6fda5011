// libFuzzer target for number text: the shortest float text and the JSON
// reader's numbers, each held against std::to_chars / std::from_chars.
//   - The first 8 bytes as a double: its text has the digits to_chars gives
//     (the fewest, then the nearest) in the shared notation, and reads back
//     to the same bits; so does its plain text.
//   - The first 4 bytes as a float: its text reads back as the same float,
//     also read as a double and rounded, and has as few digits as to_chars
//     gives unless those would not read back that way.
//   - The whole input as JSON text: a number reads as from_chars reads it
//     (below the smallest subnormal: zero with its sign; above the largest
//     double: an error), an integer in range keeps its exact value.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "../tests/common/float_text_reference.h"
#include "common/codec/content.h"
#include "common/codec/json_text_reader.h"
#include "common/float_text.h"

namespace {

using namespace quenlor::codec;
using quenlor::text_reference::reference_text;

// Significant digits of a decimal text: the digits of its mantissa without
// leading and trailing zeros.
std::size_t significant_digits(std::string_view text) {
  const std::size_t exponent = text.find_first_of("eE");
  std::string digits;
  for (const char c : text.substr(0, exponent)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') - first + 1;
}

template <class Float>
Float read_back(const std::string& text) {
  Float back{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) std::abort();
  return back;
}

void check_double(double value) {
  const std::string text = quenlor::float_text(value);
  if (text != reference_text(value)) std::abort();
  if (!std::isfinite(value)) return;
  if (text.size() > 24) std::abort();
  if (std::bit_cast<std::uint64_t>(read_back<double>(text)) != std::bit_cast<std::uint64_t>(value)) std::abort();

  std::string plain;
  quenlor::append_plain_float_text(plain, value);
  if (plain.find_first_of("eE") != std::string::npos) std::abort();
  if (std::bit_cast<std::uint64_t>(read_back<double>(plain)) != std::bit_cast<std::uint64_t>(value)) std::abort();
}

void check_float(float value) {
  if (!std::isfinite(value)) return;
  std::string text;
  quenlor::append_float32_text(text, value);
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (std::bit_cast<std::uint32_t>(read_back<float>(text)) != bits) std::abort();
  // The system's readers take a float as a double rounded to a float.
  if (std::bit_cast<std::uint32_t>(static_cast<float>(read_back<double>(text))) != bits) std::abort();
  char shortest[64];
  const char* const end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
  const std::string oracle(shortest, static_cast<std::size_t>(end - shortest));
  const bool oracle_reads_back = std::bit_cast<std::uint32_t>(static_cast<float>(read_back<double>(oracle))) == bits;
  const std::size_t digits = significant_digits(text);
  const std::size_t fewest = significant_digits(oracle);
  if (oracle_reads_back ? digits != fewest : digits <= fewest) std::abort();
}

// True when `text` is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

void check_json_number(std::string_view text) {
  if (!is_json_number(text)) return;
  const bool negative = text.front() == '-';
  double expected = 0;
  const auto oracle = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (oracle.ptr != text.data() + text.size()) std::abort();
  // from_chars leaves the value alone when it is out of range; whether it
  // overflowed shows in strtod's infinity.
  bool overflows = false;
  if (oracle.ec == std::errc::result_out_of_range) {
    overflows = std::isinf(std::strtod(std::string(text).c_str(), nullptr));
    expected = negative ? -0.0 : 0.0;
  }
  Content content;
  try {
    content = parse_json_text(text);
  } catch (const CodecError&) {
    if (!overflows) std::abort();
    return;
  }
  if (overflows) std::abort();
  switch (content.kind()) {
    case Content::Kind::F64:
      if (std::bit_cast<std::uint64_t>(content.as_f64()) != std::bit_cast<std::uint64_t>(expected)) std::abort();
      return;
    case Content::Kind::U64: {
      std::uint64_t exact = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), exact);
      if (result.ec != std::errc() || content.as_u64() != exact) std::abort();
      return;
    }
    case Content::Kind::I64: {
      std::int64_t exact = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), exact);
      if (result.ec != std::errc() || content.as_i64() != exact) std::abort();
      return;
    }
    default:
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, 8);
    check_double(std::bit_cast<double>(bits));
  }
  if (size >= 4) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, 4);
    check_float(std::bit_cast<float>(bits));
  }
  check_json_number(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
