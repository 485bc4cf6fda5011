#include "zir/functions/string/text_units.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "zir/parser/unicode.h"

namespace zir::string_fns {
namespace {

template <class Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (no Turkish dotless i).
  map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::vector<TextChar> split_chars(std::string_view text) {
  std::vector<TextChar> out;
  out.reserve(text.size());
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t code = unicode::decode(text, pos, length);
    out.push_back({code, pos, length});
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length, ++count) unicode::decode(text, pos, length);
  return count;
}

std::size_t offset_after_chars(std::string_view text, std::uint64_t count) {
  std::size_t pos = 0;
  std::size_t length = 0;
  for (std::uint64_t i = 0; i < count && pos < text.size(); ++i, pos += length) unicode::decode(text, pos, length);
  return pos;
}

bool is_white_space(char32_t code) {
  return code != unicode::kInvalid && u_isUWhiteSpace(static_cast<UChar32>(code)) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length = 0;
  bool any = false;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t code = unicode::decode(text, pos, length);
    if (is_white_space(code)) continue;
    if (!any) begin = pos;
    any = true;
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

bool wildcard_match(std::string_view text_bytes, std::string_view pattern_bytes) {
  const std::vector<TextChar> text = split_chars(text_bytes);
  const std::vector<TextChar> pattern = split_chars(pattern_bytes);
  // Greedy with one backtrack point: the last "*" seen and the text position
  // it was tried at. A later "*" makes earlier ones irrelevant, so the match
  // never branches further than this one point.
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = pattern.size();  // none yet
  std::size_t star_text = 0;
  const auto same = [&](std::size_t ti, std::size_t pi) {
    const TextChar& a = text[ti];
    const TextChar& b = pattern[pi];
    if (a.code != unicode::kInvalid || b.code != unicode::kInvalid) return a.code == b.code;
    return text_bytes[a.offset] == pattern_bytes[b.offset];  // two stray bytes
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].code == U'*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p].code == U'?' || same(t, p))) {
      ++t;
      ++p;
    } else if (star != pattern.size()) {
      // Let the last "*" take one more character and try again after it.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].code == U'*') ++p;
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
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace zir::string_fns
