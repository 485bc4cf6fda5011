#pragma once
// The catalogue cache file ("models_cache.json" in the agent home): the last
// fetched catalogue with its fetch time and entity tag, fresh for a
// time-to-live. Written atomically (a temporary file renamed over the old
// one), so a reader never meets half a file.
//
// Layout: pretty JSON, two-space indent, keys "fetched_at" (RFC 3339, UTC,
// "Z", a fraction of 3, 6 or 9 digits only when the time has one), "etag"
// (left out when there is none) and "models" (every ModelInfo key, null
// included). Any RFC 3339 offset reads back as the same instant.
//
// Errors: load_cache and save_cache throw OrdanoErr of kind Io: the file's
// own error, or kind "invalid data" with the JSON reader's message.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/model_catalogue.h"

namespace ordano {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ModelsCache {
  UtcTime fetched_at{};
  std::optional<std::string> etag;
  std::vector<ModelInfo> models;

  // Fresh when now - fetched_at <= ttl (a future fetch time is fresh); a
  // zero ttl never. (A count of nanoseconds always fits one of milliseconds.)
  bool is_fresh(std::chrono::nanoseconds ttl, UtcTime now) const noexcept;
  bool is_fresh(std::chrono::nanoseconds ttl) const;

  bool operator==(const ModelsCache&) const = default;
};

// None when the file does not exist.
std::optional<ModelsCache> load_cache(const std::filesystem::path& path);
void save_cache(const std::filesystem::path& path, const ModelsCache& cache);

// The file's text, and its reading (throws OrdanoErr Io "invalid data").
std::string models_cache_text(const ModelsCache& cache);
ModelsCache read_models_cache_text(std::string_view text);

// RFC 3339: the writer's form, and the reader (none when the text is not a
// date-time with a "Z" or numeric offset).
std::string format_rfc3339(UtcTime time);
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace ordano
