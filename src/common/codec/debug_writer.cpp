/*
 * Builds diagnostic text by appending to a string the caller owns, with a stack of open levels
 * that decides separators, indentation and closing marks. Each begin function pushes a level, the
 * item functions count in it, and the matching end function pops it, so the calls must nest
 * properly. Output functions check the limit before they append, not after, so one piece may run
 * past it and finish() trims the excess.
 */
#include "common/codec/debug_writer.h"

#include <charconv>

#include "common/float_text.h"

namespace quenlor::codec {

void append_debug_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '\0': escape = "\\0"; break;
      default: break;
    }
    if (escape == nullptr && c >= 0x20 && c != 0x7f) continue;
    // Plain bytes are copied in runs, not one by one. For a, line feed, b, the run "a" goes out at
    // index 1, run becomes 2, and the append after the loop adds "b". Bytes from 0x80 up stay in
    // the run, so UTF-8 passes unchanged.
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (escape != nullptr) {
      out.append(escape);
    } else {
      out.append("\\u{");
      if (c >= 0x10) out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
      out.push_back('}');
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void DebugWriter::text(std::string_view value) {
  if (full()) return;
  // Each byte of text gives at least one byte of output, so a text cut one
  // past the room still shows that the limit was passed.
  const std::size_t left = room();
  if (left != kNoDebugLimit && value.size() > left) value = value.substr(0, left + 1);
  append_debug_text(out_, value);
}

void DebugWriter::finish() {
  if (end_ == kNoDebugLimit || out_.size() <= end_) return;
  // out_[cut] is the first byte to drop. With a limit of 4 and the output "abcé", byte 4 is the
  // second half of é, so cut moves back to 3 and the result is "abc…". The mark comes on top of
  // the limit.
  std::size_t cut = end_;
  // Never split a character: back up over continuation bytes.
  while (cut > start_ && (static_cast<unsigned char>(out_[cut]) & 0xc0) == 0x80) --cut;
  out_.resize(cut);
  out_.append("\xe2\x80\xa6");  // …
}

void DebugWriter::newline_indent(std::size_t depth) {
  emit('\n');
  if (!full()) out_.append(depth * 4, ' ');
}

void DebugWriter::open(char close, bool record, std::string_view opening) {
  emit(opening);
  // Pushed even when the limit is reached, so that the later close still finds its own level.
  levels_.push_back(Level{close, record, 0});
}

void DebugWriter::next_item(std::string_view compact_first) {
  Level& level = levels_.back();
  if (pretty_) {
    if (level.items == 0) {
      // A record's brace waits for the first field, which lets a record without fields show only
      // its name.
      if (level.record) emit(" {");
    } else {
      emit(',');
    }
    newline_indent(levels_.size());
  } else {
    emit(level.items == 0 ? compact_first : std::string_view(", "));
  }
  ++level.items;
}

void DebugWriter::close() {
  // Copied before the pop, which also makes levels_.size() the outer depth, where the pretty
  // closing mark belongs.
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.items == 0) {
    if (!level.record) emit(level.close);  // "[]", "{}"; a bare record name
    return;
  }
  if (pretty_) {
    emit(',');
    newline_indent(levels_.size());
    emit(level.close);
  } else {
    if (level.record) emit(' ');
    emit(level.close);
  }
}

void DebugWriter::begin_record(std::string_view name) { open('}', true, name); }
void DebugWriter::field(std::string_view name) {
  next_item(" { ");
  emit(name);
  emit(": ");
}
void DebugWriter::end_record() { close(); }

void DebugWriter::begin_tuple(std::string_view name) {
  emit(name);
  open(')', false, "(");
  if (pretty_) {
    newline_indent(levels_.size());
  }
  // The single value is counted here because no next_item() call comes before it. Otherwise
  // close() would take the tuple for empty.
  ++levels_.back().items;
}
void DebugWriter::end_tuple() { close(); }

void DebugWriter::begin_list() { open(']', false, "["); }
void DebugWriter::item() { next_item(""); }
void DebugWriter::end_list() { close(); }

void DebugWriter::begin_map() { open('}', false, "{"); }
void DebugWriter::entry(std::string_view key) {
  next_item("");
  text(key);
  emit(": ");
}
void DebugWriter::end_map() { close(); }

void DebugWriter::int64(std::int64_t value) {
  char buffer[24];
  emit(std::string_view(buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer)));
}

void DebugWriter::uint64(std::uint64_t value) {
  char buffer[24];
  emit(std::string_view(buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer)));
}

void DebugWriter::float64(double value) {
  if (!full()) append_float_text(out_, value);
}

void DebugWriter::float32(float value) {
  if (!full()) append_float32_text(out_, value);
}

}  // namespace quenlor::codec
