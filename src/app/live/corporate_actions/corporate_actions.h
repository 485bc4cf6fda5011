#pragma once
// Split histories and point-in-time prices.
//
// The history the data services deliver is split-adjusted. A live run
// needs the splits themselves to adjust the bars it holds when one takes
// effect while it runs (fetch_zir_actions: every split of its tickers as an
// engine CorporateAction); a replay needs history as it was shown on a
// past day (restore_point_in_time_prices and
// restore_point_in_time_execution_bars undo the splits after that day).
//
// The splits come from the public chart-data API (the Yahoo chart API):
//   GET {host}/v8/finance/chart/{symbol}?period1=S&period2=E&interval=1d&events=splits
// against two hosts in turn, QUENLOR_CHART_DATA_PRIMARY_URL (default
// https://query1.finance.yahoo.com) and QUENLOR_CHART_DATA_FALLBACK_URL
// (default https://query2.finance.yahoo.com); each must use https, plain
// http being accepted for 127.0.0.1 and localhost only. User agent
// "Quenlor/stock-adjustment", 10 s per request, a body of at most 4 MiB.
// Up to three sweeps over both hosts, 0.5 s and 1 s apart; at most 8
// tickers are fetched at once, results kept in ticker order. A futures
// ticker sends nothing and has no splits. Nothing is cached.
//
// Errors: AppError with exactly these texts ({ticker} is the display text,
// {symbol} the chart-data symbol):
//   "chart-data host must use https: {host}"              before any request
//   "failed to build corporate-action client: {error}"
//   "cannot resolve an empty Yahoo symbol for {ticker}"
//   "failed to decode Yahoo split history for {symbol}: {error}"
//   "failed to load split history for {symbol} after 3 attempts against both Yahoo hosts: {last error}"
//       the last error: the client's text, "HTTP {status} {reason}",
//       "Yahoo split response for {symbol} exceeds 4 MiB", or "both Yahoo
//       chart hosts failed" when none was remembered
//   "Yahoo split response for {ticker} has no chart result"
//   "Yahoo split response for {ticker} is missing its date"
//   "Yahoo split response for {ticker} has invalid date {n}"
//   "Yahoo split response for {ticker} has no valid numerator/denominator"
//   "invalid contract timezone {name}"                    the restores; nothing changed
// A failure of one ticker fails the whole fetch. A sweep after the first
// that gets an answer logs "Yahoo split history recovered after a
// transient failure" (fields symbol, sweep).

#include <chrono>
#include <functional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"
#include "zir/history/corporate_action.h"
#include "zir/instruments/session_types.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/replay/replay_records.h"

namespace quenlor::http {
class HttpClient;
}

namespace quenlor::app {

inline constexpr std::string_view kYahooSplitSource = "yahoo_chart_splits";
inline constexpr std::string_view kDefaultChartDataPrimaryUrl = "https://query1.finance.yahoo.com";
inline constexpr std::string_view kDefaultChartDataFallbackUrl = "https://query2.finance.yahoo.com";
inline constexpr std::size_t kMaxSplitResponseBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxSplitFetchesInFlight = 8;

// One split found in the chart data.
struct DetectedSplit {
  zir::Ticker ticker;             // the instrument asked for
  zir::UtcDateTime effective_at;  // the event's date, whole seconds
  double ratio = 1;               // new shares per old share
  std::string source{kYahooSplitSource};

  bool operator==(const DetectedSplit&) const = default;

  // The split as an engine action: effective at local midnight of its day
  // in the contract's zone (UTC when it has none), id
  // "{ticker}:{YYYY-MM-DD HH:MM:SS} UTC:{ratio with 12 decimals}".
  zir::CorporateAction to_zir() const;
};

// Where and how the splits are fetched; defaults() reads the two host
// settings. `pause` waits between sweeps (tests record it instead).
struct SplitFetchSettings {
  std::string primary_url;
  std::string fallback_url;
  std::chrono::milliseconds timeout{10'000};
  std::function<void(std::chrono::milliseconds)> pause;

  static SplitFetchSettings defaults();
};

// The chart-data symbol: Symbol and Custom trimmed; an IB contract's symbol
// trimmed with "." as "-"; Futu HK codes without leading zeros, padded to
// four digits, ".HK"; Futu US "." as "-"; CNSH ".SS", CNSZ ".SZ", SG ".SI",
// JP ".T".
std::string yahoo_symbol(const zir::Ticker& ticker);

// The splits of one chart answer, sorted by time (document order kept for
// equal times), neighbours of equal time and ratio collapsed.
std::vector<DetectedSplit> parse_yahoo_splits(const zir::Ticker& ticker, const codec::JsonValue& answer);

// One ticker's splits over [start, end] (blocking).
std::vector<DetectedSplit> fetch_yahoo_splits(const http::HttpClient& client, const SplitFetchSettings& settings,
                                              const zir::Ticker& ticker, zir::UtcDateTime start,
                                              zir::UtcDateTime end);

// Every distinct ticker with its splits (blocking).
std::unordered_map<zir::Ticker, std::vector<DetectedSplit>> fetch_splits_for_tickers(
    const std::vector<zir::Ticker>& tickers, zir::UtcDateTime start, zir::UtcDateTime end,
    const SplitFetchSettings& settings = SplitFetchSettings::defaults());

// The splits of every ticker as corporate actions, in canonical order
// without repeats (blocking).
std::vector<zir::CorporateAction> fetch_zir_actions(const std::vector<zir::Ticker>& tickers, zir::UtcDateTime start,
                                                    zir::UtcDateTime end,
                                                    const SplitFetchSettings& settings = SplitFetchSettings::defaults());

// Undoes, on each bar, the splits whose local day is later than both the
// bar's day and `point`: the prices are multiplied by their ratios. A bar's
// day is its local day for intraday sizes, its UTC day otherwise.
void restore_point_in_time_prices(std::vector<zir::Bar>& bars, zir::TradingDate point, zir::BarSize bar_size,
                                  std::string_view time_zone, const std::vector<DetectedSplit>& splits);

// The same for replay execution bars with the actions of `ticker` (actions
// of other tickers are passed over); days are local days of start_time.
void restore_point_in_time_execution_bars(std::vector<zir::ReplayExecutionBar>& bars, zir::TradingDate point,
                                          std::string_view time_zone, const zir::Ticker& ticker,
                                          const std::vector<zir::CorporateAction>& actions);

}  // namespace quenlor::app
