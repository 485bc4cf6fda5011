#pragma once
// The texts the bridge clients read from frames.

#include <string>
#include <string_view>

namespace zir::bridge {

// The text without Unicode white space at either end (the ASCII spaces,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// The first invalid UTF-8 sequence of `text` described as "invalid utf-8
// sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
// index I"; empty when the text is valid.
std::string utf8_error(std::string_view text);

// A bridge's acknowledgement frame as its text: decoded as UTF-8 (a frame
// that is not valid UTF-8 reads "ERR:INVALID_ACK") and trimmed of Unicode
// white space.
std::string decode_ack(std::string_view frame);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zir::bridge
