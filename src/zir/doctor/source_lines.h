#pragma once
// Script lines as the doctor quotes them in findings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zir::doctor {

// The script split at line feeds; a carriage return that ends a line is not
// part of it, and a final line feed does not start a further line.
class SourceLines {
 public:
  explicit SourceLines(std::string_view source);

  // A report quotes at most this many bytes of a line, so that a script of
  // very long lines (generated, or one line of many statements) cannot make
  // every finding carry a copy of it; a longer line is cut at a character
  // boundary and ends in "...".
  static constexpr std::size_t kMaxQuotedBytes = 1000;

  // Line `line` (1-based; 0 reads as line 1) trimmed of leading and trailing
  // whitespace, or "" past the end of the script; cut to kMaxQuotedBytes.
  std::string trimmed(std::size_t line) const;
  // Line `line` as written, "" when there is no such line (line 0 included).
  std::string_view raw(std::size_t line) const;
  // raw(line) cut to kMaxQuotedBytes like trimmed().
  std::string quoted_raw(std::size_t line) const;

 private:
  std::vector<std::string_view> lines_;
};

std::string_view trim_whitespace(std::string_view text);

}  // namespace zir::doctor
