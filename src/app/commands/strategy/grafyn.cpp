#include "app/commands/strategy/grafyn.h"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "app/charts/request_helpers.h"
#include "app/financial/chart_payload.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app::strategy {
namespace {

using codec::JsonValue;
using codec::json_member;
using provider_selection::ProviderChoice;

// The member `key` when it is a text.
std::optional<std::string> text_member(const JsonValue& holder, std::string_view key) {
  const JsonValue* found = json_member(holder, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string date_range_text(const JsonValue& cfg, std::string_view key, std::string_view fallback) {
  if (const JsonValue* range = json_member(cfg, "dateRange")) {
    if (auto text = text_member(*range, key)) return *text;
  }
  return std::string(fallback);
}

std::string upper_trimmed(std::string_view symbol) { return ascii_upper(codec::trim_unicode_white_space(symbol)); }

// The first present of the three spellings decides, when it holds a
// boolean; otherwise the tickers do.
bool regular_trading_hours(const JsonValue& cfg, const std::vector<zir::Ticker>& runtime_tickers) {
  for (const std::string_view key : {"useRTH", "useRth", "use_rth"}) {
    const JsonValue* found = json_member(cfg, key);
    if (found == nullptr) continue;
    if (found->is_boolean()) return found->get<bool>();
    break;
  }
  for (const zir::Ticker& ticker : runtime_tickers) {
    if (ticker.is_futures()) return false;
  }
  return true;
}

std::vector<zir::Ticker> resolve_tickers(std::string_view provider, std::vector<std::string> symbols) {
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
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

boost::asio::awaitable<RuntimeProviderSelection> select_grafyn_runtime_provider(AppState& state,
                                                                                std::vector<ProviderChoice> attempts,
                                                                                std::vector<std::string> symbols,
                                                                                std::string watchlist) {
  std::vector<std::string> failures;
  for (const ProviderChoice choice : attempts) {
    const std::string name(provider_selection::source_name(choice));
    std::vector<zir::Ticker> tickers;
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
    if (tickers.size() != symbols.size()) {
      failures.push_back(name + ": resolved " + std::to_string(tickers.size()) + "/" + std::to_string(symbols.size()) +
                         " strategy tickers");
      continue;
    }
    std::shared_ptr<zir::DataProvider> provider;
    try {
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
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i];
  }
  throw AppError(std::move(text));
}

boost::asio::awaitable<GrafynChartScript> grafyn_chart_script(AppState& state, std::optional<std::string> series,
                                                              std::optional<JsonValue> indicators) {
  const std::vector<zir::IndicatorInstance> instances =
      grafyn_indicator_instances(indicators ? *indicators : JsonValue(nullptr));
  GrafynChartScript out;
  out.indicators = nullptr;
  auto scripts = co_await state.zir_scripts.lock();
  if (!*scripts) co_return out;
  financial::ChartScript merged =
      financial::assemble_chart_script(**scripts, series.value_or(""), instances, std::nullopt);
  out.script = std::move(merged.text);
  out.sections = std::move(merged.sections);
  if (indicators) out.indicators = std::move(*indicators);
  co_return out;
}

boost::asio::awaitable<GrafynOpening> prepare_grafyn_opening(App& app, AppState& state, std::string script_source,
                                                             JsonValue params) {
  using namespace std::chrono;
  const JsonValue& cfg = data_source_config(params);
  GrafynOpening opening;

  const zir::UtcDateTime requested_start = parse_run_date(date_range_text(cfg, "start", kDefaultRunStart));
  zir::UtcDateTime end = parse_run_date(date_range_text(cfg, "end", kDefaultRunEnd));
  const zir::UtcDateTime now = time_point_cast<nanoseconds>(system_clock::now());
  if (end < now) end = now;
  opening.end = end;

  opening.bar_size = parse_bar_size(text_member(cfg, "timeframe").value_or(std::string(kDefaultTimeframe)));
  opening.script_source = script_source;
  opening.strategy_script = co_await resolve_live_script(state, std::move(script_source));
  opening.history_start =
      grafyn_history_start(cfg, opening.strategy_script, opening.bar_size, requested_start, opening.end);

  std::vector<std::string> symbols = resolve_ticker_symbols_from_ds_cfg(app, cfg);
  if (symbols.empty()) throw AppError(std::string(kNoTickersText));

  const std::optional<std::string> requested = text_member(cfg, "provider");
  const bool intraday = opening.bar_size.is_intraday();
  const bool daily = opening.bar_size == zir::BarSize(zir::BarSize::Kind::Daily);
  const BridgeAvailability bridges = co_await broker_bridge_availability(state);
  const bool has_hk = symbol_list_has_hk_symbol(symbols);
  const bool live_wanted = intraday || (daily && (bridges.tws || bridges.futu));

  provider_selection::ProviderAttemptRequest ask;
  if (requested) ask.requested_provider = *requested;
  ask.intraday = live_wanted;
  ask.hk_symbols = has_hk;
  ask.tws_available = bridges.tws;
  ask.futu_available = bridges.futu;
  auto attempts = provider_selection::provider_attempts(ask);
  if (const auto* refused = std::get_if<std::string>(&attempts)) throw AppError(*refused);
  auto& choices = std::get<std::vector<ProviderChoice>>(attempts);

  const std::string watchlist = text_member(cfg, "watchlistId").value_or(std::string(kDefaultWatchlistName));
  prioritize_grafyn_live_provider(choices, live_wanted, has_hk, bridges.futu);
  RuntimeProviderSelection runtime = co_await select_grafyn_runtime_provider(state, choices, symbols, watchlist);

  opening.history_provider_name =
      grafyn_history_provider_name(requested ? std::optional<std::string_view>(*requested) : std::nullopt,
                                   opening.bar_size, runtime.name);
  if (ascii_iequals(opening.history_provider_name, runtime.name)) {
    opening.history_tickers = runtime.tickers;
    opening.history_provider = runtime.provider;
  } else {
    opening.history_tickers = resolve_tickers(opening.history_provider_name, symbols);
    opening.history_provider =
        co_await build_runtime_data_provider(state, opening.history_provider_name, symbols, watchlist);
  }

  std::optional<JsonValue> indicators;
  if (const JsonValue* found = json_member(params, "indicators")) indicators = *found;
  opening.chart_script = co_await grafyn_chart_script(state, text_member(params, "series"), std::move(indicators));

  for (std::size_t i = 0; i < runtime.tickers.size() && i < symbols.size(); ++i) {
    opening.pairs.emplace_back(runtime.tickers[i], upper_trimmed(symbols[i]));
  }
  opening.active_symbol = upper_trimmed(selected_grafyn_symbol(params, symbols).value_or(symbols.front()));
  opening.use_rth = regular_trading_hours(cfg, runtime.tickers);
  opening.workspace = text_member(params, "workspace").value_or("");
  opening.project = text_member(params, "project").value_or("");

  opening.runtime_provider_name = std::move(runtime.name);
  opening.runtime_provider = std::move(runtime.provider);
  co_return opening;
}

}  // namespace quenlor::app::strategy
