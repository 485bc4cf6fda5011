#pragma once
// The edge of every vesko command: its flags, its inputs and its one line of
// output. A result is one JSON line on standard output; a failure is the line
// {"error":{"kind","message",...}} there and "vesko CMD: message" on
// standard error (common/tool_edge.h), with exit 1 (2 for a usage error).
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace vesko_tool {

using quenlor::codec::JsonValue;

// The most a request, history, tools file or standard input may hold.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

void print_json_line(const JsonValue& value);
// {key: value}
JsonValue one_member(std::string_view key, JsonValue value);
// Prints the failure (both lines) and returns kFailed. `extra` members join
// "kind" and "message" in the error object.
int fail(std::string_view command, std::string_view kind, std::string_view message, JsonValue extra = JsonValue::object(),
         const JsonValue* beside = nullptr);
// A usage error: the failure lines, then `usage` on standard error; kUsage.
int usage_error(std::string_view command, std::string_view message, std::string_view usage);

// The flags of one command: each of `single` at most once with a value,
// each repeatable one any number of times, the rest positional.
struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> repeated;  // in order, for the one repeatable flag
  std::map<std::string, std::vector<std::string>> lists;  // in order, per repeatable flag
  std::vector<std::string> positional;

  const std::string* get(const std::string& flag) const {
    const auto found = values.find(flag);
    return found == values.end() ? nullptr : &found->second;
  }
  // The values of a repeatable flag, in order (none when not given).
  const std::vector<std::string>& all(const std::string& flag) const {
    static const std::vector<std::string> kNone;
    const auto found = lists.find(flag);
    return found == lists.end() ? kNone : found->second;
  }
};
// The flags, or the usage error's message.
std::optional<std::string> parse_flags(const std::vector<std::string>& args, const std::set<std::string>& single,
                                       const std::string& repeatable, Flags& out);
// The same with several repeatable flags (Flags::all; `repeated` stays empty).
std::optional<std::string> parse_flags(const std::vector<std::string>& args, const std::set<std::string>& single,
                                       const std::set<std::string>& repeatable, Flags& out);

// A file (at most kMaxInputBytes), or standard input when `path` is null;
// the failure's text otherwise.
std::optional<std::string> read_input(const std::string* path, std::string& out);

// A record of T from JSON text, or nothing after the failure line (kind
// JsonError, the codec's message).
template <class T>
std::optional<T> read_record(std::string_view command, std::string_view text) {
  try {
    return quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError& error) {
    fail(command, "JsonError", error.message());
    return std::nullopt;
  }
}

// A count of milliseconds, a depth or a status: a non-negative decimal number.
std::optional<unsigned long long> parse_count(const std::string& text);

}  // namespace vesko_tool
