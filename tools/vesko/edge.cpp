#include "edge.h"

#include <charconv>
#include <cstdio>

#include "common/file_io.h"
#include "common/tool_edge.h"

namespace vesko_tool {

void print_json_line(const JsonValue& value) {
  std::string line;
  quenlor::codec::JsonTextWriter writer(line);
  writer.json_value(value);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

JsonValue one_member(std::string_view key, JsonValue value) {
  JsonValue out = JsonValue::object();
  out[std::string(key)] = std::move(value);
  return out;
}

int fail(std::string_view command, std::string_view kind, std::string_view message, JsonValue extra,
         const JsonValue* beside) {
  JsonValue error = JsonValue::object();
  error["kind"] = std::string(kind);
  error["message"] = std::string(message);
  for (auto& [key, value] : extra.items()) error[key] = std::move(value);
  JsonValue line = JsonValue::object();
  line["error"] = std::move(error);
  if (beside != nullptr) {
    for (const auto& [key, value] : beside->items()) line[key] = value;
  }
  print_json_line(line);
  quenlor::tool_edge::print_error_line("vesko", command, message);
  return kFailed;
}

int usage_error(std::string_view command, std::string_view message, std::string_view usage) {
  fail(command, "UsageError", message);
  std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
  return kUsage;
}

std::optional<std::string> parse_flags(const std::vector<std::string>& args, const std::set<std::string>& single,
                                       const std::set<std::string>& repeatable, Flags& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_single = single.count(arg) > 0;
    if (is_single || repeatable.count(arg) > 0) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      if (is_single && !out.values.emplace(arg, args[i + 1]).second) return arg + " given twice";
      if (!is_single) out.lists[arg].push_back(args[i + 1]);
      ++i;
    } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      return "unknown flag " + arg;
    } else {
      out.positional.push_back(arg);
    }
  }
  return std::nullopt;
}

std::optional<std::string> parse_flags(const std::vector<std::string>& args, const std::set<std::string>& single,
                                       const std::string& repeatable, Flags& out) {
  std::set<std::string> repeatables;
  if (!repeatable.empty()) repeatables.insert(repeatable);
  auto failure = parse_flags(args, single, repeatables, out);
  if (!failure && !repeatable.empty()) out.repeated = out.all(repeatable);
  return failure;
}

std::optional<std::string> read_input(const std::string* path, std::string& out) {
  if (path == nullptr) return quenlor::tool_edge::read_standard_input(out, kMaxInputBytes);
  try {
    out = quenlor::files::ReadableFile::open(*path).read_all(kMaxInputBytes);
  } catch (const quenlor::files::FileError& error) {
    return *path + ": " + error.what();
  }
  return std::nullopt;
}

std::optional<unsigned long long> parse_count(const std::string& text) {
  unsigned long long value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vesko_tool
