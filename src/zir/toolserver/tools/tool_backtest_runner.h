#pragma once
// ToolBacktestRunner: the backtest tool's BacktestRunner. It keeps what the
// tool's run settled (the final script, settings, universe, provider,
// futures collateral, costs, hygiene findings) and re-runs the identical
// script over any window the robustness protocol asks for, each window in a
// fresh context and interpreter, through the same engine calls as the
// tool's own backtest (signal evaluation, day mask, accounting cut, the
// portfolio backtest). A window runs from its first date 00:00:00 to its
// last date 23:59:59 UTC.
//
// Costs: run_window overrides the commission with the native mode and the
// native amount times the multiplier when the multiplier is not 1 (1e-9 and
// more away) or when explicit validation costs were given; a benchmark
// window uses the native cost unscaled only with explicit costs.
//
// Errors: window operations return their failure as text (Fallible), never
// throw (but std::bad_alloc): the engine's error text, "benchmark_relative
// requires authoritative trade_scenario and trade_delay_bars", the settings
// errors of the buy-and-hold script. market_closes gives nothing for fewer
// than 2 dates, an unresolvable symbol or mismatched data, and an error text
// when the data request or its conversion fails.
//
// Threads: the protocol calls one operation at a time on the caller's
// thread, which must be allowed to block (signal evaluation waits for its
// I/O pool).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zir/capital/futures_collateral.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/market/utc_time.h"
#include "zir/toolserver/robustness/run_records.h"
#include "zir/toolserver/tools/tool_script_settings.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

struct ToolBacktestRunnerParts {
  BacktestScriptSettings settings;
  ResolvedUniverse universe;
  std::optional<double> initial_capital;
  std::optional<robustness::NativeCost> native_cost;
  std::string provider_name;
  std::string script;
  std::string cost_source;
  std::vector<std::string> hygiene_flags;
  std::shared_ptr<DataProvider> provider;
  FuturesCollateralPolicy futures_policy;
  double base_bps = 0;
  BarSize bar_size;
  std::string capital_currency = "USD";
  bool benchmark_warmup = false;
  bool explicit_costs = false;
  bool rth_enforced = false;
  bool missing_stop_loss = false;
};

class ToolBacktestRunner final : public robustness::BacktestRunner {
 public:
  explicit ToolBacktestRunner(ToolBacktestRunnerParts parts) : parts_(std::move(parts)) {}

  robustness::Fallible<robustness::RunOutcome> run_window(robustness::Date first, robustness::Date last,
                                                          double cost_multiplier) override;
  robustness::Fallible<robustness::RunOutcome> run_benchmark_window(const std::string& symbol,
                                                                    robustness::Date first,
                                                                    robustness::Date last) override;
  std::string regime_proxy_symbol() override;
  robustness::Fallible<std::optional<robustness::MarketSeries>> market_closes(
      const std::string& symbol, std::span<const robustness::Date> dates) override;
  robustness::BaseCost base_bps() override { return {parts_.base_bps, parts_.cost_source}; }
  std::optional<robustness::NativeCost> native_cost_base() override { return parts_.native_cost; }
  bool has_nonzero_costs() override { return parts_.native_cost && parts_.native_cost->amount > 0; }
  bool rth_enforced() override { return parts_.rth_enforced; }
  std::vector<std::string> future_fn_flags() override { return parts_.hygiene_flags; }
  bool missing_stop_loss() override { return parts_.missing_stop_loss; }
  std::string provider() override { return parts_.provider_name; }

  // The request market_closes makes for `dates` (first date - 400 days to
  // the last date's 23:59:59), exposed for its tests.
  static std::pair<UtcDateTime, UtcDateTime> closes_request_span(std::span<const robustness::Date> dates);

 private:
  robustness::Fallible<robustness::RunOutcome> run_script_window(std::optional<robustness::NativeCost> cost_override,
                                                                 const std::string& script,
                                                                 const ResolvedUniverse& universe,
                                                                 robustness::Date first, robustness::Date last);

  ToolBacktestRunnerParts parts_;
};

}  // namespace zir::toolserver
