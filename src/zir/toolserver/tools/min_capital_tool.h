#pragma once
// zir_min_capital: the smallest starting capital at which a strategy can open
// its first positions on its instrument pool, and a verdict on a proposed
// allocation. The script is prepared exactly as a backtest with the same
// arguments would prepare it (settings, financing, currency checks, futures
// margins and trading costs), run once per instrument over a probe window
// ending at end_date, and the entry gate replayed on each instrument's last
// close (estimate_min_capital).
//
// At most ServerConfig::min_capital_probe_limit instruments are probed, in
// universe order; the result's "probe_limit" then names the limit and the
// instruments left out, so a large index costs a bounded amount of work and
// the caller is told what the estimate does not cover.
//
// Errors (ToolError): "Invalid arguments for zir_min_capital" (cause: the
// reader's message), the checks and services of the preparation,
// "lookback_days must be at least 1", "allocated_capital must be a positive
// finite amount", "lookback_days is too large for the probe window" (also
// when the window would start before the first instant), "end_date is too
// late for the probe window" (its next day is past the last instant),
// "Sizing probe failed: Sizing probe failed for every instrument: {t: e; ...}",
// "Capital estimate failed: {cause}". This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/tools/tool_argument_readers.h"

namespace zir::toolserver {

struct MinCapitalArgs {
  std::string script;
  std::optional<std::string> index;
  std::optional<std::string> watchlist;
  std::optional<std::vector<std::string>> tickers;
  std::optional<std::string> timeframe;
  std::optional<std::string> provider;
  std::optional<double> allocated_capital;
  std::optional<double> headroom_pct;
  std::optional<std::int64_t> lookback_days;
  std::optional<std::string> end_date;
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

  QUENLOR_RECORD(MinCapitalArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(index, "index"),
                 QUENLOR_FIELD(watchlist, "watchlist"),
                 QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(timeframe, "timeframe"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(allocated_capital, "allocated_capital"),
                 QUENLOR_FIELD(headroom_pct, "headroom_pct"),
                 QUENLOR_FIELD(lookback_days, "lookback_days"),
                 QUENLOR_FIELD(end_date, "end_date"),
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
                 QUENLOR_FIELD(tws_cache_dir, "tws_cache_dir").read_with(tool_argument_readers::read_path))
};

// The probe window of a call: end = end_date + 1 day (now without one),
// start = end - lookback days. Throws the two lookback errors.
struct ProbeWindow {
  std::chrono::sys_time<std::chrono::nanoseconds> start;
  std::chrono::sys_time<std::chrono::nanoseconds> end;
  std::int64_t lookback_days = 0;
};
ProbeWindow probe_window(const std::optional<std::string>& end_date, std::optional<std::int64_t> lookback_days,
                         bool intraday);

boost::asio::awaitable<Json> run_min_capital_tool(MinCapitalArgs args, const ToolContext& context);

// The dispatcher's entry.
boost::asio::awaitable<Json> run_min_capital_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
