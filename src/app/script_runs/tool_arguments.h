#pragma once
// The argument object of the tool server's backtest tool ("zir_backtest",
// and "zir_min_capital", which starts from the same object): built from a
// view's run configuration, frozen into saved reports without credentials,
// and turned back into run configurations for reruns.
//
//   JsonValue args = mcp_backtest_arguments(script, config, tickers);
//   JsonValue frozen = saved_backtest_arguments(args);      // the 36 keys, in kBacktestArgumentKeys order
//
// Credential-named keys: a key that, ASCII lower-cased and without "-" and
// "_", is one of kCredentialKeys. remove_auth drops them at every depth
// (Authorization, X-API-Key, refresh_token go; tokens, client_secret stay).
// Nothing here fails.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

struct StrategyReportSnapshot;

inline constexpr std::array<std::string_view, 36> kBacktestArgumentKeys = {
    "script", "title", "index", "watchlist", "tickers", "start_date", "end_date", "timeframe", "provider",
    "initial_capital", "leverage", "margin_rate", "long_maintenance_margin", "short_maintenance_margin",
    "commission_per_contract", "futures_margin_mode", "margin_account", "capital_currency",
    "futures_margin_config", "portfolio_mode", "max_positions", "max_long_positions", "max_short_positions",
    "position_size_pct", "portfolio_rank", "trade_scenario", "trade_delay_bars", "allow_same_bar_exit",
    "use_prev_bar_equity_for_pos_sizing", "same_symbol_reentry_delay_bars", "data_dir", "tws_host",
    "tws_pub_port", "tws_cmd_port", "tws_cache_dir", "validation"};

// Copied from a run configuration whenever it has them.
inline constexpr std::array<std::string_view, 22> kPassThroughKeys = {
    "futures_margin_mode", "margin_account", "capital_currency", "futures_margin_config",
    "commission_per_contract", "validation", "portfolio_mode", "max_positions", "max_long_positions",
    "max_short_positions", "position_size_pct", "portfolio_rank", "trade_scenario", "trade_delay_bars",
    "allow_same_bar_exit", "use_prev_bar_equity_for_pos_sizing", "same_symbol_reentry_delay_bars", "data_dir",
    "tws_host", "tws_pub_port", "tws_cmd_port", "tws_cache_dir"};

// The futures and cost settings a configuration may lay over frozen arguments.
inline constexpr std::array<std::string_view, 7> kExecutionKeys = {
    "futures_margin_config", "capital_currency", "commission_per_contract", "leverage", "margin_rate",
    "long_maintenance_margin", "short_maintenance_margin"};

inline constexpr std::array<std::string_view, 9> kCredentialKeys = {
    "token", "apikey", "secret", "xapikey", "password", "accesstoken", "refreshtoken", "authorization",
    "cfaigauthorization"};

bool is_credential_key(std::string_view key) noexcept;
void remove_auth(codec::JsonValue& value);
codec::JsonValue report_value_without_credentials(codec::JsonValue value);

// "d", "1d", "day" -> "daily"; "1w", "wk", "1wk" -> "weekly"; "1mo",
// "1mth", "month" -> "monthly" (trimmed, ASCII lower case); empty or not a
// text -> "daily"; anything else as given.
std::string tool_timeframe(const codec::JsonValue* timeframe);

codec::JsonValue mcp_backtest_arguments(std::string_view script, const codec::JsonValue& config,
                                        const std::vector<std::string>& tickers);
codec::JsonValue saved_backtest_arguments(const codec::JsonValue& value);

std::pair<std::string, codec::JsonValue> saved_report_rerun_inputs(const StrategyReportSnapshot& snapshot);
codec::JsonValue saved_report_backtest_config(const codec::JsonValue& config);
// With a "report_scope": a fresh "report_id" "rerun-<uuid v4>".
codec::JsonValue saved_report_replay_config(const codec::JsonValue& config);

}  // namespace quenlor::app
