/*
 * Works on UTF-8 text one character at a time and hands back byte offsets, views or new strings.
 * Walking, counting, trimming and wildcard matching all step through char_at, which decodes one
 * character and reports its byte length, and the caller adds that length to reach the next one.
 * Case mapping goes through map_case to ICU instead. There is no shared state, and
 * trim_white_space and split_text return views into the caller's text, so that text must outlive
 * them.
 */
#include "zir/functions/string/text_units.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "zir/parser/unicode.h"

namespace zir::string_fns {
namespace {

// `map` is a lambda rather than the bare ICU name, because the CaseMap functions are overloaded
// and the lambda picks the ByteSink form.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  // Only a first guess, since a mapping can change the byte length; the sink appends and the
  // string grows when needed.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (no Turkish dotless i).
  map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  // On failure the input comes back unchanged and partial output is dropped.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The character at `pos`, ASCII without a call.
inline char32_t char_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    length = 1;
    return byte;
  }
  return unicode::decode(text, pos, length);
}

}  // namespace

std::vector<TextChar> split_chars(std::string_view text) {
  std::vector<TextChar> out;
  // A character takes at least one byte, so the byte count is an upper bound and the vector never
  // regrows.
  out.reserve(text.size());
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t code = char_at(text, pos, length);
    out.push_back({code, pos, length});
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length, ++count) char_at(text, pos, length);
  return count;
}

std::size_t offset_after_chars(std::string_view text, std::uint64_t count) {
  std::size_t pos = 0;
  std::size_t length = 0;
  // For "aéb" and count 2 the steps are 1 and 2 bytes, giving offset 3.
  for (std::uint64_t i = 0; i < count && pos < text.size(); ++i, pos += length) char_at(text, pos, length);
  return pos;
}

bool is_white_space(char32_t code) {
  // kInvalid marks a stray byte, not a code point, so it is ruled out before ICU is asked.
  return code != unicode::kInvalid && u_isUWhiteSpace(static_cast<UChar32>(code)) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length = 0;
  bool any = false;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t code = char_at(text, pos, length);
    if (is_white_space(code)) continue;
    if (!any) begin = pos;
    any = true;
    // Moves only on non-white characters, so inner white space stays: "  a b " gives begin 2, end
    // 5 and "a b".
    end = pos + length;
  }
  return any ? text.substr(begin, end - begin) : std::string_view();
}

std::string to_upper_text(std::string_view text) {
  if (text.empty()) return {};
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece piece, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper(locale, options, piece, sink, edits, status);
  });
}

std::string to_lower_text(std::string_view text) {
  if (text.empty()) return {};
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece piece, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToLower(locale, options, piece, sink, edits, status);
  });
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
  // Greedy with one backtrack point: the last "*" seen and the text position
  // it was tried at. A later "*" makes earlier ones irrelevant, so the match
  // never branches further than this one point. Positions are byte offsets
  // of characters; two characters match when their bytes are equal (a stray
  // byte only matches the same stray byte).
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  std::size_t t_length = 0;
  std::size_t p_length = 0;
  while (t < text.size()) {
    char_at(text, t, t_length);
    // kInvalid here can mean a stray byte or an exhausted pattern, which is why the branches test
    // `p` again.
    const char32_t code = p < pattern.size() ? char_at(pattern, p, p_length) : unicode::kInvalid;
    if (p < pattern.size() && code == U'*') {
      star = p;
      p += p_length;
      star_text = t;
    } else if (p < pattern.size() &&
               (code == U'?' || (t_length == p_length && text.compare(t, t_length, pattern, p, p_length) == 0))) {
      t += t_length;
      p += p_length;
    } else if (star != std::string_view::npos) {
      // Let the last "*" take one more character and try again after it.
      p = star + 1;
      // Measured again because t_length belongs to the character at `t`, which may be well past
      // star_text.
      char_at(text, star_text, t_length);
      star_text += t_length;
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> split_text(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (separator.empty()) {
    pieces.emplace_back();
    for (const TextChar& c : split_chars(text)) pieces.push_back(text.substr(c.offset, c.length));
    pieces.emplace_back();
    return pieces;
  }
  std::size_t start = 0;
  for (std::size_t found = text.find(separator); found != std::string_view::npos;
       found = text.find(separator, start)) {
    pieces.push_back(text.substr(start, found - start));
    // Continues after the separator, so matches never overlap: "aaa" split by "aa" gives "" and
    // "a".
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace zir::string_fns
