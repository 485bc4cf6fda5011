#pragma once
// 64-bit FNV-1a, the fingerprint of the system's stable byte strings (OCA
// group names, paper venue results), and its 16-digit hexadecimal text.
#include <cstdint>
#include <string>
#include <string_view>

namespace quenlor {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// Folds `bytes` into `hash` (the offset basis to start a new hash).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1a64OffsetBasis) noexcept {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

// Appends the value as 16 lower-case hexadecimal digits, zero-padded.
inline void append_hex16(std::string& out, std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 16);
  for (int i = 15; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = kHex[value & 0xF];
    value >>= 4;
  }
}

}  // namespace quenlor
