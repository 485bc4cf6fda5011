#pragma once
// Raw Unicode data for identifiers and name matching (generated tables in
// unicode_tables.cpp). Use the functions of unicode.h instead.
#include <cstddef>
#include <cstdint>

namespace zir::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// A character and its full case mapping (up to three characters, 0-padded).
struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

extern const CodeRange kAlphabetic[];  // derived property Alphabetic
extern const std::size_t kAlphabeticSize;
extern const CodeRange kNumeric[];  // general categories Nd, Nl, No
extern const std::size_t kNumericSize;
extern const CaseMapping kLowercase[];  // non-ASCII characters with a lower-case mapping
extern const std::size_t kLowercaseSize;
extern const CaseMapping kUppercaseToAscii[];  // non-ASCII characters whose upper case is ASCII
extern const std::size_t kUppercaseToAsciiSize;

}  // namespace zir::unicode
