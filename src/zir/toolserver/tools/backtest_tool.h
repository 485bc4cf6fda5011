#pragma once
// zir_backtest: one portfolio backtest of a script over a universe, with the
// caller's form settings written into the script, stock financing, futures
// margins and trading costs settled, a per-day universe for day-trading
// watchlists, and on request a robustness validation whose window runs go
// through ToolBacktestRunner.
//
// Arguments: BacktestArgs below (36 keys; an object, or an array by
// position). The result payload's keys, in order: "data_coverage",
// "metrics", "trades", "equity_curve", "ticker_count", "start_date",
// "end_date", "effective_script_config", "trading_costs",
// "execution_config", then "futures_margin" (futures universes), then
// "robustness" or "robustness_error", then "validation_adjustment".
//
// Progress: the engine's fetch reports through the call's callback; with
// validation, one report before it (ticker count + 1 of ticker count + 3)
// and "Backtest complete" (ticker count + 3 of ticker count + 3) after it.
//
// Data and hosts: script files are read only from the allowed folders
// (load_script), data_dir and tws_cache_dir only under the allowed roots and
// tws_host only on loopback (create_data_provider); nothing is written.
//
// Errors (ToolError): "Invalid arguments for zir_backtest" (cause: the
// reader's message); the checks of the financing numbers, the script
// loader, dates, timeframe, the intraday refusal of the default provider,
// the universe, the provider, the settings, the currency checks, futures
// margins and costs, the engine's error text; with validation the
// protocol's settings check and "benchmark_relative requires daily bars".
// A failing robustness protocol does not fail the call ("robustness_error").
// This header brings in Boost.Asio.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/tools/tool_argument_readers.h"
#include "zir/toolserver/robustness/config.h"

namespace zir::toolserver {

struct BacktestArgs {
  std::string script;
  std::string title;
  std::optional<std::string> index;
  std::optional<std::string> watchlist;
  std::optional<std::vector<std::string>> tickers;
  std::string start_date;
  std::string end_date;
  std::optional<std::string> timeframe;
  std::optional<std::string> provider;
  std::optional<double> initial_capital;
  std::optional<double> leverage;
  std::optional<double> margin_rate;
  std::optional<double> long_maintenance_margin;
  std::optional<double> short_maintenance_margin;
  std::optional<double> commission_per_contract;
  FuturesMarginMode futures_margin_mode = FuturesMarginMode::Auto;
  std::optional<std::string> margin_account;
  std::optional<std::string> capital_currency;
  std::optional<FuturesMarginConfig> futures_margin_config;
  std::optional<std::string> portfolio_mode;
  std::optional<std::uint64_t> max_positions;
  std::optional<std::uint64_t> max_long_positions;
  std::optional<std::uint64_t> max_short_positions;
  std::optional<double> position_size_pct;
  std::optional<std::string> portfolio_rank;
  std::optional<std::string> trade_scenario;
  std::optional<std::uint64_t> trade_delay_bars;
  std::optional<bool> allow_same_bar_exit;
  std::optional<bool> use_prev_bar_equity_for_pos_sizing;
  std::optional<std::uint64_t> same_symbol_reentry_delay_bars;
  std::optional<std::string> data_dir;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_pub_port;
  std::optional<std::uint16_t> tws_cmd_port;
  std::optional<std::string> tws_cache_dir;
  std::optional<robustness::ValidationConfig> validation;

  QUENLOR_RECORD(BacktestArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(index, "index"),
                 QUENLOR_FIELD(watchlist, "watchlist"),
                 QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(start_date, "start_date"),
                 QUENLOR_FIELD(end_date, "end_date"),
                 QUENLOR_FIELD(timeframe, "timeframe"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(initial_capital, "initial_capital"),
                 QUENLOR_FIELD(leverage, "leverage"),
                 QUENLOR_FIELD(margin_rate, "margin_rate"),
                 QUENLOR_FIELD(long_maintenance_margin, "long_maintenance_margin"),
                 QUENLOR_FIELD(short_maintenance_margin, "short_maintenance_margin"),
                 QUENLOR_FIELD(commission_per_contract, "commission_per_contract"),
                 QUENLOR_FIELD(futures_margin_mode, "futures_margin_mode").with_default(),
                 QUENLOR_FIELD(margin_account, "margin_account"),
                 QUENLOR_FIELD(capital_currency, "capital_currency"),
                 QUENLOR_FIELD(futures_margin_config, "futures_margin_config"),
                 QUENLOR_FIELD(portfolio_mode, "portfolio_mode"),
                 QUENLOR_FIELD(max_positions, "max_positions").read_with(tool_argument_readers::read_count),
                 QUENLOR_FIELD(max_long_positions, "max_long_positions").read_with(tool_argument_readers::read_count),
                 QUENLOR_FIELD(max_short_positions, "max_short_positions").read_with(tool_argument_readers::read_count),
                 QUENLOR_FIELD(position_size_pct, "position_size_pct"),
                 QUENLOR_FIELD(portfolio_rank, "portfolio_rank"),
                 QUENLOR_FIELD(trade_scenario, "trade_scenario"),
                 QUENLOR_FIELD(trade_delay_bars, "trade_delay_bars").read_with(tool_argument_readers::read_count),
                 QUENLOR_FIELD(allow_same_bar_exit, "allow_same_bar_exit"),
                 QUENLOR_FIELD(use_prev_bar_equity_for_pos_sizing, "use_prev_bar_equity_for_pos_sizing"),
                 QUENLOR_FIELD(same_symbol_reentry_delay_bars, "same_symbol_reentry_delay_bars").read_with(tool_argument_readers::read_count),
                 QUENLOR_FIELD(data_dir, "data_dir").read_with(tool_argument_readers::read_path),
                 QUENLOR_FIELD(tws_host, "tws_host"),
                 QUENLOR_FIELD(tws_pub_port, "tws_pub_port"),
                 QUENLOR_FIELD(tws_cmd_port, "tws_cmd_port"),
                 QUENLOR_FIELD(tws_cache_dir, "tws_cache_dir").read_with(tool_argument_readers::read_path),
                 QUENLOR_FIELD(validation, "validation"))
};

inline constexpr std::string_view kFuturesMarginAssumption =
    "Broker snapshots, when present, are account previews as of the recorded timestamp, scaled linearly and frozen "
    "across the full backtest and all validation folds; not historical margin or a guarantee of fill-time "
    "requirements. Maintenance values are reported for provenance; entry sizing uses initial margin.";

boost::asio::awaitable<Json> run_backtest_tool(BacktestArgs args, const ToolContext& context);

// The dispatcher's entry.
boost::asio::awaitable<Json> run_backtest_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
