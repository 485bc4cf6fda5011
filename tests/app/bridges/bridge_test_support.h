#pragma once
// What the bridge service tests share: a file's text and whether a text
// shows a launch token, given the token's SHA-256 (the tests know the hash
// the service logs, never the token itself).
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace bridge_test_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Whether `text` holds a run of 64 hexadecimal digits hashing to `sha`.
inline bool holds_token(const std::string& text, const std::string& sha) {
  static const std::regex run("[0-9a-f]{64}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it) {
    if (sha256_hex(it->str()) == sha) return true;
  }
  return false;
}

}  // namespace bridge_test_support
