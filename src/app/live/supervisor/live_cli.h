#pragma once
// `quenlor live ...`: developer subcommands that check the daily swing
// runtime and the split histories from outside; they place no order.
//
//   quenlor live swing resolve --tickers A[,B...] [--provider tws|futu] --at TIME
//                              [--margin S] [--period SECONDS]
//     -> {"session","venue","realization","next_session","schedule","watermark"}
//     The symbols are resolved for the provider (tws by default) through
//     the symbol index; TIME is an RFC 3339 instant; the period (default:
//     the provider's native bars, 5 s for tws, 60 s for futu) sets the
//     watermark and whether partial minutes merge.
//   quenlor live splits --tickers A[,B...] [--provider tws|futu] --from TIME --to TIME
//                       [--restore BARS.json --point DATE --bar-size S --zone Z]
//     -> {"actions":[CorporateAction...]} (and "bars": the restored bars)
//     Without --provider the symbols are plain symbols. BARS.json is a JSON
//     array of bars ({"o","h","l","c","v","t"}); the restore takes one
//     ticker's splits.
//
// One JSON line on standard output; a refusal exits 1 with "quenlor live
// swing: " or "quenlor live splits: " and the text on standard error; a
// usage error exits 2.

#include <string>
#include <vector>

namespace quenlor::app {

// `args` are the words after "live".
int run_live_cli(const std::vector<std::string>& args);

}  // namespace quenlor::app
