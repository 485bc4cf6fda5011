#pragma once
// The client of the trading-hours service: for each exchange calendar it
// knows, the data service publishes the dates and UTC instants of the
// sessions around the present day.
//
//   GET {QUENLOR_DATA_URL}/api/v1/markets/trading-hours   (no credentials)
//   {"success": true, "data": {"markets": [
//       {"calendar": "XNYS", "sessions": [
//           {"session_date": "2024-03-08", "open_utc": "2024-03-08T14:30:00Z",
//            "break_start_utc": null, "break_end_utc": null,
//            "close_utc": "2024-03-08T21:00:00Z"}]}]}}
//
// Reading the reply: unknown keys are ignored; a missing required key
// ("success", "markets", "calendar", "sessions", "session_date"), a key
// given twice or a value of the wrong type makes the whole reply
// undecodable; null is accepted wherever a value is optional. Session
// values are kept as the texts received and parsed only where a
// computation needs them; a value that does not parse makes that session
// unusable for that computation only.
//
// The service is advisory: every failure ends in no snapshot, never in an
// error, and callers fall back to the built-in calendars
// (market_calendar.h). Failures are logged at warning level with the field
// `calendar` (and `status` for a status outside 2xx); each purpose has its
// own texts:
//
//   purpose                   send failed (A)                           status not 2xx (B)
//   cache validity            "Failed to fetch trading hours snapshot: {e}"
//                             "Trading hours snapshot request returned non-success status"
//   latest completed session  "Failed to fetch replay capability trading hours: {e}"
//                             "Replay capability trading-hours request returned non-success status"
//   live session              "Failed to fetch swing-live trading hours: {e}"
//                             "Swing-live trading-hours request returned non-success status"
//   timed-order edge          "Failed to fetch timed-order trading hours: {e}"
//                             "Timed-order trading-hours request returned non-success status"
//   body or JSON (C): "Failed to decode trading hours snapshot: {e}",
//   "Failed to decode replay capability trading hours: {e}", "Failed to
//   decode swing-live trading hours: {e}", "Failed to decode timed-order
//   trading hours: {e}". A reply with "success": false or without "data"
//   is no snapshot without a warning.
//
// The HTTP client is one per process: 2 s to connect, 4 s for the whole
// request including the body, no proxy, no credentials. Should it fail to
// build (an environment fault), "failed to build trading-hours client" is
// logged once and every request answers no snapshot.
//
// The cache-validity path keeps one snapshot per process: a good snapshot
// is reused for 60 seconds, a failed fetch for 5 seconds, both only while
// QUENLOR_DATA_URL names the same address. One lock is held across its
// fetch, so at most one such request is in flight and concurrent callers
// reuse its result. The other three purposes never touch that cache.
//
// Threads: everything here is safe from any thread. Snapshots are immutable
// and shared by reference counting.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/session_types.h"
#include "zir/market/utc_time.h"

namespace zir {

struct TradingHoursSession {
  std::string session_date;  // "%Y-%m-%d"
  std::optional<std::string> open_utc;
  std::optional<std::string> break_start_utc;
  std::optional<std::string> break_end_utc;
  std::optional<std::string> close_utc;

  bool operator==(const TradingHoursSession&) const = default;
};

struct TradingHoursMarket {
  std::string calendar;  // "XNYS", "XHKG", ...
  std::vector<TradingHoursSession> sessions;

  bool operator==(const TradingHoursMarket&) const = default;
};

struct TradingHoursSnapshot {
  std::vector<TradingHoursMarket> markets;

  bool operator==(const TradingHoursSnapshot&) const = default;
};

struct TradingHoursResponse {
  bool success = false;
  std::optional<TradingHoursSnapshot> data;

  bool operator==(const TradingHoursResponse&) const = default;
};

using SharedTradingHoursSnapshot = std::shared_ptr<const TradingHoursSnapshot>;

inline constexpr std::string_view kTradingHoursPath = "/api/v1/markets/trading-hours";

// Which question a request serves; it chooses the warning texts.
enum class TradingHoursPurpose : std::uint8_t { CacheValidity, LatestCompletedSession, LiveSession, TimedOrderEdge };

// trading_hours_base_url() followed by kTradingHoursPath.
std::string trading_hours_url();

// Reads a reply body. Throws quenlor::codec::CodecError with the reader's
// text (" at line L column C").
TradingHoursResponse decode_trading_hours_response(std::string_view body);

// One request and decode with the warnings of the purpose, labelled with
// the calendar code. Never fails: no snapshot instead.
SharedTradingHoursSnapshot request_trading_hours_snapshot(TradingHoursPurpose purpose, std::string_view calendar,
                                                          const std::string& url);

// The same with the cache-validity warnings.
SharedTradingHoursSnapshot fetch_trading_hours_snapshot(std::string_view calendar, const std::string& url);

// The process-wide snapshot of the cache-validity rules (see above). The
// calendar code only labels warnings: the snapshot covers every calendar.
SharedTradingHoursSnapshot cache_validity_snapshot(std::string_view calendar);

// The first market whose "calendar" equals the code byte for byte; null
// when none does (the service is then silent for that calendar).
const TradingHoursMarket* find_trading_hours_market(const TradingHoursSnapshot& snapshot, std::string_view calendar);

// An RFC 3339 text with any offset, as a UTC instant; nothing when absent or
// unreadable.
std::optional<UtcDateTime> parse_session_timestamp(const std::optional<std::string>& text);

// A "%Y-%m-%d" date (one or two digits for month and day, nothing around
// it); nothing when it does not read or names no real day.
std::optional<TradingDate> parse_session_date(std::string_view text);

// Two segments (open, break start) and (break end, close) when both break
// instants are present and open < break start < break end < close;
// otherwise the single segment (open, close), whatever its order.
std::vector<TradingSegment> trading_segments(UtcDateTime open, std::optional<UtcDateTime> break_start,
                                             std::optional<UtcDateTime> break_end, UtcDateTime close);

// For tests: the process-wide cache-validity snapshot and its clock.
namespace trading_hours_testing {
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the clock of the snapshot lifetimes; an empty function restores
// the steady clock.
void set_snapshot_clock(SteadyClock clock);
// Forgets the cached snapshot.
void reset_snapshot_cache();
}  // namespace trading_hours_testing

}  // namespace zir
