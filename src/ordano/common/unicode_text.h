#pragma once
// Code points of UTF-8 text and the Unicode White_Space property, for the
// readers that trim as Unicode does (patches, PowerShell arguments).
#include <string>
#include <string_view>

namespace ordano {

// The code point at `at` (advancing it past the sequence); U+FFFD, one byte
// consumed, for a sequence that is not UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// Appends the UTF-8 form of `cp`.
void append_code_point(std::string& out, char32_t cp);

bool is_unicode_white_space(char32_t cp) noexcept;
bool has_unicode_white_space(std::string_view text) noexcept;

std::string_view trim_unicode_white_space(std::string_view text) noexcept;
std::string_view trim_unicode_white_space_end(std::string_view text) noexcept;

}  // namespace ordano
