#pragma once
// The one reader of configuration records over TomlValue trees. It words
// its failures as the record codec does and names where they arose:
//
//   invalid type: <found>, expected <what>     a value of the wrong kind
//   invalid value: integer `-1`, expected usize a number out of range
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   missing field `x`                          a required key did not appear
//   duplicate field `x`                        a key and its alias both did
//
// then, on a second line, "in `a.b`": the dotted path of keys leading to the
// bad value, outermost first (no second line at the root). <found> is
// "string \"a\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "sequence", "map" or "datetime `...`".
//
// Rules every record shares: keys match exactly; a key a record does not
// know is skipped unread; an absent key is unset. An enumeration is a
// string naming a value, or a table of exactly one entry naming it whose
// value is an empty table or array:
//   {}              "wanted exactly 1 element, found 0 elements"
//   {a = {}, b={}}  "wanted exactly 1 element, more than 1 element"
//   {a = {x = 1}}   "expected empty table"   {a = [1]}  "expected empty array"
//   {a = 1}         "expected table, found integer"
//   1, true, [...]  "invalid type: integer `1`, expected string only"
//
// Errors: every reader throws TomlReadError.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/field_table.h"
#include "ordano/common/absolute_path.h"
#include "ordano/config/toml_value.h"

namespace ordano {

class TomlReadError : public std::exception {
 public:
  TomlReadError(std::string problem, std::vector<std::string> path);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::string& problem() const noexcept { return problem_; }
  const std::vector<std::string>& path() const noexcept { return path_; }

 private:
  std::string problem_;
  std::vector<std::string> path_;
  std::string message_;
};

// Holds the key path while a tree is read.
class TomlReader {
 public:
  [[noreturn]] void fail(std::string problem) const;
  [[noreturn]] void fail_invalid_type(const TomlValue& found, std::string_view expected) const;

  // Runs `read` with `key` appended to the path.
  template <class F>
  decltype(auto) at(std::string_view key, F&& read) {
    Segment segment(*this, key);
    return read();
  }

 private:
  struct Segment {
    Segment(TomlReader& r, std::string_view key) : reader(r) { reader.path_.emplace_back(key); }
    ~Segment() { reader.path_.pop_back(); }
    TomlReader& reader;
  };
  std::vector<std::string> path_;
};

// "string \"a\"", "integer `5`", ...
std::string describe_toml_found(const TomlValue& value);

std::string read_string(TomlReader& r, const TomlValue& v);
bool read_bool(TomlReader& r, const TomlValue& v);
std::int64_t read_i64(TomlReader& r, const TomlValue& v);
// A non-negative integer; `type` names it in the message ("usize", "u64").
std::uint64_t read_unsigned(TomlReader& r, const TomlValue& v, std::string_view type);
// An integer or a float.
double read_f64(TomlReader& r, const TomlValue& v);
std::vector<std::string> read_string_list(TomlReader& r, const TomlValue& v);
std::map<std::string, std::string> read_string_map(TomlReader& r, const TomlValue& v);
// A path string, absolute ("AbsolutePathBuf deserialized without a base
// path" for relative text, the empty text and "~/..."), normalised. Text
// holding a NUL byte fails with "invalid value: path string with a NUL
// byte, expected a path without one".
AbsolutePathBuf read_absolute_path(TomlReader& r, const TomlValue& v);

// The index of the named value among `names`, by the enumeration rules above.
std::size_t read_enum_index(TomlReader& r, const TomlValue& v, std::span<const std::string_view> names);

template <quenlor::codec::PlainEnum E>
E read_enum(TomlReader& r, const TomlValue& v) {
  static constexpr auto table = enum_table(E{});
  static constexpr auto names = [] {
    std::array<std::string_view, table.entries.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table.entries[i].wire;
    return out;
  }();
  return table.entries[read_enum_index(r, v, names)].value;
}

// The members of a record's table; reading a value that is no table fails
// with "invalid type: <found>, expected <expected>" ("struct Tui", "a map").
class TableFields {
 public:
  TableFields(TomlReader& r, const TomlValue& v, std::string_view expected);

  const TomlValue::Table& table() const noexcept { return *table_; }
  const TomlValue* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // Reads `key` (when present) into `out` with `read(reader, value)`.
  template <class T, class F>
  void read(std::string_view key, std::optional<T>& out, F&& read) {
    if (const TomlValue* v = find(key)) out = reader_.at(key, [&] { return read(reader_, *v); });
  }
  // Same, for a key that may also be written under `alias` but not both:
  // "duplicate field `<key>`".
  template <class T, class F>
  void read_aliased(std::string_view key, std::string_view alias, std::optional<T>& out, F&& read) {
    const TomlValue* first = find(key);
    const TomlValue* second = find(alias);
    if (first && second) reader_.fail("duplicate field `" + std::string(key) + "`");
    if (first) out = reader_.at(key, [&] { return read(reader_, *first); });
    if (second) out = reader_.at(alias, [&] { return read(reader_, *second); });
  }
  // A required key: "missing field `<key>`" when absent.
  template <class F>
  decltype(auto) required(std::string_view key, F&& read) {
    const TomlValue* v = find(key);
    if (!v) reader_.fail("missing field `" + std::string(key) + "`");
    return reader_.at(key, [&]() -> decltype(auto) { return read(reader_, *v); });
  }

  TomlReader& reader() noexcept { return reader_; }

 private:
  TomlReader& reader_;
  const TomlValue::Table* table_;
};

// A map from key to record: each member read with `read(reader, value)`,
// its key on the path.
template <class T, class F>
std::map<std::string, T> read_map(TomlReader& r, const TomlValue& v, F&& read) {
  TableFields fields(r, v, "a map");
  std::map<std::string, T> out;
  for (const auto& entry : fields.table()) {
    const TomlValue& member = entry.second;
    out.emplace(entry.first, r.at(entry.first, [&] { return read(r, member); }));
  }
  return out;
}

}  // namespace ordano
