#pragma once
// What the TWS bridge publishes, read into records: pure functions over the
// frames of one publication, shared by the history fetch, the live readers,
// the synchronous exchanges and the fuzz target. Everything a frame holds is
// outside input: every reader either returns a value or throws, never
// trusts a size or a kind the payload claims.
//
// Records (object form: keys exact, unknown keys skipped, a repeated key or
// a missing required key fails naming it; positional form: the values in
// field order):
//   OHLCVItem                 {"Date","Open","High","Low","Close","Volume"}, 6 values
//   TwsRealtimeBarEvent       {"reqId","time","open","high","low","close","volume"}, 7 values
//   TwsTickByTickEvent        {"reqId","tickType","time","price"?,"size"?}, at least 4 values
//   TwsHistoricalTradeRecord  {"reqId","time","price","size","exchange"?,"specialConditions"?,
//                              "pastLimit","unreported"}, at least 4 values
//   TwsHistoricalTradeBatch   {"reqId","ticks"}
//
// Volumes come in two rules:
//   A (real-time bar volume, historical trade size): integers as they are
//     (unsigned beyond the signed range saturate), fractions truncated toward
//     zero, strings as an integer or else a number truncated; any other kind
//     fails with "data did not match any variant of untagged enum Volume";
//   B (bar volume "Volume", tick size; parse_json_volume_value): the same but
//     fractions rounded half away from zero, null an absent tick size, and
//     any other kind "invalid volume JSON: {value as compact JSON}".
// A string that is neither number fails with the float reader's text
// ("invalid float literal", "cannot parse float from empty string").
//
// Errors: the record readers throw quenlor::codec::CodecError (the reader's
// exact text, " at line L column C" when read from text); the other
// functions throw InterpreterError, Runtime variant, with the texts below.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/bridge/payload_values.h"  // parse_decimal_i64
#include "zir/error/interpreter_error.h"
#include "zir/market/utc_time.h"

namespace zir {

// ---- bars and live events

struct OHLCVItem {
  std::string date;  // "YYYYMMDD HH:MM:SS Zone" intraday, "YYYYMMDD" daily
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;  // rule B

  bool operator==(const OHLCVItem&) const = default;
};

struct TwsRealtimeBarEvent {
  std::int32_t reqId = 0;
  std::int64_t time = 0;  // start of the 5-second bar, Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;  // rule A

  bool operator==(const TwsRealtimeBarEvent&) const = default;
};

struct TwsTickByTickEvent {
  std::int32_t reqId = 0;
  std::string tickType;  // "Last", "AllLast", "BidAsk", ...
  std::int64_t time = 0;  // Unix seconds
  std::optional<double> price;
  std::optional<std::int64_t> size;  // rule B

  static constexpr std::size_t positional_minimum = 4;
  bool operator==(const TwsTickByTickEvent&) const = default;
};

// A print's size: whole units by rule A, and the number as the bridge wrote
// it (a print's identity compares that, so 100.2 and 100.7 stay apart).
struct TwsTradeSize {
  std::int64_t units = 0;
  double as_read = 0;

  bool operator==(const TwsTradeSize&) const = default;
};

struct TwsHistoricalTradeRecord {
  std::int32_t reqId = 0;
  std::int64_t time = 0;  // Unix seconds
  double price = 0;
  TwsTradeSize size;
  std::optional<std::string> exchange;
  std::optional<std::string> specialConditions;
  bool pastLimit = false;
  bool unreported = false;

  static constexpr std::size_t positional_minimum = 4;
  bool operator==(const TwsHistoricalTradeRecord&) const = default;
};

struct TwsHistoricalTradeBatch {
  std::int32_t reqId = 0;
  std::vector<TwsHistoricalTradeRecord> ticks;

  bool operator==(const TwsHistoricalTradeBatch&) const = default;
};

// Rule B over a JSON value (the bar and tick records use it through their
// codecs); the error text when the value is not a volume.
struct VolumeRead {
  std::optional<std::int64_t> value;
  std::string error;
};
VolumeRead parse_json_volume_value(const quenlor::codec::JsonValue& value);

// A bar reply payload: one JSON array of OHLCVItem (CodecError).
std::vector<OHLCVItem> read_ohlcv_items(std::string_view payload);
// A whole payload as one live event, whitespace allowed after it (CodecError).
TwsRealtimeBarEvent read_realtime_bar_event(std::string_view payload);
TwsTickByTickEvent read_tick_by_tick_event(std::string_view payload);
// One Time & Sales page: a record or a batch of records (CodecError).
TwsHistoricalTradeRecord read_historical_trade_record(quenlor::codec::JsonValue value);
TwsHistoricalTradeBatch read_historical_trade_batch(quenlor::codec::JsonValue value);

// ---- bar times

// A bar's date text as UTC:
//   "YYYYMMDD HH:MM:SS Zone"  (any text with a colon) the local time in the
//                              IANA zone after the last space; a time
//                              repeated by a clock change gives the earlier
//                              instant
//   "YYYYMMDD..."              (no colon) 00:00:00 UTC of the first eight
//                              characters' date
// Errors: "Invalid date format" (no space), "Invalid timezone: {zone}",
// "Failed to parse datetime: {e}", "Failed to parse daily date: {e}",
// "Ambiguous timezone conversion" (a local time a clock change skipped).
// Zones are looked up once per thread and name; one thread's parser keeps
// the zone's current offset span, so a run of bars converts without a
// database lookup per bar.
UtcDateTime parse_tws_date(std::string_view text);

// ---- one historical publication

struct TwsHistReply {
  enum class Kind : std::uint8_t { Idle, Bars, BridgeError };
  Kind kind = Kind::Idle;
  std::int32_t req_id = -1;          // -1: not known
  std::vector<OHLCVItem> bars;       // Bars
  std::int64_t code = -1;            // BridgeError
  std::string message;               // BridgeError
};

// One [topic, payload] message of the historical topics:
//   topic beginning "ibtws:error": BridgeError with "reqId" (an integer, its
//     low 32 bits; else -1), "errorCode" (an integer; else -1) and "error"
//     (a string; else "unknown TWS error");
//   any other topic: Bars, the id read from "ibtws:hist:{id}" (trailing
//     colons ignored; else -1), the payload an OHLCVItem array.
// Errors (Runtime): "TWS reply not UTF-8: {e}", the JSON reader's text.
TwsHistReply read_hist_reply(std::string_view topic, std::string_view payload);

// The id in "ibtws:hist:{id}" (sign allowed, trailing colons ignored), or -1.
std::int32_t hist_topic_req_id(std::string_view topic) noexcept;

// ---- broker errors of historical requests

struct TwsHistErrorClass {
  enum class Kind : std::uint8_t { Failed, Informational, HmdsNotice, NoData };
  Kind kind = Kind::Informational;
  std::optional<InterpreterError> error;  // Failed: Runtime or TransientData
  bool connected = false;                 // HmdsNotice: the server is back
};

// The first matching rule decides (message compared in ASCII lower case):
//   code 200, 203, 300, 321, 354, 10197, or "permission" / "not subscribed"  Failed (Runtime)
//   a historical-data server notice (tws_hmds_connection_notice)               HmdsNotice
//   2000..2999                                                                 Informational
//   162 or 165 with "hmds query returned no data"                              NoData
//   100, 420; 162 with "pacing violation"                                      Failed (Pacing)
//   162 with "service unavailable" / "temporarily unavailable"; 1100           Failed (Upstream)
//   502, 504                                                                   Failed (Connection)
//   anything else                                                              Failed (Runtime)
// The error reads "TWS historical request failed: {message} (error {code})".
TwsHistErrorClass classify_tws_historical_error(std::int64_t code, std::string_view message);

// Code 165 about the historical-data server: true "hmds server connection
// was successful", false "hmds server disconnect occurred" (any case);
// nothing for other codes, other texts and texts naming "permission" or
// "not subscribed".
std::optional<bool> tws_hmds_connection_notice(std::int64_t code, std::string_view message);

// Tracks which requests' server is down: a disconnect adds the id, a
// reconnect removes it, and each real change sets `last_activity` to `now`.
template <class Instant>
void observe_hmds_connection(std::set<std::int32_t>& down, Instant& last_activity, std::int32_t req_id,
                             bool connected, Instant now) {
  if (connected) {
    if (down.erase(req_id) > 0) last_activity = now;
  } else if (down.insert(req_id).second) {
    last_activity = now;
  }
}

// ---- synchronous replies ("ibtws:sync")

// The account codes of a ReqAccounts reply: the string elements of its
// "accounts" array in order (none when there is no such array). Error:
// "TWS accounts JSON parse failed: {e}".
std::vector<std::string> parse_managed_accounts(std::string_view reply);

// The instant of a ReqCurrentTime reply (trimmed, RFC 3339, any offset).
// Error: "TWS current time parse failed for {reply as a quoted literal}: {e}".
UtcDateTime parse_tws_current_time(std::string_view reply);

// What a synchronous exchange waits for. Its replies carry no request id;
// another client of the same bridge may publish there too, so a reply of
// plainly the other kind is skipped: for current time a JSON object or
// array, for accounts a bare RFC 3339 text, for contract details anything
// that is not a JSON array.
enum class TwsSyncReply : std::uint8_t { Any, CurrentTime, Accounts, ContractDetails };
bool is_foreign_sync_reply(TwsSyncReply expected, std::string_view payload);

// ---- errors of live requests ("ibtws:error")

// The rejection of live request `req_id` in one error payload: "event" is
// "error", "reqId" the id and "errorCode" an integer outside 2000..2999.
// Gives the text "TWS live request {id} rejected: {message} (error {code})"
// ("unknown broker error" without an "error" text), or nothing.
std::optional<std::string> live_request_rejection(const quenlor::codec::JsonValue& payload, std::int32_t req_id);

}  // namespace zir
