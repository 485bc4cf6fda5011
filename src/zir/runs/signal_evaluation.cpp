// eval_signals: preparation, then the single-ticker path (the caller's own
// interpreter) or the multi-ticker path (read on the I/O pool, evaluate on
// the compute pool, merge in ticker order), then completion.
#include "zir/runs/signal_evaluation.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "common/parallel/parallel.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/analysis/static_options.h"
#include "zir/analysis/warmup.h"
#include "zir/composites/composite_store.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/shared_statements.h"
#include "zir/parser/parser.h"
#include "zir/runs/blocking_jobs.h"
#include "zir/runs/run_errors.h"
#include "zir/runs/run_items_support.h"
#include "zir/runs/run_state_guard.h"
#include "zir/runs/shared_reads_provider.h"
#include "zir/runs/signal_collection.h"

namespace zir {
namespace {

using SignalOutcome = Outcome<SignalEvaluation>;
using TickerOutcome = Outcome<ParallelSignalResult>;

// Values of the "action" status: the first holds while the signal statements run, the second from
// then on, for the portfolio statements.
constexpr std::int64_t kActionIndicator = 1;
constexpr std::int64_t kActionPortfolio = 6;

// What every step of one call shares, read-only once prepared.
struct EvaluationPlan {
  // A view of the caller's tickers, which must outlive the call.
  std::span<const Ticker> tickers;
  BarSize bar_size;
  UtcDateTime start;
  UtcDateTime end;
  // Bars from here up to `start` serve as warm-up, and signals on them are dropped when the
  // ticker's signals are collected.
  UtcDateTime fetch_start;
  std::vector<std::string> foreign_symbols;
  // Whether the caller's own context must hold the foreign symbols too. The per-ticker
  // interpreters of the multi-ticker path get them regardless of this flag.
  bool preload = false;
  bool daily_warmup = false;
  SharedGeneratorBars* shared_bars = nullptr;
  SharedStatementValues* shared_statements = nullptr;
  // Whether the tickers' signal columns are written back into the caller's context after a
  // multi-ticker run.
  bool merge_signal_columns = true;
};

// An absent option or one of another kind counts as false, so an Integer 1 does not switch it on.
bool option_is_true(const ZirContext& context, std::string_view name) {
  const Value* value = context.get_option(name);
  const bool* flag = value == nullptr ? nullptr : value->get_if<bool>();
  return flag != nullptr && *flag;
}

// The first bar to read: the daily warm-up start, or the start moved back
// by the intraday look-back the script sets (else the warm-up its longest
// indicator needs), so that indicators are warm at the start.
UtcDateTime fetch_start_of(const StatementList& statements, const EvaluationPlan& plan) {
  if (plan.daily_warmup) return daily_warmup_start(statements, plan.start);
  // A look-back of 0 days means that the script sets none, and the estimate takes over.
  std::uint32_t days = collect_intraday_lookback_days(statements);
  if (days == 0) days = estimate_intraday_warmup_days(statements, plan.bar_size);
  return shift_start_for_intraday_lookback(plan.start, plan.bar_size, days);
}

// The statement values an optimisation's combinations share, lent to an
// evaluator for one ticker's statements.
class StatementSharing {
 public:
  StatementSharing(ZirInterpreter& interpreter, SharedStatementValues* values, const StatementList& statements,
                   std::size_t ticker)
      : interpreter_(interpreter) {
    if (values != nullptr) interpreter.share_statements(values, statements, ticker);
  }
  // Detaches on every way out, the early return on a failed statement included, so that the
  // interpreter keeps no link to statements it may outlive.
  ~StatementSharing() { interpreter_.share_statements(nullptr, {}, 0); }
  StatementSharing(const StatementSharing&) = delete;
  StatementSharing& operator=(const StatementSharing&) = delete;

 private:
  ZirInterpreter& interpreter_;
};

// --- Single-ticker path --------------------------------------------------------------

SignalOutcome evaluate_in_caller(ZirInterpreter& interpreter, const StatementList& statements,
                                 const EvaluationPlan& plan, std::vector<TickerSignals>& signals) {
  // The caller's context does all the work here and keeps the bars afterwards. The signals leave
  // through the `signals` parameter, so the outcome returned on success is empty and carries
  // nothing but the absence of an error.
  ZirContext& context = interpreter.context();
  try {
    if (plan.tickers.size() == 1) {
      context.data().set_current_ticker(plan.tickers[0], plan.fetch_start, plan.end, plan.bar_size);
    } else {
      // Reached with no tickers at all: the statements still run and can still fail, but no
      // signals are collected.
      context.data().set_current_tickers({}, plan.fetch_start, plan.end, plan.bar_size);
    }
    if (plan.preload) {
      use_composites_of_run(context);
      context.data().preload_foreign_symbols(plan.foreign_symbols, plan.bar_size, plan.fetch_start, plan.end);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on as an exception, while other failures become error
    // values. The handlers in the rest of this path and in the multi-ticker path keep the same
    // split.
    throw;
  } catch (...) {
    return SignalOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }

  // A multi-ticker run leaves its per-ticker stops in the context. Without this reset, a later
  // single-ticker call on the same interpreter would still carry them.
  context.signals().set_per_ticker_stop_settings({});
  {
    StatementSharing sharing(interpreter, context.shared_statements().get(), statements, 0);
    for (const Statement& statement : statements) {
      StatementResult result = interpreter.execute_statement(statement);
      // The statement's error goes back as it is, without the ticker's name that evaluate_ticker
      // adds.
      if (!result) return SignalOutcome::failure(std::move(result).error());
    }
  }
  try {
    // Both calls come after the last statement and before the signals are read. evaluate_ticker
    // keeps the same order, so a ticker is treated alike on either path.
    context.data().apply_intraday_force_rth();
    context.data().apply_intraday_force_exit();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return SignalOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }

  for (std::size_t i = 0; i < plan.tickers.size(); ++i) {
    try {
      // The loop runs once at most on this path, so the bar row and the stop row are both 0.
      signals.push_back(
          collect_ticker_signals(context, plan.tickers[i], i, i, plan.fetch_start, plan.start, plan.shared_bars).signals);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return SignalOutcome::failure(ticker_error(plan.tickers[i], std::current_exception()));
    }
  }
  return SignalOutcome::success({});
}

// --- Multi-ticker path ----------------------------------------------------------------

// One ticker on a compute pool thread, with exclusive use of its interpreter.
TickerOutcome evaluate_ticker(ZirInterpreter& worker, std::size_t index, const StatementList& statements,
                              const EvaluationPlan& plan) {
  // What the merge needs is returned by value or by shared pointer, because the interpreter is
  // destroyed before the caller's context is filled. Failures carry the ticker's name, since the
  // caller sees just one error for the whole run.
  const Ticker& ticker = plan.tickers[index];
  {
    // The index tells the shared statement values which ticker they belong to, so it must be the
    // position in plan.tickers and not a constant.
    StatementSharing sharing(worker, plan.shared_statements, statements, index);
    for (const Statement& statement : statements) {
      StatementResult result = worker.execute_statement(statement);
      if (!result) return TickerOutcome::failure(ticker_error(ticker, result.error().text()));
    }
  }
  ZirContext& context = worker.context();
  try {
    context.data().apply_intraday_force_rth();
    context.data().apply_intraday_force_exit();
    // Rows 0 and 0 whatever the index is, because this interpreter holds a single ticker.
    CollectedSignals collected =
        collect_ticker_signals(context, ticker, 0, 0, plan.fetch_start, plan.start, plan.shared_bars);
    std::optional<ExecutionSettingsSnapshot> settings;
    // Just the first ticker reports execution settings. A script that sets them differently per
    // ticker therefore runs its portfolio with the first ticker's values.
    if (index == 0) settings = context.snapshot_execution_settings();
    std::shared_ptr<const BarColumns> data = context.data().current_data();
    if (!data) throw InterpreterError::runtime("Per-symbol signal evaluation produced no current data");
    return TickerOutcome::success(ParallelSignalResult{std::move(collected.signals), std::move(settings),
                                                       std::move(collected.stop_settings), std::move(data)});
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return TickerOutcome::failure(ticker_error(ticker, std::current_exception()));
  }
}

// Builds one interpreter per ticker, loads the bars, evaluates, merges the results into the
// caller's context, and finally gives that context the whole batch of tickers. Nothing is
// evaluated until every load has succeeded. `signals` may be partly filled when this fails, so the
// caller must not use it then.
SignalOutcome evaluate_in_parallel(ZirInterpreter& interpreter, std::string_view source,
                                   const StatementList& statements, const EvaluationPlan& plan,
                                   std::vector<TickerSignals>& signals) {
  ZirContext& context = interpreter.context();
  const std::shared_ptr<DataProvider> provider = context.data().data_provider();
  const Device device = context.device();
  const auto [progress_callback, progress_state] = context.data().progress_snapshot();
  const OptionMap options = context.options_snapshot();
  // A reference into the caller's context, which stays unchanged while the interpreters below are
  // being built.
  const ParamValues& parameter_values = context.parameters().registry().values;
  // The newest id is the one the caller allocated for this run just before. The per-ticker
  // interpreters take it over, so that what they file falls under the id the run's guard releases.
  // Calling this without an allocated id would read from an empty list.
  const std::int64_t run_id = static_cast<std::int64_t>(interpreter.run_ids().back());
  const std::size_t count = plan.tickers.size();

  // One interpreter per ticker and not per thread: no variable or option set for one ticker can
  // reach another, at the price of memory that grows with the number of tickers.
  std::vector<std::unique_ptr<ZirInterpreter>> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ZirContext worker_context(provider, device);
    worker_context.data().restore_progress_snapshot(progress_callback, progress_state);
    worker_context.restore_options_snapshot(options);
    // The caller's limits hold for every ticker, as for a single ticker
    // evaluated in the caller's own context.
    worker_context.set_limits(context.limits());
    // The parameter values installed in the caller (an optimisation's
    // combination) hold for every ticker, as they do for a single ticker
    // evaluated in the caller's own context.
    worker_context.parameters().set_optimize_params(parameter_values);
    // A symbol missed by the up-front fetch must not be fetched from a
    // compute pool thread.
    worker_context.data().set_lazy_foreign_fetch(false);
    // The memos are the caller's own, handed to every interpreter, so the tickers work with one
    // set of them and not with a set each.
    worker_context.data().set_indicator_memo(context.data().ta().memo());
    worker_context.data().set_batch_memo(context.data().batch_memo());
    // The services point at the caller's function table, so the caller's interpreter must outlive
    // these, which it does because they are destroyed within this call.
    auto worker = std::make_unique<ZirInterpreter>(std::move(worker_context),
                                                   InterpreterServices{&interpreter.functions()});
    worker->set_source(std::string(source));
    // Set after the caller's options were restored, so that this run's id is the one that stays.
    worker->context().set_option("__run_id", Value(run_id));
    worker->context().set_status("action", Value(kActionIndicator));
    workers.push_back(std::move(worker));
  }

  // Foreign symbols: fetched once, then seeded into every ticker's cache.
  std::vector<std::pair<DataRequest, SharedTickerData>> foreign_entries;
  if (!plan.foreign_symbols.empty()) {
    try {
      ZirContext shared(provider, device);
      shared.restore_options_snapshot(options);
      shared.set_limits(context.limits());
      use_composites_of_run(shared);
      shared.data().preload_foreign_symbols(plan.foreign_symbols, plan.bar_size, plan.fetch_start, plan.end);
      // Taken out of the temporary context, which ends with this block.
      foreign_entries = shared.data().ticker_cache_entries();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return SignalOutcome::failure(unlocated_error(interpreter, std::current_exception()));
    }
  }

  // Every ticker's bars, read all at once on the I/O pool.
  std::vector<std::function<void()>> loads;
  loads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    loads.emplace_back([&, i] {
      // A job touches the interpreter of its own index and only reads what the jobs share, so the
      // jobs need no lock among themselves.
      DataSide& data = workers[i]->context().data();
      // Seeding comes before the preload, which then finds the symbols in the cache. With 50
      // tickers and 2 foreign symbols, the symbols are fetched 2 times and not 100 times.
      data.seed_ticker_cache(foreign_entries);
      data.set_current_ticker(plan.tickers[i], plan.fetch_start, plan.end, plan.bar_size);
      if (!plan.foreign_symbols.empty()) {
        use_composites_of_run(workers[i]->context());
        data.preload_foreign_symbols(plan.foreign_symbols, plan.bar_size, plan.fetch_start, plan.end);
      }
    });
  }
  for (std::exception_ptr& failure : run_blocking_jobs(loads)) {
    // The first failure in the list ends the run before any statement is evaluated.
    if (failure) return SignalOutcome::failure(unlocated_error(interpreter, std::move(failure)));
  }

  // Every ticker evaluated on the compute pool; this thread waits.
  std::vector<std::optional<TickerOutcome>> results(count);
  quenlor::parallel::for_ranges(0, count, 1, [&](quenlor::parallel::IndexRange range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      results[i].emplace(evaluate_ticker(*workers[i], i, statements, plan));
    }
  });

  // Merged in ticker order; the earliest failure wins.
  std::vector<std::vector<StopSettings>> stops;
  std::vector<std::shared_ptr<const BarColumns>> series;
  stops.reserve(count);
  series.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TickerOutcome& result = *results[i];
    // If the third of five tickers fails, the signals of the first two are already in `signals`
    // and the first ticker's execution settings are already applied to the caller's context. The
    // error still wins, and the caller drops the signals.
    if (!result) return SignalOutcome::failure(std::move(result).error());
    ParallelSignalResult& done = result.value();
    stops.push_back(std::move(done.stop_settings));
    if (done.execution_settings) context.apply_execution_settings_snapshot(*done.execution_settings);
    signals.push_back(std::move(done.ticker_signals));
    series.push_back(std::move(done.ticker_data));
  }
  // Entry i belongs to ticker i, the same order as `signals` and `series`.
  context.signals().set_per_ticker_stop_settings(std::move(stops));

  // The portfolio's batch asks for the bars the tickers' loads already read
  // (under the same requests): they are answered from those reads, so every
  // ticker is read once whatever the provider caches.
  std::shared_ptr<SharedReadsProvider> held;
  if (provider) {
    held = std::make_shared<SharedReadsProvider>(provider);
    for (const auto& [request, data] : foreign_entries) held->seed(request, data);
    for (std::size_t i = 0; i < count; ++i) {
      DataSide& data = workers[i]->context().data();
      // Built from the same ticker, range and bar size as the load above. If the two ever
      // differed, the lookup would miss, and the batch below would have to ask the provider for
      // those bars again.
      const DataRequest request = data.single_ticker_request(plan.tickers[i], plan.fetch_start, plan.end, plan.bar_size);
      if (SharedTickerData loaded = data.request_cache().find(request)) held->seed(request, std::move(loaded));
    }
  }
  // The interpreters can go only now that their caches have been read. Dropping them before the
  // batch is loaded keeps both from being in memory together; the signals, stops, bars and reads
  // still needed are held elsewhere.
  results.clear();
  workers.clear();

  // The provider is swapped for the batch load alone. Each way out below puts the original back,
  // and an exit added in between must do so too, or the caller's context would go on answering
  // from this run's reads.
  if (held) context.data().set_data_provider(held);
  try {
    context.data().set_current_tickers(std::vector<Ticker>(plan.tickers.begin(), plan.tickers.end()), plan.fetch_start,
                                       plan.end, plan.bar_size);
    if (plan.preload) {
      use_composites_of_run(context);
      context.data().preload_foreign_symbols(plan.foreign_symbols, plan.bar_size, plan.fetch_start, plan.end);
    }
    // `series` is in ticker order, matching the batch set just above, which has to be in place
    // before the columns are merged into it.
    if (plan.merge_signal_columns) context.data().apply_per_ticker_signal_data(series);
  } catch (const std::bad_alloc&) {
    context.data().set_data_provider(provider);
    throw;
  } catch (...) {
    context.data().set_data_provider(provider);
    return SignalOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }
  context.data().set_data_provider(provider);
  return SignalOutcome::success({});
}

}  // namespace

// The span is built in the caller's optional so that it lasts until the caller returns, not just
// until this function does. The fields are formatted only when debug logging is on; otherwise the
// optional stays empty.
void open_run_span(std::optional<quenlor::log::Span>& span, std::string_view name, std::span<const Ticker> tickers,
                   BarSize bar_size, UtcDateTime start, UtcDateTime end) {
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    span.emplace(name, quenlor::log::Fields{{"tickers", tickers.size()},
                                            {"bar_size", bar_size.to_string()},
                                            {"start", format_rfc3339_utc(start)},
                                            {"end", format_rfc3339_utc(end)}});
  }
}

namespace {

// eval_signals from the parse on: the script's signal statements, bound
// against the interpreter's functions, and its portfolio statements, handed
// back with the signals.
SignalOutcome evaluate_statements(ZirInterpreter& interpreter, std::string_view source,
                                  const StatementList& signal_statements, StatementList portfolio,
                                  std::vector<std::string> foreign_symbols, std::span<const Ticker> tickers,
                                  BarSize bar_size, UtcDateTime start, UtcDateTime end, RunStateGuard& run_state,
                                  const SignalSharing& sharing = {}) {
  // Both forms of eval_signals end here. The plan is completed first, then one of the two paths
  // produces the signals, and last the context is readied for the portfolio statements, which are
  // handed back without being run.
  ZirContext& context = interpreter.context();
  // The fifth value is a placeholder for fetch_start until the real one is worked out below.
  EvaluationPlan plan{tickers, bar_size, start, end, start, std::move(foreign_symbols)};
  plan.shared_bars = sharing.bars;
  plan.shared_statements = context.shared_statements().get();
  // Portfolio statements force the merge even when the caller's sharing settings do without the
  // signal columns.
  plan.merge_signal_columns = sharing.signal_columns || !portfolio.empty();
  // One ticker with foreign symbols preloads, as its statements run in this context. Five tickers
  // do so only with a portfolio, since without one nothing in this context would read the symbols.
  plan.preload = !plan.foreign_symbols.empty() && (tickers.size() < 2 || !portfolio.empty());
  plan.daily_warmup = bar_size == BarSize(BarSize::Kind::Daily) && option_is_true(context, "__benchmark_daily_warmup");
  if (plan.daily_warmup && !portfolio.empty()) {
    // Refused before any bar is read. The error has an empty location because it concerns the
    // script as a whole.
    return SignalOutcome::failure(interpreter.convert_error(
        InterpreterError::runtime("Benchmark warmup does not allow custom portfolio execution"), Location{}));
  }
  // Must follow the daily warm-up decision, which fetch_start_of reads from the plan.
  plan.fetch_start = fetch_start_of(signal_statements, plan);

  context.set_status("action", Value(kActionIndicator));
  context.data().begin_primary_fetch_progress(tickers);

  std::vector<TickerSignals> signals;
  signals.reserve(tickers.size());
  // An empty ticker list takes the single-ticker path, which allows for it.
  SignalOutcome evaluated = tickers.size() > 1
                                ? evaluate_in_parallel(interpreter, source, signal_statements, plan, signals)
                                : evaluate_in_caller(interpreter, signal_statements, plan, signals);
  // Returning here leaves the guard armed, so what the run filed is released. The same holds for
  // the error returns above and below.
  if (!evaluated) return evaluated;

  // The status stays like this after the call, ready for the caller to run the portfolio
  // statements.
  context.set_status("action", Value(kActionPortfolio));
  try {
    if (tickers.size() > 1) context.data().align_tickers_data();
    // The bars in the context still begin at the earlier fetch start, so they are set again from
    // the requested start. Several tickers have to be aligned once more, because the new bars
    // replace the aligned ones.
    if (plan.daily_warmup) {
      if (tickers.size() == 1) {
        context.data().set_current_ticker(tickers[0], start, end, bar_size);
      } else {
        context.data().set_current_tickers(std::vector<Ticker>(tickers.begin(), tickers.end()), start, end, bar_size);
        context.data().align_tickers_data();
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return SignalOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }
  // Disarms the guard only after the last step that can return an error.
  run_state.keep();
  return SignalOutcome::success(SignalEvaluation{std::move(signals), std::move(portfolio)});
}

}  // namespace

Outcome<SignalEvaluation> eval_signals(ZirInterpreter& interpreter, std::string_view source,
                                       std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                       UtcDateTime end) {
  std::optional<quenlor::log::Span> span;
  open_run_span(span, "eval_signals", tickers, bar_size, start, end);
  interpreter.set_source(std::string(source));
  // The guard exists before the parse, so every later return is covered. The id allocated here is
  // also the one evaluate_in_parallel picks up as the newest.
  RunStateGuard run_state(interpreter.allocate_run_id());

  ParseResult parsed = parse_statements(source);
  if (!parsed) return SignalOutcome::failure(to_parser_error(*parsed.failure, source));
  // Binding and the symbol search need the whole statement list, signal and portfolio statements
  // together, so both come before it is moved into the bins.
  bind_script(parsed.statements, interpreter.functions());
  std::vector<std::string> foreign = extract_foreign_symbols(parsed.statements);
  ScriptBins bins = sort_script_statements(std::move(parsed.statements));
  return evaluate_statements(interpreter, source, bins.signal, std::move(bins.portfolio), std::move(foreign), tickers,
                             bar_size, start, end, run_state);
}

// Returns null when the script cannot be prepared, and the error itself is dropped. A caller that
// wants the message can pass the source text to eval_signals instead.
std::shared_ptr<const SignalScript> prepare_signal_script(const ZirInterpreter& interpreter, std::string_view source) {
  Outcome<PreparedScript> parsed = prepare_script(interpreter, source);
  if (!parsed) return nullptr;
  return signal_script_of(source, std::move(parsed.value()));
}

std::shared_ptr<const SignalScript> signal_script_of(std::string_view source, PreparedScript prepared) {
  auto script = std::make_shared<SignalScript>();
  // Copied, because the view may not outlive the script, which is kept and evaluated again later.
  script->source = std::string(source);
  script->foreign_symbols = std::move(prepared.foreign_symbols);
  script->bins = sort_script_statements(std::move(prepared.statements));
  return script;
}

// Skips parsing and binding, which the script has behind it. The script is only read, so one can
// serve many calls, but it must stay alive until the call returns because its signal statements
// are used in place.
Outcome<SignalEvaluation> eval_signals(ZirInterpreter& interpreter, const SignalScript& script,
                                       std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                       UtcDateTime end, const SignalSharing& sharing) {
  std::optional<quenlor::log::Span> span;
  open_run_span(span, "eval_signals", tickers, bar_size, start, end);
  interpreter.set_source(script.source);
  RunStateGuard run_state(interpreter.allocate_run_id());
  // The portfolio is cloned because the result owns its statements, while the script keeps its own
  // for the next call.
  return evaluate_statements(interpreter, script.source, script.bins.signal, clone(script.bins.portfolio),
                             script.foreign_symbols, tickers, bar_size, start, end, run_state, sharing);
}

}  // namespace zir
