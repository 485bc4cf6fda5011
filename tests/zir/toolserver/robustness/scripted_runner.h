#pragma once
// A BacktestRunner whose answers a test scripts: a synthetic market of daily
// dates and an equity curve, window runs cut from it, market series by
// symbol, and a log of every call in the order the protocol made it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/run_records.h"

namespace robustness_test {

using namespace zir::robustness;

// Consecutive calendar days from `first`.
inline std::vector<Date> daily_dates(Date first, std::size_t count) {
  std::vector<Date> out;
  std::chrono::sys_days day{first};
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(day + std::chrono::days{static_cast<int>(i)});
  return out;
}

// An equity curve whose per-bar return cycles through `pattern`.
inline std::vector<double> cycling_equity(std::size_t count, const std::vector<double>& pattern,
                                          double start = 100000.0) {
  std::vector<double> out;
  double equity = start;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) equity *= 1.0 + pattern[(i - 1) % pattern.size()];
    out.push_back(equity);
  }
  return out;
}

// A run over `dates` and `equity`, its figures computed from the curve.
inline RunOutcome outcome_of(std::vector<Date> dates, std::vector<double> equity, std::vector<TradeLite> trades = {}) {
  RunOutcome out;
  const std::vector<double> returns = per_bar_returns(equity);
  out.sharpe = annualized_sharpe(returns);
  out.car = annualized_car(returns);
  double peak = 0;
  for (double e : equity) {
    peak = std::max(peak, e);
    if (peak > 0) out.max_dd = std::max(out.max_dd, 1.0 - e / peak);
  }
  out.net_profit = equity.empty() ? 0 : equity.back() / equity.front() - 1.0;
  out.num_trades = trades.size();
  out.trades = std::move(trades);
  out.dates = std::move(dates);
  out.equity = std::move(equity);
  return out;
}

class ScriptedRunner final : public BacktestRunner {
 public:
  // The full run: window runs are cut from it.
  explicit ScriptedRunner(RunOutcome full) : full_(std::move(full)) {}

  // Scripted answers; each may be replaced by a test.
  std::function<Fallible<RunOutcome>(Date, Date, double)> on_window = [this](Date first, Date last, double mult) {
    return Fallible<RunOutcome>(slice(first, last, mult));
  };
  std::function<Fallible<RunOutcome>(const std::string&, Date, Date)> on_benchmark;
  std::string proxy_symbol = "SPY";
  std::map<std::string, Fallible<std::optional<MarketSeries>>> series;  // by symbol; missing: no data
  BaseCost base{5.0, "override"};
  std::optional<NativeCost> native = NativeCost{1, 0.0005};
  bool nonzero_costs = true;
  bool rth = true;
  std::vector<std::string> future_flags;
  bool no_stop = false;
  std::string provider_name = "csv";
  // Each cost multiple lowers a window's Sharpe ratio by this much per unit above 1.
  double sharpe_cost_per_multiple = 0.1;

  std::vector<std::string> log;
  std::vector<DateWindow> windows_asked;

  void set_series(MarketSeries market) {
    const std::string symbol = market.symbol;
    series.insert_or_assign(symbol,
                            Fallible<std::optional<MarketSeries>>(std::optional<MarketSeries>(std::move(market))));
  }
  void fail_series(const std::string& symbol, std::string text) {
    series.insert_or_assign(symbol, Fallible<std::optional<MarketSeries>>(Failure{std::move(text)}));
  }

  // The full run's bars within [first, last], with its Sharpe ratio lowered
  // by the cost multiple.
  RunOutcome slice(Date first, Date last, double mult) const {
    std::vector<Date> dates;
    std::vector<double> equity;
    std::vector<TradeLite> trades;
    for (std::size_t i = 0; i < full_.dates.size(); ++i) {
      if (full_.dates[i] < first || full_.dates[i] > last) continue;
      dates.push_back(full_.dates[i]);
      if (i < full_.equity.size()) equity.push_back(full_.equity[i]);
    }
    for (const TradeLite& trade : full_.trades) {
      if (trade.date >= first && trade.date <= last) trades.push_back(trade);
    }
    RunOutcome out = outcome_of(std::move(dates), std::move(equity), std::move(trades));
    out.sharpe -= sharpe_cost_per_multiple * (mult - 1.0);
    return out;
  }

  Fallible<RunOutcome> run_window(Date first, Date last, double cost_multiplier) override {
    log.push_back("run_window " + format_date(first) + " " + format_date(last) + " x" + multiple(cost_multiplier));
    windows_asked.push_back(DateWindow{first, last});
    return on_window(first, last, cost_multiplier);
  }
  Fallible<RunOutcome> run_benchmark_window(const std::string& symbol, Date first, Date last) override {
    log.push_back("run_benchmark_window " + symbol + " " + format_date(first) + " " + format_date(last));
    if (on_benchmark) return on_benchmark(symbol, first, last);
    return Failure{"no benchmark scripted"};
  }
  std::string regime_proxy_symbol() override {
    log.emplace_back("regime_proxy_symbol");
    return proxy_symbol;
  }
  Fallible<std::optional<MarketSeries>> market_closes(const std::string& symbol, std::span<const Date> dates) override {
    log.push_back("market_closes " + symbol + " " + std::to_string(dates.size()));
    const auto it = series.find(symbol);
    if (it == series.end()) return std::optional<MarketSeries>{};
    return it->second;
  }
  BaseCost base_bps() override {
    log.emplace_back("base_bps");
    return base;
  }
  std::optional<NativeCost> native_cost_base() override {
    log.emplace_back("native_cost_base");
    return native;
  }
  bool has_nonzero_costs() override {
    log.emplace_back("has_nonzero_costs");
    return nonzero_costs;
  }
  bool rth_enforced() override {
    log.emplace_back("rth_enforced");
    return rth;
  }
  std::vector<std::string> future_fn_flags() override {
    log.emplace_back("future_fn_flags");
    return future_flags;
  }
  bool missing_stop_loss() override {
    log.emplace_back("missing_stop_loss");
    return no_stop;
  }
  std::string provider() override {
    log.emplace_back("provider");
    return provider_name;
  }

  const RunOutcome& full() const { return full_; }

 private:
  static std::string multiple(double m) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%g", m);
    return buffer;
  }

  RunOutcome full_;
};

}  // namespace robustness_test
