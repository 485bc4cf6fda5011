#pragma once
// Portfolio backtest runs: signal evaluation (signal_evaluation.h), the
// accounting cut to the start, then the backtester built, pre-processed and
// run (or driven by the script's portfolio blocks), its logs saved and its
// statistics returned as the result object.
//
// Every run files a fresh backtester under "*Backtester" in the
// interpreter's context, replacing any earlier run's, so the trade rows
// (trades_table.h) and the script's portfolio code always see this run's.
// A run that fails releases what it filed under its run id (RunStateGuard).
//
// Errors are values (Outcome): signal evaluation's errors unchanged; the
// accounting cut's and the backtester's errors converted without a
// location; a portfolio statement's located error. Throws only
// std::bad_alloc.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "zir/backtest/ticker_signals.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/parser/syntax_tree.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/day_universe.h"

namespace zir {

class SharedOpportunityLegs;
class SharedGeneratorBars;
struct BacktesterRoom;

// The memory of a finished run's backtester (its series lists, tables and
// scratch), kept for the next run on the same worker (the combinations of an
// optimisation): the next run's bars are written into memory that is already
// there instead of memory taken and given back for every run. Used by one
// thread at a time.
struct BacktestRoom {
  std::shared_ptr<BacktesterRoom> backtester;  // made on first use
};

// A closed run whose result is still to be made (BacktestRunNeeds::pending).
// Its run state is kept: a caller whose finish fails discards the
// interpreter.
struct PendingBacktest {
  ObjectHandle backtester;  // null: nothing is pending
};

// What the caller reads of a run besides its result object.
struct BacktestRunNeeds {
  // False for a caller that reads the result object alone (a combination of
  // an optimisation): no series are stored for the script, the per-ticker
  // series that only they need are not kept, and the long and short tables
  // are worked out only for portfolio statements, which may ask for them.
  // The result object is the same either way.
  bool whole_run = true;
  // Opportunity legs and the tickers' checked bars shared with other runs
  // over the same bars.
  std::shared_ptr<SharedOpportunityLegs> shared_legs;
  std::shared_ptr<SharedGeneratorBars> shared_bars;
  // Room lent to the run and taken back with its result (null: none).
  BacktestRoom* room = nullptr;
  // Set by a caller that finishes its runs for rows alone later, several
  // side by side (an optimisation's combinations): such a run stops once
  // closed, leaves its backtester here and returns an empty result, and
  // finish_pending_backtest makes its result. A run that is not for a row
  // alone (portfolio statements read the tables) finishes as ever and
  // leaves nothing here.
  PendingBacktest* pending = nullptr;
};

// The equity series' figures of up to four pending runs over the same bars,
// each in its interpreter, worked out side by side for their finishes
// (Backtester::work_out_series_side_by_side). Throws only std::bad_alloc.
void work_out_pending_series(std::span<PendingBacktest* const> runs, std::span<ZirInterpreter* const> interpreters);

// The result of a pending run (its backtester then leaves `pending`), with
// `needs.room` taken back; errors as the run's own would be.
Outcome<BacktestResult> finish_pending_backtest(ZirInterpreter& interpreter, PendingBacktest& pending,
                                                BacktestRunNeeds needs);

// `script` over `tickers` from `start` to `end`; the result of the run.
Outcome<BacktestResult> run_portfolio_backtest(ZirInterpreter& interpreter, std::string_view script,
                                               std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                               UtcDateTime end, BacktestRunNeeds needs = {});

// The same for a script prepared once (prepare_signal_script, signal_evaluation.h).
struct SignalScript;
Outcome<BacktestResult> run_portfolio_backtest(ZirInterpreter& interpreter, const SignalScript& script,
                                               std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                               UtcDateTime end, BacktestRunNeeds needs = {});

// The same over a per-day universe: the plan's tickers evaluated, then their
// signals masked to their days (apply_day_universe_mask, day_universe.h).
Outcome<BacktestResult> run_portfolio_backtest_dynamic(ZirInterpreter& interpreter, std::string_view script,
                                                       const DynamicBacktestPlan& plan, BarSize bar_size,
                                                       UtcDateTime start, UtcDateTime end);

// The steps after signal evaluation and the accounting cut: the backtester
// over `signals`, the portfolio statements (or the whole backtest without
// them), the logs, the result.
Outcome<BacktestResult> finish_portfolio_backtest(ZirInterpreter& interpreter, std::vector<TickerSignals> signals,
                                                  StatementList portfolio_statements, BacktestRunNeeds needs = {});

}  // namespace zir
