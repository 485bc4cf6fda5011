#pragma once
// GrafynChart: the shared record of one live chart session (a strategy
// charted over a fixed list of symbols), held by its registry record, its
// monitor task and every refresh task of it, never copied. Its mutexes are
// plain mutexes held only for a copy, a lookup or an insert, never across a
// wait; the counters and flags are atomics.
//
// GrafynOpenArgs: what opening a chart session is given (the chart command
// resolves it: tickers, providers, scripts, window).
//
// market_wait_reason explains, in one sentence for the user, why a chart
// that is still starting shows no live data:
//   "Market closed: {labels} reopens {Sun 9 Mar 18:00 ET} ({local} your time). Enable live trading after the market opens and the chart shows its first live bar."
//       when a futures symbol's Globex session is in its daily break or
//       weekend closure (the earliest reopen, the labels of every such
//       symbol joined with ", "; the local time in the machine's zone);
//   "No live market data yet for {labels}: the market may be closed (holiday or outside trading hours) or the feed is quiet. Enable live trading once the chart shows its first live bar."
//       while the monitor task waits for first data (the market-wait flag);
//   otherwise none.
//
// Nothing here throws but std::bad_alloc.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/charts/active_chart.h"
#include "app/charts/symbol_chart.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

// A chart symbol: the resolved ticker and the label the view shows and
// selects it by.
using GrafynSymbol = std::pair<zir::Ticker, std::string>;

struct GrafynOpenArgs {
  std::string workspace;
  std::string project;
  std::string provider;
  std::string history_provider;
  // One per symbol, in symbol order, as the history provider knows it.
  std::vector<zir::Ticker> tickers;
  std::vector<GrafynSymbol> symbols;
  std::string active_symbol;
  GrafynChartScript chart_script;
  std::string strategy_script;
  std::shared_ptr<zir::DataProvider> runtime_data_provider;
  std::shared_ptr<zir::DataProvider> history_data_provider;
  zir::UtcDateTime history_start{};
  zir::UtcDateTime history_end{};
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  bool use_rth = true;
};

class GrafynChart {
 public:
  GrafynChart(std::vector<GrafynSymbol> symbols, std::string provider, std::string strategy_script,
              std::string active_symbol, GrafynChartScript chart_script, zir::BarSize bar_size, bool use_rth);
  GrafynChart(const GrafynChart&) = delete;
  GrafynChart& operator=(const GrafynChart&) = delete;

  // Fixed for the chart's life.
  const std::vector<GrafynSymbol> symbols;
  const std::string provider;
  const std::string strategy_script;
  const zir::BarSize bar_size;
  const bool use_rth;

  // The symbol labels in order; the first symbol labelled `label`.
  std::vector<std::string> labels() const;
  const GrafynSymbol* symbol_of(std::string_view label) const;
  // "tws" and "futu" exactly: the provider streams live data.
  bool live_provider() const noexcept { return provider == "tws" || provider == "futu"; }

  std::string active_symbol() const;
  void set_active_symbol(std::string label);
  GrafynChartScript chart_script() const;
  void set_chart_script(GrafynChartScript script);
  std::optional<std::string> preparation_error() const;
  void set_preparation_error(std::string text);

  std::optional<std::string> market_wait_reason(zir::UtcDateTime now) const;

  // The last payload per label, with the highest generation emitted: they
  // change together, under the mutex.
  mutable std::mutex payload_mutex;
  std::map<std::string, codec::JsonValue> payload_cache;
  std::atomic<std::uint64_t> published_generation{0};
  std::optional<codec::JsonValue> cached_payload(std::string_view label) const;

  // Refresh requests: the counter, the newest snapshot waiting for the
  // refresh task, and whether a refresh task owns the chart.
  std::atomic<std::uint64_t> refresh_generation{0};
  std::mutex pending_mutex;
  std::optional<std::pair<std::uint64_t, BarSnapshot>> pending_refresh;
  std::atomic<bool> refresh_running{false};

  // Written only by the monitor task while it waits for the first live data.
  std::atomic<bool> market_wait{false};

  // How a symbol's payload is built (build_symbol_chart_payload unless a
  // test puts another builder in its place before the chart is shared).
  SymbolChartBuilder builder;

 private:
  mutable std::mutex active_mutex_;
  std::string active_symbol_;
  mutable std::mutex script_mutex_;
  GrafynChartScript chart_script_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> preparation_error_;
};

// The reopen sentence's two times: "%a %-d %b %H:%M" in the zone (US/Eastern
// gets " ET" appended by the caller).
std::string format_wait_time(zir::UtcDateTime instant, std::string_view zone);

}  // namespace quenlor::app
