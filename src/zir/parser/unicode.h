#pragma once
// The few Unicode services that identifiers and name matching need: UTF-8
// decoding, the Alphabetic and Numeric classes, full lower-casing and the
// upper-casing used to look names up in the (ASCII) reserved-name table.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zir::unicode {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at text[pos]. Sets length to its byte count (1 for an
// invalid byte, which yields kInvalid). pos must be < text.size().
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// Can the character continue an identifier (or end a keyword's match)?
inline bool is_word_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

void append_utf8(std::string& out, char32_t c);

// Full Unicode lower-casing (special mappings and final sigma included).
std::string to_lower(std::string_view text);

// Full Unicode upper-casing when the result is plain ASCII; nullopt when any
// character would upper-case to something outside ASCII (such a name can
// never equal an ASCII key).
std::optional<std::string> to_ascii_upper(std::string_view text);

}  // namespace zir::unicode
