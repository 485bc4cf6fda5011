#include "common/base64.h"

#include <array>
#include <cstdint>

namespace quenlor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's six-bit value, or 0xff for a byte outside the alphabet.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xff);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}();

// The first symbol of `text` from `from` on that is not in the alphabet.
std::size_t first_bad_symbol(std::string_view text, std::size_t from) {
  while (from < text.size() && kValues[static_cast<unsigned char>(text[from])] != 0xff) ++from;
  return from;
}

std::string bad_symbol(std::string_view text, std::size_t at) {
  const auto symbol = static_cast<unsigned char>(text[at]);
  if (symbol == '=') return "invalid base64: padding misplaced at offset " + std::to_string(at);
  return "invalid base64: symbol " + std::to_string(symbol) + " at offset " + std::to_string(at) +
         " is not in the alphabet";
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 0x3f];
    o[2] = kAlphabet[(group >> 6) & 0x3f];
    o[3] = kAlphabet[group & 0x3f];
    o += 4;
  }
  const std::size_t left = bytes.size() - whole;
  if (left == 0) return;
  const std::uint32_t a = in[whole];
  const std::uint32_t b = left == 2 ? in[whole + 1] : 0;
  o[0] = kAlphabet[a >> 2];
  o[1] = kAlphabet[((a & 0x3) << 4) | (b >> 4)];
  o[2] = left == 2 ? kAlphabet[(b & 0xf) << 2] : '=';
  o[3] = '=';
}

namespace {

// Decodes `length` symbols of `text` (its padding already taken off) into
// `out`, which has room for them and may be `text` itself: each group of
// four symbols is read before its three bytes are written, and the bytes
// never overtake the symbols. Returns the number of bytes, or the fault.
struct Decoded {
  std::size_t bytes = 0;
  std::optional<std::string> fault;
};

Decoded decode_symbols(std::string_view text, std::size_t length, unsigned char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = length / 4 * 4;
  const std::size_t tail = length - whole;
  unsigned char* const start = o;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t a = kValues[in[i]];
    const std::uint32_t b = kValues[in[i + 1]];
    const std::uint32_t c = kValues[in[i + 2]];
    const std::uint32_t d = kValues[in[i + 3]];
    // 0xff marks a symbol outside the alphabet.
    if (((a | b | c | d) & 0xc0) != 0) return {0, bad_symbol(text, first_bad_symbol(text, i))};
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<unsigned char>(group >> 16);
    o[1] = static_cast<unsigned char>(group >> 8);
    o[2] = static_cast<unsigned char>(group);
    o += 3;
  }
  if (tail == 0) return {static_cast<std::size_t>(o - start), std::nullopt};
  const std::size_t bad = first_bad_symbol(text.substr(0, length), whole);
  if (bad < length) return {0, bad_symbol(text, bad)};
  const std::uint32_t a = kValues[in[whole]];
  const std::uint32_t b = kValues[in[whole + 1]];
  const std::uint32_t c = tail == 3 ? kValues[in[whole + 2]] : 0;
  // Bits of the last symbol beyond the data must be zero, or two texts
  // would stand for the same bytes.
  if ((tail == 2 && (b & 0xf) != 0) || (tail == 3 && (c & 0x3) != 0)) {
    return {0, "invalid base64: the last symbol, at offset " + std::to_string(length - 1) +
                   ", has bits set beyond the data"};
  }
  o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
  if (tail == 3) o[1] = static_cast<unsigned char>(((b & 0xf) << 4) | (c >> 2));
  o += tail - 1;
  return {static_cast<std::size_t>(o - start), std::nullopt};
}

// The symbols of `text` without its padding, or the fault of the padding
// or of the length.
std::optional<std::string> symbol_count(std::string_view text, std::size_t& length) {
  // Padding: at most two "=" at the end, and only where they complete the
  // last group of four.
  length = text.size();
  std::size_t padding = 0;
  while (padding < 2 && length > 0 && text[length - 1] == '=') {
    --length;
    ++padding;
  }
  if (padding > 0 && (text.size() % 4 != 0 || length % 4 < 2)) {
    return "invalid base64: padding misplaced at offset " + std::to_string(length);
  }
  if (length % 4 == 1) {
    return "invalid base64: " + std::to_string(length) + " symbols encode no whole number of bytes";
  }
  return std::nullopt;
}

std::size_t decoded_size(std::size_t symbols) { return symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1); }

}  // namespace

std::optional<std::string> append_base64_decoded(std::string& out, std::string_view text) {
  std::size_t length = 0;
  if (auto fault = symbol_count(text, length)) return fault;
  const std::size_t start = out.size();
  out.resize(start + decoded_size(length));
  Decoded decoded = decode_symbols(text, length, reinterpret_cast<unsigned char*>(out.data() + start));
  if (decoded.fault) out.resize(start);
  return std::move(decoded.fault);
}

std::optional<std::string> from_base64(std::string_view text, std::string* error) {
  const auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  // The canonical padded form only, with the faults named in this order.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t length = text.size() - padding;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return fail("Invalid padding");
    if (kValues[c] == 0xff) return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  if (length % 4 == 1) return fail("Invalid input length.");
  if (text.size() % 4 != 0) return fail("Invalid padding");
  std::string out(decoded_size(length), '\0');
  if (decode_symbols(text, length, reinterpret_cast<unsigned char*>(out.data())).fault) {
    // Every symbol is in the alphabet: only the last one's stray bits are left.
    const std::size_t last = length - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

std::optional<std::string> decode_base64_in_place(std::string& text) {
  std::size_t length = 0;
  if (auto fault = symbol_count(text, length)) return fault;
  Decoded decoded = decode_symbols(text, length, reinterpret_cast<unsigned char*>(text.data()));
  if (decoded.fault) return std::move(decoded.fault);
  text.resize(decoded.bytes);
  return std::nullopt;
}

}  // namespace quenlor
