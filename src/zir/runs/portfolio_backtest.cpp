/*
 * Evaluates a script's signals, hands them to a new backtester and turns its statistics into the
 * result object. The public run functions all go through run_backtest, which evaluates, masks and
 * trims, then passes the signals to finish_portfolio_backtest. There the backtester is filed in
 * the context and afterwards reached through its handle, locked for one step at a time. A run
 * given a pending slot can stop once closed; its caller then passes it, alone or with others, to
 * work_out_pending_series and lets finish_pending_backtest make the result.
 */
#include "zir/runs/portfolio_backtest.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/log/log.h"
#include "zir/backtest/backtester.h"
#include "zir/runs/run_errors.h"
#include "zir/runs/run_state_guard.h"
#include "zir/runs/signal_evaluation.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

using ResultOutcome = Outcome<BacktestResult>;

// Runs `step` on the backtester with its lock held for the step alone (the
// portfolio code locks the object itself between steps).
template <class Step>
std::optional<ZirError> with_backtester(ZirInterpreter& interpreter, const ObjectHandle& handle, Step&& step) {
  try {
    // The guard lives inside the try block, so when `step` throws the lock is already released by
    // the time a handler converts the exception.
    SharedObject::Guard guard = handle->lock();
    step(*(*guard).as_any_mut<Backtester>());
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return unlocated_error(interpreter, std::current_exception());
  }
}

// The backtester's memory the room holds (made on first use), for the fresh
// backtester to take.
BacktesterRoom* lent_room(BacktestRoom* room) {
  // A null room stays null, which tells the backtester that no memory is lent.
  if (room == nullptr) return nullptr;
  if (!room->backtester) room->backtester = std::make_shared<BacktesterRoom>();
  return room->backtester.get();
}

// The result object of a finished run, its memory back into the room.
Outcome<BacktestResult> result_of_run(ZirInterpreter& interpreter, const ObjectHandle& handle,
                                      const BacktestRunNeeds& needs) {
  BacktestResult result;
  if (auto error = with_backtester(interpreter, handle, [&](Backtester& bt) {
        // What the result needs is read before leave_room, since the backtester's memory belongs
        // to the room after that call.
        result = BacktestResult::of(bt.stats.values, bt.stats.custom_metrics, bt.applied_corporate_actions);
        // Without a statistics table the row is the only form kept. It is moved out, so this can
        // be done once per run.
        if (!bt.outputs.statistics_table) result.statistics = std::move(bt.row_statistics);
        // The finished run's memory back into the room, emptied.
        if (needs.room != nullptr && needs.room->backtester) bt.leave_room(*needs.room->backtester);
      })) {
    return ResultOutcome::failure(std::move(*error));
  }
  return ResultOutcome::success(std::move(result));
}

}  // namespace

Outcome<BacktestResult> finish_portfolio_backtest(ZirInterpreter& interpreter, std::vector<TickerSignals> signals,
                                                  StatementList portfolio_statements, BacktestRunNeeds needs) {
  ZirContext& context = interpreter.context();
  ObjectHandle handle;
  try {
    // Portfolio statements may read the tables; without them a run for a
    // result object alone keeps its statistics as the result's row.
    const bool statements_read = !portfolio_statements.empty();
    // A whole run takes the default outputs. Otherwise both kinds of series are off and the rest
    // follows the portfolio statements: with whole_run false and two statements, side_tables,
    // statistics_table and signal_lists are true while ticker_series and account_series stay
    // false.
    const BacktestOutputs outputs = needs.whole_run ? BacktestOutputs{}
                                                    : BacktestOutputs{.ticker_series = false,
                                                                      .side_tables = statements_read,
                                                                      .statistics_table = statements_read,
                                                                      .account_series = false,
                                                                      .signal_lists = statements_read};
    auto backtester = std::make_unique<Backtester>(context, nullptr, outputs, lent_room(needs.room));
    // The shared legs and the signals are set before pre_process runs. All of this needs no lock,
    // because the backtester is still owned by this function alone; once it becomes a shared
    // object it is reached through the handle.
    backtester->shared_legs = needs.shared_legs;
    backtester->set_ticker_signals(std::move(signals));
    backtester->pre_process(context);
    handle = make_shared_object(std::move(backtester));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return ResultOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }
  // This run's backtester replaces any earlier run's under the fixed name.
  context.variables().store_global_object(handle, "*Backtester");

  // With portfolio statements the backtester is not run from here: the statements drive it through
  // the filed object. They execute in script order, and the first failure ends the run with its
  // error passed on as it is.
  if (!portfolio_statements.empty()) {
    for (const Statement& statement : portfolio_statements) {
      StatementResult result = interpreter.execute_statement(statement);
      if (!result) return ResultOutcome::failure(std::move(result).error());
    }
  } else if (needs.pending != nullptr && !needs.whole_run) {
    // Taken only when there are no portfolio statements and the caller wants the result object
    // alone. A whole run ignores the pending slot and completes below.
    if (auto error = with_backtester(interpreter, handle,
                                     [&](Backtester& bt) { bt.backtest_pre_processed_to_close(context); })) {
      return ResultOutcome::failure(std::move(*error));
    }
    needs.pending->backtester = std::move(handle);
    // This empty result is a success too, so a caller tells a pending run from a finished one by
    // whether pending->backtester is set.
    return ResultOutcome::success(BacktestResult{});
  } else if (auto error = with_backtester(interpreter, handle,
                                          [&](Backtester& bt) { bt.backtest_pre_processed(context); })) {
    return ResultOutcome::failure(std::move(*error));
  }
  // Reached after a full run and after portfolio statements alike, so both have their logs saved
  // before the result is made.
  if (needs.whole_run) {
    if (auto error = with_backtester(interpreter, handle, [&](Backtester& bt) { bt.save_backtest_logs(context); })) {
      return ResultOutcome::failure(std::move(*error));
    }
  }
  return result_of_run(interpreter, handle, needs);
}

void work_out_pending_series(std::span<PendingBacktest* const> runs, std::span<ZirInterpreter* const> interpreters) {
  // The guards keep every collected backtester locked until the function returns, which is what
  // allows the raw pointers below to be used side by side.
  std::vector<SharedObject::Guard> guards;
  std::vector<Backtester*> backtesters;
  std::vector<ZirContext*> contexts;
  guards.reserve(runs.size());
  for (std::size_t k = 0; k < runs.size() && k < interpreters.size(); ++k) {
    // Skipped runs leave no gap, and contexts are pushed in step with backtesters. With three runs
    // of which the second is null, both lists have two entries, and entry 1 of each belongs to the
    // third run. Runs without a matching interpreter are left out.
    if (runs[k] == nullptr || !runs[k]->backtester) continue;
    guards.push_back(runs[k]->backtester->lock());
    backtesters.push_back((*guards.back()).as_any_mut<Backtester>());
    contexts.push_back(&interpreters[k]->context());
  }
  Backtester::work_out_series_side_by_side(backtesters, contexts);
}

Outcome<BacktestResult> finish_pending_backtest(ZirInterpreter& interpreter, PendingBacktest& pending,
                                                BacktestRunNeeds needs) {
  // The slot must hold a backtester, because the handle is locked without a null check. Taking it
  // out first empties the slot even if the finish fails, so a run is not finished twice.
  const ObjectHandle handle = std::move(pending.backtester);
  if (auto error = with_backtester(interpreter, handle,
                                   [&](Backtester& bt) { bt.finish_closed_run(interpreter.context()); })) {
    return ResultOutcome::failure(std::move(*error));
  }
  return result_of_run(interpreter, handle, needs);
}

namespace {

// Shared body of the public run functions. A non-null `prepared` is evaluated in place of the
// `script` text, and a null `plan` means that no day mask is applied.
ResultOutcome run_backtest(ZirInterpreter& interpreter, const char* name, std::string_view script,
                           const SignalScript* prepared, std::span<const Ticker> tickers,
                           const DynamicBacktestPlan* plan, BarSize bar_size, UtcDateTime start, UtcDateTime end,
                           BacktestRunNeeds needs) {
  // Held at function scope, so a span opened here covers the backtest as well as the signal
  // evaluation.
  std::optional<quenlor::log::Span> span;
  open_run_span(span, name, tickers, bar_size, start, end);
  // The sharing settings go in with a prepared script only; for plain text needs.shared_bars has
  // no effect.
  Outcome<SignalEvaluation> evaluated = prepared != nullptr
                                            ? eval_signals(interpreter, *prepared, tickers, bar_size, start, end,
                                                           SignalSharing{needs.shared_bars.get(), needs.whole_run})
                                            : eval_signals(interpreter, script, tickers, bar_size, start, end);
  if (!evaluated) return ResultOutcome::failure(std::move(evaluated).error());
  // Created once evaluation has succeeded, for the latest run id. Every later exit that does not
  // reach keep(), including a std::bad_alloc passing through, lets the guard release that run's
  // state.
  RunStateGuard run_state(interpreter.run_ids().back());
  SignalEvaluation& evaluation = evaluated.value();
  try {
    // The mask must be applied before the signals are moved into the backtester below.
    if (plan != nullptr) apply_day_universe_mask(interpreter.context(), evaluation.ticker_signals, *plan);
    interpreter.context().trim_accounting_before(start);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return ResultOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }
  ResultOutcome result = finish_portfolio_backtest(interpreter, std::move(evaluation.ticker_signals),
                                                   std::move(evaluation.portfolio_statements), needs);
  if (result) run_state.keep();
  return result;
}

}  // namespace

Outcome<BacktestResult> run_portfolio_backtest(ZirInterpreter& interpreter, std::string_view script,
                                               std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                               UtcDateTime end, BacktestRunNeeds needs) {
  return run_backtest(interpreter, "run_portfolio_backtest", script, nullptr, tickers, nullptr, bar_size, start, end,
                      needs);
}

Outcome<BacktestResult> run_portfolio_backtest(ZirInterpreter& interpreter, const SignalScript& script,
                                               std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                               UtcDateTime end, BacktestRunNeeds needs) {
  return run_backtest(interpreter, "run_portfolio_backtest", script.source, &script, tickers, nullptr, bar_size, start,
                      end, needs);
}

// Runs with default needs: a whole run with nothing shared, no room and no pending slot.
Outcome<BacktestResult> run_portfolio_backtest_dynamic(ZirInterpreter& interpreter, std::string_view script,
                                                       const DynamicBacktestPlan& plan, BarSize bar_size,
                                                       UtcDateTime start, UtcDateTime end) {
  return run_backtest(interpreter, "run_portfolio_backtest_dynamic", script, nullptr, plan.tickers, &plan, bar_size,
                      start, end, {});
}

}  // namespace zir
