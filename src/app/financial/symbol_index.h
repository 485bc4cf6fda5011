#pragma once
// The application's copy of the data service's symbol index: its reading,
// its tag, its storing and its refresh times.
//
// File: ~/.quenlor/symbol_search_index.json (zir's
// default_symbol_index_cache_path; the engine's override does not apply),
// holding the text of the last accepted answer exactly as received. It is
// only ever replaced whole: a new body goes to
// "symbol_search_index.json.<pid>.<n>.tmp" beside it, is flushed and
// renamed over it, so a reader meets the old index or the new one, never
// half of one, and a crash mid-write leaves the good file.
//
// LocalSymbolSearchIndex: an object with the four required keys below
// (others ignored), or an array of the four in this order:
//   "symbols"            [LocalSymbolInfo, ...]
//   "symbol_prefix_map"  {"<upper-case prefix>": [position, ...], ...}
//   "name_word_map"      {"<upper-case name word>": [position, ...], ...}
//   "last_updated"       text, never parsed
// LocalSymbolInfo: "symbol", "name", "exchange", "category" (texts,
// required) and every other key, kept in order in `attributes` ("ib" and
// "futu" hold the broker identities, contracts.h).
// Errors name the key: "missing field `name_word_map`", "invalid type:
// null, expected a string at symbols[2].name".
//
// Refresh times: one hour before the next 09:30 local time in New York or
// Hong Kong, whichever comes first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app::financial {

struct LocalSymbolInfo {
  std::string symbol;
  std::string name;
  std::string exchange;
  std::string category;
  // The entry's other keys in their order (an object; shared, so that
  // copying an entry stays cheap).
  std::shared_ptr<const codec::JsonValue> attributes;
};

struct LocalSymbolSearchIndex {
  std::vector<LocalSymbolInfo> symbols;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> symbol_prefix_map;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> name_word_map;
  std::string last_updated;
};

// What cannot be read as an index; the message as described above.
class IndexFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a whole index from JSON text (nothing but white space after it).
LocalSymbolSearchIndex parse_local_symbol_search_index(std::string_view text);

// "\"<last_updated>:<number of entries>\"", the If-None-Match of a sync.
std::string symbol_index_tag(const LocalSymbolSearchIndex& index);

// The file the application keeps (~/.quenlor/symbol_search_index.json).
std::filesystem::path symbol_index_file();

// The index in `file` (symbol_index_file() when empty), read anew. AppError:
// "Local symbol index not found", "Failed to read cache: ...", "Failed to
// parse cached index: ...".
LocalSymbolSearchIndex read_local_symbol_index(const std::filesystem::path& file = {});

// The tag of the file's index; nothing when it is missing or unreadable.
std::optional<std::string> local_symbol_index_tag(const std::filesystem::path& file);

// Replaces `file` with `body` through a temporary file beside it. AppError:
// "Failed to create cache file: ...", "Failed to write cache: ...".
void store_symbol_index_body(const std::filesystem::path& file, std::string_view body);

using UtcSeconds = std::chrono::sys_seconds;

// The first 09:30 local time in `zone` strictly after `after`, among the
// local date of `after` and the three days after it, skipping a 09:30 that
// a clock change makes missing or ambiguous; else `after` + 1 day. Throws
// std::runtime_error for an unknown zone.
UtcSeconds next_local_occurrence(UtcSeconds after, std::string_view zone);

// One hour before the earlier of the next 09:30 in America/New_York and in
// Asia/Hong_Kong after now + 1 hour.
UtcSeconds next_symbol_index_refresh_at(UtcSeconds now);

// RFC 3339 with "+00:00", no fraction: "2025-01-15T00:30:00+00:00".
std::string utc_text(UtcSeconds at);
// Reads RFC 3339 ("Z" or an offset; a fraction is dropped). Throws
// std::invalid_argument.
UtcSeconds parse_utc_text(std::string_view text);

}  // namespace quenlor::app::financial
