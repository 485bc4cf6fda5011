/*
 * Turns a strategy source into script text and computes a dashboard id from script text and run
 * settings. The id is taken from the script it is handed, so passing the resolved text makes it
 * follow the content of a library script and not its name. The same configuration object serves
 * both steps: it supplies the buy-and-hold equity and extends the id.
 */
#include "app/script_runs/strategy_script.h"

#include <memory>

#include "app/script_runs/replay_settings.h"
#include "app/script_runs/runtime_identity.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {

boost::asio::awaitable<std::string> resolve_strategy_script(AppState& state, std::string source,
                                                            const codec::JsonValue& cfg, EmptyScriptName empty) {
  constexpr std::string_view kPrefix = "script:";
  if (!source.starts_with(kPrefix)) co_return source;
  const std::string name(codec::trim_unicode_white_space(std::string_view(source).substr(kPrefix.size())));
  if (name.empty() && empty == EmptyScriptName::Refused) {
    throw AppError("script reference is empty (expected script:<name>)");
  }
  std::string script;
  {
    // The script is copied out inside this block, so the lock is free again before the equity is
    // injected.
    auto scripts = co_await state.zir_scripts.lock();
    if (!*scripts) throw AppError("ZIR scripts not initialized");
    try {
      script = (*scripts)->get(name);
    } catch (const std::exception&) {
      // Whatever get throws ends in this one text, and its own message is dropped.
      throw AppError("ZIR script not found: " + name);
    }
  }
  if (name == kBuyAndHoldScript) {
    double equity = 100000.0;
    // A value of the wrong type does not stop the search: {"initialEquity": "5", "initial_equity":
    // 2000} gives 2000.
    for (const char* key : {"initialEquity", "initial_equity"}) {
      const codec::JsonValue* v = codec::json_member(cfg, key);
      if (v != nullptr && v->is_number()) {
        equity = v->get<double>();
        break;
      }
    }
    script = inject_initial_equity(std::move(script), equity);
  }
  co_return script;
}

std::string strategy_dashboard_id(std::string_view script, std::string_view provider, std::string_view timeframe,
                                  std::string_view start, std::string_view end, double initial_capital,
                                  const std::vector<std::string>& tickers, const codec::JsonValue& cfg) {
  return backtest_margin_runtime_id(compute_runtime_id(script, provider, timeframe, start, end, initial_capital, tickers),
                                    cfg);
}

}  // namespace quenlor::app
