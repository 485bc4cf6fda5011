/*
 * Loads release calendars by series name and marks the bars that lie near a release. A load looks
 * in the memory table first, then in the cache files, and asks the data service in one request for
 * what is still missing or stale; older copies stand in when that fails. Records are resolved from
 * New York dates and times to sorted UTC instants, which is the form the memory table holds and
 * event_window_flags searches. The memory table and the shared credentials are process-wide, each
 * behind its own mutex, and the table's lock is released while a load reads files or waits for the
 * service.
 */
#include "zir/history/econ_calendar.h"

#include <new>
#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <variant>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/file_io.h"
#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/history/data_service.h"
#include "zir/history/replace_file.h"
#include "zir/market/text_rules.h"

namespace zir {

namespace {

constexpr std::chrono::seconds kEconMemoLifetime{600};
constexpr std::string_view kNoEconCredentials = "no vesko-data credentials (set QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL)";

// One resolved series with the time it was stored. The time is from a monotonic clock, so setting
// the system clock does not change an entry's age; the cache files are compared with the system
// clock instead.
struct EconMemoEntry {
  std::chrono::steady_clock::time_point stored;
  SharedEconEvents events;
};

// The memory table, keyed by series name. `entries` may be touched only with `mutex` held. Loads
// do not erase expired entries, because they are the last resort when the service fails.
struct EconMemo {
  std::mutex mutex;
  std::unordered_map<std::string, EconMemoEntry> entries;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
EconMemo& econ_memo() {
  static EconMemo memo;
  return memo;
}

// The process-wide pair. Token and e-mail sit in one optional under one lock, so a reader gets
// both parts from the same call of set_econ_calendar_auth.
struct EconSharedAuth {
  std::shared_mutex mutex;
  std::optional<EconCredentials> credentials;
};

EconSharedAuth& econ_shared_auth() {
  static EconSharedAuth auth;
  return auth;
}

std::string join_econ_names(std::span<const std::string> names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out.push_back(',');
    out += name;
  }
  return out;
}

void warn_econ_cached_copy(std::string_view series, std::string_view reason) {
  std::string message = "release dates for '";
  message.append(series).append("': data API failed (").append(reason).append("); using cached copy");
  quenlor::log::warn(message, {{"series", series}});
}

// A number of one or more ASCII digits at `text[pos]`; advances pos.
std::optional<int> econ_digits(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  const std::size_t start = pos;
  int value = 0;
  // The digit limit also keeps `value` within int: the callers ask for at most 6 digits. Digits
  // past the limit stay unread, so "123:00" stops at "3" when hours are read and fails the ":"
  // test.
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

// "H:MM" or "HH:MM" (one-digit minutes accepted too); the reason when not.
std::variant<std::chrono::minutes, std::string> parse_econ_time(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<int> hours = econ_digits(text, pos, 2);
  // `pos` stays where reading stopped, which tells text that ended too early from text with a
  // wrong character: "8:" is the first case and "8:x" the second.
  if (!hours) return pos >= text.size() ? std::string("premature end of input") : std::string("input contains invalid characters");
  if (pos >= text.size()) return std::string("premature end of input");
  if (text[pos] != ':') return std::string("input contains invalid characters");
  ++pos;
  const std::optional<int> minutes = econ_digits(text, pos, 2);
  if (!minutes) return pos >= text.size() ? std::string("premature end of input") : std::string("input contains invalid characters");
  if (pos != text.size()) return std::string("trailing input");
  // Two digits can still be too large, as in "24:00". "08:30" passes and gives 8 * 60 + 30 = 510
  // minutes after midnight.
  if (*hours > 23 || *minutes > 59) return std::string("input is out of range");
  return std::chrono::minutes(*hours * 60 + *minutes);
}

// "YYYY-MM-DD" (one-digit months and days accepted too); the reason when not.
std::variant<date::year_month_day, std::string> parse_econ_date(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<int> year = econ_digits(text, pos, 6);
  std::optional<int> month;
  std::optional<int> day;
  // Captures `pos` by reference, so the reason fits the place reached at the time of the call:
  // "2024-03" ends too early, "2024/03" has an invalid character.
  auto fail = [&]() -> std::string {
    return pos >= text.size() ? "premature end of input" : "input contains invalid characters";
  };
  if (!year) return fail();
  if (pos >= text.size() || text[pos] != '-') return fail();
  ++pos;
  month = econ_digits(text, pos, 2);
  if (!month) return fail();
  if (pos >= text.size() || text[pos] != '-') return fail();
  ++pos;
  day = econ_digits(text, pos, 2);
  if (!day) return fail();
  if (pos != text.size()) return std::string("trailing input");
  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  // Checks the day against the real calendar, so 2024-02-29 passes and 2023-02-29 is out of range.
  if (!ymd.ok()) return std::string("input is out of range");
  return ymd;
}

}  // namespace

EconCalendarError::EconCalendarError(Kind kind, std::string series, std::string message)
    : kind_(kind), series_(std::move(series)), message_(std::move(message)) {
  // The full text is built once here, so that what() can return a pointer into the object without
  // allocating. It reads the members, since the parameters have already been moved from.
  text_ = "release dates for '" + series_ + (kind_ == Kind::Unavailable ? "' are unavailable: " : "' are malformed: ") +
          message_;
}

bool is_valid_econ_series_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 32) return false;
  // Names become file names in cache_path and are joined with commas in the request. This
  // character set has no path separator, dot or comma, so a name that passes stays one file name
  // and one list item. Upper case fails; parse_series_list lowers it beforehand.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::vector<std::string> parse_series_list(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  // `<=` lets the piece after a final comma be looked at, even when it is empty. The last piece
  // sets `start` to size + 1, which ends the loop. " CPI,fomc,,cpi" gives cpi and fomc.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece(instruments_text::trim(text.substr(start, comma - start)));
    for (char& c : piece) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!piece.empty() && seen.insert(piece).second) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

// Parses the one release time first, then turns each date into an instant with the zone's offset
// on that day. The first bad date throws and no partial calendar is returned. An empty date list
// is valid and gives no instants and no last date.
SharedEconEvents resolve_econ_series(const EconSeries& series) {
  using Kind = EconCalendarError::Kind;
  const auto time = parse_econ_time(series.time_et);
  if (const std::string* reason = std::get_if<std::string>(&time)) {
    throw EconCalendarError(Kind::Malformed, series.series, "time_et '" + series.time_et + "': " + *reason);
  }
  const std::chrono::minutes time_of_day = std::get<std::chrono::minutes>(time);
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone("America/New_York");
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on unchanged, here and in the parsers below, so it is not
    // reported as a fault of the data and does not lead to a cached copy being used.
    throw;
  } catch (const std::exception& e) {
    throw EconCalendarError(Kind::Unavailable, series.series, std::string("time zone America/New_York: ") + e.what());
  }

  auto events = std::make_shared<EconEvents>();
  events->series = series.series;
  events->release_times.reserve(series.dates.size());
  std::optional<date::year_month_day> last;
  for (const std::string& text : series.dates) {
    const auto parsed = parse_econ_date(text);
    if (const std::string* reason = std::get_if<std::string>(&parsed)) {
      throw EconCalendarError(Kind::Malformed, series.series, "date '" + text + "': " + *reason);
    }
    const date::year_month_day day = std::get<date::year_month_day>(parsed);
    const date::local_seconds local{date::local_days(day).time_since_epoch() + time_of_day};
    const date::local_info info = zone->get_info(local);
    // In the spring change 02:30 on 2024-03-10 does not exist in New York, so that date is dropped
    // without an error.
    if (info.result == date::local_info::nonexistent) continue;
    // For a local time that occurs twice, `first` is the offset before the change, which gives the
    // earlier instant: 01:30 on 2024-11-03 uses -4 h and becomes 05:30 UTC. On an ordinary day it
    // is the only offset: 08:30 on 2024-03-12 becomes 12:30 UTC.
    const date::sys_seconds instant{local.time_since_epoch() - info.first.offset};
    events->release_times.push_back(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::sys_seconds(instant.time_since_epoch())));
    // Reached only by dates that gave an instant, and compared by value because the input need not
    // be in order.
    if (!last || day > *last) last = day;
  }
  // event_window_flags runs a binary search over these times and depends on ascending order.
  std::stable_sort(events->release_times.begin(), events->release_times.end());
  if (last) {
    events->last_release_date = std::chrono::year_month_day{std::chrono::year(static_cast<int>(last->year())),
                                                           std::chrono::month(static_cast<unsigned>(last->month())),
                                                           std::chrono::day(static_cast<unsigned>(last->day()))};
  }
  return events;
}

// For each bar and calendar only one release needs testing: the first whose window has not yet
// closed. Earlier windows are over, and later ones open no sooner than this one. With a release at
// 1000, 300 s before and 600 s after, bars from 700 to 1599 are flagged: 699 is below 1000 - 300,
// and at 1600 the search finds no release.
std::vector<std::uint8_t> event_window_flags(std::span<const std::int64_t> bar_times,
                                             std::span<const SharedEconEvents> calendars,
                                             std::chrono::nanoseconds before, std::chrono::nanoseconds after) {
  const std::int64_t before_s = std::chrono::duration_cast<std::chrono::seconds>(before).count();
  const std::int64_t after_s = std::chrono::duration_cast<std::chrono::seconds>(after).count();
  std::vector<std::vector<std::int64_t>> releases;
  releases.reserve(calendars.size());
  for (const SharedEconEvents& calendar : calendars) {
    std::vector<std::int64_t>& seconds = releases.emplace_back();
    // A null calendar leaves its list empty, so it flags nothing.
    if (!calendar) continue;
    seconds.reserve(calendar->release_times.size());
    for (const UtcDateTime t : calendar->release_times) seconds.push_back(unix_seconds(t));
  }
  std::vector<std::uint8_t> flags(bar_times.size(), 0);
  for (std::size_t i = 0; i < bar_times.size(); ++i) {
    const std::int64_t t = bar_times[i];
    if (t == 0) continue;
    for (const std::vector<std::int64_t>& seconds : releases) {
      // The first release E with E + after > t.
      const auto it = std::upper_bound(seconds.begin(), seconds.end(), t,
                                       [after_s](std::int64_t bar, std::int64_t e) { return e + after_s > bar; });
      if (it != seconds.end() && t >= *it - before_s) {
        flags[i] = 1;
        // One calendar is enough to flag the bar, so the others are not searched.
        break;
      }
    }
  }
  return flags;
}

void set_econ_calendar_auth(std::string access_token, std::string email) {
  EconSharedAuth& shared = econ_shared_auth();
  std::unique_lock lock(shared.mutex);
  shared.credentials = EconCredentials{std::move(access_token), std::move(email)};
}

void reset_econ_calendar_auth_for_testing() {
  EconSharedAuth& shared = econ_shared_auth();
  std::unique_lock lock(shared.mutex);
  shared.credentials.reset();
}

// Also the default initializer of EconCalendarSettings::cache_dir, so the environment is read
// whenever settings are built without a folder of their own. An empty HOME is treated like a
// missing one.
std::filesystem::path default_econ_calendar_cache_dir() {
  if (std::optional<std::string> configured = trimmed_environment("QUENLOR_ECON_CACHE_DIR")) {
    return std::filesystem::path(*configured);
  }
  std::filesystem::path base = ".";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') base = home;
  return base / ".quenlor" / "zir_data" / "econ" / "release-dates";
}

void clear_econ_memo() {
  EconMemo& memo = econ_memo();
  std::lock_guard lock(memo.mutex);
  memo.entries.clear();
}

// ---- cache files ------------------------------------------------------------

std::optional<EconSeries> read_cached_econ_series(const std::filesystem::path& path) {
  std::string text;
  try {
    text = quenlor::files::read_regular_file(path, std::uint64_t{64} << 20);
  } catch (const quenlor::files::FileError&) {
    // A file that cannot be read and one that does not parse both give none, so the loader treats
    // them like a series that was never cached and fetches it.
    return std::nullopt;
  }
  try {
    return quenlor::codec::read_json_text<EconSeries>(text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_econ_series_atomic(const std::filesystem::path& path, const EconSeries& series) {
  try {
    history_files::replace_file_contents(path, quenlor::codec::to_json_text(series));
  } catch (...) {
    // A cache that cannot be written is only a cache: the next load asks again.
  }
}

bool is_econ_cache_fresh(const std::filesystem::path& path, std::chrono::seconds max_age) {
  std::error_code ec;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, ec);
  if (ec) return false;
  const auto modified_sys = std::chrono::file_clock::to_sys(modified);
  const auto age = std::chrono::system_clock::now() - modified_sys;
  // A modification time in the future gives a negative age, which would pass the test below and
  // keep the file fresh until the clock caught up.
  if (age < decltype(age)::zero()) return false;
  return age < max_age;
}

// ---- reply --------------------------------------------------------------------

std::vector<EconSeries> parse_econ_response(std::string_view body) {
  quenlor::codec::JsonValue root;
  try {
    root = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(body);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EconFetchError(std::string("malformed response: ") + e.what());
  }
  // The tests run from the outside in and stop at the first failure, so each member is looked up
  // only after its parent is known to be an object that holds it.
  if (!root.is_object() || !root.contains("data") || !root["data"].is_object() || !root["data"].contains("series") ||
      !root["data"]["series"].is_array()) {
    throw EconFetchError("response has no data.series");
  }
  std::vector<EconSeries> out;
  for (quenlor::codec::JsonValue& element : root["data"]["series"]) {
    try {
      out.push_back(quenlor::codec::read_json_value<EconSeries>(std::move(element)));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // One bad entry rejects the whole reply, and the caller then falls back for all the names it
      // asked for. An empty array is accepted here; load_with_fallback reports the names that are
      // absent.
      throw EconFetchError(std::string("malformed series entry: ") + e.what());
    }
  }
  return out;
}

// ---- loader ---------------------------------------------------------------------

EconCalendarLoader::EconCalendarLoader(EconCalendarSettings settings) : settings_(std::move(settings)) {
  // An existing folder is no error. Creating it first means that a folder that cannot be made
  // stops the load before any request. The base address is settled here once for the loader's
  // life.
  std::filesystem::create_directories(settings_.cache_dir);
  base_url_ = settings_.base_url.empty() ? data_service_base_url() : settings_.base_url;
  client_ = std::make_shared<quenlor::http::HttpClient>(settings_.http);
}

// Does not check the name. load_with_fallback validates requested and returned names before it
// builds a path from them.
std::filesystem::path EconCalendarLoader::cache_path(std::string_view series) const {
  return settings_.cache_dir / (std::string(series) + ".json");
}

// Each source supplies a whole pair or nothing, so a token is not combined with an e-mail from
// elsewhere. If either part of the loader's own pair is blank, the pair is passed over and the
// shared one is tried.
std::optional<EconCredentials> EconCalendarLoader::credentials() const {
  if (own_) {
    const std::string_view token = instruments_text::trim(own_->access_token);
    const std::string_view email = instruments_text::trim(own_->email);
    if (!token.empty() && !email.empty()) return EconCredentials{std::string(token), std::string(email)};
  }
  {
    EconSharedAuth& shared = econ_shared_auth();
    std::shared_lock lock(shared.mutex);
    // The return value is copied before `lock` is released, so a concurrent set_econ_calendar_auth
    // cannot change it halfway.
    if (shared.credentials) return shared.credentials;
  }
  std::optional<std::string> token = trimmed_environment("QUENLOR_ACCESS_TOKEN");
  std::optional<std::string> email = trimmed_environment("QUENLOR_EMAIL");
  if (token && email) return EconCredentials{std::move(*token), std::move(*email)};
  return std::nullopt;
}

std::vector<EconSeries> EconCalendarLoader::fetch(std::span<const std::string> names) const {
  const std::optional<EconCredentials> credentials = this->credentials();
  // Missing credentials count as a failed fetch, before any request is made, so cached copies can
  // still serve the load.
  if (!credentials) throw EconFetchError(std::string(kNoEconCredentials));
  quenlor::http::HttpRequest request = quenlor::http::HttpRequest::get(base_url_ + "/api/v1/economy/release-dates");
  request.param("series", join_econ_names(names));
  request.bearer(credentials->access_token);
  request.header("X-Quenlor-Email", credentials->email);
  quenlor::http::HttpResult result = client_->send(request);
  if (!result) throw EconFetchError(result.error().message);
  const quenlor::http::HttpResponse& response = result.value();
  if (response.success()) return parse_econ_response(response.body);

  // The service's own explanation is optional. If the error body is not JSON or has another shape,
  // `detail` stays empty and the trim below removes the space left at the end of the message.
  std::string detail;
  try {
    const quenlor::codec::JsonValue body = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(response.body);
    if (body.is_object() && body.contains("error") && body["error"].is_object() && body["error"].contains("message") &&
        body["error"]["message"].is_string()) {
      detail = body["error"]["message"].get<std::string>();
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  const std::string message = "HTTP " + response.status_text() + " " + detail;
  throw EconFetchError(std::string(instruments_text::trim(message)));
}

namespace econ_detail {

// The records of a load, in the order of the names; none for a name whose
// request failed and whose last good copy the caller holds (a warning was
// logged). Throws EconCalendarError.
std::vector<std::optional<EconSeries>> load_with_fallback(const EconCalendarLoader& loader,
                                                          std::span<const std::string> names,
                                                          const std::unordered_set<std::string>& held_elsewhere) {
  using Kind = EconCalendarError::Kind;
  // A name has three states here: a record, an empty optional meaning that the caller must use the
  // copy it holds, or no key at all, which ends as "not returned by the data API".
  std::unordered_map<std::string, std::optional<EconSeries>> kept;
  std::vector<std::string> to_fetch;
  for (const std::string& name : names) {
    // Names are checked as they come, before a path or request is built from them, and one invalid
    // name fails the whole load.
    if (!is_valid_econ_series_name(name)) throw EconCalendarError(Kind::Unavailable, name, "invalid series name");
    const std::filesystem::path path = loader.cache_path(name);
    std::optional<EconSeries> cached = read_cached_econ_series(path);
    if (cached && is_econ_cache_fresh(path, loader.settings().freshness)) {
      kept[name] = std::move(cached);
    } else {
      // A stale copy is not kept at this point; fall_back reads the file again if the fetch turns
      // out badly.
      to_fetch.push_back(name);
    }
  }

  // The last good copy of a series after a failed or unusable answer.
  auto fall_back = [&](const std::string& name, const std::string& reason) -> bool {
    if (std::optional<EconSeries> cached = read_cached_econ_series(loader.cache_path(name))) {
      warn_econ_cached_copy(name, reason);
      kept[name] = std::move(cached);
      return true;
    }
    // Tried only after the cache file. The record itself is not at hand here, just the knowledge
    // that the caller has its resolved events, hence the empty optional.
    if (held_elsewhere.contains(name)) {
      warn_econ_cached_copy(name, reason);
      kept[name] = std::nullopt;
      return true;
    }
    return false;
  };

  if (!to_fetch.empty()) {
    std::vector<EconSeries> fetched;
    std::optional<std::string> failure;
    try {
      fetched = loader.fetch(to_fetch);
    } catch (const EconFetchError& e) {
      failure = e.message();
    }
    if (failure) {
      // The request covered all these names, so its failure applies to each. The first one without
      // any copy to fall back on ends the load.
      for (const std::string& name : to_fetch) {
        if (!fall_back(name, *failure)) throw EconCalendarError(Kind::Unavailable, name, *failure);
      }
    } else {
      for (EconSeries& series : fetched) {
        // A record with an invalid name is not written to disk, since the name would become part
        // of a path. It cannot match a requested name either, as those have passed the same test.
        if (!is_valid_econ_series_name(series.series)) {
          std::string name = series.series;
          kept[name] = std::move(series);
          continue;
        }
        // A trial run whose result is dropped: it must come before the write below, so that a
        // record that cannot be resolved does not overwrite a good cache file. The fallback gets
        // message(), not text(), which keeps the warning from naming the series twice.
        try {
          (void)resolve_econ_series(series);
        } catch (const EconCalendarError& unusable) {
          // Never replace the last good copy with a series that cannot be read.
          if (fall_back(series.series, unusable.message())) continue;
          std::string name = series.series;
          kept[name] = std::move(series);  // resolving it reports the fault
          continue;
        }
        write_econ_series_atomic(loader.cache_path(series.series), series);
        std::string name = series.series;
        kept[name] = std::move(series);
      }
    }
  }

  std::vector<std::optional<EconSeries>> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    auto found = kept.find(name);
    if (found == kept.end()) throw EconCalendarError(Kind::Unavailable, name, "not returned by the data API");
    // Copied and not moved, because the same name may occur more than once in `names`.
    out.push_back(found->second);
  }
  return out;
}

}  // namespace econ_detail

std::vector<EconSeries> EconCalendarLoader::load(std::span<const std::string> names) const {
  std::vector<EconSeries> out;
  // With no names held elsewhere, fall_back cannot leave an empty optional, so each element can be
  // dereferenced.
  for (std::optional<EconSeries>& series : econ_detail::load_with_fallback(*this, names, {})) out.push_back(std::move(*series));
  return out;
}

// ---- loads --------------------------------------------------------------------------

std::vector<SharedEconEvents> load_econ_events(std::span<const std::string> names) {
  return load_econ_events(names, EconCalendarSettings{});
}

// Works in three steps: look up under the lock, load what is missing without it, then lock again
// to store. Two threads may therefore fetch the same series at once, and the later store wins.
std::vector<SharedEconEvents> load_econ_events(std::span<const std::string> names,
                                               const EconCalendarSettings& settings) {
  if (names.empty()) return {};
  const auto now = [&] { return settings.monotonic_now ? settings.monotonic_now() : std::chrono::steady_clock::now(); };
  EconMemo& memo = econ_memo();
  std::unordered_map<std::string, SharedEconEvents> found;
  std::unordered_map<std::string, SharedEconEvents> expired;
  std::vector<std::string> missing;
  {
    std::lock_guard lock(memo.mutex);
    // Read once, so that all names are judged at the same moment. An entry aged exactly 600 s
    // counts as expired.
    const auto at = now();
    for (const std::string& name : names) {
      const auto entry = memo.entries.find(name);
      if (entry != memo.entries.end() && at - entry->second.stored < kEconMemoLifetime) {
        found[name] = entry->second.events;
      } else {
        // The shared pointer keeps the old events alive for this load even if clear_econ_memo
        // empties the table in the meantime.
        if (entry != memo.entries.end()) expired[name] = entry->second.events;
        missing.push_back(name);
      }
    }
  }

  if (!missing.empty()) {
    // Built only when something is missing, so a load served wholly from memory touches neither
    // folder nor network. The optional lets the constructor run inside the try while the loader
    // lives on after it.
    std::optional<EconCalendarLoader> loader;
    try {
      loader.emplace(settings);
    } catch (const std::filesystem::filesystem_error& e) {
      throw EconCalendarError(EconCalendarError::Kind::Unavailable, join_econ_names(missing),
                              "cannot create cache dir: " + e.code().message());
    }
    std::unordered_set<std::string> held;
    for (const auto& [name, events] : expired) held.insert(name);
    std::vector<std::optional<EconSeries>> loaded = econ_detail::load_with_fallback(*loader, missing, held);

    std::lock_guard lock(memo.mutex);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      if (!loaded[i]) {
        // loaded[i] belongs to missing[i], as the order of names is kept. The expired entry's time
        // is not renewed, so the next load asks the service again.
        found[missing[i]] = expired[missing[i]];
        continue;
      }
      SharedEconEvents events = resolve_econ_series(*loaded[i]);
      // The lifetime starts now, after the fetch, and not at the lookup. A record that came from
      // an old cache file is stored in the same way and serves from memory for the next 600 s.
      memo.entries[loaded[i]->series] = EconMemoEntry{now(), events};
      found[loaded[i]->series] = std::move(events);
    }
  }

  std::vector<SharedEconEvents> out;
  // Follows the caller's order. A repeated name yields the same shared calendar again, and a name
  // without events is left out, so the result can be shorter than `names`.
  for (const std::string& name : names) {
    const auto it = found.find(name);
    if (it != found.end() && it->second) out.push_back(it->second);
  }
  return out;
}

}  // namespace zir
