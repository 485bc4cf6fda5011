#include "ordano/config/toml_reader.h"

#include <limits>
#include <utility>

#include "common/codec/content.h"
#include "common/codec/read_rules.h"

namespace ordano {

namespace {

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out.push_back('.');
    out += path[i];
  }
  return out;
}

}  // namespace

TomlReadError::TomlReadError(std::string problem, std::vector<std::string> path)
    : problem_(std::move(problem)), path_(std::move(path)) {
  message_ = problem_;
  if (!path_.empty()) message_ += "\nin `" + join_path(path_) + "`";
}

void TomlReader::fail(std::string problem) const { throw TomlReadError(std::move(problem), path_); }

void TomlReader::fail_invalid_type(const TomlValue& found, std::string_view expected) const {
  fail("invalid type: " + describe_toml_found(found) + ", expected " + std::string(expected));
}

std::string describe_toml_found(const TomlValue& value) {
  using quenlor::codec::Content;
  using quenlor::codec::ContentSource;
  switch (value.kind()) {
    case TomlValue::Kind::String:
      return quenlor::codec::describe_found(Content::string(value.as_string()), ContentSource::Json);
    case TomlValue::Kind::Integer:
      return quenlor::codec::describe_found(Content::i64(value.as_integer()), ContentSource::Json);
    case TomlValue::Kind::Float:
      return quenlor::codec::describe_found(Content::f64(value.as_float()), ContentSource::Json);
    case TomlValue::Kind::Boolean:
      return quenlor::codec::describe_found(Content::boolean(value.as_bool()), ContentSource::Json);
    case TomlValue::Kind::DateTime: return "datetime `" + value.as_datetime().text + "`";
    case TomlValue::Kind::Array: return "sequence";
    case TomlValue::Kind::Table: return "map";
  }
  return "value";
}

std::string read_string(TomlReader& r, const TomlValue& v) {
  if (v.kind() != TomlValue::Kind::String) r.fail_invalid_type(v, "a string");
  return v.as_string();
}

bool read_bool(TomlReader& r, const TomlValue& v) {
  if (v.kind() != TomlValue::Kind::Boolean) r.fail_invalid_type(v, "a boolean");
  return v.as_bool();
}

std::int64_t read_i64(TomlReader& r, const TomlValue& v) {
  if (v.kind() != TomlValue::Kind::Integer) r.fail_invalid_type(v, "i64");
  return v.as_integer();
}

std::uint64_t read_unsigned(TomlReader& r, const TomlValue& v, std::string_view type) {
  if (v.kind() != TomlValue::Kind::Integer) r.fail_invalid_type(v, type);
  if (v.as_integer() < 0) {
    r.fail("invalid value: integer `" + std::to_string(v.as_integer()) + "`, expected " + std::string(type));
  }
  return static_cast<std::uint64_t>(v.as_integer());
}

double read_f64(TomlReader& r, const TomlValue& v) {
  if (v.kind() == TomlValue::Kind::Integer) return static_cast<double>(v.as_integer());
  if (v.kind() != TomlValue::Kind::Float) r.fail_invalid_type(v, "f64");
  return v.as_float();
}

std::vector<std::string> read_string_list(TomlReader& r, const TomlValue& v) {
  if (v.kind() != TomlValue::Kind::Array) r.fail_invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const TomlValue& element : v.as_array()) out.push_back(read_string(r, element));
  return out;
}

std::map<std::string, std::string> read_string_map(TomlReader& r, const TomlValue& v) {
  if (!v.is_table()) r.fail_invalid_type(v, "a map");
  std::map<std::string, std::string> out;
  for (const auto& entry : v.as_table()) {
    const TomlValue& member = entry.second;
    out.emplace(entry.first, r.at(entry.first, [&] { return read_string(r, member); }));
  }
  return out;
}

AbsolutePathBuf read_absolute_path(TomlReader& r, const TomlValue& v) {
  if (v.kind() != TomlValue::Kind::String) r.fail_invalid_type(v, "path string");
  const std::string& text = v.as_string();
  if (text.empty() || text.front() != '/') r.fail(kNoBasePath);
  // Every system call ends a path at its first NUL byte: "/home\0/project"
  // would open, or make writable, all of /home.
  if (text.find('\0') != std::string::npos) {
    r.fail("invalid value: path string with a NUL byte, expected a path without one");
  }
  return AbsolutePathBuf::from_absolute_path(text);
}

std::size_t read_enum_index(TomlReader& r, const TomlValue& v, std::span<const std::string_view> names) {
  const auto lookup = [&](const std::string& text) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    r.fail("unknown variant `" + text + "`, expected " + quenlor::codec::expected_names(names));
  };
  if (v.kind() == TomlValue::Kind::String) return lookup(v.as_string());
  if (v.is_table()) {
    const TomlValue::Table& table = v.as_table();
    if (table.empty()) r.fail("wanted exactly 1 element, found 0 elements");
    if (table.size() > 1) r.fail("wanted exactly 1 element, more than 1 element");
    const auto& [key, payload] = *table.begin();
    const std::size_t index = lookup(key);
    if (payload.is_table()) {
      if (!payload.as_table().empty()) r.fail("expected empty table");
    } else if (payload.kind() == TomlValue::Kind::Array) {
      if (!payload.as_array().empty()) r.fail("expected empty array");
    } else {
      r.fail("expected table, found " + std::string(toml_type_name(payload)));
    }
    return index;
  }
  r.fail_invalid_type(v, "string only");
}

TableFields::TableFields(TomlReader& r, const TomlValue& v, std::string_view expected) : reader_(r) {
  if (!v.is_table()) r.fail_invalid_type(v, expected);
  table_ = &v.as_table();
}

const TomlValue* TableFields::find(std::string_view key) const {
  const auto it = table_->find(key);
  return it == table_->end() ? nullptr : &it->second;
}

}  // namespace ordano
