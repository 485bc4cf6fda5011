#include "zir/toolserver/tools/tool_runs.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/codec/record.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/analysis/static_options.h"
#include "zir/analysis/warmup.h"
#include "zir/analysis/tree_queries.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/composites/composite_store.h"
#include "zir/error/interpreter_error.h"
#include "zir/parser/parser.h"
#include "zir/records/records_json.h"
#include "zir/runs/optimize_grid.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/explore_table.h"
#include "zir/toolserver/tools/ordered_jobs.h"
#include "zir/value/value_text.h"

namespace zir::toolserver {
namespace tool_runs_detail {

// What every per-ticker run of one scan or exploration shares.
struct TickerRunPlan {
  std::shared_ptr<DataProvider> provider;
  SharedProgressCallback progress;
  std::optional<FetchProgressState> fetch_progress;
  OptionMap options;
  EvaluationLimits limits;
  std::int64_t run_id = 0;
  StatementList statements;
  std::vector<std::string> foreign_symbols;
  BarSize bar_size;
  UtcDateTime start;
  UtcDateTime end;
};

StatementList parse_or_throw(const std::string& source) {
  ParseResult parsed = parse_statements(source);
  if (!parsed.ok()) throw ToolError(to_parser_error(*parsed.failure, source).text());
  return std::move(parsed.statements);
}

// Top-level drawing calls go, and so does every top-level if statement but
// the one that tests for this run's action.
StatementList kept_statements(const StatementList& statements, PredefinedConst action) {
  StatementList kept;
  for (const Statement& statement : statements) {
    if (is_chart_statement(statement)) continue;
    if (const auto* branch = statement.as<Statement::If>();
        branch != nullptr && !is_action_x_check(branch->condition, action)) {
      continue;
    }
    kept.push_back(statement.clone());
  }
  return kept;
}

TickerRunPlan plan_ticker_runs(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                               PredefinedConst action, BarSize bar_size, UtcDateTime start, UtcDateTime end) {
  interpreter.set_source(source);
  TickerRunPlan plan;
  plan.run_id = static_cast<std::int64_t>(interpreter.allocate_run_id());
  const StatementList statements = parse_or_throw(source);
  plan.foreign_symbols = extract_foreign_symbols(statements);
  plan.statements = kept_statements(statements, action);
  ZirContext& context = interpreter.context();
  context.data().begin_primary_fetch_progress(tickers);
  auto [progress, fetch_progress] = context.data().progress_snapshot();
  plan.progress = std::move(progress);
  plan.fetch_progress = std::move(fetch_progress);
  plan.options = context.options_snapshot();
  plan.limits = context.limits();
  plan.provider = context.data().data_provider();
  plan.bar_size = bar_size;
  plan.start = start;
  plan.end = end;
  return plan;
}

// The market breadth of the run's universe, ready before any ticker runs.
void prepare_breadth(ZirInterpreter& interpreter, const TickerRunPlan& plan, std::span<const Ticker> tickers,
                     std::size_t workers) {
  try {
    precompute_breadth(composite_store(), static_cast<std::uint64_t>(plan.run_id), *plan.provider, tickers, plan.start,
                       plan.end, plan.bar_size, workers);
  } catch (const InterpreterError& error) {
    throw ToolError(interpreter.convert_error(error, Location{}).text());
  }
}

// One ticker's evaluation in an interpreter of its own; throws
// std::runtime_error with the text the run reports for the ticker.
std::unique_ptr<ZirInterpreter> run_ticker(const TickerRunPlan& plan, const std::string& source, const Ticker& ticker,
                                           std::int64_t action) {
  ZirContext context(plan.provider);
  context.set_limits(plan.limits);
  context.data().restore_progress_snapshot(plan.progress, plan.fetch_progress);
  context.restore_options_snapshot(plan.options);
  auto interpreter = std::make_unique<ZirInterpreter>(std::move(context));
  interpreter->context().set_option("__run_id", Value(plan.run_id));
  interpreter->set_source(source);
  try {
    interpreter->context().data().set_current_tickers({ticker}, plan.start, plan.end, plan.bar_size);
    interpreter->context().set_status("action", Value(action));
    if (!plan.foreign_symbols.empty()) {
      interpreter->context().data().preload_foreign_symbols(plan.foreign_symbols, plan.bar_size, plan.start, plan.end);
    }
  } catch (const InterpreterError& error) {
    throw std::runtime_error(error.text());
  }
  if (std::optional<ZirError> failed = interpreter->run_statements(plan.statements)) {
    throw std::runtime_error(failed->text());
  }
  return interpreter;
}

// The rows of every ticker in ticker order; the run's composites are
// published only when every ticker succeeded.
template <class Rows>
Json merge_ticker_rows(OrderedJobs<Rows>& done, std::span<const Ticker> tickers, const TickerRunPlan& plan) {
  if (done.failure) {
    throw ToolError(ZirError::worker_error(tickers[done.failure->index].to_string(), done.failure->message).text());
  }
  composite_store().finalize_run(static_cast<std::uint64_t>(plan.run_id));
  Json merged = Json::array();
  for (std::optional<Rows>& rows : done.results) {
    for (Json& row : *rows) merged.push_back(std::move(row));
  }
  return merged;
}

std::string_view trade_text(SignalType type) {
  switch (type) {
    case SignalType::Buy: return "Buy";
    case SignalType::Sell: return "Sell";
    case SignalType::Short: return "Short";
    case SignalType::Cover: return "Cover";
    default: return {};
  }
}

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::vector<Json> scan_ticker(const TickerRunPlan& plan, const std::string& source, const Ticker& ticker) {
  std::unique_ptr<ZirInterpreter> interpreter = run_ticker(plan, source, ticker, 3);
  std::vector<Json> rows;
  try {
    RawSignals raw = interpreter->context().get_raw_signals(0);
    const TickerSignals signals =
        TickerSignals::from_raw_signals(ticker, std::move(raw.arrays), {}, std::nullopt, BacktestMode::Regular, false);
    for (const auto& [time, signal] : signals.signals) {
      const std::string_view trade = trade_text(signal.signal_type);
      if (trade.empty()) continue;
      Json row = Json::object();
      row["symbol"] = ticker.to_string();
      row["trade"] = std::string(trade);
      row["date"] = format_rfc3339_utc(time);
      row["close"] = number_or_null(signal.price);
      rows.push_back(std::move(row));
    }
  } catch (const InterpreterError& error) {
    throw std::runtime_error(error.text());
  }
  return rows;
}

std::vector<Json> explore_ticker(const TickerRunPlan& plan, const std::string& source, const Ticker& ticker) {
  std::unique_ptr<ZirInterpreter> interpreter = run_ticker(plan, source, ticker, 4);
  try {
    return explore_ticker_rows(interpreter->context(), ticker);
  } catch (const InterpreterError& error) {
    throw std::runtime_error(error.text());
  }
}

Json param_value_json(const ParamValue& value) {
  return quenlor::jsonrpc::parse_message(quenlor::codec::to_json_text(value));
}

}  // namespace tool_runs_detail

Json scan_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
               BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  const TickerRunPlan plan =
      plan_ticker_runs(interpreter, source, tickers, PredefinedConst::actionScan, bar_size, start, end);
  prepare_breadth(interpreter, plan, tickers, workers);
  OrderedJobs<std::vector<Json>> done = run_ordered_jobs<std::vector<Json>>(
      tickers.size(), workers, [&](std::size_t i) { return scan_ticker(plan, source, tickers[i]); });
  return merge_ticker_rows(done, tickers, plan);
}

Json explore_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                  BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  const TickerRunPlan plan =
      plan_ticker_runs(interpreter, source, tickers, PredefinedConst::actionExplore, bar_size, start, end);
  prepare_breadth(interpreter, plan, tickers, workers);
  OrderedJobs<std::vector<Json>> done = run_ordered_jobs<std::vector<Json>>(
      tickers.size(), workers, [&](std::size_t i) { return explore_ticker(plan, source, tickers[i]); });
  Json merged = merge_ticker_rows(done, tickers, plan);
  std::vector<Json> rows(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
  if (!rows.empty()) finish_explore_table(rows);
  return Json(std::move(rows));
}

void chart_analysis(ZirInterpreter& interpreter, const std::string& source, const Ticker& ticker, BarSize bar_size,
                    UtcDateTime start, UtcDateTime end) {
  using namespace tool_runs_detail;
  interpreter.set_source(source);
  interpreter.allocate_run_id();
  const StatementList statements = parse_or_throw(source);
  const std::vector<std::string> foreign = extract_foreign_symbols(statements);
  // Intraday indicators need bars before the first one shown: the days the
  // script asks for, else an estimate from its longest period.
  std::uint32_t lookback_days = collect_intraday_lookback_days(statements);
  if (lookback_days == 0) lookback_days = estimate_intraday_warmup_days(statements, bar_size);
  const UtcDateTime fetch_start = shift_start_for_intraday_lookback(start, bar_size, lookback_days);
  ZirContext& context = interpreter.context();
  const Ticker primary[] = {ticker};
  context.data().begin_primary_fetch_progress(primary);
  try {
    context.data().set_current_ticker(ticker, fetch_start, end, bar_size);
    if (!foreign.empty()) context.data().preload_foreign_symbols(foreign, bar_size, fetch_start, end);
  } catch (const InterpreterError& error) {
    throw ToolError(interpreter.convert_error(error, Location{}).text());
  }
  context.set_status("action", Value(std::int64_t{1}));
  if (std::optional<ZirError> failed = interpreter.run_statements(statements)) throw ToolError(failed->text());
}

Json optimize_results(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                      BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  if (tickers.empty()) throw ToolError("Resolved ticker list is empty");
  ZirContext& context = interpreter.context();
  const std::shared_ptr<DataProvider> provider = context.data().data_provider();
  const OptionMap options = context.options_snapshot();
  const EvaluationLimits limits = context.limits();
  // The discovery run: the script's Optimize calls declare the grid.
  chart_analysis(interpreter, source, tickers.front(), bar_size, start, end);
  std::vector<ParamValues> grid;
  try {
    grid = optimize_param_combinations(context.parameters().registry(), limits.max_optimize_combinations);
  } catch (const InterpreterError& error) {
    throw ToolError(interpreter.convert_error(error, Location{}).text());
  }

  OrderedJobs<Json> done = run_ordered_jobs<Json>(grid.size(), workers, [&](std::size_t i) {
    ZirContext combination_context(provider);
    combination_context.set_limits(limits);
    combination_context.restore_options_snapshot(options);
    combination_context.parameters().set_optimize_params(grid[i]);
    ZirInterpreter combination(std::move(combination_context));
    Outcome<BacktestResult> backtest = run_portfolio_backtest(combination, source, tickers, bar_size, start, end);
    if (!backtest.ok()) throw std::runtime_error(backtest.error().text());
    Json parameters = Json::object();
    const std::map<std::string, ParamValue> sorted(grid[i].begin(), grid[i].end());
    for (const auto& [name, value] : sorted) parameters[name] = param_value_json(value);
    Json metrics = quenlor::jsonrpc::parse_message(backtest_result_json(backtest.value()));
    if (!metrics.is_object()) throw std::runtime_error("No metrics found");
    Json entry = Json::object();
    entry["parameters"] = std::move(parameters);
    entry["metrics"] = std::move(metrics);
    return entry;
  });
  if (done.failure) {
    throw ToolError(
        ZirError::worker_error("Parameter combination " + std::to_string(done.failure->index + 1), done.failure->message)
            .text());
  }
  Json results = Json::array();
  for (std::optional<Json>& entry : done.results) results.push_back(std::move(*entry));
  return results;
}

}  // namespace zir::toolserver
