#pragma once
// Diagnostic text of records and values, for log lines and error texts.
//
// Forms (compact; the pretty style spreads the same content over lines with
// four spaces of indentation per level and a "," after every item):
//   record  Tool { name: "x", title: None, count: Some(3) }
//   tuple   Ok(CallToolResult { ... })       one value in parentheses
//   list    [1, 2]
//   map     {"a": 1, "b": 2}
// Text is shown in double quotes with reverse-solidus escapes; a record with no
// fields shows its name alone.
//
// A writer may be given a limit in bytes: past it, nothing more is written
// (long texts are cut while they are written, so a huge value costs little),
// and finish() cuts what was written at the limit, on a character boundary,
// and ends it with "…".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::codec {

enum class DebugStyle : std::uint8_t { Compact, Pretty };

// Appends `text` in double quotes, escaping quotation marks, reverse solidi and
// control characters (\n, \r, \t, \0, other ones as \u{hex}).
void append_debug_text(std::string& out, std::string_view text);

inline constexpr std::size_t kNoDebugLimit = static_cast<std::size_t>(-1);

class DebugWriter {
 public:
  DebugWriter(std::string& out, DebugStyle style, std::size_t limit = kNoDebugLimit)
      : out_(out),
        pretty_(style == DebugStyle::Pretty),
        start_(out.size()),
        end_(limit == kNoDebugLimit ? kNoDebugLimit : out.size() + limit) {}

  // Whether the limit has been reached: further output is dropped.
  bool full() const noexcept { return out_.size() >= end_; }
  // Bytes left before the limit (kNoDebugLimit without one).
  std::size_t room() const noexcept { return end_ == kNoDebugLimit ? kNoDebugLimit : end_ - std::min(end_, out_.size()); }
  // Cuts the text written past the limit and marks the cut with "…".
  void finish();

  // Record form: begin_record, then field(name) before each value, end_record.
  void begin_record(std::string_view name);
  void field(std::string_view name);
  void end_record();

  // Tuple form: begin_tuple, exactly one value, end_tuple.
  void begin_tuple(std::string_view name);
  void end_tuple();

  // List form: begin_list, then item() before each element, end_list.
  void begin_list();
  void item();
  void end_list();

  // Map form: begin_map, then entry(key) before each value, end_map.
  void begin_map();
  void entry(std::string_view key);
  void end_map();

  void text(std::string_view value);
  void boolean(bool value) {
    if (!full()) out_.append(value ? "true" : "false");
  }
  void int64(std::int64_t value);
  void uint64(std::uint64_t value);
  void float64(double value);
  void float32(float value);
  // Written as it stands: names of enumeration values, "None".
  void raw(std::string_view value) {
    if (!full()) out_.append(value);
  }

  std::string& out() { return out_; }

 private:
  struct Level {
    char close;       // '}' record, ')' tuple, ']' list, '}' map
    bool record;      // the record form opens lazily with " { "
    std::size_t items;
  };
  void open(char close, bool record, std::string_view opening);
  void next_item(std::string_view compact_first);
  void close();
  void newline_indent(std::size_t depth);

  void emit(std::string_view text) {
    if (!full()) out_.append(text);
  }
  void emit(char c) {
    if (!full()) out_.push_back(c);
  }

  std::string& out_;
  bool pretty_;
  std::size_t start_;
  std::size_t end_;
  std::vector<Level> levels_;
};

}  // namespace quenlor::codec
