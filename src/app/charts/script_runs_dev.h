#pragma once
// `quenlor dev script-runs`: the run vocabulary from outside, a JSON line
// in and one out ({"error"} on failure):
//   {"op":"settings","params","watchlists"?}
//       -> {"start","end","timeframe","barSize","provider","initialCapital","tickers"}
//          (the instants in RFC 3339; the watchlist document, when given,
//          stands for the user's store)
//   {"op":"runtime_id","script","config","tickers"?}
//       -> {"runtimeId","identity","marginRuntimeId"}
//   {"op":"mcp_arguments","script","config","tickers"}   -> the argument object
//   {"op":"saved_arguments","value"}                      -> the saved arguments
//   {"op":"history_start","request","script","barSize","fallbackStart","end"}
//       -> {"start"}
//   {"op":"order_type"|"execution_mode"|"reconciliation_policy"|"confidence_test","text"?}
//       -> the value's JSON spelling ("MarketOnClose", "PaperLive", "sprt", ...)
//   {"op":"confidence_baseline","settings"}   -> the baseline, or null when none
//   {"op":"eligibility_config","request"}     -> the exact backtest a live request is proven by
//   {"op":"eligibility_ref","script","config","tickers"} -> {"ref","identity"}
//   {"op":"replay_script","script","request","tickerCount"} -> the script a saved report replays
//   {"op":"force_exit","script","settings"}                 -> the script with the forced exit
//   {"op":"futures_commission","script","settings"}         -> the script with the frozen commission

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

codec::JsonValue script_runs_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
