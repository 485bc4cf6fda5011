/*
 * Converts ids between their 16 bytes and the 36-character hyphenated text, and hashes them for
 * unordered containers. Parsing accepts either letter case and printing gives lower case, so a
 * text may come back changed while the id stays equal.
 */
#include "vesko/evolution/uuid.h"

#include <cstring>
#include <stdexcept>

namespace vesko::evolution {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) noexcept { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::from_string(std::string_view text) {
  // With the length fixed and four places held by hyphens, exactly 32 digits remain, which keeps
  // the byte index below 16.
  if (text.size() != 36) {
    throw std::invalid_argument("invalid UUID: expected 36 characters, found " + std::to_string(text.size()));
  }
  Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_hyphen_position(i)) {
      if (c != '-') throw std::invalid_argument("invalid UUID: expected `-` at position " + std::to_string(i));
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) {
      throw std::invalid_argument("invalid UUID: expected a hexadecimal digit at position " + std::to_string(i));
    }
    // Counts digits, not characters; the even one is the high half: '4' then 'b' gives 0x40, then
    // 0x4b.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Bytes 4, 6, 8 and 10 start at text positions 9, 14, 19 and 24, just after the hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xf]);
  }
  return out;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, id.bytes().data(), 8);
  std::memcpy(&high, id.bytes().data() + 8, 8);
  // The multiplication keeps equal halves from cancelling to zero, as a plain exclusive-or would.
  return static_cast<std::size_t>(low ^ (high * 0x9e3779b97f4a7c15ULL));
}

}  // namespace vesko::evolution
