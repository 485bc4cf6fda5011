/*
 * Checks a JSON text by recursive descent and copies it without the white space between its tokens
 * in the same pass. The parsing methods share one read position and only move it forward; output
 * is appended in whole runs of input, when white space or the end of the text closes a run.
 * Failures are thrown from whatever depth they occur at, and compact_json turns them into a reason
 * with a byte position. After a failure the output may be partly filled and is not to be used.
 */
#include "app/bridge/compact_json.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/codec/json_text_reader.h"
#include "common/codec/utf8.h"

namespace quenlor::app::bridge {
namespace compact_detail {

// Bytes a string may hold without a closer look: 0x20 to 0x7F but for the quote and the backslash.
// The vector test in skip_plain must pick out the same bytes.
constexpr auto kPlain = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Thrown by fail and caught in compact_json. `what` points to a string literal, so nothing is
// owned; `at` counts from zero.
struct Failure {
  const char* what;
  std::size_t at;
};

class Compactor {
 public:
  Compactor(std::string_view text, CompactJson& out) : text_(text), out_(out) {}

  void run() {
    out_.text.clear();
    out_.members.clear();
    out_.text.reserve(text_.size());
    skip_space();
    // Taken before value() moves the position past the first byte.
    out_.kind = kind_at();
    value(0);
    skip_space();
    if (p_ != text_.size()) fail("trailing characters");
    flush();
  }

 private:
  [[noreturn]] void fail(const char* what) const { throw Failure{what, p_}; }

  // The end of the text reads as '\0', which starts no token, so callers need no bounds check of
  // their own. A real NUL byte looks the same; where the difference matters, p_ is compared with
  // the size.
  char peek() const { return p_ < text_.size() ? text_[p_] : '\0'; }
  // The output is the input in runs between white space: a run is copied
  // when white space ends it, so an input without any is copied once.
  void flush() { out_.text.append(text_, copied_, p_ - copied_); }
  // Where the byte at p_ will stand in the output, counting the run not yet copied. In {"a": 1}
  // the blank flushes 5 bytes and copied_ moves to 6, so the value begins at 5 + 0 and, with p_ at
  // 7, ends at 5 + 1 = 6.
  std::size_t out_position() const { return out_.text.size() + (p_ - copied_); }
  void skip_space() {
    if (p_ >= text_.size() || !is_space(text_[p_])) return;
    // The run must be copied before p_ moves over the blanks, since flush() takes everything up to
    // p_.
    flush();
    while (p_ < text_.size() && is_space(text_[p_])) ++p_;
    copied_ = p_;
  }
  char kind_at() const {
    const char c = peek();
    return c == '-' || is_digit(c) ? '0' : c;
  }

  // `depth` is the number of arrays and objects open around this value; p_ must stand on its first
  // byte.
  void value(int depth) {
    switch (peek()) {
      case '{':
        object(depth + 1);
        break;
      case '[':
        array(depth + 1);
        break;
      case '"':
        string();
        break;
      case 't':
        literal("true");
        break;
      case 'f':
        literal("false");
        break;
      case 'n':
        literal("null");
        break;
      default:
        if (peek() == '-' || is_digit(peek())) {
          number();
        } else {
          fail(p_ == text_.size() ? "the text ended inside a value" : "expected a value");
        }
    }
  }

  void enter(int depth) {
    // Checked on the way in, so the recursion, and with it the stack, stays bounded whatever the
    // input.
    if (depth > codec::kMaxJsonDepth) fail("nested too deeply");
    ++p_;
    skip_space();
  }

  void object(int depth) {
    enter(depth);
    if (peek() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      if (peek() != '"') fail("expected a key");
      const std::size_t key_begin = p_ + 1;
      string();
      // string() leaves p_ just after the closing quote, hence the - 1. The view points into the
      // input, which must outlive the member list.
      const std::string_view key = text_.substr(key_begin, p_ - 1 - key_begin);
      skip_space();
      if (peek() != ':') fail("expected ':'");
      ++p_;
      skip_space();
      const char kind = kind_at();
      const std::size_t begin = out_position();
      value(depth);
      // Depth 1 is the outermost object; deeper members are checked but not listed. Repeated keys
      // are listed as often as they stand.
      if (depth == 1) out_.members.push_back({key, kind, begin, out_position()});
      skip_space();
      if (peek() == ',') {
        ++p_;
        // The loop now demands a key, so a comma before the closing brace fails.
        skip_space();
      } else if (peek() == '}') {
        ++p_;
        return;
      } else {
        fail("expected ',' or '}'");
      }
    }
  }

  void array(int depth) {
    enter(depth);
    if (peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      value(depth);
      skip_space();
      if (peek() == ',') {
        ++p_;
        skip_space();
      } else if (peek() == ']') {
        ++p_;
        return;
      } else {
        fail("expected ',' or ']'");
      }
    }
  }

  unsigned hex4() {
    // p_ never passes the size, so the subtraction cannot wrap, as p_ + 4 > size might for a huge
    // position.
    if (text_.size() - p_ < 4) fail("invalid escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[p_ + i]);
      if (h < 0) fail("invalid escape");
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return v;
  }

  // Moves past plain string bytes (kPlain), sixteen at a time where it can.
  void skip_plain() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // A full 16 bytes must remain, or the load would read past the text; the table loop below
    // takes the rest.
    while (text_.size() - p_ >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p_));
      // Signed: bytes at or above 0x80 are negative, so below 0x20 as well.
      const __m128i special = _mm_or_si128(_mm_cmplt_epi8(chunk, space),
                                           _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
      // One bit a byte, the lowest for the first. With five plain bytes before a quote, bit 5 is
      // the lowest set, and p_ moves on by 5 to the quote.
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        p_ += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < text_.size() && kPlain[bytes[p_]]) ++p_;
  }

  void string() {
    ++p_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    for (;;) {
      skip_plain();
      if (p_ == text_.size()) fail("the text ended inside a string");
      const unsigned char c = bytes[p_];
      if (c == '"') {
        ++p_;
        break;
      }
      if (c == '\\') {
        if (++p_ == text_.size()) fail("invalid escape");
        const char e = text_[p_++];
        if (e == 'u') {
          const unsigned unit = hex4();
          // A low half may only follow a high half, which the next branch reads together with it.
          if (unit >= 0xDC00 && unit <= 0xDFFF) fail("a lone surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.size() - p_ < 2 || text_[p_] != '\\' || text_[p_ + 1] != 'u') fail("a lone surrogate");
            p_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("a lone surrogate");
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          fail("invalid escape");
        }
      } else if (c >= 0x80) {
        // A sequence is stepped over whole; the end pointer keeps one cut off by the end of the
        // text from being read further.
        const std::size_t n = codec::utf8_sequence_length(bytes + p_, bytes + text_.size());
        if (n == 0) fail("invalid UTF-8");
        p_ += n;
      } else {
        fail("a control character inside a string");
      }
    }
  }

  void digits() {
    if (!is_digit(peek())) fail("invalid number");
    while (is_digit(peek())) ++p_;
  }

  void number() {
    if (peek() == '-') ++p_;
    // A leading zero stands alone: for "01" the number ends after the zero, and run() then reports
    // trailing characters at byte 2.
    if (peek() == '0') {
      ++p_;
    } else {
      digits();
    }
    if (peek() == '.') {
      ++p_;
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      digits();
    }
  }

  void literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal.
    if (text_.substr(p_, word.size()) != word) fail("expected a value");
    p_ += word.size();
  }

  std::string_view text_;
  CompactJson& out_;
  std::size_t p_ = 0;
  std::size_t copied_ = 0;
};

}  // namespace compact_detail

std::optional<std::string> compact_json(std::string_view text, CompactJson& out) {
  try {
    compact_detail::Compactor(text, out).run();
    return std::nullopt;
  } catch (const compact_detail::Failure& failure) {
    // Positions are told from 1: in [1,] the bracket at offset 3 gives "expected a value at byte
    // 4".
    return std::string(failure.what) + " at byte " + std::to_string(failure.at + 1);
  }
}

}  // namespace quenlor::app::bridge
