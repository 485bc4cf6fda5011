#pragma once
// Base64 of RFC 4648 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/"), written padded with "=" to a multiple of four symbols, without
// line breaks.
//
// Decoding takes the padding or leaves it, but no other form: a symbol
// outside the alphabet, a "=" anywhere but at the end, padding that does not
// complete the last group, a length no whole number of bytes gives (one
// symbol past a group of four) and a last symbol whose bits beyond the
// encoded data are not zero all fail, with a text that names the fault and
// its offset.
//
// from_base64 is the strict reading of the canonical padded form alone, for
// text that must be canonical, its faults worded "Invalid symbol 45, offset
// 3.", "Invalid padding", "Invalid last symbol 66, offset 2." and "Invalid
// input length."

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

// Appends the bytes `text` encodes to `out`. Returns the fault's description
// when `text` is not base64; `out` then holds what it held before.
std::optional<std::string> append_base64_decoded(std::string& out, std::string_view text);

// Replaces the base64 `text` by the bytes it encodes, in its own storage.
// Returns the fault's description when it is not base64; `text` is then
// left partly overwritten.
std::optional<std::string> decode_base64_in_place(std::string& text);

}  // namespace quenlor
