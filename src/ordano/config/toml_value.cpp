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

toml::table parse_or_throw(std::string_view text) {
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
