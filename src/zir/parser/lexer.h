#pragma once
// Token rules of the ZIR grammar. There is no token stream: each rule reads
// at a Cursor and either succeeds, moving the cursor past what it consumed,
// or fails and leaves the cursor untouched. No rule skips leading
// whitespace by itself; skip_ws() is the one rule that does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/error/location.h"
#include "zir/parser/syntax_tree.h"

namespace zir::parser_detail {

// A position in the parsed text: byte offset, 1-based line and the offset at
// which that line starts (for the byte column).
struct Cursor {
  std::size_t pos = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  Location location(const Cursor& c) const { return Location{c.line, c.pos - c.line_start + 1, std::nullopt}; }
  bool at_end(const Cursor& c) const { return c.pos >= text_.size(); }
  // The byte `ahead` bytes after the cursor, '\0' past the end.
  char peek(const Cursor& c, std::size_t ahead = 0) const {
    return c.pos + ahead < text_.size() ? text_[c.pos + ahead] : '\0';
  }
  // Moves n bytes on, keeping line and line start right.
  void advance(Cursor& c, std::size_t n) const;

  // Whitespace (blank, tab, CR, LF), // and /* */ comments and #pragma lines,
  // any number of them. Returns whether anything was skipped. An unclosed
  // /* is left in place.
  bool skip_ws(Cursor& c) const {
    if (c.pos >= text_.size()) return false;
    const char ch = text_[c.pos];
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '/' && ch != '#') return false;
    return skip_ws_slow(c);
  }
  // One or more blanks, tabs, CRs or LFs.
  bool multispace1(Cursor& c) const;

  bool character(Cursor& c, char ch) const;
  // A token text (which holds no line break).
  bool text(Cursor& c, std::string_view s) const;
  // Whether a name starts at the cursor and, after blanks and comments, the
  // character ch follows it: a cheap test before building anything.
  bool name_then(const Cursor& c, char ch) const {
    Cursor k = c;
    if (!identifier(k)) return false;
    skip_ws(k);
    return peek(k) == ch;
  }
  // The word in any ASCII letter case, not followed by a character that can
  // continue an identifier.
  bool keyword(Cursor& c, std::string_view lower_word) const;
  // The longest run of characters each equal (ignoring ASCII case) to some
  // character of the word; matches when that run is the word. No boundary
  // check: "AND" matches the start of "ANDY" but not of "ANDD".
  bool tag_no_case(Cursor& c, std::string_view upper_word) const;
  // Whether the character at the cursor can continue an identifier.
  bool at_word_char(const Cursor& c) const;

  std::optional<std::string_view> identifier(Cursor& c) const;
  // Reserved variable (Null -> Literal Null), else predefined constant
  // (Literal Integer), else Identifier; located at the name.
  ExpressionPtr identifier_or_reserved(Cursor& c) const;

  std::optional<std::int64_t> hex_integer(Cursor& c) const;
  std::optional<double> double_literal(Cursor& c) const;
  std::optional<std::int64_t> integer(Cursor& c) const;
  std::optional<std::string> string_literal(Cursor& c) const;
  std::optional<Literal> literal(Cursor& c) const;

  // How many bytes the rules have read so far, counting a byte each time it
  // is read again: what a parse that retries alternatives spends on long
  // names, numbers, strings, comments and runs of blanks.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  bool skip_ws_slow(Cursor& c) const;
  std::size_t digit_run(std::size_t pos) const;
  std::size_t exponent_length(std::size_t pos) const;

  std::string_view text_;
  mutable std::size_t bytes_read_ = 0;
};

}  // namespace zir::parser_detail
