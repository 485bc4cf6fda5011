#pragma once
// TomlValue: a TOML document held as a plain tree, so that layers can be
// merged, overridden and fingerprinted without the parser's headers.
// Tables keep their keys in byte order (TOML gives keys no order of their
// own that matters here); every value remembers where it was written
// (line and column from 1; 0 for values that came from no file).
//
// parse_toml_document reads a whole document with toml++ and throws
// TomlParseError (its text: the parser's description, " at line L column C")
// for anything TOML refuses. Nesting deeper than 256 levels (the segments of
// dotted keys and table headers and the arrays, counted together) is such a
// failure too ("keys and values nested deeper than 256 levels at line L
// column C"), so trees built here are never much deeper than that.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ordano {

struct TomlPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A date, a time or a date-time, kept as its TOML text.
struct TomlDateTime {
  std::string text;
  bool operator==(const TomlDateTime&) const = default;
};

class TomlValue {
 public:
  enum class Kind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };
  using Array = std::vector<TomlValue>;
  using Table = std::map<std::string, TomlValue, std::less<>>;

  TomlValue() : value_(Table{}) {}
  TomlValue(std::string s) : value_(std::move(s)) {}
  TomlValue(const char* s) : value_(std::string(s)) {}
  TomlValue(std::int64_t i) : value_(i) {}
  TomlValue(int i) : value_(static_cast<std::int64_t>(i)) {}
  TomlValue(double d) : value_(d) {}
  TomlValue(bool b) : value_(b) {}
  TomlValue(TomlDateTime d) : value_(std::move(d)) {}
  TomlValue(Array a) : value_(std::move(a)) {}
  TomlValue(Table t) : value_(std::move(t)) {}

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool is_table() const noexcept { return kind() == Kind::Table; }

  const std::string& as_string() const { return std::get<std::string>(value_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(value_); }
  double as_float() const { return std::get<double>(value_); }
  bool as_bool() const { return std::get<bool>(value_); }
  const TomlDateTime& as_datetime() const { return std::get<TomlDateTime>(value_); }
  const Array& as_array() const { return std::get<Array>(value_); }
  Array& as_array() { return std::get<Array>(value_); }
  const Table& as_table() const { return std::get<Table>(value_); }
  Table& as_table() { return std::get<Table>(value_); }

  // The member `key` of a table, or null (also for a value that is no table).
  const TomlValue* find(std::string_view key) const;

  TomlPosition position() const noexcept { return position_; }
  void set_position(TomlPosition p) noexcept { position_ = p; }

  // Equal content; positions do not count.
  friend bool operator==(const TomlValue& a, const TomlValue& b) { return a.value_ == b.value_; }

 private:
  std::variant<std::string, std::int64_t, double, bool, TomlDateTime, Array, Table> value_;
  TomlPosition position_;
};

// The TOML name of a value's kind: "string", "integer", "float", "boolean",
// "datetime", "array", "table".
std::string_view toml_type_name(const TomlValue& value) noexcept;

class TomlParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole document (its root is always a table).
TomlValue parse_toml_document(std::string_view text);

// One value as it would stand on the right of "key = ", e.g. `1`, `"m"`,
// `{ a = 1 }`, `[1, 2]`.
TomlValue parse_toml_value(std::string_view text);

// The value in the debug form log lines show: Table({"a": Integer(1)}).
std::string toml_debug_text(const TomlValue& value);

}  // namespace ordano
