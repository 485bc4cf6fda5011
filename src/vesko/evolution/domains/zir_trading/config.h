#pragma once
// The settings of the formula trading domain (ZirTradingConfig): on which
// market data every candidate is backtested and how it is scored, and the
// fixed execution settings of benchmark-relative runs.
//
// JSON form: an object keyed by field name; a missing key takes its
// default, an unknown key fails ("unknown field `x`, expected one of ..."),
// "watchlist_store", "watchlist", "data_dir" and "validation" may be null
// (absent) and are left out when absent. Paths keep a leading "~", expanded
// only where a path is used (the in-process tool server's folders).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/path_codec.h"
#include "common/codec/record.h"

namespace vesko::evolution::domains::zir_trading {

using quenlor::codec::JsonValue;

struct ZirTradingConfig {
  // The backtests' tickers, used when `watchlist` is absent.
  std::vector<std::string> tickers{"AAPL", "MSFT"};
  std::string start_date = "2020-01-02";  // YYYY-MM-DD
  std::string end_date = "2020-06-30";
  std::string timeframe = "daily";
  std::string provider = "csv";
  // The watchlist store the in-process tool server resolves watchlists
  // from; none by default (a session passes its own snapshot).
  std::optional<std::filesystem::path> watchlist_store;
  // The tool server's data cache: the one shared formula cache.
  std::filesystem::path cache_dir = "~/.quenlor/zir_data";
  // Backtested instead of `tickers` when set.
  std::optional<std::string> watchlist;
  // The data folder handed to every backtest when set.
  std::optional<std::filesystem::path> data_dir;
  // The robustness settings: present means robustness-validated fitness,
  // their "fitness_objective" may ask for a benchmark-relative one.
  std::optional<JsonValue> validation;
  double initial_capital = 10000.0;

  QUENLOR_RECORD(ZirTradingConfig,
                 QUENLOR_FIELD(tickers, "tickers").with_default(),
                 QUENLOR_FIELD(start_date, "start_date").with_default(),
                 QUENLOR_FIELD(end_date, "end_date").with_default(),
                 QUENLOR_FIELD(timeframe, "timeframe").with_default(),
                 QUENLOR_FIELD(provider, "provider").with_default(),
                 QUENLOR_FIELD(watchlist_store, "watchlist_store"),
                 QUENLOR_FIELD(cache_dir, "cache_dir").with_default(),
                 QUENLOR_FIELD(watchlist, "watchlist"),
                 QUENLOR_FIELD(data_dir, "data_dir"),
                 QUENLOR_FIELD(validation, "validation"),
                 QUENLOR_FIELD(initial_capital, "initial_capital").with_default())
  static constexpr bool deny_unknown_fields = true;
  bool operator==(const ZirTradingConfig&) const = default;
};

// The text of validation["fitness_objective"]: none without settings, or
// when the member is missing or not a string.
std::optional<std::string> fitness_objective(const std::optional<JsonValue>& validation);

// Whether the objective is "benchmark_relative" or "benchmark_relative_v2"
// (exactly, case-sensitive).
bool is_benchmark_relative(const std::optional<JsonValue>& validation);

// 2.0 for "benchmark_relative", 3.0 for "benchmark_relative_v2"; none for
// any other objective, a missing one, or no settings.
std::optional<double> relative_fitness_version(const std::optional<JsonValue>& validation);

// For a benchmark-relative objective, fixes the execution members of a
// zir_backtest call's `arguments`: drops "max_short_positions", then sets,
// in this order (existing members in place, new ones appended),
//   "portfolio_mode" "portfolio", "max_positions" 1, "max_long_positions" 1,
//   "position_size_pct" 100.0, "trade_scenario" "next_bar_open_stops_intraday",
//   "trade_delay_bars" 1, "allow_same_bar_exit" false,
//   "use_prev_bar_equity_for_pos_sizing" true, "same_symbol_reentry_delay_bars" 1,
// so that every candidate trades one fully invested position at a time with
// the same entry timing. A null `arguments` becomes an object of these
// members; one that is neither an object nor null is left as it is, like
// the arguments of every other objective. Applying it twice is applying it
// once.
void apply_benchmark_execution_constraints(JsonValue& arguments, const std::optional<JsonValue>& validation);

}  // namespace vesko::evolution::domains::zir_trading
