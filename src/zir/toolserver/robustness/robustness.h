#pragma once
// zir_robustness: the robustness protocol. After a backtest over the full
// requested period, it re-runs the strategy over validation windows through a
// BacktestRunner, measures it per market regime, against a benchmark and
// under higher costs, tests its significance and returns a verdict, a fitness
// score and a report.
//
//   run_records.h      Date, RunOutcome, TradeLite, MarketSeries, BacktestRunner, Fallible
//   config.h           ValidationConfig with its JSON form and settings checks
//   windows.h          carve_holdout, generate_walk_forward
//   regime.h           classify_regimes_with_fit, RegimeSeries
//   stats.h            mean, population_std, percentile, norm_ppf, deflated Sharpe, bootstrap
//   random.h           PCG32, ChaCha12 stream, uniform_index
//   verdict.h          edge_retention, compute_verdict, the robust score
//   benchmark.h        returns arithmetic, benchmark section, relative scores
//   significance.h     build_significance
//   regime_analysis.h  per-regime metrics of a run
//   relative_cv.h      benchmark-relative cross-validation
//   report.h           RobustnessReport and its JSON form
//   protocol.h         run_protocol
//
// Errors: the protocol's own failures are values, never exceptions: a
// Fallible<T> holding the text (run_protocol, relative_fold,
// relative_cv_report) or an optional error text (validate_protocol_config,
// validate_relative_config, qualify_relative_v2); every text is listed in the
// header of the function that produces it. The JSON reader of
// ValidationConfig throws quenlor::codec::CodecError. Nothing else throws but
// std::bad_alloc, and what a BacktestRunner implementation itself throws
// passes through unchanged.
//
// Threads: every function runs on its caller's thread and keeps no state
// between calls; the runner is called one operation at a time.

#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/protocol.h"
#include "zir/toolserver/robustness/random.h"
#include "zir/toolserver/robustness/regime.h"
#include "zir/toolserver/robustness/regime_analysis.h"
#include "zir/toolserver/robustness/relative_cv.h"
#include "zir/toolserver/robustness/report.h"
#include "zir/toolserver/robustness/run_records.h"
#include "zir/toolserver/robustness/significance.h"
#include "zir/toolserver/robustness/stats.h"
#include "zir/toolserver/robustness/verdict.h"
#include "zir/toolserver/robustness/windows.h"
