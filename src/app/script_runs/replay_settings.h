#pragma once
// The preparations a formula run repeats so that it trades as the backtest
// it replays: the tool server's script preparation rebuilt from a saved
// report's request, the frozen futures costs and margins, the intraday
// forced exit of a request, and the sizing and starting capital of the
// built-in buy-and-hold script.
//
//   std::string script = portfolio_replay_script(text, request, tickers.size());
//   apply_saved_futures_margin_config(context, settings, tickers);
//   script = apply_saved_futures_commission(script, settings);
//
// portfolio_replay_script lays the request's recorded "backtest_arguments"
// over its saved top-level arguments, then lets the request's own
// "commission_per_contract", "leverage", "margin_rate",
// "long_maintenance_margin" and "short_maintenance_margin" win over both; a
// present "validation" holds the only basis-point costs. It then prepares
// the script as the tool server does (the generated settings block, the
// leverage block) and adds the per-contract commission.
//
// A "futures_margin_mode" or "futures_margin_config" holding null counts as
// absent (a run without futures records them so).
//
// Errors: AppError with the texts of the tool server's readers and checks
// passed on unchanged, and
//   "{key} must be a number"   (leverage, margin_rate, long_/short_maintenance_margin)
//   "commission_per_contract cannot be combined with validation commission_bps/slippage_bps; select one cost model"
//   "commission_per_contract must be a finite nonnegative number"
//   "Invalid futures margin mode: {reader}"
//   "Invalid saved futures margin configuration: {reader}"
//   "Current futures margin previews require the ZIR MCP backtest; rerun through MCP to save a frozen futures_margin_config"
// The forced exit and the two buy-and-hold steps never fail.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"

namespace zir {
class Ticker;
class ZirContext;
}  // namespace zir

namespace quenlor::app {

inline constexpr std::string_view kBuyAndHoldScript = "systems/BuyAndHoldETF";
inline constexpr std::string_view kInitialEquityMarker = "initialEquity = 100000; // __INITIAL_EQUITY__";

std::string portfolio_replay_script(std::string_view script, const codec::JsonValue& request,
                                    std::size_t ticker_count);

std::string apply_saved_futures_commission(std::string_view script, const codec::JsonValue& settings);

// On failure the context is left as it was.
void apply_saved_futures_margin_config(zir::ZirContext& context, const codec::JsonValue& settings,
                                       std::span<const zir::Ticker> tickers);

// SetOption("IntradayForceExitAtClose", 1) and the minutes before the close
// (clamped to [0, 1439]) appended when "forceExitAtClose" (or
// "force_exit_at_close") is true.
std::string apply_force_exit_overrides(std::string_view script, const codec::JsonValue& settings);

// A single position of the whole account, ranked by the script; a
// "validation" object keeps only its costs.
void enforce_buy_and_hold_sizing(codec::JsonValue& arguments);

// Every marker line with the first number of "initialEquity",
// "initial_equity", "initialCapital", "initial_capital" (unchanged without
// one).
std::string prepare_buy_and_hold_initial_equity(std::string script, const codec::JsonValue& settings);

// Every marker line as "initialEquity = {equity, six decimals}; // __INITIAL_EQUITY__".
std::string inject_initial_equity(std::string script, double equity);

}  // namespace quenlor::app
