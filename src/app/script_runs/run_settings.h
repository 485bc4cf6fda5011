#pragma once
// The settings of a formula run as a view's request carries them: where
// each lives in the parameters object, which key spellings count, what
// type each must have and its default.
//
// The data-source configuration is params["dataSourceConfig"] when that key
// is there (whatever its value), else the parameters themselves. In it:
//   range start / end  "dateRange" -> "start" / "end", a text   "2000-01-01" / "2024-12-31"
//   time frame         "timeframe", a text                      "1d"
//   data provider id   "provider", a text                       "vesko"
//   initial capital    the first number of kStandardCapitalKeys 100000 (also when not finite or <= 0)
//   ticker list        "tickers", its string elements          else the watchlist
//   watchlist id       "watchlistId", a text                    else the first "financial" list
// A key of another JSON type counts as absent; a present empty text is
// present (and fails its rule).
//
// Readers (cfg_*) walk their keys in order and take the first whose value
// has the wanted type; a value that is not an object has no keys. They
// never fail.
//
// Errors: AppError with "Invalid date '{text}': {reason}" (parse_run_date),
// the tool server's timeframe text (parse_bar_size), the watchlist store's
// text, and kNoTickersText (raised by the run commands).
//
//   const JsonValue& cfg = data_source_config(params);
//   const RunSettings s = read_run_settings(cfg, watchlists);

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"
#include "zir/records/calendar_text.h"

namespace quenlor::app {

class App;

inline constexpr std::string_view kDefaultRunStart = "2000-01-01";
inline constexpr std::string_view kDefaultRunEnd = "2024-12-31";
inline constexpr std::string_view kDefaultTimeframe = "1d";
inline constexpr std::string_view kDefaultProvider = "vesko";
inline constexpr double kDefaultInitialCapital = 100000.0;
inline constexpr std::string_view kNoTickersText = "No tickers found (provide tickers[] or watchlistId)";

using CapitalKeys = std::array<std::string_view, 4>;
inline constexpr CapitalKeys kStandardCapitalKeys = {"initialCapital", "initial_capital", "initialEquity",
                                                     "initial_equity"};
inline constexpr CapitalKeys kToolCapitalKeys = {"initial_capital", "initialCapital", "initialEquity",
                                                 "initial_equity"};
inline constexpr CapitalKeys kBuyAndHoldEquityKeys = {"initialEquity", "initial_equity", "initialCapital",
                                                      "initial_capital"};

using Keys = std::span<const std::string_view>;

const codec::JsonValue& data_source_config(const codec::JsonValue& params);

double cfg_f64(const codec::JsonValue& cfg, Keys keys, double fallback);
std::optional<double> cfg_optional_f64(const codec::JsonValue& cfg, Keys keys);
std::optional<std::string_view> cfg_str(const codec::JsonValue& cfg, Keys keys);
// A non-negative integer number, or a text of an optional "+" and decimal
// digits (trimmed) that fits 64 bits.
std::optional<std::uint64_t> cfg_u64(const codec::JsonValue& cfg, Keys keys);
bool cfg_bool(const codec::JsonValue& cfg, Keys keys, bool fallback);
std::optional<double> numeric_ds_field(const codec::JsonValue& cfg, const CapitalKeys& keys);

// The "%Y-%m-%d" reader shared by every command that takes a plain date: a
// year of 1 to 4 digits (or a signed one of any length), a month and a day
// of 1 or 2 digits, nothing before or after. Its failures, in the order
// met: "premature end of input" (the empty text too), "input contains
// invalid characters", "trailing input", "input is out of range" (no such
// date, or one outside the years the engine's instants hold).
struct YmdRead {
  std::optional<zir::CivilDate> date;
  std::string_view reason;  // empty when `date` is set
};
YmdRead read_ymd_date(std::string_view text) noexcept;

// An RFC 3339 date-time with offset, as that instant; else a "%Y-%m-%d"
// date at midnight UTC; else "Invalid date '{text}': {reason}".
zir::UtcDateTime parse_run_date(std::string_view text);
// The date's text and instant (the identity keeps the text).
struct RunDate {
  std::string text;
  zir::UtcDateTime at;
};

// The tool server's bar-size rule; its text as an AppError.
zir::BarSize parse_bar_size(std::string_view text);
bool is_intraday_timeframe(std::string_view text) noexcept;

// The "tickers" strings, trimmed, leading "$" removed, empty ones dropped;
// order and repeats kept.
std::vector<std::string> canonical_ticker_symbols(const codec::JsonValue& value);

// The watchlist document as the store gives it (nothing when none exists).
using WatchlistDocument = std::optional<codec::JsonValue>;

// The symbols of the watchlist `id` (else the first "financial" one).
std::vector<std::string> watchlist_symbols(const WatchlistDocument& document, std::optional<std::string_view> id);
// "tickers" (trimmed, "$" removed, repeats dropped), else the watchlist.
std::vector<std::string> ticker_symbols_from_ds_cfg(const codec::JsonValue& cfg, const WatchlistDocument& document);

// The same on the signed-in user's watchlist store.
std::vector<std::string> watchlist_id_to_ticker_symbols(const App& app, std::optional<std::string_view> id);
std::vector<std::string> resolve_ticker_symbols_from_ds_cfg(const App& app, const codec::JsonValue& cfg);

// Every setting of a run, read from its data-source configuration.
struct RunSettings {
  RunDate start;
  RunDate end;
  std::string timeframe;
  zir::BarSize bar_size;
  std::string provider;
  double initial_capital = kDefaultInitialCapital;
  std::vector<std::string> tickers;
};
// In the order the run commands check them: dates, time frame, tickers.
RunSettings read_run_settings(const codec::JsonValue& cfg, const WatchlistDocument& document);
double initial_capital_of(const codec::JsonValue& cfg);

}  // namespace quenlor::app
