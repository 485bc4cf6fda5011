#include "common/base64.h"

#include <cstdint>

namespace quenlor {

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const auto c = static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[a >> 2]);
    out.push_back(kAlphabet[((a & 0x3) << 4) | (b >> 4)]);
    out.push_back(kAlphabet[((b & 0xf) << 2) | (c >> 6)]);
    out.push_back(kAlphabet[c & 0x3f]);
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return;
  const auto a = static_cast<unsigned char>(bytes[i]);
  const auto b = left == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
  out.push_back(kAlphabet[a >> 2]);
  out.push_back(kAlphabet[((a & 0x3) << 4) | (b >> 4)]);
  out.push_back(left == 2 ? kAlphabet[(b & 0xf) << 2] : '=');
  out.push_back('=');
}

namespace {

int base64_digit(unsigned char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> from_base64(std::string_view text, std::string* error) {
  const auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '=') return fail("Invalid padding");
    if (base64_digit(c) < 0) return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  if (text.size() % 4 != 0) {
    if (body.size() % 4 == 1) return fail("Invalid input length.");
    return fail("Invalid padding");
  }
  if (body.size() % 4 == 1) return fail("Invalid input length.");
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : body) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_digit(static_cast<unsigned char>(ch)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Bits left after the last whole byte must be zero in the canonical form.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = body.size() - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(body[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

}  // namespace quenlor
