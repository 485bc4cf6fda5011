#pragma once
// What the Futu bridge publishes, read into records: the reply envelope of
// the "futu:sync" topic, the k-line history and its live pushes, the
// gateway's clock and its recent trade ticks. Pure functions over one
// payload's text, shared by the provider, the tools and the fuzz target.
// Everything a payload holds is outside input: each reader returns a value
// or throws, never trusts a size or a kind the payload claims.
//
// Envelope (FutuSyncEnvelope, the JSON object of every sync reply; keys
// exact, unknown keys ignored, a key given twice fails):
//   "type" string, "req_id" 32-bit integer, "ok" boolean (all required),
//   "error" string and "data" (any JSON, or the reading reply's record),
//   null or absent meaning none.
//
// K-line history (the data of a GetKl reply; keys exact, the records also
// read positionally):
//   FutuGetKlResponse  "ret_type" int32, "ret_msg" string, "err_code" int32,
//                      "s2c" FutuGetKlS2c (optional); a null ret_msg or
//                      err_code reads as "" and 0 (the bridge writes absent
//                      values as null)
//   FutuGetKlS2c       "kl_list" [FutuKLine] (absent: empty)
//   FutuKLine          "is_blank" (absent: false), "open_price",
//                      "high_price", "low_price", "close_price" doubles,
//                      "volume" a JSON integer (12.0 fails), "timestamp"
//                      seconds since 1970 (a double); all but is_blank
//                      required, never null
//
// Errors: InterpreterError, Runtime variant, with the texts at each reader
// ({e} the JSON reader's text, " at line L column C" included).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole JSON value: the envelope holds one. Included by the Futu
// client's own files only.
#include "common/codec/json_value_codec.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/shared_cache_files.h"
#include "zir/market/bar.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/replay/replay_records.h"

namespace zir {

// ---- the envelope

// The request id of a sync payload ({"req_id": int32, ...}), or nothing
// when the payload is not JSON or has none.
std::optional<std::int32_t> futu_sync_req_id(std::string_view payload);

struct FutuJsonEnvelope {
  std::string type;
  std::int32_t req_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<quenlor::codec::JsonValue> data;  // null reads as absent
};
// Throws quenlor::codec::CodecError with the reader's text.
FutuJsonEnvelope read_futu_json_envelope(std::string_view payload);

// The error text of a failed reply: `error` unless it is blank; else the
// first of "retMsg", "ret_msg" in `data` that is a string or a number (its
// JSON text), unless blank; else "unknown error".
std::string futu_sync_error_message(const std::optional<std::string>& error,
                                    const std::optional<quenlor::codec::JsonValue>& data);

// ---- k-line history

struct FutuKLine {
  bool is_blank = false;
  double open_price = 0;
  double high_price = 0;
  double low_price = 0;
  double close_price = 0;
  std::int64_t volume = 0;
  double timestamp = 0;

  bool operator==(const FutuKLine&) const = default;
};

// The checked k-lines of a GetKl reply for `ticker` (its display text names
// it), in reply order. The checks, first failure first:
//   "Invalid futu response json: {e}"          not an envelope of a k-line reply
//   "Futu GetKl failed: {error, or unknown error}"  ok false
//   "Unexpected futu response type: {type}"    type not exactly "GetKl"
//   "Futu GetKl missing data field"
//   "Futu API ret_type={r} err_code={c} msg={m}"    ret_type not 0
//   "Futu GetKl missing s2c field"
//   "No kline data returned for {ticker}"      an empty list
std::vector<FutuKLine> read_futu_kl_reply(std::string_view payload, const Ticker& ticker);

// The bars of the history rule: blank k-lines skipped, the timestamp cut
// toward zero to whole seconds, k-lines below 1 s or beyond what an instant
// holds skipped; reply order kept.
std::vector<CachedBar> futu_history_bars(const std::vector<FutuKLine>& klines);

// Whether the error means the gateway returned no k-lines (its text holds
// "No kline data returned").
bool is_futu_empty_history(const InterpreterError& error);

// 00:00:00 UTC of the instant's UTC date. Error: "failed to resolve the UTC
// day boundary for {time}".
UtcDateTime day_floor_utc(UtcDateTime time);

// The one-minute bars that overlap [start, end) as probe bars (each spans
// its minute), sorted by start (stable); bars with a non-finite or
// non-positive open, low or close, or a high below the low, are left out.
std::vector<ReplayProbeBar> probe_bars_from_minute_bars(const std::vector<Bar>& bars, UtcDateTime start,
                                                        UtcDateTime end);

// ---- live pushes ("futu:quote:kl")

// The bars of one push, read tolerantly: the list at the first of
// "/data/s2c/klList", "/data/s_2c/klList", "/data/s2c/kl_list",
// "/data/s_2c/kl_list"; blank elements ("isBlank", else "is_blank", true)
// skipped; the timestamp a number or numeric text, cut to whole seconds;
// each price camel case, else snake case, as a number or numeric text (an
// element without all four is skipped); the volume truncated, 0 when
// absent. No bars when "ok" is not true or the payload speaks of another
// ticker (futu_payload_matches_ticker).
//
// With `sub_type` (a live subscription's) the push must also name its
// security, and a k-line type it names ("klType", else "kl_type", in s2c)
// must be the subscription's (futu_kl_type_of_sub_type): a one-minute and a
// daily subscription of one security never take each other's pushes.
//
// Error: "Futu KL JSON parse failed: {e}" for a payload that is not JSON.
std::vector<Bar> parse_futu_kl_bars(std::string_view payload, const Ticker& ticker,
                                    std::optional<std::uint8_t> sub_type = std::nullopt);

// ---- the gateway's clock (GetGlobalState)

// The server time of a GetGlobalState reply, whole seconds:
//   "Invalid futu GetGlobalState response json: {e}"
//   "Futu GetGlobalState failed: {futu_sync_error_message}"   ok false (type not looked at)
//   "Unexpected futu response type: {type}"
//   "Futu GetGlobalState missing data field"
//   "Futu GetGlobalState ret_type={r} msg={m or unknown}"    an integer retType (else ret_type) not 0
//   "Futu GetGlobalState missing provider time in payload: {data as JSON}"
//   "invalid Futu provider time {seconds}"
// The time is the first of "/s2c/time", "/s_2c/time", "time", "timestamp"
// in data, a number or a numeric text, cut toward zero.
UtcDateTime parse_futu_global_state_time(std::string_view payload);

// ---- recent trade ticks (GetTicker)

// The ticks of a GetTicker reply for `ticker` as trade events, oldest first
// (by event time, then sequence, price and size), each event's ordinal its
// place in that order. Checks, first failure first:
//   "Invalid futu GetTicker response json: {e}"
//   "Unexpected futu response type: {type}"                   whatever ok says
//   "Futu GetTicker failed: {error, result message or unknown error}"
//   "Futu GetTicker response security does not match {ticker}"
//   "Futu GetTicker missing data field"
//   "Futu GetTicker ret_type={r} err_code={c or unknown} msg={m or unknown}"
//   "Futu GetTicker returned negative sequence {s}"
//   "Futu GetTicker sequence {s} returned invalid price {p}"
//   "Futu GetTicker sequence {s} returned invalid volume {v}"
//   "Futu GetTicker returned conflicting records for sequence {s}"
//   and the texts of futu_ticker_event_time.
// Ticks of one sequence with equal content count once.
std::vector<TradeEvent> parse_futu_get_ticker_trades(std::string_view payload, const Ticker& ticker);

// A tick's instant: its timestamp (seconds since 1970, the fraction to the
// nearest nanosecond) when it has one, else its exchange-local time text
// ("%Y-%m-%d %H:%M:%S" with an optional fraction) in the market's zone:
//   "Futu GetTicker returned invalid timestamp {t}"           not finite
//   "Futu GetTicker returned out-of-range timestamp {t}"
//   "Futu GetTicker cannot resolve timezone for {ticker}"
//   "Futu GetTicker invalid timezone {zone}: {e}"
//   "Futu GetTicker returned invalid local time {text, quoted}"
//   "Futu GetTicker local time {text, quoted} is ambiguous or nonexistent in {zone}"
UtcDateTime futu_ticker_event_time(std::optional<double> timestamp, std::string_view time, const Ticker& ticker);

}  // namespace zir
