#pragma once
// The economic release calendar: release dates of economic series (fomc,
// cpi, nfp, ...) from the data service, kept in a disk cache and a
// process-wide memory table, turned into UTC instants, and the per-bar
// flags of bars near a release (the EconEvent built-in).
//
// Series names: 1 to 32 characters of a-z, 0-9 and "_". The system keeps no
// list of series: the data service decides which exist.
//
// Request: GET <base>/api/v1/economy/release-dates?series=a,b with
// "Authorization: Bearer <token>" and "X-Quenlor-Email: <e-mail>". Reply
// (2xx): {"data": {"series": [EconSeries, ...]}}; other members ignored.
// Error reply: the text of "error"."message" when the body holds one.
//
// EconSeries (also the cache file, compact JSON, keys in this order):
//   {"series": "cpi", "time_et": "08:30", "dates": ["2024-03-12", ...]}
// "time_et" is the release time in New York (H:MM or HH:MM, 24-hour); a
// date whose release time does not exist there (clocks going forward) has
// no instant, one that exists twice takes the earlier.
//
// Caches:
//   memory  per series, valid 600 s after it was stored; the last good copy
//           stays in the table after that
//   disk    <cache dir>/<series>.json, fresh for 6 hours after its last write;
//           replaced whole through a temporary file (replace_file.h)
//   folder  QUENLOR_ECON_CACHE_DIR, else ~/.quenlor/zir_data/econ/release-dates
//
// Keeping the last good data: when the service fails or answers something
// unusable (an unparsable reply, a series whose time or dates cannot be
// read), the last good copy (the cache file of any age, else the memory
// table's expired entry) is used and a warning says why:
//   "release dates for '{}': data API failed ({}); using cached copy"
// A reply never replaces a good cache file with a series that cannot be read.
//
// Credentials, first match: the loader's own pair (both parts non-empty when
// trimmed), the pair set by set_econ_calendar_auth, then QUENLOR_ACCESS_TOKEN
// with QUENLOR_EMAIL (both set and non-empty).
//
// Errors: load_econ_events throws EconCalendarError, whose text is
//   "release dates for '{series}' are unavailable: {message}"   Unavailable
//   "release dates for '{series}' are malformed: {message}"     Malformed
// with the messages "invalid series name", "cannot create cache dir: {e}",
// "no vesko-data credentials (set QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL)",
// the HTTP client's text, "HTTP {status} {detail}", "malformed response: {e}",
// "response has no data.series", "malformed series entry: {e}",
// "not returned by the data API", "time_et '{}': {}", "date '{}': {}".
//
// Threads: every function may run on any thread; the memory table is locked
// only to look up and to store, never across disk or network work.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "common/http/http_client.h"
#include "zir/market/utc_time.h"

namespace zir {

struct EconSeries {
  std::string series;
  std::string time_et;
  std::vector<std::string> dates;

  QUENLOR_RECORD(EconSeries,
                 QUENLOR_FIELD(series, "series"),
                 QUENLOR_FIELD(time_et, "time_et"),
                 QUENLOR_FIELD(dates, "dates"))
  bool operator==(const EconSeries&) const = default;
};

// The resolved calendar of one series, shared read-only.
struct EconEvents {
  std::string series;
  std::vector<UtcDateTime> release_times;  // whole seconds, ascending (duplicates kept)
  std::optional<std::chrono::year_month_day> last_release_date;  // latest date that gave an instant
};
using SharedEconEvents = std::shared_ptr<const EconEvents>;

class EconCalendarError : public std::exception {
 public:
  enum class Kind { Unavailable, Malformed };

  EconCalendarError(Kind kind, std::string series, std::string message);

  Kind kind() const noexcept { return kind_; }
  const std::string& series() const noexcept { return series_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string series_;
  std::string message_;
  std::string text_;
};

// 1 to 32 characters, each a-z, 0-9 or "_".
bool is_valid_econ_series_name(std::string_view name) noexcept;

// Splits at ",", trims, drops empty pieces, lower-cases ASCII letters and
// keeps the first occurrence of each name, in order.
std::vector<std::string> parse_series_list(std::string_view text);

// The release instants of a series; throws EconCalendarError (Malformed).
SharedEconEvents resolve_econ_series(const EconSeries& series);

// For each bar time (Unix seconds; 0 is no bar and never flagged): 1 when it
// lies in [E - before, E + after) of a release E of any calendar, else 0.
// The windows are taken in whole seconds, rounded toward zero.
std::vector<std::uint8_t> event_window_flags(std::span<const std::int64_t> bar_times,
                                             std::span<const SharedEconEvents> calendars,
                                             std::chrono::nanoseconds before, std::chrono::nanoseconds after);

// Replaces the process-wide credentials of the calendar.
void set_econ_calendar_auth(std::string access_token, std::string email);

// QUENLOR_ECON_CACHE_DIR (trimmed, relative paths as given), else
// <home or .>/.quenlor/zir_data/econ/release-dates.
std::filesystem::path default_econ_calendar_cache_dir();

// The parts of a load that can be set (tests point them at fakes).
struct EconCalendarSettings {
  std::filesystem::path cache_dir = default_econ_calendar_cache_dir();
  std::string base_url;  // empty: data_service_base_url()
  quenlor::http::HttpSettings http;
  std::chrono::seconds freshness{21600};
  // The memory table's clock; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
};

// The calendars of the named series, one per name found, in the order of the
// names; throws EconCalendarError. An empty list returns at once.
std::vector<SharedEconEvents> load_econ_events(std::span<const std::string> names);
std::vector<SharedEconEvents> load_econ_events(std::span<const std::string> names,
                                               const EconCalendarSettings& settings);

// Empties the process-wide memory table.
void clear_econ_memo();
// Forgets the pair of set_econ_calendar_auth (tests only: the application
// never clears it).
void reset_econ_calendar_auth_for_testing();

// The access token and e-mail of a request.
struct EconCredentials {
  std::string access_token;
  std::string email;
  bool operator==(const EconCredentials&) const = default;
};

// The disk-and-network side of one load.
class EconCalendarLoader {
 public:
  // Creates the cache folder (and parents); throws std::filesystem::filesystem_error.
  explicit EconCalendarLoader(EconCalendarSettings settings);

  void set_own_credentials(std::optional<EconCredentials> credentials) { own_ = std::move(credentials); }
  std::optional<EconCredentials> credentials() const;

  // One record per name, in the order of the names: fresh cache files as
  // they are, the rest fetched in one request (and written to the cache);
  // throws EconCalendarError.
  std::vector<EconSeries> load(std::span<const std::string> names) const;
  // One request for the names; throws EconFetchError.
  std::vector<EconSeries> fetch(std::span<const std::string> names) const;

  const EconCalendarSettings& settings() const noexcept { return settings_; }
  std::filesystem::path cache_path(std::string_view series) const;

 private:
  EconCalendarSettings settings_;
  std::string base_url_;
  std::optional<EconCredentials> own_;
  std::shared_ptr<quenlor::http::HttpClient> client_;
};

// A failed fetch, with the message load reports.
class EconFetchError : public std::exception {
 public:
  explicit EconFetchError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The series of a 2xx reply body; throws EconFetchError.
std::vector<EconSeries> parse_econ_response(std::string_view body);

// Cache-file helpers. read_cached_econ_series: none when the file is
// missing, unreadable or not one EconSeries. write_econ_series_atomic:
// failures are ignored. is_econ_cache_fresh: false when the modification
// time cannot be read or lies in the future.
std::optional<EconSeries> read_cached_econ_series(const std::filesystem::path& path);
void write_econ_series_atomic(const std::filesystem::path& path, const EconSeries& series);
bool is_econ_cache_fresh(const std::filesystem::path& path, std::chrono::seconds max_age);

}  // namespace zir
