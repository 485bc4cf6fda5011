#include "zir/parser/failure_text.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "zir/error/error_annotation.h"
#include "zir/parser/grammar.h"
#include "zir/parser/unicode.h"

namespace zir::parser_detail {
namespace {

enum class TokenKind : std::uint8_t {
  End,              // no token: the end of the text
  Word,             // a name, a keyword or a number
  String,           // a complete string literal
  UnclosedString,   // a '"' without its closing quote
  BadEscape,        // a string holding an escape the lexer does not know
  UnclosedComment,  // a "/*" without its "*/"
  Other,            // an operator or any other character
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t escape = 0;  // BadEscape: where the escape starts
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_word_byte(char ch) {
  const unsigned char byte = static_cast<unsigned char>(ch);
  return ch == '_' || is_digit(ch) || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// The length of the word character at `pos` (Unicode letters and digits
// too), or 0.
std::size_t word_character(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return is_ascii_word_byte(text[pos]) ? 1 : 0;
  std::size_t length = 0;
  return unicode::is_word_char(unicode::decode(text, pos, length)) ? length : 0;
}

constexpr std::string_view kTwoCharacterOperators[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=",
                                                       "*=", "/=", "%=", "&=", "|=", "++", "--", "<>"};

Token token_at(std::string_view text, std::size_t pos) {
  Token token{TokenKind::Other, pos, pos + 1};
  if (pos >= text.size()) return Token{TokenKind::End, pos, pos};
  const char ch = text[pos];
  if (ch == '"') {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] == '"') return Token{TokenKind::String, pos, i + 1};
      if (text[i] != '\\') continue;
      if (i + 1 >= text.size()) break;
      const std::string_view known = "\\\"nrt0";
      if (known.find(text[i + 1]) == std::string_view::npos) return Token{TokenKind::BadEscape, pos, i + 2, i};
      ++i;
    }
    return Token{TokenKind::UnclosedString, pos, text.size()};
  }
  if (ch == '/' && pos + 1 < text.size() && text[pos + 1] == '*' && text.find("*/", pos + 2) == std::string_view::npos) {
    return Token{TokenKind::UnclosedComment, pos, text.size()};
  }
  if (is_digit(ch) || (ch == '.' && pos + 1 < text.size() && is_digit(text[pos + 1]))) {
    std::size_t end = pos;
    while (end < text.size()) {
      const char c = text[end];
      if (is_ascii_word_byte(c) || c == '.') {
        ++end;
      } else if ((c == '+' || c == '-') && (text[end - 1] == 'e' || text[end - 1] == 'E')) {
        ++end;
      } else {
        break;
      }
    }
    return Token{TokenKind::Word, pos, end};
  }
  const std::size_t first = ch == '#' ? word_character(text, pos + 1) : word_character(text, pos);
  if (first > 0) {
    std::size_t end = ch == '#' ? pos + 1 + first : pos + first;
    while (const std::size_t next = word_character(text, end)) end += next;
    return Token{TokenKind::Word, pos, end};
  }
  if (static_cast<unsigned char>(ch) >= 0x80) {
    std::size_t length = 0;
    (void)unicode::decode(text, pos, length);
    return Token{TokenKind::Other, pos, pos + length};
  }
  for (const std::string_view op : kTwoCharacterOperators) {
    if (text.substr(pos, 2) == op) return Token{TokenKind::Other, pos, pos + 2};
  }
  return token;
}

// Past blanks, comments and pragma lines from `pos`, as the lexer skips
// them; an unclosed "/*" is left in place.
std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char ch = text[pos];
    if (is_blank(ch)) {
      ++pos;
    } else if (text.substr(pos, 2) == "//") {
      const std::size_t lf = text.find('\n', pos);
      pos = lf == std::string_view::npos ? text.size() : lf + 1;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t close = text.find("*/", pos + 2);
      if (close == std::string_view::npos) return pos;
      pos = close + 2;
    } else if (quenlor::ascii_iequals(text.substr(pos, 7), "#pragma")) {
      const std::size_t lf = text.find('\n', pos);
      pos = lf == std::string_view::npos ? text.size() : lf;
    } else {
      return pos;
    }
  }
  return pos;
}

// The last token that starts before `pos`, if any; one that runs past
// `pos` (the lexer read less of it than this scan does) ends there.
std::optional<Token> token_before(std::string_view text, std::size_t pos) {
  std::optional<Token> last;
  std::size_t at = skip_blanks(text, 0);
  while (at < pos && at < text.size()) {
    const Token token = token_at(text, at);
    last = token;
    at = skip_blanks(text, token.end);
  }
  if (last && last->end > pos) last->end = pos;
  return last;
}

// The token of this scan that `pos` lies inside, if any.
std::optional<Token> token_around(std::string_view text, std::size_t pos) {
  std::size_t at = skip_blanks(text, 0);
  while (at < pos && at < text.size()) {
    const Token token = token_at(text, at);
    if (token.end > pos) return token;
    at = skip_blanks(text, token.end);
  }
  return std::nullopt;
}

// The token's text in quotes, cut to whole characters of at most
// kMaxQuotedTokenBytes bytes.
std::string quoted(std::string_view text, const Token& token) {
  std::string_view shown = text.substr(token.begin, token.end - token.begin);
  bool cut = false;
  if (shown.size() > kMaxQuotedTokenBytes) {
    std::size_t length = kMaxQuotedTokenBytes;
    while (length > 0 && (static_cast<unsigned char>(shown[length]) & 0xC0) == 0x80) --length;
    shown = shown.substr(0, length);
    cut = true;
  }
  std::string out = debug_quote(quenlor::codec::lossy_utf8(shown));
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

std::string found_text(std::string_view text, const Token& token) {
  switch (token.kind) {
    case TokenKind::End: return "the end of the script";
    case TokenKind::String: return "a string";
    case TokenKind::Other: {
      // A character that shows as nothing or as a blank (a no-break space,
      // a byte-order mark, a control character) is named by its number.
      const unsigned char byte = static_cast<unsigned char>(text[token.begin]);
      if (byte >= 0x20 && byte < 0x7F) break;
      std::size_t length = 0;
      const char32_t c = unicode::decode(text, token.begin, length);
      if (c == unicode::kInvalid) return "a byte that is not UTF-8";
      char number[16];
      std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(c));
      return std::string("the character ") + number;
    }
    default: break;
  }
  return quoted(text, token);
}

// A whole number the lexer could not read: decimal or 0x hexadecimal
// digits only, beyond 64 bits.
bool is_too_large_whole_number(std::string_view word) {
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
    base = 16;
  }
  for (const char ch : word) {
    const bool digit = is_digit(ch) || (base == 16 && ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f'));
    if (!digit) return false;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  return ec == std::errc::result_out_of_range;
}

struct Label {
  std::uint32_t flag;
  const char* text;
};

constexpr Label kLabels[] = {
    {kExpectSemicolon, "\";\""},        {kExpectCloseParen, "\")\""},     {kExpectCloseBracket, "\"]\""},
    {kExpectCloseBrace, "\"}\""},       {kExpectComma, "\",\""},          {kExpectColon, "\":\""},
    {kExpectOpenParen, "\"(\""},        {kExpectOpenBrace, "\"{\""},      {kExpectWhile, "\"while\""},
    {kExpectName, "a name"},            {kExpectExpression, "an expression"}, {kExpectStatement, "a statement"},
    {kExpectOperator, "an operator"},
};

std::string expected_list(std::uint32_t expected) {
  // Every statement may be an expression: "a statement" says it all.
  if (expected & kExpectStatement) expected &= ~static_cast<std::uint32_t>(kExpectExpression);
  std::vector<const char*> items;
  for (const Label& label : kLabels) {
    if (expected & label.flag) items.push_back(label.text);
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string describe_parse_failure(std::string_view text, std::size_t pos, std::uint32_t expected) {
  const Token found = token_at(text, pos);
  switch (found.kind) {
    case TokenKind::UnclosedComment: return "a comment that starts here is never closed";
    case TokenKind::UnclosedString: return "a string that starts here is never closed";
    case TokenKind::BadEscape: {
      // The escape as written: a backslash and one character (whole, when
      // it takes more than one byte).
      std::size_t end = found.escape + 2;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      // A string of the script may hold any bytes: the phrase must be UTF-8.
      const std::string escape = quenlor::codec::lossy_utf8(text.substr(found.escape, end - found.escape));
      const bool plain = static_cast<unsigned char>(escape[1]) >= 0x20 && escape[1] != 0x7F;
      return "unknown escape " + (plain ? "\"" + escape + "\"" : debug_quote(escape)) +
             " in a string (known: \\\\ \\\" \\n \\r \\t \\0)";
    }
    default: break;
  }
  // A number the lexer could not read stops it at its start, or, for
  // 0x..., after its 0.
  for (const std::optional<Token>& number : {std::optional<Token>(found), token_around(text, pos)}) {
    if (!number || number->kind != TokenKind::Word) continue;
    if (is_too_large_whole_number(text.substr(number->begin, number->end - number->begin))) {
      return "the whole number " + quoted(text, *number) +
             " is too large (at most 9223372036854775807; write a decimal point for a larger number)";
    }
  }
  const std::optional<Token> before = token_before(text, pos);
  // Right after a control keyword only its "(" makes sense; that the word
  // could also have been a variable is no help.
  if ((expected & kExpectOpenParen) && before && before->kind == TokenKind::Word) {
    const std::string_view word = text.substr(before->begin, before->end - before->begin);
    for (const std::string_view keyword : {"if", "while", "for", "switch"}) {
      if (quenlor::ascii_iequals(word, keyword)) expected = kExpectOpenParen;
    }
  }
  std::string out;
  const std::string list = expected_list(expected);
  out = list.empty() ? "unexpected " + found_text(text, found) : "expected " + list;
  if (before) out += " after " + quoted(text, *before);
  if (!list.empty()) out += ", found " + found_text(text, found);
  return out;
}

std::string describe_nesting_failure() {
  return "expressions or statements nested too deeply, or an expression too long to read";
}

std::string describe_outer_names_failure() {
  return "too many function definitions after too many names to read (each definition keeps the names used before it)";
}

}  // namespace zir::parser_detail
