/*
 * Parses a script, reads the bars it needs and runs its statements against them. Both public
 * functions go through prepare, which allocates the run id, parses, works out how early the bars
 * must start, reads the ticker's own bars and then the foreign symbols', and sets the action
 * status last. Read failures travel as exception pointers until prepare turns them into error
 * values. run_analysis guards the run's state from the end of prepare until the last statement has
 * succeeded.
 */
#include "zir/runs/analysis_run.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "common/parallel/parallel.h"
#include "zir/analysis/static_options.h"
#include "zir/analysis/warmup.h"
#include "zir/composites/composite_store.h"
#include "zir/runs/blocking_jobs.h"
#include "zir/runs/run_errors.h"
#include "zir/runs/run_items_support.h"
#include "zir/runs/run_state_guard.h"

namespace zir {
namespace {

constexpr std::int64_t kActionIndicator = 1;

// The run's span fields, held for the span's life.
struct RunFieldTexts {
  std::string ticker, bar_size, start, end;
  explicit RunFieldTexts(const AnalysisSettings& settings)
      : ticker(settings.ticker.to_string()),
        bar_size(settings.bar_size.to_string()),
        start(format_rfc3339_utc(settings.start)),
        end(format_rfc3339_utc(settings.end)) {}
};
// The step on the I/O pool, or on the calling thread (`alone`: without the
// compute pool as well, beside the read helpers if any); its exception, or
// null.
std::exception_ptr read_bars(const AnalysisSettings& settings, std::function<void()> step, bool alone = false) {
  // The alone flag matters only in this branch. The scopes sit outside the try block and so cover
  // the whole step; without alone neither is set, which leaves the foreign reads free to run
  // concurrently.
  if (settings.read_on_calling_thread) {
    std::optional<quenlor::parallel::SerialScope> serial;
    std::optional<quenlor::parallel::HelpedScope> helped;
    if (alone && settings.read_helpers != nullptr) {
      helped.emplace(*settings.read_helpers);
    } else if (alone) {
      serial.emplace();
    }
    try {
      step();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  const std::function<void()> jobs[] = {std::move(step)};
  return std::move(run_blocking_jobs(jobs).front());
}

// The script as parsed and bound, its bars read.
Outcome<PreparedScript> prepare(ZirInterpreter& interpreter, const AnalysisSettings& settings) {
  // Declared before the span so that the strings outlive it: locals are destroyed in reverse
  // order.
  const RunFieldTexts texts(settings);
  quenlor::log::Span span("prepare_analysis_session", {{"ticker", texts.ticker},
                                  {"bar_size", texts.bar_size},
                                  {"start", texts.start},
                                  {"end", texts.end}});
  ZirContext& context = interpreter.context();
  interpreter.set_source(settings.source);
  interpreter.allocate_run_id();

  Outcome<PreparedScript> prepared = prepare_script(interpreter, settings.source);
  if (!prepared) return prepared;
  const StatementList& statements = prepared.value().statements;
  const std::vector<std::string>& foreign = prepared.value().foreign_symbols;

  std::uint32_t days = collect_intraday_lookback_days(statements);
  // Days the script asks for win; 0 falls back to the estimate. A 200-period indicator on
  // five-minute bars spans 1000 minutes, and 1000 / 390 = 2.56 gives 3 days: from a Wednesday back
  // over Tuesday and Monday to Friday.
  if (days == 0) days = estimate_intraday_warmup_days(statements, settings.bar_size);
  const UtcDateTime start = shift_start_for_intraday_lookback(settings.start, settings.bar_size, days);

  context.data().begin_primary_fetch_progress(std::span(&settings.ticker, 1));
  // The step captures locals by reference, which holds because read_bars returns only after the
  // step has ended.
  std::exception_ptr failure = read_bars(
      settings,
      [&] {
        quenlor::log::Span load("preprocessing", {{"stage", "set_current_ticker"}});
        context.data().set_current_ticker(settings.ticker, start, settings.end, settings.bar_size);
      },
      true);
  // Skipped when the ticker's own read failed, so the first failure is the one reported. The
  // foreign symbols are read from the same shifted start.
  if (!failure && !foreign.empty()) {
    failure = read_bars(settings, [&] {
      quenlor::log::Span preload("preprocessing", {{"stage", "preload_foreign"}});
      use_composites_of_run(context);
      context.data().preload_foreign_symbols(foreign, settings.bar_size, start, settings.end);
    });
  }
  if (failure) return Outcome<PreparedScript>::failure(unlocated_error(interpreter, std::move(failure)));
  context.set_status("action", Value(kActionIndicator));
  return prepared;
}

}  // namespace

Outcome<StatementList> prepare_analysis_session(ZirInterpreter& interpreter, const AnalysisSettings& settings) {
  Outcome<PreparedScript> prepared = prepare(interpreter, settings);
  if (!prepared) return Outcome<StatementList>::failure(std::move(prepared).error());
  return Outcome<StatementList>::success(std::move(prepared.value().statements));
}

std::optional<ZirError> run_analysis(ZirInterpreter& interpreter, const AnalysisSettings& settings) {
  const RunFieldTexts texts(settings);
  quenlor::log::Span span("run_analysis", {{"ticker", texts.ticker},
                                  {"bar_size", texts.bar_size},
                                  {"start", texts.start},
                                  {"end", texts.end}});
  Outcome<PreparedScript> prepared = prepare(interpreter, settings);
  if (!prepared) return std::move(prepared).error();
  // The last run id is the one prepare allocated, so the guard has to come after it. An early
  // return below skips keep(), and the guard then releases what the run filed.
  RunStateGuard run_state(interpreter.run_ids().back());
  {
    quenlor::log::Span execute("interpreter_execute", {});
    for (const Statement& statement : prepared.value().statements) {
      StatementResult result = interpreter.execute_statement(statement);
      if (!result) return std::move(result).error();
    }
  }
  run_state.keep();
  // Moved out only now, since the loop above executes the statements in place; a failed run leaves
  // keep_script untouched.
  if (settings.keep_script != nullptr) settings.keep_script->emplace(std::move(prepared.value()));
  return std::nullopt;
}

}  // namespace zir
