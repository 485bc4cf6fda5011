#include "ordano/config/toml_value.h"

#include <sstream>
#include <toml++/toml.h>

#include "common/codec/debug_writer.h"
#include "common/float_text.h"

namespace ordano {

const TomlValue* TomlValue::find(std::string_view key) const {
  if (!is_table()) return nullptr;
  const Table& table = as_table();
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

std::string_view toml_type_name(const TomlValue& value) noexcept {
  switch (value.kind()) {
    case TomlValue::Kind::String: return "string";
    case TomlValue::Kind::Integer: return "integer";
    case TomlValue::Kind::Float: return "float";
    case TomlValue::Kind::Boolean: return "boolean";
    case TomlValue::Kind::DateTime: return "datetime";
    case TomlValue::Kind::Array: return "array";
    case TomlValue::Kind::Table: return "table";
  }
  return "value";
}

namespace {

TomlPosition position_of(const toml::node& node) {
  const toml::source_position begin = node.source().begin;
  return TomlPosition{begin.line, begin.column};
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TomlValue convert(const toml::node& node) {
  TomlValue out;
  if (const auto* table = node.as_table()) {
    TomlValue::Table members;
    for (const auto& [key, child] : *table) members.emplace(std::string(key.str()), convert(child));
    out = TomlValue(std::move(members));
  } else if (const auto* array = node.as_array()) {
    TomlValue::Array elements;
    elements.reserve(array->size());
    for (const toml::node& child : *array) elements.push_back(convert(child));
    out = TomlValue(std::move(elements));
  } else if (const auto* s = node.as_string()) {
    out = TomlValue(std::string(s->get()));
  } else if (const auto* i = node.as_integer()) {
    out = TomlValue(static_cast<std::int64_t>(i->get()));
  } else if (const auto* f = node.as_floating_point()) {
    out = TomlValue(f->get());
  } else if (const auto* b = node.as_boolean()) {
    out = TomlValue(b->get());
  } else if (const auto* d = node.as_date()) {
    out = TomlValue(TomlDateTime{streamed(d->get())});
  } else if (const auto* t = node.as_time()) {
    out = TomlValue(TomlDateTime{streamed(t->get())});
  } else if (const auto* dt = node.as_date_time()) {
    out = TomlValue(TomlDateTime{streamed(dt->get())});
  }
  out.set_position(position_of(node));
  return out;
}

// How deep keys and values may nest, counting every segment of a dotted key
// or table header and every array. The parser bounds nested arrays and
// inline tables itself, but not dotted keys and headers, whose tables it
// then builds and walks by recursion: a long enough "a.a.a...." exhausts
// the stack. No configuration comes near this depth.
constexpr int kMaxNesting = 256;

[[noreturn]] void fail_too_deep(std::uint32_t line, std::uint32_t column) {
  throw TomlParseError("keys and values nested deeper than " + std::to_string(kMaxNesting) + " levels at line " +
                       std::to_string(line) + " column " + std::to_string(column));
}

// Scans the text for nesting beyond kMaxNesting before the parser sees it.
// It follows only what decides depth (strings, comments, brackets, braces,
// the dots of keys and headers); everything else is left for the parser to
// judge, so text it does not understand passes on unchanged. Counts may
// run above the tree's real depth, never far below it.
void check_nesting(std::string_view text) {
  struct Frame {
    char kind;       // '[' or '{'
    int outer_base;  // the enclosing context, restored when the frame closes
    int outer_level;
    bool outer_in_key;
  };
  std::vector<Frame> frames;
  int header = 0;  // levels of the current [table] or [[array]] header
  int base = 0;    // depth of the table whose keys are being read
  int level = 0;   // depth the next value stands at
  bool in_key = true;
  int segments = 0;  // segments of the key being read, after its first
  std::uint32_t line = 1;
  std::uint32_t line_start = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto column = [&] { return static_cast<std::uint32_t>(i - line_start + 1); };
  const auto check = [&](int depth) {
    if (depth > kMaxNesting) fail_too_deep(line, column());
  };
  const auto newline = [&] {
    ++line;
    line_start = static_cast<std::uint32_t>(i + 1);
  };
  // Skips a string starting at text[i]; false when it does not end.
  const auto skip_string = [&]() -> bool {
    const char quote = text[i];
    const bool multi = i + 2 < n && text[i + 1] == quote && text[i + 2] == quote;
    i += multi ? 3 : 1;
    while (i < n) {
      const char c = text[i];
      if (c == '\\' && quote == '"') {
        if (i + 1 < n && text[i + 1] == '\n') {
          ++i;
          newline();
        }
        i += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi) return true;  // the parser reports the unterminated string
        newline();
      } else if (c == quote) {
        if (!multi) {
          ++i;
          return true;
        }
        if (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote) {
          i += 3;
          while (i < n && text[i] == quote) ++i;  // up to two quotes may close the content
          return true;
        }
      }
      ++i;
    }
    return false;
  };
  bool line_begins = true;  // nothing but white space yet on this line, outside any frame
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      line_begins = false;
      if (!skip_string()) return;
      continue;
    }
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      if (frames.empty()) {
        in_key = true;
        segments = 0;
        base = header;
        line_begins = true;
      }
      newline();
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '[' && line_begins) {
      // A table header: its dotted segments, one more for an array of tables.
      int depth = 1;
      ++i;
      if (i < n && text[i] == '[') {
        ++depth;
        ++i;
      }
      while (i < n && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          if (!skip_string()) return;
          continue;
        }
        if (text[i] == '.') check(++depth);
        ++i;
      }
      check(depth);
      header = depth;
      base = header;
      line_begins = false;
      continue;
    }
    line_begins = false;
    if (in_key) {
      if (c == '.') {
        check(base + ++segments + 1);
      } else if (c == '=') {
        in_key = false;
        level = base + segments + 1;
        segments = 0;
        check(level);
      } else if (c == '}' && !frames.empty() && frames.back().kind == '{') {
        // An empty inline table closes while a key is awaited.
        const Frame f = frames.back();
        frames.pop_back();
        base = f.outer_base;
        level = f.outer_level;
        in_key = f.outer_in_key;
      }
      ++i;
      continue;
    }
    if (c == '[' || c == '{') {
      frames.push_back(Frame{c, base, level, in_key});
      if (c == '[') {
        ++level;
        check(level);
      } else {
        base = level;
        in_key = true;
        segments = 0;
      }
    } else if ((c == ']' || c == '}') && !frames.empty()) {
      const Frame f = frames.back();
      frames.pop_back();
      base = f.outer_base;
      level = f.outer_level;
      in_key = f.outer_in_key;
    } else if (c == ',' && !frames.empty() && frames.back().kind == '{') {
      in_key = true;
      segments = 0;
    }
    ++i;
  }
}

toml::table parse_or_throw(std::string_view text) {
  check_nesting(text);
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::string message(e.description());
    const toml::source_position at = e.source().begin;
    if (at.line != 0) {
      message += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
    }
    throw TomlParseError(message);
  }
}

}  // namespace

TomlValue parse_toml_document(std::string_view text) {
  const toml::table root = parse_or_throw(text);
  return convert(root);
}

TomlValue parse_toml_value(std::string_view text) {
  std::string document = "value = ";
  document.append(text);
  document.push_back('\n');
  const toml::table root = parse_or_throw(document);
  if (root.size() != 1 || !root.contains("value")) throw TomlParseError("expected one value");
  TomlValue value = convert(*root.get("value"));
  value.set_position({});
  return value;
}

namespace {

void debug_into(std::string& out, const TomlValue& value) {
  switch (value.kind()) {
    case TomlValue::Kind::String:
      out += "String(";
      quenlor::codec::append_debug_text(out, value.as_string());
      out += ")";
      return;
    case TomlValue::Kind::Integer: out += "Integer(" + std::to_string(value.as_integer()) + ")"; return;
    case TomlValue::Kind::Float:
      out += "Float(";
      quenlor::append_float_text(out, value.as_float());
      out += ")";
      return;
    case TomlValue::Kind::Boolean: out += value.as_bool() ? "Boolean(true)" : "Boolean(false)"; return;
    case TomlValue::Kind::DateTime: out += "Datetime(" + value.as_datetime().text + ")"; return;
    case TomlValue::Kind::Array: {
      out += "Array([";
      bool first = true;
      for (const TomlValue& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_into(out, element);
      }
      out += "])";
      return;
    }
    case TomlValue::Kind::Table: {
      out += "Table({";
      bool first = true;
      for (const auto& [key, member] : value.as_table()) {
        if (!first) out += ", ";
        first = false;
        quenlor::codec::append_debug_text(out, key);
        out += ": ";
        debug_into(out, member);
      }
      out += "})";
      return;
    }
  }
}

}  // namespace

std::string toml_debug_text(const TomlValue& value) {
  std::string out;
  debug_into(out, value);
  return out;
}

}  // namespace ordano
