#pragma once
// Futures roll calendars: for one root (ES), which dated contract stands for
// each continuous chain over which span of days.
//
//   {"root": "ES", "source_version": 3, "segments": [
//       {"contract": "ES=H26", "start": "2025-12-12", "end": "2026-03-12", "offset": 0},
//       {"contract": "ES=M26", "start": "2026-03-13", "end": null, "offset": 0}],
//    "observations": []}
//
// Reading: one JSON value with nothing but white space after it; unknown
// keys ignored; "missing field `k`", "duplicate field `k`" and the reader's
// type errors naming "struct RollCalendar", "struct RollSegment" or "struct
// RollCalendarFile"; an array of the values in field order is read as the
// record too. Dates are not checked here (roll_planning.h parses them).
//
// RollCalendarLoader obtains the calendar of a root:
//   1. a cache file younger than 6 hours (when the caller allows the cache);
//   2. GET {QUENLOR_DATA_BASE_URL}/api/v1/futures/{ROOT}/roll-calendar with
//      the data-service credentials (data_service.h); a good reply is
//      written to the cache file byte for byte and returned; a reply that is
//      not a valid calendar fails at once (no fallback, cache untouched);
//   3. when the fetch failed: the cache file whatever its age, logged as
//      "roll calendar for {R}: data API unreachable ({F}); using cached copy";
//   4. else the combined local file named by QUENLOR_FUTURES_ROLL_CALENDAR,
//      logged as "roll calendar for {R}: data API unreachable ({F}); using
//      local ETL file";
//   5. else NotFound, logged as "roll calendar for {R}: data API
//      unreachable ({F}); no cached copy or local file".
// R is the normalised root (trimmed, ASCII upper case); F the fetch's
// failure text: "no vesko-data credentials (set QUENLOR_ACCESS_TOKEN /
// QUENLOR_EMAIL or pass with_auth)", "HTTP 404 Not Found", or the HTTP
// client's error (time-outs, refused connections, and credentials refused
// over plain http to a host that is not loopback). Requests are bounded by
// the HTTP kit's time-outs (10 s to connect, 30 s in all).
//
// Cache files: {cache_dir}/{R}.json, replaced through a temporary file of
// the writer's own in the same folder and a rename, so readers see the old
// or the new file and two loads never interleave their bytes. Write
// failures are ignored. There is no cache in memory.
//
// Errors: load_with throws RollCalendarError:
//   Malformed  "roll calendar for {R} is malformed: {reader error}"
//   NotFound   "no roll calendar for {R}: not on the data API, no cached copy, no local file"
// The constructor throws std::filesystem::filesystem_error when the cache
// folder cannot be created. A loader is immutable once built and shared by
// concurrent loads without locks.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/data_service.h"

namespace quenlor::http {
class HttpClient;
struct HttpSettings;
}  // namespace quenlor::http

namespace zir {

struct RollSegment {
  std::string contract;            // dated symbol, "ES=H26", "HSI=F26.HK"
  std::string start;               // "YYYY-MM-DD", white space around allowed
  std::optional<std::string> end;  // inclusive; absent: the open span
  std::uint8_t offset = 0;         // chain: 0 front, 1 next, ...

  bool operator==(const RollSegment&) const = default;
};

struct RollCalendar {
  std::string root;                   // as the service spells it
  std::uint32_t source_version = 0;   // carried, not interpreted
  std::vector<RollSegment> segments;  // any order
  // Each observation as its compact JSON text, kept as read. A calendar is
  // never written back: the cache holds the service's own bytes.
  std::vector<std::string> observations;

  bool operator==(const RollCalendar&) const = default;
};

struct RollCalendarFile {
  std::vector<RollCalendar> calendars;

  bool operator==(const RollCalendarFile&) const = default;
};

class RollCalendarError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Malformed, NotFound };

  static RollCalendarError malformed(std::string root, std::string reader_error);
  static RollCalendarError not_found(std::string root);

  Kind kind() const noexcept { return kind_; }
  // The normalised root of the load.
  const std::string& root() const noexcept { return root_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  RollCalendarError(Kind kind, std::string root, std::string text)
      : kind_(kind), root_(std::move(root)), text_(std::move(text)) {}

  Kind kind_;
  std::string root_;
  std::string text_;
};

// Trimmed, a to z upper-cased.
std::string normalize_roll_root(std::string_view root);

// Readers; throw quenlor::codec::CodecError with the reader's text.
RollCalendar decode_roll_calendar(std::string_view text);
RollCalendarFile decode_roll_calendar_file(std::string_view text);

// The first calendar whose root equals `root` ignoring ASCII case.
std::optional<RollCalendar> extract_from_combined(const RollCalendarFile& file, std::string_view root);

// {home}/.quenlor/zir_data/futures/roll-calendar ("." for an unknown home).
std::filesystem::path default_roll_calendar_cache_dir();

class RollCalendarLoader {
 public:
  static constexpr std::chrono::seconds kMaxAge{21600};

  // Creates the folder and its parents; reads QUENLOR_DATA_BASE_URL once.
  explicit RollCalendarLoader(std::filesystem::path cache_dir);
  // The same with HTTP settings of the caller's (tests shorten the time-outs).
  RollCalendarLoader(std::filesystem::path cache_dir, const quenlor::http::HttpSettings& http_settings);

  // Stores the pair; applied by the builder before the loader is shared.
  RollCalendarLoader& with_auth(std::string access_token, std::string email) &;
  RollCalendarLoader&& with_auth(std::string access_token, std::string email) &&;

  // The stored pair when both halves are non-blank, else the environment's;
  // trimmed. Evaluated anew for every request.
  std::optional<DataServiceCredentials> credentials() const;

  const std::string& base_url() const noexcept { return base_url_; }
  const std::filesystem::path& cache_dir() const noexcept { return cache_dir_; }
  std::chrono::seconds max_age() const noexcept { return max_age_; }

  // The calendar of the root (steps above); `allow_cache` lets a fresh cache
  // file answer.
  RollCalendar load_with(std::string_view root, bool allow_cache) const;

  // One request for the normalised root: the body, or the failure text.
  struct FetchOutcome {
    std::optional<std::string> body;
    std::string failure;
  };
  FetchOutcome fetch(const std::string& normalized_root) const;

  // The calendar in the file; nothing when the file cannot be read; throws
  // Malformed when it does not read as a calendar.
  static std::optional<RollCalendar> read_calendar(const std::filesystem::path& path,
                                                   const std::string& normalized_root);
  static RollCalendar parse_calendar(std::string_view bytes, const std::string& normalized_root);
  // Modification time readable, not in the future, and younger than max_age.
  static bool is_fresh(const std::filesystem::path& path, std::chrono::seconds max_age);
  // Write to a temporary file of this writer's own, then rename; errors ignored.
  static void write_atomic(const std::filesystem::path& path, std::string_view bytes);
  // The calendar of the root in the QUENLOR_FUTURES_ROLL_CALENDAR file;
  // nothing when unset, empty or unreadable, or when the file has none.
  static std::optional<RollCalendar> from_combined_local(const std::string& normalized_root);

 private:
  std::filesystem::path cache_dir_;
  std::string base_url_;
  std::optional<DataServiceCredentials> stored_credentials_;  // as given, untrimmed
  std::chrono::seconds max_age_ = kMaxAge;
  std::shared_ptr<const quenlor::http::HttpClient> client_;
};

}  // namespace zir
