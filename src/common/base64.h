#pragma once
// Base64 of RFC 4648 with the standard alphabet, padded with "=".
//
// Decoding is strict: the canonical padded form only (a length that is a
// multiple of 4, "=" only at the end), no character outside the alphabet
// (so none of the URL-safe "-" and "_"), no stray bits after the last whole
// byte. A failure gives nothing and, when asked, its reason: "Invalid
// symbol 45, offset 3.", "Invalid padding", "Invalid last symbol 66,
// offset 2.", "Invalid input length."

#include <optional>
#include <string>
#include <string_view>

namespace quenlor {

void append_base64(std::string& out, std::string_view bytes);

inline std::string to_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::string> from_base64(std::string_view text, std::string* error = nullptr);

}  // namespace quenlor
