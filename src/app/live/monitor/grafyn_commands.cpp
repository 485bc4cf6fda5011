/*
 * Turns the JSON arguments of grafyn_monitor_open into a GrafynOpenArgs and passes it to
 * open_grafyn_monitor. The arguments up to `timeframe` are checked before any pool work starts, so
 * a malformed one of these fails the command before a symbol is looked up. Symbols are then
 * resolved on the blocking pool, once for the live provider and again if the history provider
 * differs, and the data providers are built last. The symbol texts, labels and resolved tickers
 * are parallel lists matched by index, so their order must not change on the way.
 */
#include "app/live/monitor/grafyn_commands.h"

#include <chrono>

#include "app/live/monitor/grafyn_chart.h"
#include "app/live/monitor/open_monitor.h"
#include "app/live/supervisor/session_registry.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/async/blocking_pool.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace grafyn_commands_detail {

using codec::JsonValue;

// Owns copies of its inputs, so the job on the blocking pool doesn't depend on the coroutine's
// locals. The same type serves the live and the history lookup, which differ only in `provider`.
struct ResolveTickers {
  std::string provider;
  std::vector<std::string> symbols;
  std::vector<zir::Ticker> operator()() const {
    return zir::toolserver::resolve_tickers_for_provider(provider, symbols);
  }
};

// Absent and non-text members give the same error, with `context` naming the place: "each symbol
// needs a text `symbol`". An empty text passes.
std::string text_member(const JsonValue& object, const char* key, std::string_view context) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    throw AppError(std::string(context) + " needs a text `" + key + "`");
  }
  return found->get<std::string>();
}

// {"text","names","indicatorSettings"}: the chart's script; absent: none.
GrafynChartScript chart_script_of(const std::optional<JsonValue>& given) {
  GrafynChartScript script;
  if (!given || given->is_null()) return script;
  if (!given->is_object()) throw AppError("`chartScript` must be an object {\"text\",\"names\",\"indicatorSettings\"}");
  if (const auto text = given->find("text"); text != given->end()) {
    if (!text->is_string()) throw AppError("`chartScript.text` must be a text");
    script.script = text->get<std::string>();
  }
  if (const auto names = given->find("names"); names != given->end()) {
    if (!names->is_array()) throw AppError("`chartScript.names` must be a list of texts");
    for (const JsonValue& name : *names) {
      if (!name.is_string()) throw AppError("`chartScript.names` must be a list of texts");
      script.sections.push_back(name.get<std::string>());
    }
  }
  // Taken over as given, with no check of its shape here, unlike `text` and `names`.
  if (const auto settings = given->find("indicatorSettings"); settings != given->end()) script.indicators = *settings;
  return script;
}

boost::asio::awaitable<JsonValue> monitor_open(CommandContext call) {
  auto state = call.state<AppState>("state");
  const auto session_id = call.arg<std::string>("sessionId");
  // The trim serves only this test; the id goes on to open_grafyn_monitor with any surrounding
  // blanks intact.
  if (codec::trim_unicode_white_space(session_id).empty()) throw AppError("`sessionId` must not be blank");
  GrafynOpenArgs args;
  args.workspace = call.optional_arg<std::string>("workspace").value_or("");
  args.project = call.optional_arg<std::string>("project").value_or("");
  args.provider = call.arg<std::string>("provider");
  args.history_provider = call.optional_arg<std::string>("historyProvider").value_or(args.provider);
  const JsonValue symbols = call.arg<JsonValue>("symbols");
  if (!symbols.is_array()) throw AppError("`symbols` must be a list of {\"symbol\",\"label\"}");
  std::vector<std::string> texts;
  std::vector<std::string> labels;
  for (const JsonValue& entry : symbols) {
    if (!entry.is_object()) throw AppError("`symbols` must be a list of {\"symbol\",\"label\"}");
    texts.push_back(text_member(entry, "symbol", "each symbol"));
    const auto label = entry.find("label");
    // A missing or non-text label falls back to the symbol text instead of failing, so both lists
    // grow by exactly one per entry. {"symbol":"AAPL"} is labelled AAPL.
    labels.push_back(label != entry.end() && label->is_string() ? label->get<std::string>() : texts.back());
  }
  args.active_symbol = ascii_upper(codec::trim_unicode_white_space(call.arg<std::string>("activeSymbol")));
  args.chart_script = chart_script_of(call.optional_arg<JsonValue>("chartScript"));
  args.strategy_script = call.arg<std::string>("strategyScript");
  args.history_start = parse_run_date(call.arg<std::string>("historyStart"));
  const auto end = call.optional_arg<std::string>("historyEnd");
  args.history_end = end ? parse_run_date(*end)
                         : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  args.bar_size = parse_bar_size(call.arg<std::string>("timeframe"));

  auto& pool = call.app().runtime().blocking();
  ResolveTickers live{args.provider, texts};
  std::vector<zir::Ticker> tickers;
  try {
    // The lookup can block, so it runs on the pool. Its failure is rethrown as an AppError with
    // the same text.
    tickers = co_await pool.run(std::move(live));
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  // With one provider for both roles the tickers are copied, which saves a second lookup.
  if (args.history_provider == args.provider) {
    args.tickers = tickers;
  } else {
    ResolveTickers history{args.history_provider, texts};
    try {
      args.tickers = co_await pool.run(std::move(history));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  bool futures = false;
  // Pairs ticker i with label i, so it relies on the resolver returning one ticker per text, in
  // order.
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    futures = futures || tickers[i].is_futures();
    args.symbols.emplace_back(tickers[i], labels[i]);
  }
  // Must follow the loop, which finds out whether there is a futures contract. One is enough: a
  // stock charted beside a future gets false for both unless `useRth` is given.
  args.use_rth = call.optional_arg<bool>("useRth").value_or(!futures);
  args.runtime_data_provider = co_await build_runtime_data_provider(*state, args.provider, texts, std::nullopt);
  // Live and history share one provider object unless the names differ.
  args.history_data_provider = args.runtime_data_provider;
  if (args.history_provider != args.provider) {
    args.history_data_provider = co_await build_runtime_data_provider(*state, args.history_provider, texts, std::nullopt);
  }
  co_return co_await open_grafyn_monitor(call.app(), session_id, std::move(args));
}

}  // namespace grafyn_commands_detail

using namespace grafyn_commands_detail;

void install_grafyn_commands(CommandRegistry& commands) {
  commands.bind("grafyn_monitor_open", AsyncBody(monitor_open));
}

}  // namespace quenlor::app
