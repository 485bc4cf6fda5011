#pragma once
// Base64 of RFC 4648 with the standard alphabet, padded with "=".

#include <string>
#include <string_view>

namespace quenlor {

void append_base64(std::string& out, std::string_view bytes);

inline std::string to_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace quenlor
