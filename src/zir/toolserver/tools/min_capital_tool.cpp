/*
 * Estimates the starting capital a script needs by running it on each probed instrument and
 * handing what it would do at its last close to estimate_min_capital. Arguments are checked first,
 * then the universe is resolved and the script passes through settings, futures margins and
 * trading costs before the probe runs it. The order matters: currency checks and the margin
 * request need resolved tickers, and the cost plan needs the margin policy. Failures of single
 * instruments travel beside the estimate into the JSON answer, while a probe without any result
 * ends the call.
 */
#include "zir/toolserver/tools/min_capital_tool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "common/codec/json_value_codec.h"
#include "zir/backtest/capital_probe.h"
#include "zir/capital/capital_settings.h"
#include "zir/capital/futures_costs.h"
#include "zir/capital/min_capital.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/run_script.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tools/futures_margin_setup.h"
#include "zir/toolserver/tools/leverage_settings.h"
#include "zir/toolserver/tools/tool_script_settings.h"
#include "zir/toolserver/tools/run_arguments.h"
#include "zir/toolserver/tools/tool_universe.h"

namespace zir::toolserver {
namespace min_capital_detail {

using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

// Floors rather than truncates, so times before 1970 keep their own day: one hour before the epoch
// gives 1969-12-31, where rounding toward zero would give 1970-01-01.
std::string utc_day_text(UtcDateTime time) {
  return format_calendar_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(time)});
}

// Filled by probe_position_sizing. A report that is returned holds at least one probe, because a
// run without any throws instead.
struct SizingProbeReport {
  std::vector<InstrumentSizingProbe> probes;
  std::vector<std::pair<std::string, std::string>> failures;  // ticker text, error text
  CapitalSizingSettings settings;
};

// Runs the script once per ticker over the window and reads what it would
// do at its last close; a ticker that fails is reported, not fatal.
SizingProbeReport probe_position_sizing(const std::shared_ptr<DataProvider>& provider, const std::string& script,
                                        std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                        UtcDateTime end, const std::string& currency,
                                        const FuturesCollateralPolicy& policy) {
  SizingProbeReport report;
  bool have_settings = false;
  for (const Ticker& ticker : tickers) {
    // Each ticker gets a fresh context, so options or state left by one run cannot leak into the
    // next.
    ZirContext context(provider);
    // The currency and margin policy go in before the context is moved into run_script; after that
    // it is reachable only through the outcome.
    context.set_option("CapitalCurrency", Value(currency));
    policy.apply_to_context(context);
    // Works on the context it is handed, since the local one has been moved from by then. The
    // captured references hold because the loader is used within this iteration.
    const DataLoader load = [&](ZirContext& c) { c.data().set_current_ticker(ticker, start, end, bar_size); };
    ScriptOutcome outcome = run_script(ScriptSource{script, std::nullopt}, std::move(context), load);
    // Failures reported in the outcome are rethrown here so that they share one handler with
    // errors from reading the probe. The data stage is tested first because its text lies in
    // data_error, not in error.
    try {
      if (outcome.stage == ScriptOutcome::Stage::Data) throw ToolError(outcome.data_error);
      if (!outcome.ok()) throw ToolError(outcome.error->text());
      report.probes.push_back(probe_current_instrument(outcome.context, ticker));
      // One reading is enough: the same script, currency and policy are used for every ticker, so
      // the settings come from the first run that yields them.
      if (!have_settings) {
        report.settings = CapitalSizingSettings::from_context(outcome.context);
        have_settings = true;
      }
    } catch (const std::exception& error) {
      report.failures.emplace_back(ticker.to_string(), error.what());
    }
  }
  // Some failures are tolerated, but with no probe there is nothing to estimate from. Two failures
  // join as "A: x; B: y"; an empty ticker list also ends here, with nothing after the last colon.
  if (report.probes.empty()) {
    std::string joined;
    for (const auto& [ticker, error] : report.failures) {
      if (!joined.empty()) joined += "; ";
      joined += ticker + ": " + error;
    }
    throw ToolError("Sizing probe failed: Sizing probe failed for every instrument: " + joined);
  }
  return report;
}

}  // namespace min_capital_detail

// An end date of 2024-03-10 with 10 lookback days gives an end of 2024-03-11 and a start of
// 2024-03-01, so the end date itself lies inside the window.
ProbeWindow probe_window(const std::optional<std::string>& end_date, std::optional<std::int64_t> lookback_days,
                         bool intraday) {
  using min_capital_detail::Days;
  ProbeWindow window;
  // Intraday probes look back 10 days by default, others 400. Only the default depends on the bar
  // size; the limits below apply to both.
  window.lookback_days = lookback_days.value_or(intraday ? 10 : 400);
  if (window.lookback_days < 1) throw ToolError("lookback_days must be at least 1");
  // The window must stay within the span UtcDateTime holds (about 292 years
  // each side of 1970).
  if (window.lookback_days > 36'500) throw ToolError("lookback_days is too large for the probe window");
  // Both ends are checked before the arithmetic: a day added past the last
  // instant, or days taken before the first, would wrap round.
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  if (end_date) {
    const Instant end = parse_date(*end_date);
    // The day is subtracted from the maximum instead of being added to the end, so the check
    // itself cannot overflow.
    if (end > Instant::max() - Days(1)) throw ToolError("end_date is too late for the probe window");
    window.end = end + Days(1);
  } else {
    // Without an end date the window ends at the current instant, not at midnight, and its start
    // carries the same time of day. The cast fixes the unit, as the system clock's tick differs
    // between platforms.
    window.end = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  // This sum cannot overflow: the cap of 36,500 days is about 3.15e18 nanoseconds, added to a
  // minimum near -9.22e18.
  if (window.end < Instant::min() + Days(window.lookback_days)) {
    throw ToolError("lookback_days is too large for the probe window");
  }
  window.start = window.end - Days(window.lookback_days);
  return window;
}

// The arguments are taken by value so that the coroutine frame owns them across suspension. The
// context is only referenced and must outlive the awaited call.
boost::asio::awaitable<Json> run_min_capital_tool(MinCapitalArgs args, const ToolContext& context) {
  using namespace min_capital_detail;
  validate_leverage_args(args.leverage, args.margin_rate);
  validate_maintenance_args(args.long_maintenance_margin, args.short_maintenance_margin);
  // The fallback is a named local because config may refer to it until the coroutine ends.
  const ServerConfig no_config;
  const ServerConfig& config = context.config != nullptr ? *context.config : no_config;
  const std::string loaded = load_script(args.script, ScriptFiles::for_config(config));
  const std::string timeframe = args.timeframe.value_or("daily");
  const BarSize bar_size = parse_bar_size(timeframe);
  const std::string provider = args.provider.value_or(std::string(kDefaultProvider));
  require_live_provider_for_intraday(provider, timeframe, bar_size);
  // Used only for the assessment at the very end, but checked here so that a bad amount fails
  // before any instrument is run. The finite test is what rejects infinity, which would pass the
  // comparison.
  if (args.allocated_capital && !(std::isfinite(*args.allocated_capital) && *args.allocated_capital > 0)) {
    throw ToolError("allocated_capital must be a positive finite amount");
  }
  const ProbeWindow window = probe_window(args.end_date, args.lookback_days, bar_size.is_intraday());

  const Universe selection = select_universe(args.index, args.watchlist, args.tickers);
  const DateRange dates{calendar_day(window.start), calendar_day(window.end)};
  ToolUniverse universe = co_await resolve_tool_universe(
      selection, provider_options(provider, provider_arguments_of(args), context), context, dates);

  const bool portfolio =
      resolve_portfolio_semantics(args.portfolio_mode, universe.index_or_watchlist, universe.symbols.size());
  const BacktestScriptSettings settings = form_settings_of(args);
  // The script changes hands twice: this effective text goes into the cost plan, and the probe
  // runs the plan's script.
  const PreparedBacktestScript prepared =
      prepare_tool_script(loaded, settings, portfolio, financing_of(args));

  const std::vector<Ticker> tickers = resolve_tickers_for_provider(provider, universe.symbols);
  const std::string currency = capital_currency_of(args.capital_currency);
  // Covers all tickers, including those the probe limit will later leave out.
  for (const Ticker& ticker : tickers) check_instrument_currency(ticker, currency);
  const bool replayed = args.futures_margin_config.has_value();
  const FuturesMarginSetup margins = request_futures_margins(args.futures_margin_config, universe.provider, tickers,
                                                             args.margin_account, currency, args.futures_margin_mode);
  futures_costs::FuturesCostPlan costs;
  // A ToolError passes unchanged; other standard exceptions are rewrapped with their text, so
  // callers meet a single error type.
  try {
    costs = futures_costs::prepare(prepared.effective_script, tickers, margins.policy, args.commission_per_contract, false);
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }

  // The probe is bounded: at most the configured number of instruments, in
  // universe order.
  const std::size_t limit = std::max<std::size_t>(config.min_capital_probe_limit, 1);
  // A view into tickers, which must stay unchanged while it is in use. A configured limit of 0
  // still probes one instrument; a limit of 25 with 40 tickers probes 25 and leaves out 15.
  const std::span<const Ticker> probed(tickers.data(), std::min(tickers.size(), limit));
  const SizingProbeReport report = probe_position_sizing(universe.provider, costs.script, probed, bar_size,
                                                         window.start, window.end, currency, margins.policy);
  MinCapitalEstimate estimate;
  try {
    // Headroom is 20 percent unless the caller gives another figure. Only the probes that
    // succeeded enter the estimate.
    estimate = estimate_min_capital(report.probes, report.settings, margins.policy, currency,
                                    args.headroom_pct.value_or(20.0));
  } catch (const std::exception& error) {
    throw ToolError(std::string("Capital estimate failed: ") + error.what());
  }

  // The estimate's own fields form the top level of the answer, and the sections below are added
  // beside them, so a new section needs a key the estimate does not use.
  Json payload = quenlor::codec::to_json_value(estimate);
  payload["timeframe"] = timeframe;
  Json window_json = Json::object();
  window_json["start"] = utc_day_text(window.start);
  // With an end date given, this shows the following day, because the window's end was moved one
  // day on.
  window_json["end"] = utc_day_text(window.end);
  window_json["lookback_days"] = window.lookback_days;
  payload["window"] = std::move(window_json);
  Json failures = Json::array();
  for (const auto& [ticker, error] : report.failures) {
    Json failure = Json::object();
    failure["ticker"] = ticker;
    failure["error"] = error;
    failures.push_back(std::move(failure));
  }
  // Present even when empty, unlike probe_limit, which appears only if instruments were left out.
  payload["probe_failures"] = std::move(failures);
  if (probed.size() < tickers.size()) {
    Json left_out = Json::array();
    for (std::size_t i = probed.size(); i < tickers.size(); ++i) left_out.push_back(tickers[i].to_string());
    Json probe_limit = Json::object();
    probe_limit["limit"] = limit;
    probe_limit["instruments"] = tickers.size();
    probe_limit["left_out"] = std::move(left_out);
    probe_limit["note"] =
        "Only the first " + std::to_string(limit) +
        " instruments were probed; the estimate does not cover the instruments left out.";
    payload["probe_limit"] = std::move(probe_limit);
  }
  Json futures_margin = Json::object();
  futures_margin["requested_mode"] = std::string(futures_margin_mode_text(args.futures_margin_mode));
  futures_margin["decisions"] = Json(margins.disclosures);
  // True when the caller supplied a futures margin configuration with the call.
  futures_margin["replayed"] = replayed;
  futures_margin["assumption"] = "Broker snapshots are current one-contract account previews, not historical or fill-time margin.";
  payload["futures_margin"] = std::move(futures_margin);
  payload["trading_costs"] = quenlor::codec::to_json_value(costs.trading_costs);
  Json effective = Json::object();
  effective["applied_settings"] = prepared.applied_settings;
  payload["effective_script_config"] = std::move(effective);
  if (args.allocated_capital) payload["assessment"] = quenlor::codec::to_json_value(estimate.assess(*args.allocated_capital));
  co_return payload;
}

// An Asio awaitable starts only when awaited, so decoding errors surface at that point and not
// when this function is called.
boost::asio::awaitable<Json> run_min_capital_call(Json arguments, const ToolContext& context) {
  MinCapitalArgs args = decode_arguments<MinCapitalArgs>("zir_min_capital", arguments);
  co_return co_await run_min_capital_tool(std::move(args), context);
}

}  // namespace zir::toolserver
