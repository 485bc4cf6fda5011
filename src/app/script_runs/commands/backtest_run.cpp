/*
 * Runs a strategy script as a portfolio backtest and returns its dashboard as JSON text, taken
 * from the run caches when the same run id is already there. run_zir_backtest is a coroutine that
 * gathers inputs, data provider and script into a RunPlan, derives the id and looks it up; on a
 * miss, compute does the heavy part on the blocking pool. compute runs the engine, reads equity,
 * dates and trades from the interpreter, then stores the results while the interpreter is freed.
 * The plan lives in the coroutine's frame and is shared by reference, so the coroutine has to wait
 * for compute to end.
 */
#include "app/script_runs/commands/backtest_run.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "app/charts/backtest_datasets.h"
#include "app/charts/payload_records.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_cache.h"
#include "app/charts/strategy_dashboard.h"
#include "app/script_runs/commands/run_inputs.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/script_runs/replay_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/script_runs/strategy_script.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/log/log.h"
#include "common/parallel/parallel.h"
#include "zir/backtest/script_objects.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/data_provider.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/trades_table.h"
#include "zir/toolserver/argument_helpers.h"

namespace quenlor::app {
namespace backtest_run_detail {

using codec::JsonValue;
using Clock = std::chrono::steady_clock;

inline constexpr log::Target kTiming{"quenlor::timing"};
inline constexpr std::string_view kRule = "--------------------------------";

// The trace of one run; every line is built only when the target logs it.
class Trace {
 public:
  // The level is read once, so a run is traced wholly or not at all even if logging changes
  // midway. The start time is taken either way.
  Trace() : on_(kTiming.enabled(log::Level::debug)), started_(Clock::now()) {}
  bool on() const { return on_; }
  Clock::time_point started() const { return started_; }
  void line(std::string_view text) const {
    if (on_) kTiming.debug(text);
  }
  // "[timing] {what} took {elapsed since `from`}".
  void took(std::string_view what, Clock::time_point from) const {
    if (on_) kTiming.debug("[timing] " + std::string(what) + " took " + elapsed_text(Clock::now() - from));
  }

 private:
  bool on_;
  Clock::time_point started_;
};

// Must run before an interpreter executes a script. call_once makes concurrent first runs wait for
// the installation, and if it throws, the next caller tries again.
void install_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    zir::install_function_library();
    zir::install_backtester_factory();
  });
}

// The default for RunPlan::backtest. An engine failure becomes an AppError carrying the engine's
// own text, so a returned value always comes from a finished run.
JsonValue engine_backtest(zir::ZirInterpreter& interpreter, const BacktestCall& call) {
  zir::Outcome<zir::BacktestResult> result =
      zir::run_portfolio_backtest(interpreter, call.script, call.tickers, call.bar_size, call.start, call.end);
  if (!result) throw AppError(result.error().text());
  // The value the result's JSON text reads as, built without the text.
  codec::JsonValueSink metrics;
  zir::write_backtest_result(metrics, result.value());
  return metrics.take();
}

// What the blocking part of a run hands back: the dashboard's text, its
// datasets already stored.
struct Computed {
  std::string dashboard;
};

// Everything compute needs, filled step by step by run_zir_backtest. The interpreter is owned here
// so that compute can free it early; cfg and evidence_state are borrowed and must outlive compute;
// caches is set only after a cache miss.
struct RunPlan {
  std::unique_ptr<zir::ZirInterpreter> interpreter;
  std::string script;      // as resolved: the evidence's script
  std::string run_script;  // with the frozen commission: what runs
  std::string id;
  RunInputs in;
  const JsonValue* cfg = nullptr;
  RunBacktest backtest;
  const AppState* evidence_state = nullptr;
  std::shared_ptr<RunCaches> caches;
};

// The six datasets under the run's id, then its dashboard, which names them.
void store_run(const RunPlan& plan, const Trace& trace, StrategyDatasetTexts datasets, const std::string& dashboard) {
  std::chrono::nanoseconds waited{0};
  Clock::time_point t = Clock::now();
  // The datasets go in before the dashboard because a cache hit returns the dashboard at once,
  // without checking them. In the other order, a second caller could receive a dashboard whose
  // datasets are not stored yet.
  store_strategy_datasets(*plan.caches, plan.id, std::move(datasets), true, &waited);
  // line() checks the level itself, but its argument would already have been built by then; this
  // test avoids the string work when tracing is off.
  if (trace.on()) {
    // The lock wait is part of the measured span and is taken out again: 5ms in total with 2ms
    // waiting is logged as 3ms of storing.
    const std::chrono::nanoseconds stored = Clock::now() - t - waited;
    trace.line("[timing] lock dashboard_datasets took " + elapsed_text(waited));
    trace.line("[timing] insert dashboard_datasets took " + elapsed_text(stored));
  }
  waited = std::chrono::nanoseconds{0};
  t = Clock::now();
  plan.caches->put_dashboard(plan.id, dashboard, &waited);
  if (trace.on()) {
    const std::chrono::nanoseconds inserted = Clock::now() - t - waited;
    trace.line("[timing] lock dashboard_cache (save) took " + elapsed_text(waited));
    trace.line("[timing] cache insert took " + elapsed_text(inserted));
  }
}

Computed compute(RunPlan& plan, const Trace& trace) {
  zir::ZirInterpreter& interpreter = *plan.interpreter;
  const BacktestCall call{plan.run_script, plan.in.tickers, plan.in.start.at, plan.in.end.at, plan.in.bar_size};
  Clock::time_point t = Clock::now();
  const JsonValue metrics = plan.backtest(interpreter, call);
  trace.took("interpreter.run_portfolio_backtest(...)", t);

  t = Clock::now();
  // Read only after the backtest has run. A missing variable, or one that does not convert to
  // numbers, leaves this empty and the run continues with no equity values rather than failing.
  std::optional<std::vector<double>> equity;
  if (const zir::Value* value = interpreter.context().get_variable("~~~Equity")) {
    try {
      equity = zir::toolserver::value_array_to_f64_vec(*value);
    } catch (const std::exception&) {
    }
  }
  trace.took("context.get_variable('~~~Equity')", t);

  t = Clock::now();
  std::vector<zir::UtcDateTime> dates;
  try {
    dates = interpreter.context().data().get_dates();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  trace.took("context.get_dates()", t);

  if (!metrics.is_object()) throw AppError("invalid metrics");
  // Fitted to the number of dates, since the range check and the trimming below pair dates and
  // values by position.
  std::vector<double> values = equity ? normalize_numeric_series(std::move(*equity), dates.size()) : std::vector<double>{};
  std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> trimmed;
  // When the series already lies within the run's range, the references below bind to the original
  // vectors and no copy is made. Otherwise they bind to trimmed, so both pairs must stay alive
  // until the datasets are written.
  const bool whole = equity_series_within_date_range(dates, values, plan.in.start.at, plan.in.end.at);
  if (!whole) trimmed = trim_equity_series_to_date_range(dates, values, plan.in.start.at, plan.in.end.at);
  const std::vector<zir::UtcDateTime>& kept_dates = whole ? dates : trimmed.first;
  const std::vector<double>& kept_values = whole ? values : trimmed.second;

  // The trade rows are read first, their excursions (each a stretch of
  // bars, taking the bar times read above) across the engine's threads.
  // Then nothing reads the run's context again: this thread, which built
  // most of it, lets it go while the other threads write the datasets and
  // the dashboard (which names the datasets by the run's id alone).
  t = Clock::now();
  // Takes the untrimmed dates, which still match the context's bars. The rows are used after the
  // interpreter may be gone, so they must not refer back into it.
  const zir::Outcome<std::vector<zir::TradeRow>> table = zir::get_trades_table_rows(interpreter, dates);
  trace.took("interpreter.get_trades_table_rows()", t);
  // A failed table is not raised as an error; it just adds nothing to the text.
  const std::function<void(std::string&)> trade_rows = [&table](std::string& out) {
    if (table) zir::append_trade_rows_json(out, table.value());
  };
  Computed out;
  // Passed to strategy_dataset_texts, which has to have finished it by the time it returns,
  // because store_run reads out.dashboard right after. It needs only the id, so it does not depend
  // on the interpreter.
  const std::function<void()> dashboard = [&] {
    const Clock::time_point started = Clock::now();
    const DashboardData data = build_strategy_dashboard(plan.id);
    trace.took("build_strategy_dashboard", started);
    const Clock::time_point serialized = Clock::now();
    out.dashboard = dashboard_json_text(data);
    trace.took("serialize dashboard json", serialized);
  };
  // The datasets and the dashboard are stored as soon as they are written,
  // while the run's context is still being freed; the metrics table is
  // kept for the evidence, which is written for a user whose key can
  // authenticate it.
  const EvidenceKey key = evidence_key(plan.evidence_state);
  std::string metrics_table_text;
  // Both jobs end before this returns, which makes capturing locals by reference possible. The
  // second job destroys the interpreter, so the reference taken at the top of compute dangles from
  // here on; code added to the first job or below must not use it.
  parallel::invoke(
      [&] {
        StrategyDatasetTexts datasets = strategy_dataset_texts(metrics, kept_dates, kept_values, trade_rows,
                                                               plan.in.timeframe, plan.in.bar_size.is_intraday(),
                                                               dashboard);
        // Copied before the move on the next line hands the texts to the caches, and only when
        // there is a key to write evidence with.
        if (key.key) metrics_table_text = datasets.texts[4];
        store_run(plan, trace, std::move(datasets), out.dashboard);
      },
      [&plan] { plan.interpreter.reset(); });

  const JsonValue metrics_table = key.key ? JsonValue::parse(metrics_table_text) : JsonValue();
  // Comes after the results are stored and gets plan.script, the text before the commission was
  // applied, not the one that ran.
  persist_strategy_baseline_artifact(key, plan.id, plan.script, *plan.cfg, plan.in.symbols, metrics_table,
                                     plan.in.start.text, plan.in.end.text);
  return out;
}

}  // namespace backtest_run_detail

using namespace backtest_run_detail;

// Picks the first unit that fits and keeps about three digits: 999 gives "999ns", 1500 gives
// "1.50µs", 12345 gives "12.3µs" and 250000000 gives "250ms".
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns < 1000.0) return std::to_string(elapsed.count()) + "ns";
  struct Unit {
    double scale;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1e3, "µs"}, {1e6, "ms"}, {1e9, "s"}};
  for (std::size_t u = 0; u < std::size(kUnits); ++u) {
    const double value = ns / kUnits[u].scale;
    const int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    // 999.7µs rounds to 1000: the next unit says it with three digits.
    if (u + 1 < std::size(kUnits) && digits.size() >= 4 && digits.find('.') == std::string_view::npos) continue;
    return std::string(digits) + kUnits[u].name;
  }
  return std::string();
}

boost::asio::awaitable<std::string> run_zir_backtest(App& app, AppState& state, std::string script_source,
                                                     JsonValue params, BacktestRunSeams seams) {
  install_engine();
  const Trace trace;
  trace.line(kRule);
  const JsonValue& cfg = data_source_config(params);

  RunPlan plan;
  plan.in = co_await read_run_inputs(app, cfg);
  // Only the address is kept, so cfg has to stay valid until compute has finished; the await near
  // the end ensures that.
  plan.cfg = &cfg;
  // A caller can replace the engine through the seams, and the data provider below likewise;
  // everything around them stays the same.
  plan.backtest = seams.backtest ? std::move(seams.backtest) : RunBacktest(engine_backtest);
  plan.evidence_state = &state;

  Clock::time_point t = Clock::now();
  const JsonValue* list = codec::json_member(cfg, "watchlistId");
  // A missing or non-string watchlistId falls back to the default name, so the provider is always
  // given a name here.
  std::optional<std::string> watchlist =
      list != nullptr && list->is_string() ? list->get<std::string>() : std::string(kDefaultWatchlistName);
  std::shared_ptr<zir::DataProvider> provider;
  if (seams.provider) {
    provider = co_await seams.provider(state, plan.in.provider, plan.in.symbols, std::move(watchlist));
  } else {
    provider = co_await build_runtime_data_provider(state, plan.in.provider, plan.in.symbols, std::move(watchlist));
  }
  trace.took("provider init total", t);

  plan.interpreter = std::make_unique<zir::ZirInterpreter>(zir::ZirContext(std::move(provider)));
  zir::ZirContext& context = plan.interpreter->context();
  // Capital and futures margins go into the context before the script runs, since the engine works
  // from this same context.
  context.set_option("InitialEquity", zir::Value(plan.in.initial_capital));
  apply_saved_futures_margin_config(context, cfg, plan.in.tickers);

  plan.script = co_await resolve_strategy_script(state, std::move(script_source), cfg, EmptyScriptName::Refused);
  plan.run_script = apply_saved_futures_commission(plan.script, cfg);

  t = Clock::now();
  // Derived from the resolved script and the run's settings; run_script is not an input. The same
  // id keys the cache, the datasets and the evidence, so a setting that changes the result has to
  // be reflected in it.
  plan.id = strategy_dashboard_id(plan.script, plan.in.provider, plan.in.timeframe, plan.in.start.text,
                                  plan.in.end.text, plan.in.initial_capital, plan.in.symbols, cfg);
  trace.took("compute runtime_id", t);

  const std::shared_ptr<RunCaches> caches = app_run_caches(app);
  std::chrono::nanoseconds waited{0};
  t = Clock::now();
  std::shared_ptr<const std::string> cached = caches->dashboard(plan.id, &waited);
  const std::chrono::nanoseconds lookup = Clock::now() - t - waited;
  if (trace.on()) trace.line("[timing] lock dashboard_cache took " + elapsed_text(waited));
  // A hit ends the run here: compute is skipped, so no datasets are stored again and no evidence
  // is written for this call. The text is copied because the cached string is shared and const.
  if (cached) {
    std::string text = *cached;
    if (trace.on()) {
      trace.line("[timing] cache hit for runtime_id; get took " + elapsed_text(lookup) + "; total " +
                 elapsed_text(Clock::now() - trace.started()));
    }
    co_return text;
  }
  if (trace.on()) trace.line("[timing] cache miss; get took " + elapsed_text(lookup));

  plan.caches = caches;
  // Capturing by reference works because plan and trace sit in the coroutine's frame, which stays
  // suspended at the await below while compute uses them.
  auto run = [&plan, &trace] { return compute(plan, trace); };
  Computed computed = co_await app.runtime().blocking().run(std::move(run));
  std::string text = std::move(computed.dashboard);
  trace.took("run_zir_backtest total", trace.started());
  trace.line(kRule);
  co_return text;
}

}  // namespace quenlor::app
