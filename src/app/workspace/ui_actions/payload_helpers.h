#pragma once
// The helpers that complete an agent's short UI tool call ("show the latest
// results as a dashboard") from the conversation's working context
// (app/agent/agent_context.h): the view, the symbol, the dates, the bar
// size, the run's payload, its data source and a dashboard title.
//
// Pure functions over JSON values and the context's records; none fails: a
// missing key or one of the wrong JSON type falls back to its default or to
// nothing. Trimming is of Unicode white space; "stripping dollars" removes
// every leading "$" after the trim. The only outside input is today's UTC
// date, read by args_to_data_source_config.
//
// Time frames, trimmed and Unicode lower-cased (bar size / short code):
//   1m 1mn 1min 1-min minute 1minute 1-minute     "1 min"   / "1mn"
//   5m 5mn 5min 5-min 5minute 5-minute             "5 mins"  / "5mn"
//   15m 15mn 15min 15-min 15minute 15-minute       "15 mins" / "15mn"
//   30m 30mn 30min 30-min 30minute 30-minute       "30 mins" / "30mn"
//   1h 1hr hour 1hour 1-hour                       "1 hour"  / "1h"
//   4h 4hr 4hour 4-hour                            "4 hours" / "4h"
//   "" 1d day daily "1 day"                        "1 day"   / "1d"
//   1w week weekly "1 week"                        "1 week"  / "1w"
//   1mo month monthly "1 month"                    "1 month" / "1mo"
//   anything else                                  itself, trimmed and lower-cased
//
// The data source of a run (args_to_data_source_config), keys in order:
//   "dateRange" {"start": start_date or "2000-01-01", "end": end_date or today},
//   "provider" (or "vesko"), "timeframe" (the short code of "timeframe", else
//   of "daily"), "watchlistId" (from a text "watchlist"), "tickers" (a copy of
//   an array "tickers", else [the non-blank "ticker" without dollars]), the
//   arguments' initial_capital, leverage, margin_rate,
//   long_maintenance_margin, short_maintenance_margin, futures_margin_mode,
//   margin_account, capital_currency, futures_margin_config,
//   commission_per_contract, validation when present, "backtest_arguments"
//   (the saved form of the arguments, app/script_runs/tool_arguments.h);
//   then the result payload's "execution_config" lays its
//   futures_margin_config, capital_currency, commission_per_contract,
//   leverage, margin_rate, long_maintenance_margin and
//   short_maintenance_margin over them (in place when present, else appended).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The context's records hold JSON values: the full JSON header first.
#include "common/codec/json_value_codec.h"
#include "app/agent/agent_context.h"

namespace quenlor::app::ui_actions {

using codec::JsonValue;

// Trimmed, then every leading "$" removed.
std::string trim_and_strip_dollars(std::string_view text);

// "show_dashboard" "dashboard", "open_chart" "chart", else a text
// "view_type" as it stands (even empty), else "chart".
std::string desired_view(std::string_view tool_name, const JsonValue& params);

// The first non-empty of params "symbol", the first element of the run's
// "tickers" (a text), the run's "ticker" (each trimmed and stripped of
// dollars), the newest symbol of the context.
std::optional<std::string> extract_symbol(const JsonValue& params, const JsonValue& run_arguments,
                                          const AgentContext& context);

struct DateRange {
  std::string start;
  std::string end;
  bool operator==(const DateRange&) const = default;
};
// params "date_range" when both its "start" and "end" are texts; else the
// run's "start_date" / "end_date", else "2000-01-01" / "2024-12-31".
DateRange extract_date_range(const JsonValue& params, const JsonValue& run_arguments);

std::string timeframe_to_bar_size(std::string_view timeframe);
std::string timeframe_short_code(std::string_view timeframe);

// The result itself when it holds "equity_curve" or "metrics"; else its
// "structuredContent" unless null (the result itself then); else its
// non-null "structured_content"; else the result.
const JsonValue& zir_result_payload(const JsonValue& result);
// The first "content" block whose trimmed "text" is not empty and reads as JSON.
std::optional<JsonValue> parse_zir_result_content_payload(const JsonValue& result);
// The run's payload (the content's JSON, else zir_result_payload), when it
// has a non-empty "data" array and a non-empty "/config/plots" array.
std::optional<JsonValue> analyze_chart_payload(const ZirRunContext& run);
// The payload of a result: the content's JSON, else zir_result_payload.
JsonValue result_payload(const JsonValue& result);

// The data source's "tickers" (texts, trimmed, blanks skipped, dollars
// stripped, each once); when that gives none, the run's "tickers" alike and
// then the non-blank "Symbol" of every trade of the run's payload (trimmed
// only), each once.
std::vector<std::string> ticker_symbols_for_cache(const JsonValue& data_source, const ZirRunContext& run);

JsonValue args_to_data_source_config(const JsonValue& run_arguments, const JsonValue* result);
// The same with today's date given (YYYY-MM-DD).
JsonValue args_to_data_source_config(const JsonValue& run_arguments, const JsonValue* result, std::string_view today);
// Today's UTC date as YYYY-MM-DD.
std::string utc_today();

// Trimmed; nothing when empty or, ignoring ASCII case, one of
// "performance", "scan results", "scanner results", "explore results",
// "explorer results".
std::optional<std::string> normalize_title_candidate(std::string_view candidate);
// The stem split at every character that is not an ASCII letter or digit,
// empty pieces and "zir", "tmp", "test", "temp", "result", "script",
// "results", "dashboard" (ASCII case ignored) dropped, each word
// capitalised ("rsi_MEAN_reversion_test" gives Rsi, Mean, Reversion).
std::vector<std::string> humanize_script_name(std::string_view stem);
// A name for the run's dashboard (the "title" or "dashboard_title"
// argument, a "// title:" or "// name:" comment, the indicators the script
// calls, the script file's name, else "Custom") with the run type's word
// ("Strategy", "Scanner", "Explorer") appended unless it is there already.
std::string quick_access_dashboard_title(const ZirRunContext& run, ZirRunType type);

// The texts of an array, trimmed and stripped of dollars, empty ones
// dropped; order and repeats kept.
std::vector<std::string> normalized_symbol_list(const JsonValue& symbols);

}  // namespace quenlor::app::ui_actions
