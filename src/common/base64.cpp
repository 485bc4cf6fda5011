#include "common/base64.h"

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

}  // namespace quenlor
