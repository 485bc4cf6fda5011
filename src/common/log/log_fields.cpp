// Field rendering and spans: everything of the log kit that does not touch
// the output backend.
#include <charconv>
#include <cstdio>

#include "common/float_text.h"
#include "common/log/log.h"

namespace quenlor::log {
namespace log_fields_detail {

// Values made only of these characters are written bare; all others quoted.
bool is_bare_char(char c) {
  // "=" and the space are not in the set, so a value such as a=b comes out as "a=b" in quotes and
  // cannot pass for another field.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || c == '/' || c == '@' || c == '+';
}

void append_escaped_char(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test; as
  // unsigned they fall through and UTF-8 text is kept unescaped.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out += buf;
    return;
  }
  out.push_back(c);
}

void append_text_value(std::string& out, std::string_view v) {
  // An empty value is quoted, giving key="" rather than a dangling key=.
  bool bare = !v.empty();
  for (char c : v) {
    if (!is_bare_char(c)) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) append_escaped_char(out, c);
  out.push_back('"');
}

template <class T>
void append_integer(std::string& out, T v) {
  // A 64-bit integer takes at most 20 characters, sign included. to_chars writes no terminator, so
  // r.ptr marks the end.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace log_fields_detail

void append_field(std::string& out, const Field& field) {
  using namespace log_fields_detail;
  out.push_back(' ');
  // Keys come from code, but stay one token whatever they hold.
  for (char c : field.key()) out.push_back(is_bare_char(c) ? c : '_');
  out.push_back('=');
  switch (field.kind()) {
    case Field::Kind::text: append_text_value(out, field.text()); break;
    case Field::Kind::signed_integer: append_integer(out, field.signed_value()); break;
    case Field::Kind::unsigned_integer: append_integer(out, field.unsigned_value()); break;
    case Field::Kind::number: append_float_text(out, field.number()); break;
    case Field::Kind::boolean: out += field.boolean() ? "true" : "false"; break;
  }
}

void append_fields(std::string& out, Fields fields) {
  for (const Field& f : fields) append_field(out, f);
}

Span::Span(Level level, std::string_view name, Fields fields) : level_(level) {
  // The level is tested only here: a span that starts disabled writes no end line, even if its
  // level is enabled later.
  if (!enabled(level)) return;
  active_ = true;
  name_.assign(name);
  // Rendered once and kept, because the end line repeats these fields.
  append_fields(fields_, fields);
  std::string line = name_;
  line += " begin";
  line += fields_;
  write(level_, line);
  // Taken after the begin line is written, so that write is not counted in duration_ms.
  start_ = std::chrono::steady_clock::now();
}

void Span::add(const Field& field) {
  // Rendered at once and held for the end line; adding a key twice shows it twice.
  if (active_) append_field(end_fields_, field);
}

Span::~Span() {
  if (!active_) return;
  try {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::string line = name_;
    line += " end";
    line += fields_;
    line += end_fields_;
    // Cuts to whole microseconds: 12.34567 ms becomes 12345.67, then 12345, then 12.345.
    append_field(line, Field("duration_ms", static_cast<double>(static_cast<long long>(ms * 1000.0)) / 1000.0));
    write(level_, line);
  } catch (...) {
    // A span must never throw out of a destructor.
  }
}

}  // namespace quenlor::log
