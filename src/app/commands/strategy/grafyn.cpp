/*
 * Binds five chart-session commands and turns the view's loosely typed parameters into the
 * arguments of a chart monitor. An opening runs prepare_grafyn_opening to its end before open_row
 * calls the monitor, so a bad date, an empty symbol list or a failed provider throws before the
 * monitor is reached. The other rows find the session in the shared registry and use its chart
 * while they hold the registry lock, because the registry record owns that chart. They reach the
 * session's task through its control channel with try_send, which does not wait.
 */
#include "app/commands/strategy/grafyn.h"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "app/charts/request_helpers.h"
#include "app/commands/binder.h"
#include "app/financial/chart_payload.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/monitor/open_monitor.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app::strategy {
namespace {

using codec::JsonValue;
using codec::json_member;
using provider_selection::ProviderChoice;

// The member `key` when it is a text.
std::optional<std::string> text_member(const JsonValue& holder, std::string_view key) {
  // A missing key and a value of another type both give nullopt, so one value_or at the call site
  // covers both. A "timeframe" of 5, for example, is treated like no timeframe at all.
  const JsonValue* found = json_member(holder, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Each bound falls back on its own: a "dateRange" holding just a start keeps that start and takes
// the default end. An empty text still counts as present and goes to the date parser.
std::string date_range_text(const JsonValue& cfg, std::string_view key, std::string_view fallback) {
  if (const JsonValue* range = json_member(cfg, "dateRange")) {
    if (auto text = text_member(*range, key)) return *text;
  }
  return std::string(fallback);
}

// Trims first, then upper-cases ASCII letters, so " aapl " becomes "AAPL". select_row normalises
// its symbol the same way, which is what lets its exact comparisons match the stored symbols.
std::string upper_trimmed(std::string_view symbol) { return ascii_upper(codec::trim_unicode_white_space(symbol)); }

// The first present of the three spellings decides, when it holds a
// boolean; otherwise the tickers do.
bool regular_trading_hours(const JsonValue& cfg, const std::vector<zir::Ticker>& runtime_tickers) {
  // The break matters: with "useRTH" set to "yes" and "use_rth" set to false, the search stops at
  // the first key and the tickers decide. The later spelling is not consulted.
  for (const std::string_view key : {"useRTH", "useRth", "use_rth"}) {
    const JsonValue* found = json_member(cfg, key);
    if (found == nullptr) continue;
    if (found->is_boolean()) return found->get<bool>();
    break;
  }
  // One futures ticker is enough to turn the whole session to extended hours. An empty list gives
  // true.
  for (const zir::Ticker& ticker : runtime_tickers) {
    if (ticker.is_futures()) return false;
  }
  return true;
}

std::vector<zir::Ticker> resolve_tickers(std::string_view provider, std::vector<std::string> symbols) {
  // An AppError passes unchanged, while other standard exceptions are rewrapped with their text,
  // so callers see one error type for both.
  try {
    return zir::toolserver::resolve_tickers_for_provider(provider, std::move(symbols));
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
}

// The text of what a provider step threw: an attempt's failure is recorded
// and the next attempt follows.
std::string failure_text(std::exception_ptr failure) {
  // Rethrowing is how the stored exception's type is recovered. Something not derived from
  // std::exception carries no text to read, hence the fixed wording.
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// An attempt must pass three hurdles: its tickers resolve, their number equals the number of
// symbols, and its provider builds. A failure at one of them adds an entry to failures and moves
// on, so the throw at the end comes when the list is exhausted. The order of attempts therefore
// decides which provider wins when several would do.
boost::asio::awaitable<RuntimeProviderSelection> select_grafyn_runtime_provider(AppState& state,
                                                                                std::vector<ProviderChoice> attempts,
                                                                                std::vector<std::string> symbols,
                                                                                std::string watchlist) {
  std::vector<std::string> failures;
  for (const ProviderChoice choice : attempts) {
    const std::string name(provider_selection::source_name(choice));
    std::vector<zir::Ticker> tickers;
    // Declared inside the loop so that each attempt starts with no failure. Both steps share it: a
    // failed resolution continues the loop, so it is still empty when the build begins.
    std::exception_ptr failure;
    try {
      tickers = zir::toolserver::resolve_tickers_for_provider(name, symbols);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      failures.push_back(name + ": " + failure_text(failure));
      continue;
    }
    // A short list is a failure even though the resolver did not throw: 2 tickers for 3 symbols
    // records "resolved 2/3". prepare_grafyn_opening later pairs tickers and symbols by index and
    // relies on equal lengths.
    if (tickers.size() != symbols.size()) {
      failures.push_back(name + ": resolved " + std::to_string(tickers.size()) + "/" + std::to_string(symbols.size()) +
                         " strategy tickers");
      continue;
    }
    std::shared_ptr<zir::DataProvider> provider;
    try {
      // The symbols and the watchlist are passed without a move because a later attempt may need
      // them again.
      provider = co_await build_runtime_data_provider(state, name, symbols, watchlist);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      failures.push_back(name + ": " + failure_text(failure));
      continue;
    }
    co_return RuntimeProviderSelection{name, std::move(provider), std::move(tickers)};
  }
  std::string text(kNoGrafynProviderText);
  // The separator goes between entries, so two failures read "a: x; b: y". With no attempts at all
  // the message is just its opening text.
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i];
  }
  throw AppError(std::move(text));
}

// Parses the indicator instances before it takes the library lock, then merges them with the
// series script while holding it. Without a library the result carries JSON null for the
// indicators, even when some were sent.
boost::asio::awaitable<GrafynChartScript> grafyn_chart_script(AppState& state, std::optional<std::string> series,
                                                              std::optional<JsonValue> indicators) {
  const std::vector<zir::IndicatorInstance> instances =
      grafyn_indicator_instances(indicators ? *indicators : JsonValue(nullptr));
  GrafynChartScript out;
  // Set up front because two paths rely on it: the early return below and a call without
  // indicators.
  out.indicators = nullptr;
  // The guard lives until the coroutine returns, so another holder of this lock cannot replace the
  // library while assemble_chart_script reads it.
  auto scripts = co_await state.zir_scripts.lock();
  if (!*scripts) co_return out;
  financial::ChartScript merged =
      financial::assemble_chart_script(**scripts, series.value_or(""), instances, std::nullopt);
  out.script = std::move(merged.text);
  out.sections = std::move(merged.sections);
  if (indicators) out.indicators = std::move(*indicators);
  co_return out;
}

// The order follows from what each step consumes. The history start needs the resolved script, the
// bar size and the final end; the provider choice needs the symbols and the bar size; the history
// provider depends on the runtime provider's name. A throw at any step discards the local opening
// with whatever it already holds.
boost::asio::awaitable<GrafynOpening> prepare_grafyn_opening(App& app, AppState& state, std::string script_source,
                                                             JsonValue params) {
  using namespace std::chrono;
  // The configuration may refer into params, so params must stay unmoved while cfg is in use. The
  // code below copies values out of it for that reason.
  const JsonValue& cfg = data_source_config(params);
  GrafynOpening opening;

  const zir::UtcDateTime requested_start = parse_run_date(date_range_text(cfg, "start", kDefaultRunStart));
  zir::UtcDateTime end = parse_run_date(date_range_text(cfg, "end", kDefaultRunEnd));
  const zir::UtcDateTime now = time_point_cast<nanoseconds>(system_clock::now());
  // An end already in the past is pulled up to now, so a default of 2024-12-31 does not cut off
  // recent bars. An end in the future is kept. This must precede the history start, which is
  // computed from it.
  if (end < now) end = now;
  opening.end = end;

  opening.bar_size = parse_bar_size(text_member(cfg, "timeframe").value_or(std::string(kDefaultTimeframe)));
  // Copied before the next line moves the source away: the opening keeps both the text as sent and
  // its resolved form.
  opening.script_source = script_source;
  opening.strategy_script = co_await resolve_live_script(state, std::move(script_source));
  opening.history_start =
      grafyn_history_start(cfg, opening.strategy_script, opening.bar_size, requested_start, opening.end);

  // Beyond reporting the problem, this check guarantees that symbols.front() further down has an
  // element to return.
  std::vector<std::string> symbols = resolve_ticker_symbols_from_ds_cfg(app, cfg);
  if (symbols.empty()) throw AppError(std::string(kNoTickersText));

  const std::optional<std::string> requested = text_member(cfg, "provider");
  const bool intraday = opening.bar_size.is_intraday();
  const bool daily = opening.bar_size == zir::BarSize(zir::BarSize::Kind::Daily);
  const BridgeAvailability bridges = co_await broker_bridge_availability(state);
  const bool has_hk = symbol_list_has_hk_symbol(symbols);
  // Intraday bars want live data in any case, daily bars just while TWS or Futu is usable. A bar
  // size that is neither never does, even with both bridges up.
  const bool live_wanted = intraday || (daily && (bridges.tws || bridges.futu));

  provider_selection::ProviderAttemptRequest ask;
  if (requested) ask.requested_provider = *requested;
  // This carries live_wanted rather than the plain intraday flag, so daily bars with a usable
  // bridge are presented to provider_attempts just as intraday bars are.
  ask.intraday = live_wanted;
  ask.hk_symbols = has_hk;
  ask.tws_available = bridges.tws;
  ask.futu_available = bridges.futu;
  auto attempts = provider_selection::provider_attempts(ask);
  // The variant holds either a refusal text or the list of choices. Throwing on the text first is
  // what makes the std::get below valid.
  if (const auto* refused = std::get_if<std::string>(&attempts)) throw AppError(*refused);
  auto& choices = std::get<std::vector<ProviderChoice>>(attempts);

  const std::string watchlist = text_member(cfg, "watchlistId").value_or(std::string(kDefaultWatchlistName));
  // Reordering has to happen before the selection, since the first workable choice ends the
  // search.
  prioritize_grafyn_live_provider(choices, live_wanted, has_hk, bridges.futu);
  RuntimeProviderSelection runtime = co_await select_grafyn_runtime_provider(state, choices, symbols, watchlist);

  opening.history_provider_name =
      grafyn_history_provider_name(requested ? std::optional<std::string_view>(*requested) : std::nullopt,
                                   opening.bar_size, runtime.name);
  // With equal names the session shares one provider instance instead of building a second. The
  // tickers and the provider are copied, not moved, because runtime is read again below.
  if (ascii_iequals(opening.history_provider_name, runtime.name)) {
    opening.history_tickers = runtime.tickers;
    opening.history_provider = runtime.provider;
  } else {
    // The history provider has no list of alternatives: a failure to resolve or build it here ends
    // the opening.
    opening.history_tickers = resolve_tickers(opening.history_provider_name, symbols);
    opening.history_provider =
        co_await build_runtime_data_provider(state, opening.history_provider_name, symbols, watchlist);
  }

  std::optional<JsonValue> indicators;
  if (const JsonValue* found = json_member(params, "indicators")) indicators = *found;
  opening.chart_script = co_await grafyn_chart_script(state, text_member(params, "series"), std::move(indicators));

  // Pairs by position. The selection has already required equal lengths, so no symbol is dropped;
  // the symbols " aapl" and "msft" give the first ticker "AAPL" and the second "MSFT".
  for (std::size_t i = 0; i < runtime.tickers.size() && i < symbols.size(); ++i) {
    opening.pairs.emplace_back(runtime.tickers[i], upper_trimmed(symbols[i]));
  }
  // Normalised like the symbols in the pairs, so that the active symbol compares equal to one of
  // them when it comes from the same list.
  opening.active_symbol = upper_trimmed(selected_grafyn_symbol(params, symbols).value_or(symbols.front()));
  opening.use_rth = regular_trading_hours(cfg, runtime.tickers);
  opening.workspace = text_member(params, "workspace").value_or("");
  opening.project = text_member(params, "project").value_or("");

  // The moves come last because the name and the tickers of runtime were still needed above.
  opening.runtime_provider_name = std::move(runtime.name);
  opening.runtime_provider = std::move(runtime.provider);
  co_return opening;
}

namespace grafyn_rows_detail {

using codec::JsonValue;

constexpr std::string_view kNoSessionText = "No such Grafyn session";
constexpr std::string_view kNotChartText = "session is not a Grafyn strategy session";
constexpr std::string_view kRefusedRefreshText = "Grafyn session is not accepting chart refreshes: ";

// The chart of a registered session, under the registry's lock the caller
// holds; the texts above otherwise.
GrafynChart& chart_of(const LiveSessions& registry, const std::string& session_id, LiveStrategySession*& session) {
  // The returned reference and the session pointer both lead into the registry record, so they are
  // valid only while the caller keeps its lock guard. The pointer is written only on success.
  const auto found = registry.sessions.find(session_id);
  if (found == registry.sessions.end()) throw AppError(std::string(kNoSessionText));
  if (!found->second->chart) throw AppError(std::string(kNotChartText));
  session = found->second.get();
  return *found->second->chart;
}

// Turns the outcome of an offer into a reason, with nullopt meaning it was accepted. Closed leaves
// the switch for the final return, so every path yields a value.
std::optional<std::string> refusal_of(ControlSender::TrySend sent) {
  switch (sent) {
    case ControlSender::TrySend::Sent: return std::nullopt;
    case ControlSender::TrySend::Full: return std::string("no available capacity");
    case ControlSender::TrySend::Closed: break;
  }
  return std::string("channel closed");
}

boost::asio::awaitable<std::string> open_row(CommandContext& call, std::shared_ptr<AppState> state,
                                             std::string session_id, std::string script_source, JsonValue params) {
  GrafynOpening opening = co_await prepare_grafyn_opening(call.app(), *state, std::move(script_source), std::move(params));
  GrafynOpenArgs args;
  args.workspace = std::move(opening.workspace);
  args.project = std::move(opening.project);
  args.provider = std::move(opening.runtime_provider_name);
  args.history_provider = std::move(opening.history_provider_name);
  // The monitor's tickers are those of the history provider. The runtime provider's tickers travel
  // inside the symbol pairs, which matters when the two providers differ.
  args.tickers = std::move(opening.history_tickers);
  args.symbols = std::move(opening.pairs);
  args.active_symbol = std::move(opening.active_symbol);
  args.chart_script = std::move(opening.chart_script);
  // The monitor runs the script itself: a library reference goes resolved.
  args.strategy_script = std::move(opening.strategy_script);
  args.runtime_data_provider = std::move(opening.runtime_provider);
  args.history_data_provider = std::move(opening.history_provider);
  args.history_start = opening.history_start;
  args.history_end = opening.end;
  args.bar_size = opening.bar_size;
  args.use_rth = opening.use_rth;
  const JsonValue reply = co_await open_grafyn_monitor(call.app(), std::move(session_id), std::move(args));
  co_return codec::to_json_text(reply);
}

// Answers from what the chart holds at this moment and does not wait for the task. Choosing the
// symbol that is already active leaves the refresh generation alone and sends nothing.
boost::asio::awaitable<std::string> select_row(CommandContext&, std::string session_id, std::string symbol) {
  const std::string wanted = ascii_upper(codec::trim_unicode_white_space(symbol));
  LiveSessions& registry = live_sessions();
  auto held = co_await registry.lock.read();
  // This only logs; the same missing session makes chart_of throw just below.
  if (registry.sessions.find(session_id) == registry.sessions.end()) {
    log::info("select_grafyn_ticker: no session", {{"session_id", session_id}, {"symbol", wanted}});
  }
  LiveStrategySession* session = nullptr;
  GrafynChart& chart = chart_of(registry, session_id, session);
  // Checked before anything changes, so an unknown symbol leaves the active one in place.
  if (chart.symbol_of(wanted) == nullptr) throw AppError(wanted + " is not part of this Grafyn session");
  if (chart.active_symbol() != wanted) {
    chart.set_active_symbol(wanted);
    // The symbol and the generation are updated before the control is offered, so a task that
    // receives it finds both in place. The outcome of the offer is dropped: a full or closed
    // channel still gets a normal reply.
    chart.refresh_generation.fetch_add(1);
    SessionControl refresh = RefreshChartControl{};
    (void)session->control.try_send(refresh);
  }
  const std::optional<JsonValue> price = chart.cached_payload(wanted);
  const std::optional<std::string> preparation = chart.preparation_error();
  // The status is copied in its own scope, which releases the status lock before the reply is
  // built.
  LiveSessionStatus status;
  {
    auto cell = co_await session->shared->status.lock();
    status = *cell;
  }
  JsonValue reply = JsonValue::object();
  reply["sessionId"] = session_id;
  reply["activeSymbol"] = wanted;
  reply["provider"] = chart.provider;
  reply["timeframe"] = chart.bar_size.to_string();
  reply["live"] = status == LiveSessionStatus::Running && !preparation && chart.live_provider();
  reply["price"] = price ? *price : JsonValue(nullptr);
  // Pending means there is nothing to show yet and no error to explain it. A starting session with
  // a cached price is therefore neither pending nor live.
  reply["pending"] = status == LiveSessionStatus::Starting && !price && !preparation;
  reply["preparationError"] = preparation ? JsonValue(*preparation) : JsonValue(nullptr);
  co_return codec::to_json_text(reply);
}

// An unknown session or one without a chart answers null here, where select_row and indicators_row
// throw. Once the status has left Starting the answer is null too.
boost::asio::awaitable<JsonValue> market_status_row(CommandContext&, std::string session_id) {
  LiveSessions& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(session_id);
  if (found == registry.sessions.end() || !found->second->chart) co_return nullptr;
  {
    auto status = co_await found->second->shared->status.lock();
    if (*status != LiveSessionStatus::Starting) co_return nullptr;
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::optional<std::string> reason = found->second->chart->market_wait_reason(now);
  co_return reason ? JsonValue(*reason) : JsonValue(nullptr);
}

boost::asio::awaitable<void> indicators_row(CommandContext&, std::shared_ptr<AppState> state, std::string session_id,
                                            std::optional<std::string> series, JsonValue indicators) {
  // The script is assembled before the registry lock is taken, so the library lock and the
  // registry lock are not held together and a close is not delayed by the merge. The indicators
  // argument arrives as a present value here, even when it is JSON null.
  GrafynChartScript script = co_await grafyn_chart_script(*state, std::move(series), std::move(indicators));
  LiveSessions& registry = live_sessions();
  auto held = co_await registry.lock.read();
  LiveStrategySession* session = nullptr;
  GrafynChart& chart = chart_of(registry, session_id, session);
  // Installed before the rebuild is offered, so the task finds the new script when it takes the
  // control.
  chart.set_chart_script(std::move(script));
  SessionControl rebuild = RebuildChartControl{};
  // The new script stays installed whether or not the task takes the rebuild.
  if (auto refused = refusal_of(session->control.try_send(rebuild))) {
    throw AppError(std::string(kRefusedRefreshText) + *refused);
  }
}

boost::asio::awaitable<void> close_row(CommandContext&, std::string session_id) {
  // The arm guard comes before the registry's write lock and is held to the end. Code that needs
  // both must keep this order, or two holders could block each other.
  auto guard = co_await arm_guard().lock();
  LiveSessions& registry = live_sessions();
  std::unique_ptr<LiveStrategySession> closed;
  {
    auto held = co_await registry.lock.write();
    const auto found = registry.sessions.find(session_id);
    // Closing an unknown session succeeds quietly, so a repeated close is harmless.
    if (found == registry.sessions.end()) co_return;
    if (found->second->shared->armed.load()) {
      log::info("close_grafyn_session: session is armed; left running for the desk", {{"session_id", session_id}});
      co_return;
    }
    // The record is moved out before its map entry is erased and then destroyed by the explicit
    // reset, all under the write lock. Readers thus never meet the emptied entry.
    closed = std::move(found->second);
    registry.sessions.erase(found);
    // Dropping the record offers its task Stop (no cancel, no flatten) and
    // closes its control sender.
    closed.reset();
  }
}

}  // namespace grafyn_rows_detail

// After the command context, the descriptors follow the order of each row's parameters, so
// changing a signature means changing its binding. The quoted names are what the view sends.
void install_grafyn_session_commands(CommandRegistry& commands) {
  using namespace grafyn_rows_detail;
  bind_async(commands, "open_grafyn_session", open_row, managed<AppState>("appState"), arg<std::string>("sessionId"),
             arg<std::string>("scriptSource"), arg<JsonValue>("params"));
  bind_async(commands, "select_grafyn_ticker", select_row, arg<std::string>("sessionId"), arg<std::string>("symbol"));
  bind_async(commands, "grafyn_market_status", market_status_row, arg<std::string>("sessionId"));
  bind_async(commands, "set_grafyn_indicators", indicators_row, managed<AppState>("appState"),
             arg<std::string>("sessionId"), arg<std::optional<std::string>>("series"), arg<JsonValue>("indicators"));
  bind_async(commands, "close_grafyn_session", close_row, arg<std::string>("sessionId"));
}

}  // namespace quenlor::app::strategy
