/*
 * Runs one backtest from decoded arguments to a finished JSON payload. Arguments are checked
 * first, then the script is loaded, the universe resolved, and settings, financing, futures
 * margins and costs are settled into one final script that the engine runs. The interpreter's
 * context links the stages: options set on it steer the run, and dates, equity and the effective
 * options are read back from it afterwards. With validation requested, the main run's outputs
 * become the baseline and a ToolBacktestRunner is handed to the protocol. An error returned by the
 * protocol only adds a key to the payload.
 */
#include "zir/toolserver/tools/backtest_tool.h"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "common/codec/json_value_codec.h"
#include "zir/capital/futures_costs.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/trades_table.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/protocol.h"
#include "zir/toolserver/robustness/report.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tools/backtest_payload.h"
#include "zir/toolserver/tools/dynamic_plan.h"
#include "zir/toolserver/tools/futures_margin_setup.h"
#include "zir/toolserver/tools/leverage_settings.h"
#include "zir/toolserver/tools/tool_script_settings.h"
#include "zir/toolserver/tools/tool_backtest_runner.h"
#include "zir/toolserver/tools/run_arguments.h"
#include "zir/toolserver/tools/tool_universe.h"

namespace zir::toolserver {
namespace backtest_tool_detail {

// An empty pointer means the caller wants no progress, so call sites need no check of their own.
void report(const SharedProgressCallback& progress, double done, double total, std::string message) {
  if (progress) (*progress)(ZirExecutionProgress{done, total, std::move(message)});
}

// Settings that cannot be rendered become an empty object, so a failure to describe them does not
// end the call.
Json settings_json(const robustness::ValidationConfig& config) {
  try {
    return robustness::validation_config_json(config);
  } catch (const std::exception&) {
    return Json::object();
  }
}

// The arguments have no basis-point cost keys of their own, so the validation block supplies them
// to the main run as well. This keeps the baseline on the costs that validation was asked to use.
BacktestScriptSettings script_settings(const BacktestArgs& args) {
  BacktestScriptSettings s = form_settings_of(args);
  if (args.validation) {
    s.commission_bps = args.validation->commission_bps;
    s.slippage_bps = args.validation->slippage_bps;
  }
  return s;
}

}  // namespace backtest_tool_detail

// args is taken by value so that it lives in the coroutine frame across the co_await. context is
// only a reference, so the caller must keep it alive until the awaitable has completed.
boost::asio::awaitable<Json> run_backtest_tool(BacktestArgs args, const ToolContext& context) {
  using namespace backtest_tool_detail;
  // Checks that cost nothing come before any work: financing numbers, then
  // the validation settings (a fold count without bound or costs that are not
  // finite would otherwise surface only after the main run).
  validate_leverage_args(args.leverage, args.margin_rate);
  validate_maintenance_args(args.long_maintenance_margin, args.short_maintenance_margin);
  if (args.validation) {
    if (std::optional<std::string> refusal = robustness::validate_protocol_config(*args.validation)) {
      throw ToolError(*refusal);
    }
  }
  // A default config stands in when the context carries none. It is a named local because the
  // reference below must stay valid across the suspension.
  const ServerConfig no_config;
  const ServerConfig& config = context.config != nullptr ? *context.config : no_config;
  const std::string loaded = load_script(args.script, ScriptFiles::for_config(config));
  const UtcDateTime start = parse_date(args.start_date);
  const UtcDateTime end = parse_date(args.end_date);
  const std::string timeframe = args.timeframe.value_or("daily");
  const BarSize bar_size = parse_bar_size(timeframe);
  const std::string provider = args.provider.value_or(std::string(kDefaultProvider));
  // Placed before the universe is resolved, so a refused combination of provider and bar size
  // costs no provider work.
  require_live_provider_for_intraday(provider, timeframe, bar_size);

  // Universe and provider.
  const Universe selection = select_universe(args.index, args.watchlist, args.tickers);
  // This is the function's one suspension point. The engine run and the validation below are plain
  // calls and occupy the resuming thread until they return.
  ToolUniverse universe =
      co_await resolve_tool_universe(selection, provider_options(provider, provider_arguments_of(args), context),
                                     context, DateRange{calendar_day(start), calendar_day(end)});

  // Script preparation.
  const bool portfolio =
      resolve_portfolio_semantics(args.portfolio_mode, universe.index_or_watchlist, universe.symbols.size());
  // Kept apart from the prepared script because the validation runner needs the settings again
  // later.
  const BacktestScriptSettings settings = script_settings(args);
  const PreparedBacktestScript prepared =
      prepare_tool_script(loaded, settings, portfolio, financing_of(args));

  // Tickers, currency, futures.
  const std::vector<Ticker> tickers = resolve_tickers_for_provider(provider, universe.symbols);
  const std::string currency = capital_currency_of(args.capital_currency);
  // Every symbol is checked against the one capital currency before margins and costs are worked
  // out from it.
  for (const Ticker& ticker : tickers) check_instrument_currency(ticker, currency);
  // True exactly when the caller supplied a margin configuration; the payload repeats it as
  // "replayed".
  const bool replayed = args.futures_margin_config.has_value();
  const FuturesMarginSetup margins = request_futures_margins(args.futures_margin_config, universe.provider, tickers,
                                                             args.margin_account, currency, args.futures_margin_mode);
  // Decided once and passed to the cost plan, the cost base and the window runner, so that all
  // three agree on whether the caller set the costs.
  const bool explicit_costs = args.validation && (args.validation->commission_bps || args.validation->slippage_bps);
  futures_costs::FuturesCostPlan costs;
  try {
    // The script that comes back in costs.script replaces effective_script from here on. The main
    // run, the hygiene check and the window runs must all use that same text, or validation would
    // judge a different script from the one reported.
    costs = futures_costs::prepare(prepared.effective_script, tickers, margins.policy, args.commission_per_contract,
                                   explicit_costs);
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }

  // The backtest.
  ZirInterpreter interpreter{ZirContext(universe.provider)};
  // A reference into the interpreter, not a copy: options must be set before the run, and results
  // are read through it afterwards, so the interpreter has to live until the payload is complete.
  ZirContext& run_context = interpreter.context();
  run_context.set_option("CapitalCurrency", Value(currency));
  // Either reason is enough: requested indicator warmup, or an objective other than RobustScore.
  // With RobustScore and no warmup both options below stay unset. The runner receives the same
  // flag for the window runs.
  const bool benchmark_warmup =
      args.validation && (args.validation->indicator_warmup ||
                          args.validation->fitness_objective != robustness::FitnessObjective::RobustScore);
  if (benchmark_warmup) {
    run_context.set_option("__benchmark_daily_warmup", Value(true));
    run_context.set_option("__benchmark_causal_trade_payload", Value(true));
  }
  apply_futures_margins(run_context, margins.policy);
  run_context.data().set_progress_callback(context.progress);
  std::size_t ticker_count = 0;
  // Starts empty and is filled by exactly one of the two branches, so it can be dereferenced after
  // them. The later test on *result asks whether the engine succeeded, not whether the optional is
  // filled.
  std::optional<Outcome<BacktestResult>> result;
  // A per-day universe goes through a dynamic plan, and its ticker count is taken from that plan
  // instead of from the resolved symbol list.
  if (const auto* days = std::get_if<DayUniverse>(&universe.universe.value)) {
    const DynamicBacktestPlan plan = dynamic_plan_for_provider(provider, *days);
    ticker_count = plan.tickers.size();
    result.emplace(run_portfolio_backtest_dynamic(interpreter, costs.script, plan, bar_size, start, end));
  } else {
    const std::vector<Ticker> run_tickers = resolve_tickers_for_provider(provider, universe.symbols);
    ticker_count = run_tickers.size();
    result.emplace(run_portfolio_backtest(interpreter, costs.script, run_tickers, bar_size, start, end));
  }
  // Detached before the error check, so that a failed run drops the callback too.
  run_context.data().set_progress_callback(nullptr);
  if (!*result) throw ToolError(result->error().text());

  // Outputs.
  const Json metrics = Json::parse(backtest_result_json(result->value()));
  // Stays an empty array when the trades table cannot be had; the metrics are still returned.
  Json rows = Json::array();
  if (Outcome<std::vector<TradeRow>> table = get_trades_table_rows(interpreter)) {
    rows = Json::parse(trade_rows_json(table.value()));
  }
  std::vector<UtcDateTime> dates;
  // Dates and equity are extras to a run that has already succeeded. If either cannot be read, its
  // vector stays empty and the call goes on.
  try {
    dates = run_context.data().get_dates();
  } catch (const std::exception&) {
  }
  std::vector<double> equity;
  if (const Value* value = run_context.get_variable("~~~Equity")) {
    try {
      equity = value_array_to_f64_vec(*value);
    } catch (const std::exception&) {
    }
  }

  // The payload, in its published order.
  Json payload = Json::object();
  payload["data_coverage"] = data_coverage(start, end, dates);
  payload["metrics"] = metrics;
  payload["trades"] = rows;
  Json curve = Json::object();
  curve["dates"] = Json::array();
  for (const UtcDateTime time : dates) curve["dates"].push_back(rfc3339_with_offset(time));
  curve["equity"] = equity;
  payload["equity_curve"] = std::move(curve);
  payload["ticker_count"] = ticker_count;
  payload["start_date"] = rfc3339_with_offset(start);
  payload["end_date"] = rfc3339_with_offset(end);
  // Members are filled through their keys each time: an ordered object
  // keeps its members in a vector, so a reference to one does not survive
  // the insertion of the next key.
  Json effective = Json::object();
  effective["portfolio_semantics"] = prepared.portfolio;
  effective["applied_settings"] = prepared.applied_settings;
  payload["effective_script_config"] = std::move(effective);
  Json trading_costs = quenlor::codec::to_json_value(costs.trading_costs);
  // Read from the context after the run and not from the arguments, so the payload shows what was
  // in force there.
  const std::int64_t commission_mode = effective_integer_option(run_context, "CommissionMode", 2);
  const double commission_amount = effective_option(run_context, "CommissionAmount", 0);
  trading_costs["effective_commission_mode"] = commission_mode;
  trading_costs["effective_commission_amount"] = commission_amount;
  // Judged by the amount alone: 0 gives true whatever the commission mode.
  trading_costs["zero_commission"] = commission_amount == 0;
  payload["trading_costs"] = std::move(trading_costs);
  Json execution = Json::object();
  if (!margins.disclosures.empty()) {
    execution["capital_currency"] = currency;
    execution["futures_margin_config"] = futures_margin_config_json(tickers, margins.policy, currency);
  }
  // Inserted even when still empty, which fixes its place ahead of "futures_margin"; the lines
  // further down add their members through the payload.
  payload["execution_config"] = std::move(execution);
  if (!margins.disclosures.empty()) {
    Json futures_margin = Json::object();
    futures_margin["requested_mode"] = std::string(futures_margin_mode_text(args.futures_margin_mode));
    futures_margin["capital_currency"] = currency;
    futures_margin["replayed"] = replayed;
    futures_margin["assumption"] = std::string(kFuturesMarginAssumption);
    futures_margin["tickers"] = Json(margins.disclosures);
    payload["futures_margin"] = std::move(futures_margin);
  }
  if (args.leverage) payload["execution_config"]["leverage"] = *args.leverage;
  payload["execution_config"]["margin_rate"] = effective_option(run_context, "MarginRate", 0);
  payload["execution_config"]["borrowing_cost_model"] = "fixed_principal_simple_interest_act_365_settled_on_repayment";
  payload["effective_script_config"]["account_margin"] = effective_option(run_context, "AccountMargin", 100);
  payload["effective_script_config"]["short_margin"] = effective_option(run_context, "ShortMargin", 200);
  // Each maintenance figure is read once and written to both sections, so the two cannot differ.
  const double long_maintenance = effective_option(run_context, "LongMaintenanceMargin", 0);
  const double short_maintenance = effective_option(run_context, "ShortMaintenanceMargin", 0);
  payload["execution_config"]["long_maintenance_margin"] = long_maintenance;
  payload["effective_script_config"]["long_maintenance_margin"] = long_maintenance;
  payload["execution_config"]["short_maintenance_margin"] = short_maintenance;
  payload["effective_script_config"]["short_maintenance_margin"] = short_maintenance;
  payload["effective_script_config"]["position_size_multiplier"] =
      effective_option(run_context, "PositionSizeMultiplier", 1);
  if (costs.commission_per_contract) {
    payload["execution_config"]["commission_per_contract"] = *costs.commission_per_contract;
  }
  if (!args.validation) co_return payload;

  // Robustness validation.
  robustness::ValidationConfig validation = *args.validation;
  std::string message = "Running robustness validation";
  std::optional<Json> adjustment;
  if (std::holds_alternative<DayUniverse>(universe.universe.value) && bar_size.is_intraday()) {
    // Must be rendered before the next call, which changes validation in place; afterwards the
    // requested values would be gone.
    Json requested = settings_json(validation);
    if (normalize_dynamic_intraday_validation(validation)) {
      Json change = Json::object();
      change["reason"] = std::string(kDynamicIntradayValidationReason);
      change["requested"] = std::move(requested);
      change["effective"] = settings_json(validation);
      adjustment = std::move(change);
      message = "Using single-window validation for dynamic intraday day-trading";
    }
  }
  // The scale leaves three steps beyond the tickers. With 10 tickers, validation starts at 11 of
  // 13 and the last report is 13 of 13.
  const double count = static_cast<double>(ticker_count);
  report(context.progress, count + 1, count + 3, message);
  // Tests the settings as normalised, since those are the ones the protocol will run with.
  if (std::optional<std::string> refusal = robustness::validate_relative_config(validation)) throw ToolError(*refusal);
  if (validation.fitness_objective != robustness::FitnessObjective::RobustScore &&
      bar_size.kind() != BarSize::Kind::Daily) {
    throw ToolError("benchmark_relative requires daily bars");
  }
  const CostBase cost_base =
      resolve_cost_base(run_context, explicit_costs, validation.commission_bps, validation.slippage_bps);
  // The payload's own metrics and trades serve as the baseline, so the validation is measured
  // against exactly what the caller sees.
  const robustness::RunOutcome baseline = run_outcome(metrics, rows, dates, equity);
  const HygieneResult hygiene = run_doctor_hygiene(costs.script);

  ToolBacktestRunnerParts parts;
  parts.settings = settings;
  parts.universe = universe.universe;
  parts.initial_capital = args.initial_capital;
  parts.native_cost = robustness::NativeCost{cost_base.commission_mode, cost_base.commission_amount};
  parts.provider_name = provider;
  parts.script = costs.script;
  parts.cost_source = cost_base.source;
  parts.hygiene_flags = hygiene.flags;
  parts.provider = universe.provider;
  parts.futures_policy = margins.policy;
  parts.base_bps = cost_base.base_bps;
  parts.bar_size = bar_size;
  parts.capital_currency = currency;
  parts.benchmark_warmup = benchmark_warmup;
  parts.explicit_costs = explicit_costs;
  parts.rth_enforced = costs.script.find("IntradayForceRTH") != std::string::npos;
  parts.missing_stop_loss = hygiene.missing_stop_loss;
  // parts is moved from here and must not be read again.
  ToolBacktestRunner runner(std::move(parts));
  robustness::Fallible<robustness::RobustnessReport> outcome =
      robustness::run_protocol(settings_json(validation), baseline, validation, runner);
  if (!outcome) {
    payload["robustness_error"] = outcome.error();
  } else {
    // A report that cannot be rendered becomes null, which keeps the main results. The adjustment
    // note is added only when the protocol returned a report, so it never accompanies
    // "robustness_error".
    try {
      payload["robustness"] = robustness::report_json(outcome.value());
    } catch (const std::exception&) {
      payload["robustness"] = nullptr;
    }
    if (adjustment) payload["validation_adjustment"] = std::move(*adjustment);
  }
  report(context.progress, count + 3, count + 3, "Backtest complete");
  co_return payload;
}

// An awaitable starts only when awaited, so a decoding error surfaces at the co_await and not at
// the call itself.
boost::asio::awaitable<Json> run_backtest_call(Json arguments, const ToolContext& context) {
  BacktestArgs args = decode_arguments<BacktestArgs>("zir_backtest", arguments);
  co_return co_await run_backtest_tool(std::move(args), context);
}

}  // namespace zir::toolserver
