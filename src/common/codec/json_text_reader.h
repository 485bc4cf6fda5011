#pragma once
// Our own JSON text reader. It captures one JSON value as buffered content
// (repeated keys kept, numbers keeping their kind) and reports failures with
// the place where reading stopped: " at line <l> column <c>", the line and the
// byte column (both from 1) of the offending byte, or of the last byte read
// when the text ended early or the value read did not decode.
//
// Numbers: an integer without fraction or exponent is unsigned 64-bit when not
// negative, signed 64-bit when negative; integers outside those ranges and all
// other numbers are doubles. A double beyond the finite range fails with
// "number out of range"; one below the smallest subnormal reads as zero.
// Strings must be valid UTF-8; \u escapes must pair their surrogates.
// Nesting deeper than kMaxJsonDepth arrays and objects (or the bound a
// reader is given) fails with "recursion limit exceeded", so hostile input
// cannot exhaust the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/codec/codec_error.h"
#include "common/codec/content.h"

namespace quenlor::codec {

inline constexpr int kMaxJsonDepth = 128;

struct TextPosition {
  std::size_t line;
  std::size_t column;
};

// The place of the last of the first `consumed` bytes of `text`: its line and
// its column, both counted from 1 (line 1 column 0 when nothing was read).
TextPosition text_position(std::string_view text, std::size_t consumed) noexcept;

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text, int max_depth = kMaxJsonDepth) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  // Reads the next value (whitespace before it is skipped). Throws CodecError.
  Content read_value();
  // Reads the next value straight into a JSON value: the value read_value and
  // then rebuilding it as a JSON value gives (a repeated key replaces the
  // value in the place of the first; integers that are not negative are
  // unsigned), without the buffered content in between.
  void read_value(nlohmann::ordered_json& out);

  // Fails with "trailing characters" unless only whitespace is left.
  void expect_end();

  // Appends " at line <l> column <c>" for the current place (the end of the
  // value just read) to an error raised while decoding that value.
  void locate(CodecError& error) const;

 private:
  // Out is Content or a JSON value (defined and instantiated in the source).
  template <class Out>
  void parse_value(Out& out, int depth);
  template <class Out>
  void parse_object(Out& out, int depth);
  template <class Out>
  void parse_array(Out& out, int depth);
  void parse_string(std::string& out);
  // Moves past the plain bytes of a string (see kPlainStringByte) in bulk.
  void skip_plain_run() noexcept;
  void parse_escape(std::string& out);
  template <class Out>
  void parse_number(Out& out);
  void parse_literal(std::string_view rest);
  unsigned parse_hex4();
  void skip_whitespace() noexcept;

  // `at` is the offending byte, or end_ for a text that ended too early.
  [[noreturn]] void fail(const char* message, const char* at) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
};

// Reads `text` as exactly one JSON value into buffered content.
Content parse_json_text(std::string_view text);

}  // namespace quenlor::codec
