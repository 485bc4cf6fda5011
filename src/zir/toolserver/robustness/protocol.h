#pragma once
// run_protocol: validates a finished backtest. It re-runs the strategy over
// validation windows through a BacktestRunner (a single window, an in-sample
// window with a final holdout, or walk-forward folds), measures it per market
// regime, against a benchmark and under higher costs, tests its
// significance, and returns a RobustnessReport with a verdict and a fitness
// score, or the error text that ended it.
//
// Runner calls, one at a time and in this order: the fold runs (training then
// test, per fold) or the in-sample run; the final holdout run;
// regime_proxy_symbol; the proxy series; the SPY series (reused when the proxy
// is "SPY" and was fetched); base_bps; has_nonzero_costs; the cost runs (base,
// 2x, 3x); the benchmark runs of the benchmark-relative objectives; then
// rth_enforced, future_fn_flags, missing_stop_loss, provider,
// native_cost_base, and has_nonzero_costs again when cost sensitivity is on.
// A window already run at the configured cost is not run again: a rolling
// fold's training window is its predecessor's test window, and the holdout
// mode's cost base is its in-sample run. A rolling walk-forward of F folds
// therefore costs F + 1 fold runs, not 2F.
//
// Windows are cut from the run's distinct dates, so an intraday run (several
// bars a day) is split between days, never inside one.
//
// Fatal: a failing settings check (validate_protocol_config), any run_window
// error (its text unchanged), and the errors of the benchmark-relative
// cross-validation. A failed or empty market series is not fatal: the
// sections that needed it say so.

#include <optional>
#include <span>

#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/report.h"
#include "zir/toolserver/robustness/run_records.h"

namespace zir::robustness {

// `settings_json` is the written form of `config` as the caller handed it over
// (after its own adjustments); it becomes the report's `config` unchanged.
// `full` is the completed backtest over the whole requested period.
Fallible<RobustnessReport> run_protocol(JsonValue settings_json, const RunOutcome& full,
                                        const ValidationConfig& config, BacktestRunner& runner);

// The mean, or nothing for an empty list.
std::optional<double> mean_opt(std::span<const double> values);

}  // namespace zir::robustness
