#include "app/financial/symbol_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <date/date.h>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "zir/instruments/symbol_index.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

const char* kKeys[] = {"symbols", "symbol_prefix_map", "name_word_map", "last_updated"};

std::string type_of(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: return "null";
    case JsonValue::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case JsonValue::value_t::number_integer: return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_float: return "floating point `" + value.dump() + "`";
    case JsonValue::value_t::string: return "string " + value.dump();
    case JsonValue::value_t::array: return "a sequence";
    case JsonValue::value_t::object: return "a map";
    default: return "a value";
  }
}

[[noreturn]] void fail_type(const JsonValue& value, std::string_view expected, const std::string& at) {
  throw IndexFormatError("invalid type: " + type_of(value) + ", expected " + std::string(expected) +
                         (at.empty() ? "" : " at " + at));
}

std::string take_text(JsonValue& value, const std::string& at) {
  if (!value.is_string()) fail_type(value, "a string", at);
  return std::move(value.get_ref<std::string&>());
}

std::map<std::string, std::vector<std::uint64_t>, std::less<>> read_position_map(JsonValue& value,
                                                                                 const std::string& at) {
  if (!value.is_object()) fail_type(value, "a map", at);
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> out;
  for (auto& [key, list] : value.items()) {
    if (!list.is_array()) fail_type(list, "a sequence", at + "." + key);
    std::vector<std::uint64_t> positions;
    positions.reserve(list.size());
    for (const JsonValue& position : list) {
      if (!position.is_number_unsigned()) fail_type(position, "u64", at + "." + key);
      positions.push_back(position.get<std::uint64_t>());
    }
    out.emplace(key, std::move(positions));
  }
  return out;
}

LocalSymbolInfo read_entry(JsonValue& value, std::size_t position) {
  const std::string at = "symbols[" + std::to_string(position) + "]";
  if (!value.is_object()) fail_type(value, "struct LocalSymbolInfo", at);
  LocalSymbolInfo entry;
  auto attributes = std::make_shared<JsonValue>(JsonValue::object());
  bool seen[4] = {false, false, false, false};
  std::string* slots[4] = {&entry.symbol, &entry.name, &entry.exchange, &entry.category};
  static const char* const names[4] = {"symbol", "name", "exchange", "category"};
  for (auto& [key, field] : value.items()) {
    int which = -1;
    for (int i = 0; i < 4; ++i) {
      if (key == names[i]) which = i;
    }
    if (which < 0) {
      (*attributes)[key] = std::move(field);
      continue;
    }
    *slots[which] = take_text(field, at + "." + key);
    seen[which] = true;
  }
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) throw IndexFormatError(std::string("missing field `") + names[i] + "` at " + at);
  }
  entry.attributes = std::move(attributes);
  return entry;
}

// Refuses a key given twice in any object of the text.
bool refuse_duplicates(int depth, JsonValue::parse_event_t event, JsonValue& parsed,
                       std::vector<std::vector<std::string>>& open) {
  (void)depth;
  switch (event) {
    case JsonValue::parse_event_t::object_start: open.emplace_back(); break;
    case JsonValue::parse_event_t::object_end: open.pop_back(); break;
    case JsonValue::parse_event_t::key: {
      auto& keys = open.back();
      std::string key = parsed.get<std::string>();
      for (const auto& seen : keys) {
        if (seen == key) throw IndexFormatError("duplicate field `" + key + "`");
      }
      // Entries hold few keys; a map's keys are many but distinct in practice.
      if (keys.size() < 16) keys.push_back(std::move(key));
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace

LocalSymbolSearchIndex parse_local_symbol_search_index(std::string_view text) {
  JsonValue root;
  try {
    std::vector<std::vector<std::string>> open;
    root = JsonValue::parse(
        text.begin(), text.end(),
        [&open](int depth, JsonValue::parse_event_t event, JsonValue& parsed) {
          return refuse_duplicates(depth, event, parsed, open);
        });
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
    std::string what = e.what();
    const auto cut = what.find("] ");
    throw IndexFormatError(cut == std::string::npos ? what : what.substr(cut + 2));
  }
  JsonValue* parts[4] = {nullptr, nullptr, nullptr, nullptr};
  if (root.is_object()) {
    for (int i = 0; i < 4; ++i) {
      const auto found = root.find(kKeys[i]);
      if (found == root.end()) throw IndexFormatError(std::string("missing field `") + kKeys[i] + "`");
      parts[i] = &*found;
    }
  } else if (root.is_array()) {
    if (root.size() != 4) {
      throw IndexFormatError("invalid length " + std::to_string(root.size()) +
                             ", expected struct LocalSymbolSearchIndex with 4 elements");
    }
    for (int i = 0; i < 4; ++i) parts[i] = &root[static_cast<std::size_t>(i)];
  } else {
    fail_type(root, "struct LocalSymbolSearchIndex", "");
  }
  LocalSymbolSearchIndex index;
  if (!parts[0]->is_array()) fail_type(*parts[0], "a sequence", "symbols");
  index.symbols.reserve(parts[0]->size());
  std::size_t position = 0;
  for (JsonValue& entry : *parts[0]) index.symbols.push_back(read_entry(entry, position++));
  index.symbol_prefix_map = read_position_map(*parts[1], "symbol_prefix_map");
  index.name_word_map = read_position_map(*parts[2], "name_word_map");
  index.last_updated = take_text(*parts[3], "last_updated");
  return index;
}

std::string symbol_index_tag(const LocalSymbolSearchIndex& index) {
  return "\"" + index.last_updated + ":" + std::to_string(index.symbols.size()) + "\"";
}

std::filesystem::path symbol_index_file() { return zir::default_symbol_index_cache_path(); }

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace

LocalSymbolSearchIndex read_local_symbol_index(const std::filesystem::path& given) {
  const std::filesystem::path file = given.empty() ? symbol_index_file() : given;
  std::error_code missing;
  (void)std::filesystem::status(file, missing);
  if (missing || !std::filesystem::exists(file)) throw AppError("Local symbol index not found");
  std::string error;
  auto text = read_whole(file, error);
  if (!text) throw AppError("Failed to read cache: " + error);
  try {
    return parse_local_symbol_search_index(*text);
  } catch (const IndexFormatError& e) {
    throw AppError(std::string("Failed to parse cached index: ") + e.what());
  }
}

std::optional<std::string> local_symbol_index_tag(const std::filesystem::path& file) {
  std::string error;
  auto text = read_whole(file, error);
  if (!text) return std::nullopt;
  try {
    return symbol_index_tag(parse_local_symbol_search_index(*text));
  } catch (const IndexFormatError&) {
    return std::nullopt;
  }
}

void store_symbol_index_body(const std::filesystem::path& file, std::string_view body) {
  static std::atomic<std::uint64_t> sequence{0};
  std::filesystem::path temporary = file;
  temporary += "." + std::to_string(::getpid()) + "." + std::to_string(sequence++) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw AppError(std::string("Failed to create cache file: ") + std::strerror(errno));
  auto fail = [&](std::string reason) {
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError("Failed to write cache: " + reason);
  };
  std::size_t written = 0;
  while (written < body.size()) {
    const ::ssize_t n = ::write(fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) fail("failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  if (::close(fd) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError(std::string("Failed to write cache: ") + std::strerror(errno));
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError("Failed to write cache: " + renamed.message());
  }
}

UtcSeconds next_local_occurrence(UtcSeconds after, std::string_view zone_name) {
  const date::time_zone* zone = date::locate_zone(zone_name);
  const auto local = zone->to_local(after);
  const auto day = date::floor<date::days>(local);
  for (int offset = 0; offset < 4; ++offset) {
    const date::local_seconds candidate = day + date::days(offset) + std::chrono::hours(9) + std::chrono::minutes(30);
    const date::local_info info = zone->get_info(candidate);
    if (info.result != date::local_info::unique) continue;
    const UtcSeconds at = zone->to_sys(candidate);
    if (at > after) return at;
  }
  return after + std::chrono::hours(24);
}

UtcSeconds next_symbol_index_refresh_at(UtcSeconds now) {
  const UtcSeconds t = now + std::chrono::hours(1);
  const UtcSeconds a = next_local_occurrence(t, "America/New_York");
  const UtcSeconds b = next_local_occurrence(t, "Asia/Hong_Kong");
  return (b < a ? b : a) - std::chrono::hours(1);
}

std::string utc_text(UtcSeconds at) { return date::format("%FT%T", at) + "+00:00"; }

UtcSeconds parse_utc_text(std::string_view text) {
  std::string value(text);
  std::istringstream in(value);
  date::sys_time<std::chrono::milliseconds> at;
  in >> date::parse("%FT%T%Ez", at);
  if (in.fail()) {
    std::istringstream z(value);
    z >> date::parse("%FT%TZ", at);
    if (z.fail()) throw std::invalid_argument("not an RFC 3339 time: " + value);
  }
  return date::floor<std::chrono::seconds>(at);
}

}  // namespace quenlor::app::financial
