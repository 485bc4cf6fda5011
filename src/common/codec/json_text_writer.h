#pragma once
// Compact JSON text written straight into a growable byte buffer.
//
// No space or line break anywhere. Strings: quotation mark and reverse solidus
// get a reverse solidus; U+0008, U+0009, U+000A, U+000C, U+000D are \b \t \n
// \f \r; other characters below U+0020 are \u00xx (lower-case hex); everything
// else, "/", U+007F and non-ASCII included, is copied as its UTF-8 bytes. A
// byte that is not part of valid UTF-8 is written \ufffd, so the text is
// always valid UTF-8 whatever bytes a string held.
// Floats use the shortest round-trip text of common/float_text.h; NaN and the
// infinities are written as null.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/float_text.h"

namespace quenlor::codec {

// The JSON value of the system: objects keep insertion order and numbers keep
// their kind (unsigned, signed, floating point). Its codec lives in
// common/codec/json_value_codec.h, which pulls in the full nlohmann header.
using JsonValue = nlohmann::ordered_json;

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    need_comma_ = true;
  }
  void begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
  }
  void end_array() {
    out_.push_back(']');
    need_comma_ = true;
  }
  void key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
  }

  void null() {
    separate();
    out_.append("null");
    need_comma_ = true;
  }
  void boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
  }
  void int64(std::int64_t value) { integer(value); }
  void int32(std::int32_t value) { integer(value); }
  void uint64(std::uint64_t value) { integer(value); }
  void float64(double value) {
    separate();
    if (std::isfinite(value)) {
      append_float_text(out_, value);
    } else {
      out_.append("null");
    }
    need_comma_ = true;
  }
  // The shortest decimal that reads back as the same 32-bit float (0.8f as
  // 0.8); NaN and the infinities as null.
  void float32(float value) {
    separate();
    if (std::isfinite(value)) {
      append_float32_text(out_, value);
    } else {
      out_.append("null");
    }
    need_comma_ = true;
  }
  void string(std::string_view value) {
    separate();
    append_json_string(out_, value);
    need_comma_ = true;
  }
  // A string whose text `append(out)` appends straight to the output, for
  // text that needs no escaping (base64): no copy is made first. `append`
  // must write nothing but printable ASCII other than '"' and '\\'.
  template <class Append>
  void unescaped_string(Append&& append) {
    separate();
    out_.push_back('"');
    append(out_);
    out_.push_back('"');
    need_comma_ = true;
  }
  // Members that the caller appended to out() itself, as JSON text, right
  // after begin_object(): the next member then gets its comma.
  void appended_members() { need_comma_ = true; }
  // Writes a JSON value with its members in the order it holds them. Defined
  // with the JSON value codec.
  void json_value(const JsonValue& value);

  std::string& out() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  template <class Int>
  void integer(Int value) {
    separate();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace quenlor::codec
