/*
 * Runs a strategy backtest through the tool server and keeps the outcome as a cached dashboard.
 * One coroutine carries the whole path: settle the configuration, resolve tickers, choose the
 * provider, prepare source and arguments, call the tool, store the result. Each step feeds the
 * next, so a saved report has to replace script and configuration before anything is derived from
 * them. Report loading, ticker resolution and the connection check are packed as small callables
 * for the blocking runner, which the coroutine awaits. tool_server_dev_op drives some of the steps
 * alone from a JSON line.
 */
#include "app/script_runs/mcp_backtest/mcp_backtest.h"

#include <algorithm>

#include "app/charts/strategy_cache.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/provider_selection/provider_attempts.h"
#include "app/script_runs/replay_settings.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/script_runs/tool_arguments.h"
#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {
namespace mcp_backtest_detail {

using codec::json_member;
using codec::JsonValue;

constexpr std::string_view kScriptPrefix = "script:";

// Work for the blocking runner: it owns its id and scope but only borrows the state, which must
// outlive the awaited call.
struct LoadReport {
  AppState* state;
  std::string report_id;
  StrategyReportScope scope;
  StrategyReportSnapshot operator()() const { return load_strategy_report(*state, report_id, scope); }
};

// Carries its own copy of the configuration, so the coroutine's replay value stays available for
// the later steps; the App is borrowed.
struct ResolveTickers {
  App* app;
  JsonValue cfg;
  std::vector<std::string> operator()() const { return resolve_ticker_symbols_from_ds_cfg(*app, cfg); }
};

// Shares ownership of the provider, which therefore stays alive during the check even if the
// state's slot is given another one meanwhile.
struct TwsConnected {
  std::shared_ptr<zir::TWSDataProvider> tws;
  bool operator()() const { return tws->is_connected(); }
};

boost::asio::awaitable<bool> tws_connected(App& app, AppState& state, bool available) {
  if (!available) co_return false;
  std::shared_ptr<zir::TWSDataProvider> tws;
  {
    // Only the pointer is copied while the slot is held; the inner block ends before the blocking
    // check, so other users of the slot need not wait for it.
    auto slot = co_await state.tws_provider.lock();
    tws = *slot;
  }
  // The slot can be empty although the bridge is reported available, and TwsConnected dereferences
  // the pointer.
  if (!tws) co_return false;
  TwsConnected ask{std::move(tws)};
  co_return co_await app.runtime().blocking().run(std::move(ask));
}

// Nothing but an array of two ports.
std::optional<BridgePorts> ports_of(const JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  // The size is tested before the elements are indexed, and the range before the narrowing below,
  // where 65536 would wrap to 0. [5000, 5001] passes; [5000], [-1, 5001] and [5000, 70000] throw.
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned() ||
      value[0].get<std::uint64_t>() > 65535 || value[1].get<std::uint64_t>() > 65535) {
    throw AppError("`ports` must be [publish, command] or null");
  }
  return BridgePorts{static_cast<std::uint16_t>(value[0].get<std::uint64_t>()),
                     static_cast<std::uint16_t>(value[1].get<std::uint64_t>())};
}

const JsonValue& member_or_null(const JsonValue& line, const char* key) {
  // Static, so that the reference returned for a missing member stays valid after the call.
  // Callers cannot tell a missing member from an explicit null; a found one refers into the line,
  // which must outlive it.
  static const JsonValue kNull;
  const JsonValue* found = json_member(line, key);
  return found != nullptr ? *found : kNull;
}

bool flag(const JsonValue& line, const char* key) {
  const JsonValue& value = member_or_null(line, key);
  // A missing flag arrives as null and so is an error too; it does not default to false.
  if (!value.is_boolean()) throw AppError(std::string("`") + key + "` must be a boolean");
  return value.get<bool>();
}

}  // namespace mcp_backtest_detail

using namespace mcp_backtest_detail;

JsonValue with_provider_override(const JsonValue& config, const std::optional<std::string>& provider) {
  JsonValue out = config;
  if (provider && out.is_object()) out["provider"] = *provider;
  return out;
}

std::optional<std::string> mcp_intraday_provider_override(const JsonValue& config,
                                                          const std::vector<std::string>& tickers, bool tws_connected,
                                                          bool futu_available) {
  const JsonValue* timeframe = json_member(config, "timeframe");
  zir::BarSize bar_size;
  try {
    // A time frame that is missing or not a text counts as "1d", which is not intraday and so ends
    // in no override.
    bar_size = parse_bar_size(timeframe != nullptr && timeframe->is_string() ? timeframe->get_ref<const std::string&>()
                                                                              : std::string("1d"));
  } catch (const AppError&) {
    return std::nullopt;  // the tool reports the time frame itself
  }
  if (!bar_size.is_intraday()) return std::nullopt;
  provider_selection::ProviderAttemptRequest request;
  if (const JsonValue* provider = json_member(config, "provider"); provider != nullptr && provider->is_string()) {
    request.requested_provider = provider->get_ref<const std::string&>();
  }
  request.intraday = true;
  request.hk_symbols = symbol_list_has_hk_symbol(tickers);
  request.tws_available = tws_connected;
  request.futu_available = futu_available;
  const provider_selection::ProviderAttempts attempts = provider_selection::provider_attempts(request);
  // The result holds either an error text or the list of choices; the text has to be dealt with
  // first, as std::get below would throw on it.
  if (const auto* error = std::get_if<std::string>(&attempts)) throw AppError(*error);
  const auto& choices = std::get<std::vector<provider_selection::ProviderChoice>>(attempts);
  // Both conditions are needed: a request that names another provider may get choices without TWS,
  // and then fails below even though TWS is connected.
  if (tws_connected &&
      std::find(choices.begin(), choices.end(), provider_selection::ProviderChoice::Tws) != choices.end()) {
    return std::string("tws");
  }
  throw AppError(std::string(kIntradayNeedsTws));
}

boost::asio::awaitable<std::string> run_zir_backtest_via_mcp(App& app, AppState& state, std::string script,
                                                             JsonValue params) {
  // 1. The run's configuration.
  JsonValue config = params.is_object() && params.contains("dataSourceConfig") ? params["dataSourceConfig"] : params;
  // 2. A saved report runs again as it was saved.
  if (const JsonValue* report_id = json_member(config, "report_id"); report_id != nullptr && report_id->is_string()) {
    const JsonValue* scope_value = json_member(config, "report_scope");
    if (scope_value == nullptr) throw AppError("Saved report scope required");
    // The scope starts out default and is filled inside the try, so whatever reading it throws
    // becomes one error text, before the store is touched.
    LoadReport load{&state, report_id->get<std::string>(), {}};
    try {
      load.scope = codec::read_json_value<StrategyReportScope>(JsonValue(*scope_value));
    } catch (const std::exception&) {
      throw AppError("Invalid saved report scope");
    }
    const StrategyReportSnapshot snapshot = co_await app.runtime().blocking().run(std::move(load));
    // Replaces both inputs at once, so the steps below need not know whether the run came from a
    // saved report.
    std::tie(script, config) = saved_report_rerun_inputs(snapshot);
  }
  // 3-4. The replay configuration and its tickers.
  const JsonValue replay = saved_report_replay_config(config);
  ResolveTickers resolve{&app, replay};
  const std::vector<std::string> tickers = co_await app.runtime().blocking().run(std::move(resolve));
  if (tickers.empty()) throw AppError(std::string(kNoTickersText));
  // 5-7. Intraday runs on TWS data.
  const BridgeAvailability bridges = co_await broker_bridge_availability(state);
  const bool tws = co_await tws_connected(app, state, bridges.tws);
  std::optional<std::string> provider;
  // Recorded arguments already settle the run, so its provider is left alone and a replay does not
  // fail here for want of TWS.
  if (json_member(replay, "backtest_arguments") == nullptr) {
    provider = mcp_intraday_provider_override(replay, tickers, tws, bridges.futu);
  }
  const JsonValue backtest_config = with_provider_override(replay, provider);
  // 8-9. The script's source; the built-in buy-and-hold carries the run's
  // starting equity.
  const bool buy_and_hold =
      codec::trim_unicode_white_space(script) == std::string(kScriptPrefix) + std::string(kBuyAndHoldScript);
  std::string source = script;
  if (script.starts_with(kScriptPrefix)) {
    // Trimmed for the comparison with the buy-and-hold name only; the resolver gets the reference
    // as the caller wrote it.
    const std::string path(codec::trim_unicode_white_space(std::string_view(script).substr(kScriptPrefix.size())));
    std::string reference = script;
    source = co_await resolve_live_script(state, std::move(reference));
    // Done before the arguments are built, so that the tool and the cached dashboard both get the
    // source with the equity in it.
    if (path == kBuyAndHoldScript) source = prepare_buy_and_hold_initial_equity(std::move(source), backtest_config);
  }
  // 10. The tool's arguments.
  JsonValue arguments = mcp_backtest_arguments(source, backtest_config, tickers);
  // Comes after the arguments are built because it overwrites the sizing they took from the
  // configuration.
  if (buy_and_hold) enforce_buy_and_hold_sizing(arguments);
  // 11. The tool.
  JsonValue sent = arguments;
  // The tool gets a copy, since the arguments are needed again for the dashboard request. If the
  // call throws, nothing is cached.
  JsonValue result = co_await call_zir_mcp_tool(app, state, "zir_backtest", std::move(sent));
  // 12-14. The dashboard, with exactly what ran and no credentials.
  JsonValue request = backtest_config;
  // A text key can be set only on an object or on null, which becomes an object; on any other JSON
  // type the indexing would throw. Arguments recorded earlier are replaced by those just sent.
  if (request.is_object() || request.is_null()) request["backtest_arguments"] = saved_backtest_arguments(arguments);
  std::string cached_script = source;
  std::vector<std::string> cached_tickers = tickers;
  // The baseline is the configuration before this run's arguments were written into the request.
  std::optional<JsonValue> baseline = backtest_config;
  std::optional<std::string> text = co_await cache_strategy_dashboard_from_backtest_request(
      std::move(cached_script), std::move(cached_tickers), std::move(baseline), app, std::move(request),
      std::move(result), EvidenceOrigin::ApplicationRun);
  if (!text) throw AppError("ZIR MCP backtest completed but dashboard data could not be cached");
  co_return std::move(*text);
}

void install_mcp_backtest_command(CommandRegistry& commands) {
  // The context is a by-value parameter and the state a local, so both live in the coroutine frame
  // and the references passed on hold until the run ends. The lambda captures nothing, so the
  // coroutine does not depend on the lambda object.
  commands.bind("run_zir_backtest_via_mcp", AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  auto state = call.state<AppState>("appState");
                  std::string script = call.arg<std::string>("scriptSource");
                  JsonValue params = call.arg<JsonValue>("params");
                  std::string text =
                      co_await run_zir_backtest_via_mcp(call.app(), *state, std::move(script), std::move(params));
                  co_return JsonValue(std::move(text));
                }));
}

std::optional<JsonValue> tool_server_dev_op(const JsonValue& line) {
  const JsonValue& op = member_or_null(line, "op");
  if (!op.is_string()) return std::nullopt;
  const std::string& name = op.get_ref<const std::string&>();
  if (name == "tool_content") return parse_mcp_tool_content(member_or_null(line, "result"));
  if (name == "bridge_arguments") {
    // Copied because the arguments are edited in place and the line is const.
    JsonValue arguments = member_or_null(line, "arguments");
    apply_live_tws_bridge_arguments(arguments, ports_of(member_or_null(line, "ports")));
    return arguments;
  }
  if (name == "intraday_override") {
    const JsonValue& tickers = member_or_null(line, "tickers");
    std::vector<std::string> symbols;
    // Has to come before the loop: iterating a JSON null gives no elements, so a missing list
    // would otherwise pass as an empty one.
    if (!tickers.is_array()) throw AppError("`tickers` must be an array of strings");
    for (const JsonValue& ticker : tickers) {
      if (!ticker.is_string()) throw AppError("`tickers` must be an array of strings");
      symbols.push_back(ticker.get<std::string>());
    }
    const std::optional<std::string> provider = mcp_intraday_provider_override(
        member_or_null(line, "config"), symbols, flag(line, "twsConnected"), flag(line, "futuAvailable"));
    // JSON null means the op ran and found no override; an empty optional would tell the caller
    // that the op is not one of these.
    return provider ? JsonValue(*provider) : JsonValue(nullptr);
  }
  return std::nullopt;
}

}  // namespace quenlor::app
