/*
 * Runs backtests over date windows and fetches daily closes for the robustness analysis.
 * run_window and run_benchmark_window choose the script, universe and cost, then share
 * run_script_window, which evaluates the signals, simulates the portfolio and packs metrics,
 * trades, dates and equity into one outcome. The settings common to all runs come from parts_,
 * while each run has its own interpreter. Ordinary run errors are returned as Failure values, but
 * running out of memory is rethrown so that it is not mistaken for a failed script.
 */
#include "zir/toolserver/tools/tool_backtest_runner.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <utility>
#include <variant>

#include "zir/backtest/capital_probe.h"
#include "zir/context/zir_context.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/run_errors.h"
#include "zir/runs/run_state_guard.h"
#include "zir/runs/signal_evaluation.h"
#include "zir/runs/trades_table.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tools/backtest_payload.h"
#include "zir/toolserver/tools/dynamic_plan.h"

namespace zir::toolserver {
namespace tool_runner_detail {

using robustness::Failure;

UtcDateTime day_start(robustness::Date date) { return UtcDateTime{std::chrono::sys_days{date}}; }
// A day has 86400 seconds, so adding 86399 gives 23:59:59 and keeps the last day's intraday bars
// inside the window.
UtcDateTime day_end(robustness::Date date) { return day_start(date) + std::chrono::seconds(86399); }

// Buy holds on every bar and the other three signals on none, so the script itself never asks to
// leave the position.
constexpr std::string_view kBuyAndHold = "Buy = 1.0; Sell = 0.0; Short = 0.0; Cover = 0.0; PositionScore = 1.0;";

bool is_hong_kong(std::string_view symbol) {
  // Works on a trimmed, upper-cased copy, so " 0700.hk " is recognised as well.
  std::string s(text_rules::trim(symbol));
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s.size() >= 3 && (s.ends_with(".HK") || s.starts_with("HK."));
}

}  // namespace tool_runner_detail

robustness::Fallible<robustness::RunOutcome> ToolBacktestRunner::run_script_window(
    std::optional<robustness::NativeCost> cost_override, const std::string& script, const ResolvedUniverse& universe,
    robustness::Date first, robustness::Date last) {
  using namespace tool_runner_detail;
  const UtcDateTime start = day_start(first);
  const UtcDateTime end = day_end(last);
  try {
    // A new interpreter for each window keeps options and variables set by one run from leaking
    // into the next.
    ZirInterpreter interpreter{ZirContext(parts_.provider)};
    ZirContext& context = interpreter.context();
    // These options are set before the script is evaluated, so the script runs with them in place.
    context.set_option("CapitalCurrency", Value(parts_.capital_currency));
    if (parts_.benchmark_warmup) {
      context.set_option("__benchmark_daily_warmup", Value(true));
      context.set_option("__benchmark_causal_trade_payload", Value(true));
    }
    parts_.futures_policy.apply_to_context(context);
    if (parts_.initial_capital) context.set_option("InitialEquity", Value(*parts_.initial_capital));

    std::optional<DynamicBacktestPlan> plan;
    std::vector<Ticker> tickers;
    // A universe given by day needs a plan, which supplies the tickers here and the mask after
    // evaluation; a plain list needs only its tickers resolved.
    if (const auto* days = std::get_if<DayUniverse>(&universe.value)) {
      plan = dynamic_plan_for_provider(parts_.provider_name, *days);
      tickers = plan->tickers;
    } else {
      tickers = resolve_tickers_for_provider(parts_.provider_name, std::get<std::vector<std::string>>(universe.value));
    }
    Outcome<SignalEvaluation> evaluated = eval_signals(interpreter, script, tickers, parts_.bar_size, start, end);
    if (!evaluated) return Failure{evaluated.error().text()};
    // The last run id exists only once evaluation has succeeded, so the guard cannot be made
    // earlier. Each failure return between here and keep() leaves the run state unkept.
    RunStateGuard run_state(interpreter.run_ids().back());
    SignalEvaluation& evaluation = evaluated.value();
    // The mask must be applied before the signals are moved into the portfolio step.
    if (plan) apply_day_universe_mask(context, evaluation.ticker_signals, *plan);
    // Set after evaluation on purpose of order: an override placed earlier could be replaced by a
    // commission option that the script sets itself.
    if (cost_override) {
      context.set_option("CommissionMode", Value(cost_override->mode));
      context.set_option("CommissionAmount", Value(cost_override->amount));
    }
    try {
      context.trim_accounting_before(start);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return Failure{unlocated_error(interpreter, std::current_exception()).text()};
    }
    // Signals and statements are moved out here, so evaluation must not be read afterwards.
    Outcome<BacktestResult> result = finish_portfolio_backtest(interpreter, std::move(evaluation.ticker_signals),
                                                               std::move(evaluation.portfolio_statements));
    if (!result) return Failure{result.error().text()};
    run_state.keep();

    const Json metrics = Json::parse(backtest_result_json(result.value()));
    // Trades, dates and equity are extras: if one of them cannot be read, it stays empty and the
    // run still succeeds with its metrics.
    Json rows = Json::array();
    if (Outcome<std::vector<TradeRow>> table = get_trades_table_rows(interpreter)) {
      rows = Json::parse(trade_rows_json(table.value()));
    }
    std::vector<UtcDateTime> dates;
    try {
      dates = context.data().get_dates();
    } catch (const std::exception&) {
    }
    std::vector<double> equity;
    if (const Value* value = context.get_variable("~~~Equity")) {
      try {
        equity = value_array_to_f64_vec(*value);
      } catch (const std::exception&) {
      }
    }
    return run_outcome(metrics, rows, dates, std::move(equity));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return Failure{error.what()};
  }
}

robustness::Fallible<robustness::RunOutcome> ToolBacktestRunner::run_window(robustness::Date first,
                                                                            robustness::Date last,
                                                                            double cost_multiplier) {
  std::optional<robustness::NativeCost> cost_override;
  // The script's own commission stays in force when the multiplier is 1 and no costs were given
  // explicitly. Otherwise the amount is scaled: 0.5 with a multiplier of 2 becomes 1.0. The
  // tolerance of 1e-9 absorbs rounding in the multiplier.
  if (parts_.native_cost && (std::abs(cost_multiplier - 1.0) >= 1e-9 || parts_.explicit_costs)) {
    cost_override = robustness::NativeCost{parts_.native_cost->mode, parts_.native_cost->amount * cost_multiplier};
  }
  return run_script_window(cost_override, parts_.script, parts_.universe, first, last);
}

robustness::Fallible<robustness::RunOutcome> ToolBacktestRunner::run_benchmark_window(const std::string& symbol,
                                                                                      robustness::Date first,
                                                                                      robustness::Date last) {
  // The benchmark takes its execution timing from the strategy's settings, so it is refused when
  // either of the two is absent.
  if (!parts_.settings.trade_delay_bars || !parts_.settings.trade_scenario) {
    return robustness::Failure{"benchmark_relative requires authoritative trade_scenario and trade_delay_bars"};
  }
  // Changes a copy, so later strategy runs keep their settings. One position at 100 percent puts
  // the whole capital into the single symbol.
  BacktestScriptSettings settings = parts_.settings;
  settings.max_positions = 1;
  settings.position_size_pct = 100;
  settings.portfolio_rank = "script";
  std::string script;
  try {
    script = prepare_loaded_script(tool_runner_detail::kBuyAndHold, settings, true).effective_script;
  } catch (const std::exception& error) {
    return robustness::Failure{error.what()};
  }
  std::optional<robustness::NativeCost> cost_override;
  // Explicit costs apply to the benchmark unscaled; no cost multiplier reaches this method.
  if (parts_.native_cost && parts_.explicit_costs) cost_override = parts_.native_cost;
  ResolvedUniverse single;
  single.value = std::vector<std::string>{symbol};
  return run_script_window(cost_override, script, single, first, last);
}

std::string ToolBacktestRunner::regime_proxy_symbol() {
  const std::vector<std::string> symbols = parts_.universe.symbols();
  if (symbols.empty()) return "SPY";
  for (const std::string& symbol : symbols) {
    // One symbol from outside Hong Kong is enough for SPY: "0700.HK" with "AAPL" gives SPY, and
    // only a list made up wholly of Hong Kong symbols gets past the loop.
    if (!tool_runner_detail::is_hong_kong(symbol)) return "SPY";
  }
  return "2800.HK";
}

std::pair<UtcDateTime, UtcDateTime> ToolBacktestRunner::closes_request_span(std::span<const robustness::Date> dates) {
  using namespace tool_runner_detail;
  // Needs at least one date, in ascending order, as front() and back() serve as the limits. The
  // span starts 400 calendar days early to give history before the first date.
  return {day_start(robustness::Date{std::chrono::sys_days{dates.front()} - std::chrono::days(400)}),
          day_end(dates.back())};
}

robustness::Fallible<std::optional<robustness::MarketSeries>> ToolBacktestRunner::market_closes(
    const std::string& symbol, std::span<const robustness::Date> dates) {
  using Result = std::optional<robustness::MarketSeries>;
  // An empty result means that no series is available, which differs from a Failure: too few
  // dates, an unknown symbol or missing data give the former, an error while fetching or
  // converting gives the latter.
  if (dates.size() < 2) return Result{};
  std::optional<Ticker> ticker;
  try {
    ticker = resolve_ticker_for_provider(parts_.provider_name, symbol);
  } catch (const std::exception&) {
    return Result{};
  }
  DataRequest request;
  request.ticker = *ticker;
  std::tie(request.start_date, request.end_date) = closes_request_span(dates);
  request.bar_size = BarSize(BarSize::Kind::Daily);
  request.adjust_type = AdjustType::SplitAndDividend;
  request.use_rth = true;
  request.timezone = get_contract_timezone(*ticker);
  SharedTickerData data;
  try {
    data = parts_.provider->get_ticker_data(request);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return robustness::Failure{error.what()};
  }
  if (!data) return Result{};
  robustness::MarketSeries series;
  series.symbol = symbol;
  try {
    const std::vector<double> stamps = tensor_f64(data->dates);
    series.closes = tensor_f64(data->close);
    series.dates.reserve(stamps.size());
    // The stamps are seconds since the epoch held as doubles; the cast drops any fraction before
    // the UTC date is taken.
    for (const double seconds : stamps) {
      series.dates.push_back(utc_date(UtcDateTime{std::chrono::seconds(static_cast<std::int64_t>(seconds))}));
    }
  } catch (const std::exception& error) {
    return robustness::Failure{error.what()};
  }
  // Closes and dates belong together by position, so unequal lengths cannot be matched and count
  // as no series.
  if (series.closes.empty() || series.closes.size() != series.dates.size()) return Result{};
  return Result{std::move(series)};
}

}  // namespace zir::toolserver
