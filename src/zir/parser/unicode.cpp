/*
 * Decodes and encodes UTF-8, classifies characters and converts case, using binary searches in
 * sorted tables beyond ASCII. The string conversions advance by the length that decode() reports,
 * which is at least 1, so they terminate on malformed input too. to_lower() carries invalid bytes
 * through, whereas to_ascii_upper() gives up at the first character it cannot map.
 */
#include "zir/parser/unicode.h"

#include <algorithm>

#include "zir/parser/unicode_tables.h"

namespace zir::unicode {
namespace {

// Finds the first range starting after c, so only the range before it can contain c. This needs
// ranges sorted and not overlapping. With 10-20 and 30-40, c = 25 lands on the second, and 25 > 20
// gives false.
bool in_ranges(const CodeRange* ranges, std::size_t size, char32_t c) {
  const CodeRange* end = ranges + size;
  const CodeRange* it = std::upper_bound(ranges, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

// Needs the table sorted by from; returns null when c has no entry.
const CaseMapping* find_mapping(const CaseMapping* table, std::size_t size, char32_t c) {
  const CaseMapping* end = table + size;
  const CaseMapping* it = std::lower_bound(table, end, c, [](const CaseMapping& m, char32_t v) { return m.from < v; });
  return it != end && it->from == c ? it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kFinalSigma = 0x3C2;

}  // namespace

char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  // Set up front so that every failing return below consumes a single byte.
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t c;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them is accepted as a lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
  } else {
    return kInvalid;
  }
  // pos + need is the index of the last byte, which must lie inside text.
  if (pos + need >= text.size()) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are not characters.
  if ((need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
    return kInvalid;
  }
  length = need + 1;
  return c;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return c != kInvalid && in_ranges(kAlphabetic, kAlphabeticSize, c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return c != kInvalid && in_ranges(kNumeric, kNumericSize, c);
}

// Does not validate c, so the caller must pass a real code point, not kInvalid. It reverses
// decode(): 0xE9 is written as C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_is_letter = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode(text, pos, length);
    if (c < 0x80) {
      out += static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c);
    } else if (c == kInvalid) {
      out += text[pos];  // keep a stray byte as it is
    } else if (c == kCapitalSigma) {
      // Final sigma: at the end of a word the small letter takes its final form.
      std::size_t next_length = 0;
      // Looks only at the character directly after; the end of the text counts as no letter. A
      // sigma with no letter before it keeps the ordinary form.
      const bool next_is_letter =
          pos + length < text.size() && is_alphabetic(decode(text, pos + length, next_length));
      append_utf8(out, previous_is_letter && !next_is_letter ? kFinalSigma : 0x3C3);
    } else if (const CaseMapping* m = find_mapping(kLowercase, kLowercaseSize, c)) {
      // One character may map to several; zero entries are unused slots.
      for (const char32_t t : m->to) {
        if (t != 0) append_utf8(out, t);
      }
    } else {
      append_utf8(out, c);
    }
    // Tests the original character, before lowering; an invalid byte counts as a non-letter.
    previous_is_letter = is_alphabetic(c);
    pos += length;
  }
  return out;
}

std::optional<std::string> to_ascii_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode(text, pos, length);
    if (c < 0x80) {
      out += static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c);
    } else if (const CaseMapping* m = find_mapping(kUppercaseToAscii, kUppercaseToAsciiSize, c)) {
      for (const char32_t t : m->to) {
        // The cast to one byte relies on this table holding ASCII results only.
        if (t != 0) out += static_cast<char>(t);
      }
    } else {
      return std::nullopt;
    }
    pos += length;
  }
  return out;
}

}  // namespace zir::unicode
