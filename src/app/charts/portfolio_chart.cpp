/*
 * Backtests a script over a portfolio and answers the JSON for its chart: equity and cash series,
 * trades, trade graph and, where there is one, a price chart. The coroutine gathers everything the
 * run needs into a PortfolioChartRun: settings, symbols, provider, tickers, live bars and the
 * candle script. That record is then moved to the blocking pool, where run_portfolio_chart
 * executes the backtest and reads the series back from the interpreter's context. The series are
 * aligned by index with the run's dates, so these are fetched only after the backtest.
 */
#include "app/charts/portfolio_chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/charts/price_chart.h"
#include "app/charts/request_helpers.h"
#include "app/charts/trade_graph.h"
#include "app/financial/chart_payload.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/provider_selection/provider_attempts.h"
#include "app/script_runs/replay_settings.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/codec/record.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

constexpr std::string_view kExtendKeys[] = {"extendToCurrentDate", "extend_to_current_date"};
constexpr std::string_view kKeepOpenKeys[] = {"liveTrading", "live_trading", "keepOpenPositions",
                                              "keep_open_positions"};

// The fallback covers a missing range, a missing key and a value that is not a string. A string
// that is present goes to the parser whatever it holds.
zir::UtcDateTime range_date(const JsonValue& cfg, const char* key, std::string_view fallback) {
  const JsonValue* range = codec::json_member(cfg, "dateRange");
  const JsonValue* value = range != nullptr ? codec::json_member(*range, key) : nullptr;
  return parse_run_date(value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                               : fallback);
}

// A series variable of the run as doubles; none when absent or not an array.
std::optional<std::vector<double>> series_variable(const zir::ZirContext& context, const std::string& name) {
  const zir::Value* value = context.get_variable(name);
  if (value == nullptr) return std::nullopt;
  try {
    // A failed conversion counts the same as an absent variable, so callers handle one case: they
    // put zeros in its place or leave the series out.
    return value->to_array().to_f64_vector();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The two flags come from the request itself, the rest from its data-source configuration. The
// current time is passed in, so the result depends on the arguments alone.
PortfolioChartSettings read_portfolio_chart_settings(const JsonValue& params, zir::UtcDateTime now) {
  PortfolioChartSettings s;
  s.extend_to_current_date = cfg_bool(params, kExtendKeys, false);
  s.keep_open_positions = cfg_bool(params, kKeepOpenKeys, false);
  const JsonValue& cfg = data_source_config(params);
  s.start = range_date(cfg, "start", kDefaultRunStart);
  s.end = range_date(cfg, "end", kDefaultRunEnd);
  // Only ever moves the end later: an end in March with a current date in June becomes June, while
  // an end beyond the current date stays.
  if (s.extend_to_current_date) s.end = std::max(s.end, now);
  static constexpr std::string_view kTimeframe[] = {"timeframe"};
  s.bar_size = parse_bar_size(cfg_str(cfg, kTimeframe).value_or(kDefaultTimeframe));
  static constexpr std::string_view kProvider[] = {"provider"};
  // Left unset when the request names none, so that the choice of provider can tell the two cases
  // apart.
  if (const auto provider = cfg_str(cfg, kProvider)) s.provider = std::string(*provider);
  static constexpr std::string_view kWatchlist[] = {"watchlistId"};
  s.watchlist = std::string(cfg_str(cfg, kWatchlist).value_or(kDefaultWatchlistName));
  s.initial_capital = initial_capital_of(cfg);
  return s;
}

// Brings a series to exactly n values by cutting its tail or repeating its last value. {1, 2, 3}
// for n = 2 gives {1, 2}, {1, 2} for n = 4 gives {1, 2, 2, 2}, and an empty series becomes zeros.
std::vector<double> fit_series(std::vector<double> series, std::size_t n) {
  if (series.size() > n) series.resize(n);
  // Read after the cut, so with n = 0 the series is already empty and back() is not called.
  const double pad = series.empty() ? 0.0 : series.back();
  series.resize(n, pad);
  return series;
}

// Reads the series the backtest left in the context under names that begin with "~~~". Entry i of
// a fitted series belongs to dates[i].
PortfolioTimeseriesJson portfolio_timeseries(const zir::ZirContext& context, const std::vector<zir::UtcDateTime>& dates,
                                             const std::vector<std::string>& symbols) {
  const std::size_t n = dates.size();
  PortfolioTimeseriesJson out;
  out.dates.reserve(n);
  for (const zir::UtcDateTime date : dates) out.dates.push_back(rfc3339_with_offset(date));
  out.equity_total = fit_series(series_variable(context, "~~~Equity").value_or(std::vector<double>{}), n);
  // Starting at zero keeps the peak from going negative. Equity 100, 120, 90 gives peaks 100, 120,
  // 120 and drawdowns 0, 0, -0.25, which are fractions and not percentages.
  double peak = 0.0;
  for (const double value : out.equity_total) {
    if (value > peak) peak = value;
    out.equity_peak.push_back(peak);
    // Without a positive peak the drawdown is 0, which avoids a division by zero.
    out.drawdown_pct.push_back(peak > 0 ? value / peak - 1.0 : 0.0);
  }
  out.cash = fit_series(series_variable(context, "~~~Cash").value_or(std::vector<double>{}), n);
  const std::vector<double> collateral =
      series_variable(context, "~~~Collateral").value_or(std::vector<double>(n, 0.0));
  // Collateral is counted as cash: 50 plus 30 shows as 80. The shorter length bounds the loop
  // because collateral is not fitted to the dates.
  for (std::size_t i = 0; i < std::min(out.cash.size(), collateral.size()); ++i) out.cash[i] += collateral[i];
  out.borrowing = series_variable(context, "~~~Borrowing").value_or(std::vector<double>(n, 0.0));
  std::vector<JsonValue> per_ticker;
  for (const std::string& symbol : symbols) {
    auto market_value = series_variable(context, "~~~MarketValue:" + symbol);
    // A symbol without a market value series gets no entry, rather than a line of zeros.
    if (!market_value) continue;
    JsonValue entry = JsonValue::object();
    entry["symbol"] = symbol;
    entry["equity"] = codec::to_json_value(fit_series(std::move(*market_value), n));
    per_ticker.push_back(std::move(entry));
  }
  // Assigned only when at least one symbol had a series.
  if (!per_ticker.empty()) out.per_ticker = std::move(per_ticker);
  return out;
}

// Blocks for the whole backtest, so it belongs on the pool. Failures of the run and of the date
// lookup both leave as AppError.
JsonValue run_portfolio_chart(const PortfolioChartRun& run) {
  financial::ensure_function_library();
  const PortfolioChartSettings& s = run.settings;
  zir::ZirContext context(run.provider);
  // The options have to be set before the context is moved into the interpreter; from then on it
  // is reached through interpreter.context().
  context.set_option("InitialEquity", zir::Value(s.initial_capital));
  apply_saved_futures_margin_config(context, run.config, run.tickers);
  if (s.keep_open_positions) context.set_option("__keep_open_positions", zir::Value(true));
  log::info("get_portfolio_chart_data: running backtest", {{"keep_open_positions", s.keep_open_positions},
                                                           {"extend_to_current_date", s.extend_to_current_date},
                                                           {"ticker_count", run.symbols.size()}});
  // The force-exit overrides go into the source first, and the replay script is built from that
  // result.
  const std::string script =
      portfolio_replay_script(apply_force_exit_overrides(run.script, run.config), run.config, run.symbols.size());

  zir::ZirInterpreter interpreter(std::move(context));
  const auto result =
      zir::run_portfolio_backtest(interpreter, script, run.tickers, s.bar_size, s.start, s.end);
  if (!result.ok()) throw AppError(result.error().text());
  std::vector<zir::UtcDateTime> dates;
  try {
    // These dates are the shared axis of the time series and the trades.
    dates = interpreter.context().data().get_dates();
  } catch (const zir::InterpreterError& e) {
    throw AppError(e.text());
  }
  PortfolioTimeseriesJson timeseries = portfolio_timeseries(interpreter.context(), dates, run.symbols);
  PortfolioTrades trades = build_portfolio_trades(trade_table_rows(interpreter), dates);

  PriceChartInputs price;
  price.selected_symbol = run.selected_symbol;
  // A borrowed pointer: trades must stay alive and unmoved until the price chart is built, and its
  // events are written to the payload only after that.
  price.events = &trades.events;
  price.tickers = run.tickers;
  price.symbols = run.symbols;
  price.live_bars = run.live_bars;
  price.provider = run.provider;
  // The source as it was given, not the replay script that the backtest ran.
  price.script = run.script;
  price.candle_script = run.candle_script;
  price.start = s.start;
  price.end = s.end;
  price.bar_size = s.bar_size;
  price.now = run.now;
  std::optional<JsonValue> price_chart = portfolio_price_chart(price);

  JsonValue payload = JsonValue::object();
  payload["timeseries"] = codec::to_json_value(timeseries);
  payload["graph"] = codec::to_json_value(trades.graph);
  payload["trades"] = codec::to_json_value(trades.events);
  // Without a price chart the key is left out altogether, not written as null.
  if (price_chart) payload["price"] = std::move(*price_chart);
  return payload;
}

// The run as the blocking pool takes it (a named callable: see blocking_pool.h).
struct PortfolioChartWork {
  PortfolioChartRun run;
  // The JSON text is made here too, so the coroutine only has a finished string to pass on.
  std::string operator()() const { return codec::to_json_text(run_portfolio_chart(run)); }
};

// The state is held as a shared pointer, and the script and parameters by value, so they live on
// while the coroutine is suspended.
boost::asio::awaitable<std::string> get_portfolio_chart_data(App& app, std::shared_ptr<AppState> state,
                                                             std::string script_source, JsonValue params) {
  using namespace std::chrono;
  // Read once, so an extended end date and the price chart work with the same moment.
  const zir::UtcDateTime now = time_point_cast<nanoseconds>(system_clock::now());
  PortfolioChartRun run;
  run.now = now;
  run.settings = read_portfolio_chart_settings(params, now);
  run.config = data_source_config(params);
  // Refers into run, so later changes to the dates reach the work; it must not be used once run
  // has been moved.
  PortfolioChartSettings& s = run.settings;

  std::vector<std::string> symbols = resolve_ticker_symbols_from_ds_cfg(app, run.config);
  if (symbols.empty()) throw AppError(std::string(kNoTickersText));
  // Chosen while the symbol list is still whole, as both branches below move it away.
  run.selected_symbol = selected_grafyn_symbol(params, symbols);

  const BridgeAvailability bridges = co_await broker_bridge_availability(*state);
  provider_selection::ProviderAttemptRequest ask;
  if (s.provider) ask.requested_provider = *s.provider;
  ask.intraday = s.bar_size.is_intraday();
  ask.hk_symbols = symbol_list_has_hk_symbol(symbols);
  ask.tws_available = bridges.tws;
  ask.futu_available = bridges.futu;
  const auto attempts = provider_selection::provider_attempts(ask);
  // The result holds either a refusal text or the list of choices; the refusal goes to the caller
  // as it is.
  if (const auto* refused = std::get_if<std::string>(&attempts)) throw AppError(*refused);
  const auto& choices = std::get<std::vector<provider_selection::ProviderChoice>>(attempts);
  // Only the first choice is used, and a fixed name takes its place when the list is empty.
  const std::string provider_name(choices.empty() ? "vesko" : provider_selection::source_name(choices.front()));

  std::vector<zir::Ticker> tickers;
  try {
    // Needs the provider name settled above, because the tickers are resolved for that provider.
    tickers = zir::toolserver::resolve_tickers_for_provider(provider_name, symbols);
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }

  run.live_bars = live_chart_bars_from_params(params);
  LiveChartWindow window = live_chart_simulation_window(run.live_bars, script_source, s.bar_size, s.start, s.end);
  // The window's dates replace the requested ones, so the backtest and the price chart cover the
  // same span.
  s.start = window.start;
  s.end = window.end;
  // With live bars in the window the provider is built from those bars; otherwise one is built for
  // the chosen provider name.
  if (!window.bars.empty()) {
    LiveChartUniverse universe = live_chart_universe(std::move(tickers), std::move(symbols), run.selected_symbol);
    // The selected symbol wins, else the first of the universe. The value is a copy, so it does
    // not depend on the list that is moved below.
    const std::optional<std::string> chart_symbol =
        run.selected_symbol ? run.selected_symbol
                            : (universe.symbols.empty() ? std::nullopt : std::optional(universe.symbols.front()));
    if (!chart_symbol) throw AppError(std::string(kNoLiveChartSymbolText));
    // Reads the universe's tickers, so it has to come before they are moved into the run.
    run.provider = build_live_chart_data_provider(universe.tickers, *chart_symbol, std::move(window.bars), s.bar_size);
    run.tickers = std::move(universe.tickers);
    run.symbols = std::move(universe.symbols);
  } else {
    run.provider = co_await build_runtime_data_provider(*state, provider_name, symbols, s.watchlist);
    run.tickers = std::move(tickers);
    run.symbols = std::move(symbols);
  }

  {
    // The lock covers only the copy of the candle script and is released before the backtest
    // starts.
    auto held = co_await state->zir_scripts.lock();
    if (*held) {
      try {
        run.candle_script = (*held)->get("charts/Candles");
      } catch (const std::exception&) {
        // A library without the candle chart: the script is charted alone.
      }
    }
  }
  // Moved this late because the live window above still reads the script.
  run.script = std::move(script_source);
  PortfolioChartWork work{std::move(run)};
  co_return co_await app.runtime().blocking().run(std::move(work));
}

}  // namespace quenlor::app
