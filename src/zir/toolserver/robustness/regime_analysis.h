#pragma once
// The strategy measured per market regime within a protocol run: over the
// whole run (`regimes`) and over its cross-validation part (`cv_regimes`, thin
// samples discounted by a reliability factor). Regimes come from a broad
// market proxy that the runner names and supplies, carried over to the
// strategy's dates as of each date.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/regime.h"
#include "zir/toolserver/robustness/run_records.h"

namespace zir::robustness {

struct RegimeMetrics {
  std::string regime;
  double sharpe = 0;
  double car = 0;
  std::uint64_t num_trades = 0;
  std::optional<double> win_rate;
  std::optional<double> avg_pnl;
  bool approximate = true;

  QUENLOR_RECORD(RegimeMetrics, QUENLOR_FIELD(regime, "regime"), QUENLOR_FIELD(sharpe, "sharpe"),
                 QUENLOR_FIELD(car, "car"), QUENLOR_FIELD(num_trades, "num_trades"),
                 QUENLOR_FIELD(win_rate, "win_rate").null_when_absent(),
                 QUENLOR_FIELD(avg_pnl, "avg_pnl").null_when_absent(), QUENLOR_FIELD(approximate, "approximate"))
  bool operator==(const RegimeMetrics&) const = default;
};

struct CvRegimeMetrics {
  std::string regime;
  double sharpe = 0;
  double score_sharpe = 0;  // reliability x sharpe
  std::uint64_t num_returns = 0;
  std::optional<std::uint64_t> num_trades;
  bool approximate = true;
  double reliability = 0;

  QUENLOR_RECORD(CvRegimeMetrics, QUENLOR_FIELD(regime, "regime"), QUENLOR_FIELD(sharpe, "sharpe"),
                 QUENLOR_FIELD(score_sharpe, "score_sharpe"), QUENLOR_FIELD(num_returns, "num_returns"),
                 QUENLOR_FIELD(num_trades, "num_trades").null_when_absent(),
                 QUENLOR_FIELD(approximate, "approximate"), QUENLOR_FIELD(reliability, "reliability"))
  bool operator==(const CvRegimeMetrics&) const = default;
};

struct RegimeProxy {
  std::string symbol;
  std::string selection = "auto_market";
  bool available = false;
  std::uint64_t source_bars = 0;
  std::uint64_t strategy_bars = 0;
  std::uint64_t dates_intersected = 0;

  QUENLOR_RECORD(RegimeProxy, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(selection, "selection"),
                 QUENLOR_FIELD(available, "available"), QUENLOR_FIELD(source_bars, "source_bars"),
                 QUENLOR_FIELD(strategy_bars, "strategy_bars"),
                 QUENLOR_FIELD(dates_intersected, "dates_intersected"))
  bool operator==(const RegimeProxy&) const = default;
};

// Regimes of the series (200-bar average, 20-bar slope lag, 20-return
// volatility, cut points fitted on the series dates up to `fit_end`) carried
// to each strategy date as of that date; before the first series date a bar
// is unknown with no volatility regime. Bars without a finite close are left
// out (the day before's regime carries over them). Nothing when the series
// has no dates, no finite close, or its lists differ in length.
std::optional<RegimeSeries> align_regimes(const MarketSeries& series, std::span<const Date> strategy_dates,
                                          std::optional<Date> fit_end);

// The values whose mask entry is true, pairing up to the shorter list.
std::vector<double> masked(std::span<const double> values, const std::vector<bool>& mask);

// What the driver learns from the regime step.
struct RegimeAnalysis {
  std::string proxy_symbol;
  std::optional<MarketSeries> proxy_series;  // reused as the SPY series when the symbol is "SPY"
  std::optional<RegimeSeries> aligned;        // one entry per full-run date
  std::vector<RegimeMetrics> regimes;
  std::vector<CvRegimeMetrics> cv_regimes;
  std::optional<double> worst_score;  // the lowest cv score_sharpe
  bool available = false;
};

// Asks the runner for the proxy symbol and (with segmentation on) its closes
// over the full run's dates; a failed or empty fetch leaves regimes
// unavailable. `returns` are the full run's per-bar returns; `cv_outcomes` the
// walk-forward test runs (empty in the other modes).
RegimeAnalysis analyse_regimes(BacktestRunner& runner, const ValidationConfig& config, const RunOutcome& full,
                               std::span<const double> returns, const std::optional<DateWindow>& in_sample,
                               std::span<const RunOutcome> cv_outcomes);

// The proxy's record: "auto_market", availability, bar counts and the dates it
// shares with the full run.
RegimeProxy regime_proxy_record(const RegimeAnalysis& analysis, const RunOutcome& full);

}  // namespace zir::robustness
