/*
 * Reads the fitness objective out of the free-form validation settings and, when it is a
 * benchmark-relative one, pins the execution members of a backtest call. The string comparisons in
 * relative_fitness_version decide both the version number and whether the pinning happens, so the
 * two cannot disagree.
 */
#include "vesko/evolution/domains/zir_trading/config.h"

namespace vesko::evolution::domains::zir_trading {

std::optional<std::string> fitness_objective(const std::optional<JsonValue>& validation) {
  if (!validation || !validation->is_object()) return std::nullopt;
  const auto member = validation->find("fitness_objective");
  if (member == validation->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

bool is_benchmark_relative(const std::optional<JsonValue>& validation) {
  return relative_fitness_version(validation).has_value();
}

std::optional<double> relative_fitness_version(const std::optional<JsonValue>& validation) {
  const std::optional<std::string> objective = fitness_objective(validation);
  // An empty optional equals no string, so absent settings fall through both tests to none.
  if (objective == "benchmark_relative") return 2.0;
  if (objective == "benchmark_relative_v2") return 3.0;
  return std::nullopt;
}

void apply_benchmark_execution_constraints(JsonValue& arguments, const std::optional<JsonValue>& validation) {
  if (!is_benchmark_relative(validation)) return;
  if (arguments.is_object()) {
    // Erasing an absent key does nothing, so a second application leaves the object as the first
    // one made it.
    arguments.erase("max_short_positions");
  } else if (arguments.is_null()) {
    arguments = JsonValue::object();
  } else {
    return;
  }
  arguments["portfolio_mode"] = "portfolio";
  arguments["max_positions"] = 1;
  arguments["max_long_positions"] = 1;
  arguments["position_size_pct"] = 100.0;
  arguments["trade_scenario"] = "next_bar_open_stops_intraday";
  arguments["trade_delay_bars"] = 1;
  arguments["allow_same_bar_exit"] = false;
  arguments["use_prev_bar_equity_for_pos_sizing"] = true;
  arguments["same_symbol_reentry_delay_bars"] = 1;
}

}  // namespace vesko::evolution::domains::zir_trading
