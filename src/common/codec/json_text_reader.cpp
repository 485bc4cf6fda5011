/*
 * Reads JSON text in one forward pass by recursive descent, with p_ as the shared cursor.
 * parse_value picks a parser from the next byte; arrays and objects call it back for their
 * contents with depth + 1. The parsers are templates over the target, and small overloads such as
 * begin_string, object_members and set_u64 do the storing, so one grammar serves both buffered
 * content and a JSON value. A failure throws from any depth and may leave the target partly
 * filled. Reading stops right behind the value, so a caller that wants exactly one follows it with
 * expect_end.
 */
#include "common/codec/json_text_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace quenlor::codec {
namespace {

// Bytes that may be copied as they are inside a string: printable ASCII
// except the quotation mark and the reverse solidus.
constexpr auto kPlainStringByte = [] {
  // Starts all false, so control bytes and bytes from 0x80 up stay special. U+007F counts as
  // plain. skip_plain_run must agree with this table, or its bulk steps would pass over bytes that
  // the byte loop stops at.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Expects a code point up to 0x10FFFF that is no surrogate; parse_escape sees to both. Example:
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

// For a number text that std::from_chars found out of range: true when its
// magnitude is below 1 (it underflowed to zero), false when it overflowed.
bool is_underflow(const char* first, const char* last) noexcept {
  // Adds the decimal exponent of the first significant digit to the written exponent; as the value
  // is known to be out of range, only the sign of the sum matters. "0.001e-400" gives -3 - 400, an
  // underflow; "123e400" gives 2 + 400, an overflow. The text must already have passed the grammar
  // of parse_number, so an 'e' has digits after it.
  const char* p = first;
  if (*p == '-') ++p;
  long long leading = 0;  // decimal exponent of the first significant digit
  bool seen_significant = false;
  long long integer_digits = 0;
  for (; p < last && is_digit(*p); ++p) {
    if (seen_significant || *p != '0') {
      seen_significant = true;
      ++integer_digits;
    }
  }
  if (seen_significant) {
    leading = integer_digits - 1;
  } else if (p < last && *p == '.') {
    long long zeros = 0;
    for (++p; p < last && *p == '0'; ++p) ++zeros;
    leading = -zeros - 1;
  }
  while (p < last && *p != 'e' && *p != 'E') ++p;
  long long exponent = 0;
  if (p < last) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < last; ++p) {
      // Further digits are dropped once the exponent reaches a billion, which keeps it from
      // overflowing however long the text is. The sign of the sum still holds while the mantissa
      // has fewer than a billion digits.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent < 0;
}


// The two targets the reader fills: buffered content, and a JSON value
// (nlohmann::ordered_json) built without content in between.
using JsonValue = nlohmann::ordered_json;

std::string& begin_string(Content& out) { return out.emplace_string(); }
std::string& begin_string(JsonValue& out) {
  // The value must become a string first: get_ref throws when the type it holds is another one.
  // The same goes for begin_array.
  out = std::string();
  return out.get_ref<std::string&>();
}
Content::Array& begin_array(Content& out) { return out.emplace_array(); }
JsonValue::array_t& begin_array(JsonValue& out) {
  out = JsonValue::array();
  return out.get_ref<JsonValue::array_t&>();
}
// The members of an object being read: content's own list, or, for a JSON
// value, a list whose keys can move. The ordered map's pairs hold constant
// keys, so a growing vector of them copies every member, nested values
// included, on each reallocation; the members go into it once, at the end,
// with repeated keys merged.
class ContentMembers {
 public:
  explicit ContentMembers(Content& out) : members_(out.emplace_object()) {}
  bool empty() const noexcept { return members_.empty(); }
  ContentMember& add() { return members_.emplace_back(); }
  static std::string& key_of(ContentMember& member) noexcept { return member.key; }
  static Content& value_of(ContentMember& member) noexcept { return member.value; }
  void finish() noexcept {}

 private:
  Content::Object& members_;
};

// Collects the members apart from the target, which keeps its old value until finish. Every
// successful way out of parse_object must therefore call finish, for an empty object too.
class JsonValueMembers {
 public:
  using Member = std::pair<std::string, JsonValue>;
  explicit JsonValueMembers(JsonValue& out) : out_(out) {}
  bool empty() const noexcept { return members_.empty(); }
  Member& add() { return members_.emplace_back(); }
  static std::string& key_of(Member& member) noexcept { return member.first; }
  static JsonValue& value_of(Member& member) noexcept { return member.second; }
  void finish();

 private:
  JsonValue& out_;
  std::vector<Member> members_;
};

ContentMembers object_members(Content& out) { return ContentMembers(out); }
JsonValueMembers object_members(JsonValue& out) { return JsonValueMembers(out); }

void set_null(Content& out) { out = Content(); }
void set_null(JsonValue& out) { out = nullptr; }
void set_bool(Content& out, bool value) { out = Content::boolean(value); }
void set_bool(JsonValue& out, bool value) { out = value; }
void set_u64(Content& out, std::uint64_t value) { out = Content::u64(value); }
void set_u64(JsonValue& out, std::uint64_t value) { out = value; }
void set_i64(Content& out, std::int64_t value) { out = Content::i64(value); }
// "-0" reads as signed zero content, which a JSON value holds unsigned.
void set_i64(JsonValue& out, std::int64_t value) {
  if (value >= 0) {
    out = static_cast<std::uint64_t>(value);
  } else {
    out = value;
  }
}
void set_f64(Content& out, double value) { out = Content::f64(value); }
void set_f64(JsonValue& out, double value) { out = value; }

// Gives the collected list away, so it may run only once, after the last member is complete.
void JsonValueMembers::finish() { out_ = object_of_members(std::move(members_)); }

}  // namespace

TextPosition text_position(std::string_view text, std::size_t consumed) noexcept {
  if (consumed > text.size()) consumed = text.size();
  if (consumed == 0) return TextPosition{1, 0};
  // The place of the last byte read: its line, and its column counted from 1.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return TextPosition{line, consumed - line_start};
}

void JsonTextReader::fail(const char* message, const char* at) const {
  // Counts the offending byte as read, so the position names that byte. In "[1,]" the bracket at
  // offset 3 gives column 4; in "[1", where the text ends early, the count stays 2 and names the
  // last byte.
  const std::size_t consumed = static_cast<std::size_t>(at - begin_) + (at < end_ ? 1 : 0);
  const TextPosition pos =
      text_position(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), consumed);
  std::string text = message;
  text.append(" at line ").append(std::to_string(pos.line));
  text.append(" column ").append(std::to_string(pos.column));
  throw CodecError(ErrorOrigin::Json, std::move(text));
}

// Adds nothing to p_, which already stands one past the last byte of the value. Call it before
// expect_end or another read, since both move p_ on.
void JsonTextReader::locate(CodecError& error) const {
  const TextPosition pos = text_position(
      std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), static_cast<std::size_t>(p_ - begin_));
  std::string suffix = " at line ";
  suffix.append(std::to_string(pos.line)).append(" column ").append(std::to_string(pos.column));
  error.append_to_message(suffix);
}

void JsonTextReader::skip_whitespace() noexcept {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
}

Content JsonTextReader::read_value() {
  Content out;
  parse_value(out, 0);
  return out;
}

void JsonTextReader::read_value(JsonValue& out) { parse_value(out, 0); }

void JsonTextReader::expect_end() {
  skip_whitespace();
  if (p_ != end_) fail("trailing characters", p_);
}

// `depth` is the number of arrays and objects already open around this value; only the two
// container parsers check it.
template <class Out>
void JsonTextReader::parse_value(Out& out, int depth) {
  skip_whitespace();
  if (p_ == end_) fail("EOF while parsing a value", end_);
  switch (*p_) {
    case '"':
      parse_string(begin_string(out));
      return;
    case '{':
      parse_object(out, depth);
      return;
    case '[':
      parse_array(out, depth);
      return;
    case 't':
      // Checks the word but not what follows it: "truex" reads as true here, and the 'x' fails in
      // whichever step comes next.
      parse_literal("true");
      set_bool(out, true);
      return;
    case 'f':
      parse_literal("false");
      set_bool(out, false);
      return;
    case 'n':
      parse_literal("null");
      set_null(out);
      return;
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        parse_number(out);
        return;
      }
      fail("expected value", p_);
  }
}

void JsonTextReader::parse_literal(std::string_view word) {
  for (const char expected : word) {
    if (p_ == end_) fail("EOF while parsing a value", end_);
    if (*p_ != expected) fail("expected ident", p_);
    ++p_;
  }
}

template <class Out>
void JsonTextReader::parse_object(Out& out, int depth) {
  // Tested before the container opens: with a bound of 128, depths 0 to 127 pass and the 129th
  // nested container fails.
  if (depth >= max_depth_) fail("recursion limit exceeded", p_);
  ++p_;  // '{'
  auto members = object_members(out);
  skip_whitespace();
  if (p_ == end_) fail("EOF while parsing an object", end_);
  if (*p_ == '}') {
    ++p_;
    members.finish();
    return;
  }
  while (true) {
    // Each round starts with p_ on a byte that is not whitespace. A '}' can get here only after a
    // comma, as {} has returned above, so {"a":1,} reports the trailing comma and {1:2} the bad
    // key.
    if (*p_ != '"') fail(*p_ == '}' && !members.empty() ? "trailing comma" : "key must be a string", p_);
    // The reference holds only until the next add, which may move the list. That is enough: key
    // and value are complete by then, and nested objects collect into lists of their own.
    auto& member = members.add();
    parse_string(members.key_of(member));
    skip_whitespace();
    if (p_ == end_) fail("EOF while parsing an object", end_);
    if (*p_ != ':') fail("expected `:`", p_);
    ++p_;
    parse_value(members.value_of(member), depth + 1);
    skip_whitespace();
    if (p_ == end_) fail("EOF while parsing an object", end_);
    if (*p_ == '}') {
      ++p_;
      members.finish();
      return;
    }
    if (*p_ != ',') fail("expected `,` or `}`", p_);
    ++p_;
    skip_whitespace();
    if (p_ == end_) fail("EOF while parsing an object", end_);
  }
}

template <class Out>
void JsonTextReader::parse_array(Out& out, int depth) {
  if (depth >= max_depth_) fail("recursion limit exceeded", p_);
  ++p_;  // '['
  auto& elements = begin_array(out);
  skip_whitespace();
  if (p_ == end_) fail("EOF while parsing a list", end_);
  if (*p_ == ']') {
    ++p_;
    return;
  }
  while (true) {
    // The element is added first and then filled in place, so nothing is copied afterwards; the
    // list grows only between elements, never while one is being read.
    parse_value(elements.emplace_back(), depth + 1);
    skip_whitespace();
    if (p_ == end_) fail("EOF while parsing a list", end_);
    if (*p_ == ']') {
      ++p_;
      return;
    }
    if (*p_ != ',') fail("expected `,` or `]`", p_);
    ++p_;
    skip_whitespace();
    if (p_ == end_) fail("EOF while parsing a list", end_);
    // Caught here because parse_value would report the bracket as "expected value" instead.
    if (*p_ == ']') fail("trailing comma", p_);
  }
}

namespace {

// Whether any of the eight bytes of `w` is not plain (kPlainStringByte):
// at or above 0x80, below 0x20, a quotation mark or a reverse solidus.
constexpr bool has_special_byte(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // Subtracting 1 from a zero byte borrows and sets its high bit, while ~v rules out bytes that
  // had it set already. A borrow can mark a wrong byte only above a real match, so the yes or no
  // for the whole word is exact, though not the place. The test for control characters works alike
  // with 0x20: 0x1F - 0x20 gives 0xFF and is marked, 0x41 - 0x20 gives 0x21 and is not. The XOR
  // turns a matching byte into zero.
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  return (w & kHigh) != 0 || ((w - 0x20 * kOnes) & ~w & kHigh) != 0 || has_zero(w ^ ('"' * kOnes)) ||
         has_zero(w ^ ('\\' * kOnes));
}

static_assert(!has_special_byte(0x4142434445464748));  // "ABCDEFGH"
static_assert(has_special_byte(0x4142432245464748));   // a quotation mark
static_assert(has_special_byte(0x414243441f464748));   // a control character
static_assert(has_special_byte(0x41424344c3a94748));   // UTF-8

}  // namespace

// Long runs of plain text (base64, prose) go sixteen bytes at a time where
// the processor has SSE2 (every x86-64 does), eight elsewhere; the byte
// loop after it takes what is left from the first byte that is not plain.
void JsonTextReader::skip_plain_run() noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Only full blocks are loaded, so no read goes past end_.
  while (end_ - p_ >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    // Signed: bytes at or above 0x80 are negative, so below 0x20 as well.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      // Bit i of the mask stands for byte i, so the lowest set bit is the first special byte: a
      // mask of 0x20 moves p_ by 5. The count is undefined for zero, hence the test before it.
      p_ += __builtin_ctz(static_cast<unsigned>(mask));
      return;
    }
    p_ += 16;
  }
#endif
  while (end_ - p_ >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p_, sizeof word);
    // The word test does not tell which byte is special, so p_ stays at the start of the word and
    // the byte loop in parse_string finds it.
    if (has_special_byte(word)) return;
    p_ += 8;
  }
}

// Appends to `out`, which callers pass in empty. Text is copied in stretches that start at `run`
// and end at an escape or the closing quotation mark: in ab\ncd, "ab" is copied, parse_escape adds
// the line feed, and a new stretch starts at "cd".
void JsonTextReader::parse_string(std::string& out) {
  ++p_;  // opening quotation mark
  while (true) {
    const char* run = p_;
    // Runs once per stretch; after a non-ASCII character the rest of that stretch goes byte by
    // byte.
    skip_plain_run();
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (kPlainStringByte[c]) {
        ++p_;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                   reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) fail("invalid unicode code point", p_);
        p_ += n;
      } else {
        break;
      }
    }
    // Must come before the escape is handled, or the decoded character would land ahead of the
    // text before it.
    out.append(run, p_);
    if (p_ == end_) fail("EOF while parsing a string", end_);
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      parse_escape(out);
      continue;
    }
    // Only bytes below 0x20 are left at this point, so a raw line break or tab inside a string
    // fails.
    fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
  }
}

// Takes exactly four digits of either case and leaves p_ behind them: "00e9" gives 0, 0, 14, 233.
unsigned JsonTextReader::parse_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) fail("EOF while parsing a string", end_);
    const char c = *p_;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail("invalid escape", p_);
    }
    value = value * 16 + digit;
    ++p_;
  }
  return value;
}

void JsonTextReader::parse_escape(std::string& out) {
  ++p_;  // reverse solidus
  if (p_ == end_) fail("EOF while parsing a string", end_);
  // Steps past the letter at once, which is why a bad one is reported at p_ - 1.
  const char c = *p_++;
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail("invalid escape", p_ - 1);
  }
  unsigned code_point = parse_hex4();
  // A low surrogate is valid only as the second half of a pair, and that half is consumed below,
  // so meeting one first is an error.
  if (code_point >= 0xdc00 && code_point <= 0xdfff) fail("lone trailing surrogate in hex escape", p_ - 1);
  if (code_point >= 0xd800 && code_point <= 0xdbff) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      fail("lone leading surrogate in hex escape", p_ - 1);
    }
    p_ += 2;
    const unsigned low = parse_hex4();
    if (low < 0xdc00 || low > 0xdfff) fail("lone leading surrogate in hex escape", p_ - 1);
    code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
  }
  append_utf8(out, code_point);
}

// Checks the grammar and sums up the integer digits in one pass, then picks the narrowest rule
// that fits: unsigned, signed, or double from the same text. p_ must be on '-' or a digit.
template <class Out>
void JsonTextReader::parse_number(Out& out) {
  const char* const start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) fail("EOF while parsing a value", end_);

  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone, so "01" fails at the 1 while "0", "0.5" and "0e1" pass.
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) fail("invalid number", p_);
  } else if (is_digit(*p_)) {
    for (; p_ < end_ && is_digit(*p_); ++p_) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap silently. After
      // 1844674407370955161 a 5 still fits, while a 6 sets the flag. The loop goes on to find the
      // end of the number, but magnitude means nothing from then on.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
  } else {
    fail("invalid number", p_);
  }

  bool is_integer = true;
  if (p_ < end_ && *p_ == '.') {
    is_integer = false;
    ++p_;
    if (p_ == end_) fail("EOF while parsing a value", end_);
    if (!is_digit(*p_)) fail("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail("EOF while parsing a value", end_);
    if (!is_digit(*p_)) fail("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }

  if (is_integer && !overflow) {
    if (!negative) {
      set_u64(out, magnitude);
      return;
    }
    // 2^63, the magnitude of the smallest signed value. It has no positive signed counterpart, so
    // it cannot be cast and negated like the smaller ones and gets a case of its own;
    // -9223372036854775809 falls through to a double.
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude < kMinMagnitude) {
      set_i64(out, -static_cast<std::int64_t>(magnitude));
      return;
    }
    if (magnitude == kMinMagnitude) {
      set_i64(out, std::numeric_limits<std::int64_t>::min());
      return;
    }
  }
  double value = 0;
  // Converts the whole text again from its sign, so integers too large for 64 bits get a rounded
  // double: 18446744073709551616 becomes 2^64.
  const auto result = std::from_chars(start, p_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (!is_underflow(start, p_)) fail("number out of range", p_ - 1);
    // from_chars leaves `value` unchanged when out of range, so the zero is set here, with its
    // sign: -1e-400 becomes -0.0.
    value = negative ? -0.0 : 0.0;
  }
  set_f64(out, value);
}

Content parse_json_text(std::string_view text) {
  JsonTextReader reader(text);
  Content value = reader.read_value();
  reader.expect_end();
  return value;
}

}  // namespace quenlor::codec
