#pragma once
// Pretty JSON text: the same content as JsonTextWriter (same string escapes,
// float text and null for non-finite numbers), spread over lines:
//
//   {
//     "key": "value",
//     "list": [
//       1,
//       {}
//     ],
//     "empty": []
//   }
//
// One member or element per line, `indent` spaces per level, ": " between a
// key and its value, empty objects and arrays as {} and [], no line break
// after the last closing bracket. Usable wherever a codec takes a writer
// (ValueCodec<T>::write); a raw JSON value is spread over lines alike (its
// writer is defined with the JSON value codec, so a program that writes one
// links it).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"
#include "common/codec/value_codecs.h"

namespace quenlor::codec {

class JsonPrettyWriter {
 public:
  explicit JsonPrettyWriter(std::string& out, std::size_t indent = 2) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name) {
    item();
    append_json_string(out_, name);
    out_.append(": ");
    after_key_ = true;
  }

  void null() { scalar("null"); }
  void boolean(bool value) { scalar(value ? "true" : "false"); }
  void int64(std::int64_t value) { integer(value); }
  void int32(std::int32_t value) { integer(value); }
  void uint64(std::uint64_t value) { integer(value); }
  void float64(double value) {
    item();
    JsonTextWriter(out_).float64(value);
  }
  void float32(float value) {
    item();
    JsonTextWriter(out_).float32(value);
  }
  void string(std::string_view value) {
    item();
    append_json_string(out_, value);
  }

  // Writes a JSON value with its members in the order it holds them.
  void json_value(const JsonValue& value);

  std::string& out() { return out_; }

 private:
  // Starts a value: after a key it follows on the same line; inside an
  // array it goes on a line of its own, after a comma when not the first.
  void item() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (levels_.back()) out_.push_back(',');
    levels_.back() = true;
    newline(levels_.size());
  }
  void open(char bracket) {
    item();
    out_.push_back(bracket);
    levels_.push_back(false);
  }
  void close(char bracket) {
    const bool had_items = levels_.back();
    levels_.pop_back();
    if (had_items) newline(levels_.size());
    out_.push_back(bracket);
  }
  void newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * indent_, ' ');
  }
  void scalar(std::string_view text) {
    item();
    out_.append(text);
  }
  template <class Int>
  void integer(Int value) {
    item();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }

  std::string& out_;
  std::size_t indent_;
  std::vector<bool> levels_;  // per open container: whether it has items yet
  bool after_key_ = false;
};

// Appends the pretty JSON text of `value` to `out`.
template <class T>
void write_json_text_pretty(std::string& out, const T& value, std::size_t indent = 2) {
  JsonPrettyWriter writer(out, indent);
  ValueCodec<T>::write(writer, value);
}

}  // namespace quenlor::codec
