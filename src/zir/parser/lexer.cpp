/*
 * Reads the tokens of ZIR text at a Cursor the caller owns: blanks, words, names, numbers and
 * strings. A reader that matches moves the cursor past its token, and one that fails leaves it
 * alone, so the grammar can try the next alternative from the same place. The cursor's line and
 * line start must move with its position, so code that may cross a line break goes through advance
 * or updates them itself. The longer scans also add to the shared bytes_read_ total, even when
 * they fail, which makes repeated retries show up in the grammar's read budget.
 */
#include "zir/parser/lexer.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/ascii_case.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/parser.h"
#include "zir/parser/unicode.h"

namespace zir::parser_detail {
namespace {

using quenlor::ascii_upper;

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_hex_digit(char ch) { return is_ascii_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool is_identifier_start(char32_t c) { return c == U'_' || unicode::is_alphabetic(c); }

}  // namespace

// Hops from one line break to the next, and needs c.pos + n to stay within the text. From position
// 3 with n = 5 and a line break at 5, the line goes up by one, line_start becomes 6 and the
// position ends at 8.
void Lexer::advance(Cursor& c, std::size_t n) const {
  const std::size_t end = c.pos + n;
  const char* base = text_.data();
  for (const void* hit; (hit = std::memchr(base + c.pos, '\n', end - c.pos)) != nullptr;) {
    c.pos = static_cast<std::size_t>(static_cast<const char*>(hit) - base) + 1;
    ++c.line;
    c.line_start = c.pos;
  }
  c.pos = end;
}

bool Lexer::skip_ws_slow(Cursor& c) const {
  const std::size_t start = c.pos;
  const std::size_t size = text_.size();
  while (c.pos < size) {
    const char ch = text_[c.pos];
    if (is_blank(ch)) {
      if (ch == '\n') {
        ++c.line;
        c.line_start = c.pos + 1;
      }
      ++c.pos;
    } else if (ch == '/' && peek(c, 1) == '/') {
      const std::size_t lf = text_.find('\n', c.pos + 2);
      if (lf == std::string_view::npos) {
        c.pos = size;
      } else {
        c.pos = lf + 1;
        ++c.line;
        c.line_start = c.pos;
      }
    } else if (ch == '/' && peek(c, 1) == '*') {
      const std::size_t close = text_.find("*/", c.pos + 2);
      if (close == std::string_view::npos) {
        // The search for the closing mark ran to the end of the text, so that stretch is counted
        // although the cursor stays on the opening mark.
        bytes_read_ += size - c.pos;
        break;  // unclosed: not a comment
      }
      // A block comment may span lines, so advance has to count its line breaks.
      advance(c, close + 2 - c.pos);
    } else if (ch == '#' && c.pos + 7 <= size) {
      static constexpr std::string_view kPragma = "#PRAGMA";
      bool pragma = true;
      for (std::size_t i = 1; i < kPragma.size() && pragma; ++i) pragma = ascii_upper(text_[c.pos + i]) == kPragma[i];
      if (!pragma) break;
      const std::size_t lf = text_.find('\n', c.pos + kPragma.size());
      // Stops on the line break, not past it, so that the next round's blank branch counts the
      // line.
      c.pos = lf == std::string_view::npos ? size : lf;
    } else {
      break;
    }
  }
  bytes_read_ += c.pos - start;
  return c.pos != start;
}

bool Lexer::multispace1(Cursor& c) const {
  std::size_t n = 0;
  while (c.pos + n < text_.size() && is_blank(text_[c.pos + n])) ++n;
  if (n == 0) return false;
  advance(c, n);
  return true;
}

bool Lexer::character(Cursor& c, char ch) const {
  // The at_end test keeps a request from matching whatever peek gives at the end of the text.
  if (peek(c) != ch || at_end(c)) return false;
  if (ch == '\n') {
    advance(c, 1);
  } else {
    ++c.pos;
  }
  return true;
}

// Case matters here, and the character after the match is not looked at. A caller that needs a
// whole word uses keyword instead.
bool Lexer::text(Cursor& c, std::string_view s) const {
  if (c.pos + s.size() > text_.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (text_[c.pos + i] != s[i]) return false;
  }
  c.pos += s.size();  // token texts hold no line break
  return true;
}

bool Lexer::at_word_char(const Cursor& c) const {
  if (at_end(c)) return false;
  std::size_t length = 0;
  return unicode::is_word_char(unicode::decode(text_, c.pos, length));
}

// Matches a whole word in any ASCII case: "if" is found in "IF(" but not in "iffy", because a word
// character follows. The test runs on a copy, so a mismatch leaves the cursor in place.
bool Lexer::keyword(Cursor& c, std::string_view lower_word) const {
  if (c.pos + lower_word.size() > text_.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_upper(text_[c.pos + i]) != ascii_upper(lower_word[i])) return false;
  }
  Cursor after = c;
  after.pos += lower_word.size();
  if (at_word_char(after)) return false;
  c = after;
  return true;
}

// Measures the run of characters that occur anywhere in upper_word, and that run must be exactly
// as long as the word. With "OR", the text "or1" matches and leaves "1", while "oro" fails with a
// run of 3. Only the text is folded, so upper_word must be upper case.
bool Lexer::tag_no_case(Cursor& c, std::string_view upper_word) const {
  std::size_t run = 0;
  while (c.pos + run < text_.size() && upper_word.find(ascii_upper(text_[c.pos + run])) != std::string_view::npos) {
    ++run;
    if (run > upper_word.size()) return false;
  }
  if (run != upper_word.size()) return false;
  for (std::size_t i = 0; i < run; ++i) {
    if (ascii_upper(text_[c.pos + i]) != upper_word[i]) return false;
  }
  c.pos += run;
  return true;
}

// The result is a view into the text, not a copy, so it lives no longer than the text's storage.
std::optional<std::string_view> Lexer::identifier(Cursor& c) const {
  if (at_end(c)) return std::nullopt;
  std::size_t length = 0;
  if (!is_identifier_start(unicode::decode(text_, c.pos, length))) return std::nullopt;
  std::size_t end = c.pos + length;
  while (end < text_.size()) {
    const unsigned char byte = static_cast<unsigned char>(text_[end]);
    // ASCII bytes are tested directly, which spares decoding them. Setting bit 0x20 folds capitals
    // onto small letters, as 'A' (0x41) becomes 'a' (0x61).
    if (byte < 0x80) {
      if (!(byte == '_' || is_ascii_digit(static_cast<char>(byte)) || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'))) {
        break;
      }
      ++end;
      continue;
    }
    if (!unicode::is_word_char(unicode::decode(text_, end, length))) break;
    end += length;
  }
  const std::string_view name = text_.substr(c.pos, end - c.pos);
  bytes_read_ += name.size();
  // The bytes are counted before this test, so a refused name still adds to the total.
  if (is_switch_rewrite_name(name)) return std::nullopt;
  c.pos = end;
  return name;
}

ExpressionPtr Lexer::identifier_or_reserved(Cursor& c) const {
  Cursor after = c;
  const auto name = identifier(after);
  if (!name) return nullptr;
  auto result = std::make_unique<Expression>(Expression{location(c), Expression::Identifier{}});
  // Reserved names win over predefined constants, and those over plain identifiers. Null turns
  // into a literal rather than a Reserved node, and a constant is replaced by its integer value
  // here.
  if (const auto reserved = reserved_variable_named(*name)) {
    if (*reserved == ReservedVariable::Null) {
      result->kind = Expression::Literal{NullLiteral{}};
    } else {
      result->kind = Expression::Reserved{*reserved};
    }
  } else if (const auto value = predefined_const_value(*name)) {
    result->kind = Expression::Literal{Literal(std::in_place_index<0>, *value)};
  } else {
    result->kind = Expression::Identifier{std::string(*name)};
  }
  c = after;
  return result;
}

// Takes a position instead of a cursor and moves nothing. Each call counts its digits again, also
// when the same run is measured twice.
std::size_t Lexer::digit_run(std::size_t pos) const {
  std::size_t n = 0;
  while (pos + n < text_.size() && is_ascii_digit(text_[pos + n])) ++n;
  bytes_read_ += n;
  return n;
}

// Length of a complete exponent ("e", optional sign, digits) at pos, or 0.
std::size_t Lexer::exponent_length(std::size_t pos) const {
  if (pos >= text_.size() || (text_[pos] != 'e' && text_[pos] != 'E')) return 0;
  std::size_t n = 1;
  if (pos + n < text_.size() && (text_[pos + n] == '+' || text_[pos + n] == '-')) ++n;
  const std::size_t digits = digit_run(pos + n);
  // Without digits the "e" is no exponent: "1.5e" reads as 1.5 and leaves the "e" behind.
  return digits == 0 ? 0 : n + digits;
}

std::optional<std::int64_t> Lexer::hex_integer(Cursor& c) const {
  if (peek(c) != '0' || (peek(c, 1) != 'x' && peek(c, 1) != 'X')) return std::nullopt;
  std::size_t end = c.pos + 2;
  std::uint64_t value = 0;
  bool overflow = false;
  while (end < text_.size() && is_hex_digit(text_[end])) {
    const char ch = text_[end];
    const unsigned digit = is_ascii_digit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10;
    // Tests before multiplying that value * 16 + digit stays within 2^63 - 1. 0x7FFFFFFFFFFFFFFF
    // just passes; 0x8000000000000000 fails at its last digit. The scan still goes on, so the
    // whole run is counted.
    if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 16) overflow = true;
    if (!overflow) value = value * 16 + digit;
    ++end;
  }
  bytes_read_ += end - c.pos;
  if (end == c.pos + 2 || overflow) return std::nullopt;
  c.pos = end;
  return static_cast<std::int64_t>(value);
}

// Accepts only text with a point or an exponent; plain digits such as "12" are left to integer. A
// leading minus belongs to the literal.
std::optional<double> Lexer::double_literal(Cursor& c) const {
  std::size_t pos = c.pos;
  if (pos < text_.size() && text_[pos] == '-') ++pos;
  // Zero means no form matched; a real match ends at least one byte further.
  std::size_t end = 0;
  if (const std::size_t int_digits = digit_run(pos); int_digits > 0) {
    const std::size_t after_int = pos + int_digits;
    if (after_int < text_.size() && text_[after_int] == '.' && digit_run(after_int + 1) > 0) {
      // digits "." digits [exponent]
      const std::size_t after_frac = after_int + 1 + digit_run(after_int + 1);
      end = after_frac + exponent_length(after_frac);
    } else if (const std::size_t exp = exponent_length(after_int); exp > 0) {
      end = after_int + exp;  // digits exponent
    } else if (after_int < text_.size() && text_[after_int] == '.') {
      // digits "." not followed by a character that can continue a name
      Cursor after_dot{after_int + 1, c.line, c.line_start};
      // "1." is a number before a blank or an operator, but in "1.x" the point is left alone and
      // this reader fails.
      if (!at_word_char(after_dot)) end = after_int + 1;
    }
  } else if (pos < text_.size() && text_[pos] == '.' && digit_run(pos + 1) > 0) {
    const std::size_t after_frac = pos + 1 + digit_run(pos + 1);
    end = after_frac + exponent_length(after_frac);
  }
  if (end == 0) return std::nullopt;
  const char* first = text_.data() + c.pos;
  const char* last = text_.data() + end;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range || ptr != last) {
    // Overflow and underflow round to infinity and zero like any decimal
    // conversion; from_chars leaves them to us.
    const std::string copy(first, last);
    // strtod needs a terminating zero, which a view into the text does not promise, hence the
    // copy. "1e999" becomes infinity.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  c.pos = end;
  return value;
}

std::optional<std::int64_t> Lexer::integer(Cursor& c) const {
  std::size_t pos = c.pos;
  if (pos < text_.size() && text_[pos] == '-') ++pos;
  const std::size_t digits = digit_run(pos);
  if (digits == 0) return std::nullopt;
  const std::size_t end = pos + digits;
  std::int64_t value = 0;
  // The minus sign is parsed together with the digits, so -9223372036854775808 is accepted
  // although its digits alone would be out of range.
  const auto [ptr, ec] = std::from_chars(text_.data() + c.pos, text_.data() + end, value);
  if (ec != std::errc() || ptr != text_.data() + end) return std::nullopt;  // out of the 64-bit range
  c.pos = end;
  return value;
}

std::optional<std::string> Lexer::string_literal(Cursor& c) const {
  if (peek(c) != '"') return std::nullopt;
  std::string value;
  std::size_t pos = c.pos + 1;
  // Counted however the literal ends: an unclosed one is read to the end.
  struct CountRead {
    std::size_t& total;
    // Held by value because advance moves c.pos before the destructor runs, whereas `to` is a
    // reference and so sees the final position.
    std::size_t from;
    const std::size_t& to;
    ~CountRead() { total += to - from; }
  } count_read{bytes_read_, c.pos, pos};
  while (pos < text_.size()) {
    const char ch = text_[pos];
    if (ch == '"') {
      ++pos;
      // A string may contain raw line breaks, so the cursor moves through advance to keep the line
      // count right.
      advance(c, pos - c.pos);
      return value;
    }
    if (ch != '\\') {
      value += ch;
      ++pos;
      continue;
    }
    if (pos + 1 >= text_.size()) return std::nullopt;
    switch (text_[pos + 1]) {
      case '\\': value += '\\'; break;
      case '"': value += '"'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case '0': value += '\0'; break;
      default: return std::nullopt;
    }
    pos += 2;
  }
  return std::nullopt;  // no closing quote
}

// The order matters: integer would take just the "0" of "0x1F" or the "1" of "1.5", so the
// hexadecimal and real forms go first. The index picks the kind: 0 whole number, 1 real, 2 string,
// 3 boolean.
std::optional<Literal> Lexer::literal(Cursor& c) const {
  if (const auto v = hex_integer(c)) return Literal(std::in_place_index<0>, *v);
  if (const auto v = double_literal(c)) return Literal(std::in_place_index<1>, *v);
  if (const auto v = integer(c)) return Literal(std::in_place_index<0>, *v);
  if (auto v = string_literal(c)) return Literal(std::in_place_index<2>, std::move(*v));
  if (text(c, "true")) return Literal(std::in_place_index<3>, true);
  if (text(c, "false")) return Literal(std::in_place_index<3>, false);
  return std::nullopt;
}

}  // namespace zir::parser_detail
