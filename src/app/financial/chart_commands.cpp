/*
 * Connects four commands to the coroutines that do their work, and answers one-line JSON probes of
 * the chart's resolution rules. The command rows only name their arguments and forward them, so
 * results and failures are those of the called operation. The probes are synchronous, pick a
 * branch by "op" and call helpers such as parse_chart_bar_size and attempt_ticker, which the chart
 * itself uses, without running a script. A helper's refusal returned as text becomes {"error"},
 * while a missing member or an unknown name is thrown as AppError.
 */
#include "app/financial/chart_commands.h"

#include "app/commands/binder.h"
#include "app/financial/chart_data.h"
#include "app/financial/chart_resolution.h"
#include "app/financial/daily_data.h"
#include "app/financial/watchlist_exploration.h"
#include "app/financial/workspace_events.h"
#include "app/shell/app.h"
#include "common/codec/utf8.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

// A missing member and one of another type give the same error text. The end() test has to come
// first, since the iterator must not be dereferenced there.
std::string text_of(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return found->get<std::string>();
}

// Makes an absent member look like an explicit null, so a probe line may leave out "contract".
JsonValue member_or_null(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  return found == line.end() ? JsonValue(nullptr) : *found;
}

// Takes exactly two spellings per source, so "TWS" is refused. A new ProviderChoice needs its own
// row here before a probe can name it.
ProviderChoice choice_of(std::string_view name) {
  if (name == "tws" || name == "Tws") return ProviderChoice::Tws;
  if (name == "futu" || name == "Futu") return ProviderChoice::Futu;
  if (name == "vesko" || name == "Vesko") return ProviderChoice::Vesko;
  throw AppError("`choice` must be \"tws\", \"futu\" or \"vesko\"");
}

// Tickers without an IB contract end after "kind" and "text", so a reader must test for "conId"
// before using the contract members.
JsonValue ticker_json(const zir::Ticker& ticker) {
  JsonValue out = JsonValue::object();
  out["kind"] = std::string(ticker.kind_name());
  out["text"] = ticker.to_string();
  if (const auto* ib = ticker.if_ib_contract()) {
    out["conId"] = ib->contract_id;
    out["secType"] = ib->security_type;
    out["primaryExchange"] = ib->primary_exchange;
    out["currency"] = ib->currency;
  }
  return out;
}

}  // namespace

void install_financial_chart_commands(CommandRegistry& commands) {
  // The handler captures nothing: state and request are by-value parameters, so the coroutine's
  // frame owns them across each suspension until they are moved on. The descriptors at the end
  // stand in the same order as the parameters after call.
  bind_async(
      commands, "get_financial_chart_data",
      [](CommandContext& call, std::shared_ptr<AppState> state,
         GrafynRequest request) -> boost::asio::awaitable<std::string> {
        co_return co_await get_financial_chart_data(call.app(), std::move(state), std::move(request));
      },
      managed<AppState>("state"), arg<GrafynRequest>("request"));
  bind_async(
      commands, "run_watchlist_exploration",
      [](CommandContext& call, std::shared_ptr<AppState> state,
         WatchlistExplorationRequest request) -> boost::asio::awaitable<WatchlistExplorationResponse> {
        co_return co_await run_watchlist_exploration(call.app(), std::move(state), std::move(request));
      },
      managed<AppState>("state"), arg<WatchlistExplorationRequest>("request"));
  bind_async(
      commands, "get_vesko_daily_data",
      [](CommandContext& call, std::shared_ptr<AppState> state,
         DailyDataRequest request) -> boost::asio::awaitable<std::string> {
        co_return co_await get_vesko_daily_data(call.app(), std::move(state), std::move(request));
      },
      managed<AppState>("state"), arg<DailyDataRequest>("request"));
  bind_async(
      commands, "get_upcoming_workspace_events",
      [](CommandContext& call, std::shared_ptr<AppState> state,
         UpcomingWorkspaceEventsRequest request) -> boost::asio::awaitable<UpcomingWorkspaceEventsResponse> {
        co_return co_await get_upcoming_workspace_events(call.app(), std::move(state), std::move(request));
      },
      managed<AppState>("state"), arg<UpcomingWorkspaceEventsRequest>("request"));
}

// The App is unnamed because no probe uses it; index lookups go through resolve_from_local_index
// with its default file.
JsonValue financial_dev_op(App&, const JsonValue& line) {
  const std::string op = text_of(line, "op");
  if (op == "bar_size") {
    const auto parsed = parse_chart_bar_size(text_of(line, "text"));
    if (const auto* error = std::get_if<std::string>(&parsed)) return JsonValue{{"error", *error}};
    const auto& size = std::get<ChartBarSize>(parsed);
    return JsonValue{{"kind", std::string(size.size.name())}, {"count", size.size.count()}, {"intraday", size.intraday}};
  }
  if (op == "futu_symbol") {
    const auto parsed = parse_futu_symbol_to_ticker(text_of(line, "text"));
    if (const auto* error = std::get_if<std::string>(&parsed)) return JsonValue{{"error", *error}};
    const auto* futu = std::get<zir::Ticker>(parsed).if_futu_security();
    return JsonValue{{"market", std::string(zir::futu_market_name(futu->market))}, {"code", futu->code}};
  }
  if (op == "ib_primary") {
    return JsonValue{{"primaryExchange", normalize_ib_primary_exchange(text_of(line, "secType"),
                                                                       text_of(line, "primaryExchange"),
                                                                       text_of(line, "exchange"))}};
  }
  if (op == "chart_timezone") {
    const std::string symbol = text_of(line, "ticker");
    return JsonValue{{"timezone", resolve_chart_timezone(zir::Ticker::symbol(symbol), member_or_null(line, "contract"),
                                                         resolve_from_local_index(symbol))}};
  }
  if (op == "attempt_ticker") {
    // Trimmed as the chart trims its symbol, so both look up the same text. The copy is made in
    // this statement because text_of's result is a temporary that ends with it.
    const std::string symbol(codec::trim_unicode_white_space(text_of(line, "symbol")));
    const auto ticker = attempt_ticker(choice_of(text_of(line, "choice")), symbol, member_or_null(line, "contract"),
                                       resolve_from_local_index(symbol));
    if (const auto* error = std::get_if<std::string>(&ticker)) return JsonValue{{"error", *error}};
    return JsonValue{{"ticker", ticker_json(std::get<zir::Ticker>(ticker))}};
  }
  if (op == "clamp") {
    const auto parsed = parse_chart_bar_size(text_of(line, "barSize"));
    if (const auto* error = std::get_if<std::string>(&parsed)) return JsonValue{{"error", *error}};
    // Clamps for whatever bar size is given, while the chart does so for intraday sizes only. With
    // a one-minute size, 2024-03-01 to 2024-03-20 comes back as 2024-03-13 to 2024-03-20, seven
    // days before the end.
    const auto [start, end] = clamp_intraday_date_range(std::get<ChartBarSize>(parsed).size,
                                                        parse_date_string(text_of(line, "start")),
                                                        parse_date_string(text_of(line, "end")));
    return JsonValue{{"start", zir::format_rfc3339_utc(start)}, {"end", zir::format_rfc3339_utc(end)}};
  }
  throw AppError("unknown op `" + op + "`");
}

}  // namespace quenlor::app::financial
