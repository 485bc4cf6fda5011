#pragma once
// The identity steps every strategy dashboard shares, so that a dashboard
// is found again by the same inputs that made it: the script a source
// names, and the dashboard id of a run.
//
// resolve_strategy_script: a source of at least seven bytes beginning
// "script:" (case-sensitive) names a library script by the rest, trimmed;
// the built-in buy-and-hold script then carries the data-source
// configuration's "initialEquity" (else "initial_equity", numbers only,
// else 100000) in its marker line. Any other source is the script itself.
// Texts: "script reference is empty (expected script:<name>)" (an empty
// name, unless `empty` is LookedUp: the empty name is then looked up),
// "ZIR scripts not initialized", "ZIR script not found: {name}". The
// library's lock is held only for the look-up.
//
// Errors: AppError. This header brings in Boost.Asio.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

struct AppState;

enum class EmptyScriptName { Refused, LookedUp };

boost::asio::awaitable<std::string> resolve_strategy_script(AppState& state, std::string source,
                                                            const codec::JsonValue& cfg, EmptyScriptName empty);

// compute_runtime_id of the settings, extended by the data-source
// configuration (backtest_margin_runtime_id).
std::string strategy_dashboard_id(std::string_view script, std::string_view provider, std::string_view timeframe,
                                  std::string_view start, std::string_view end, double initial_capital,
                                  const std::vector<std::string>& tickers, const codec::JsonValue& cfg);

}  // namespace quenlor::app
