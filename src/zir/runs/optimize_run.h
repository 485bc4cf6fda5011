#pragma once
// Parameter optimisation: one portfolio backtest of a script for every
// combination of the parameters its Optimize calls mark, one result per
// combination, in grid order (the order of the Optimize calls, the first
// varying slowest, the defaults' combination first when it is on the grid):
//
//   [{"parameters": {"fast": {"Integer": 10}, "slow": {"Integer": 30}},
//     "metrics": {<the backtest's result object>}}, ...]
//
// The parameters are learnt from one chart analysis of the script on the
// first ticker (analysis_run.h), in the caller's interpreter. Each
// combination is then backtested in a fresh interpreter holding the
// caller's options as they were before that analysis and the combination's
// values; combinations start lazily, at most max_workers at once, and once
// one fails no further one starts. Bars are read once per run and shared
// by every combination, so memory follows tickers x bars, not the number of
// combinations; the grid itself is capped by the context's
// EvaluationLimits::max_optimize_combinations. No objective is computed and
// nothing is ranked.
//
// Errors are values: Runtime "max_workers must be at least 1";
// InvalidFunctionArguments "run_optimize": "Empty ticker list"; the
// analysis's error unchanged; the grid's errors ("Parameter {name} not
// found", "Parameter type {type} not supported for optimization", ...)
// converted without a location; and for the earliest failing combination
// "Worker error processing ticker Parameter combination {n}:\n{error}" (n
// counted from 1). Throws only std::bad_alloc.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/records/param_records.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/item_run_settings.h"

namespace quenlor::codec {
class EventSink;
}

namespace zir {

// How the combinations are run. Shared: the workers take combinations, each
// backtest runs on its worker alone and works out what the result shows,
// with what does not change between combinations shared among them.
// Separate: every combination is backtested from scratch as a standalone
// backtest would be; it gives the same results, and the shared runs are
// checked against it.
enum class CombinationRuns : std::uint8_t { Shared, Separate };

struct OptimizeResult {
  std::vector<std::pair<std::string, ParamValue>> parameters;  // in grid key order
  BacktestResult metrics;
};

Outcome<std::vector<OptimizeResult>> run_optimize(ZirInterpreter& interpreter, const ItemRunSettings& settings,
                                                  CombinationRuns runs = CombinationRuns::Shared);

std::string optimize_results_json(const std::vector<OptimizeResult>& results);
// The same rows as write events, for a JSON value (JsonValueSink) without
// the text: the value is the one the text reads back as.
void write_optimize_results(quenlor::codec::EventSink& out, const std::vector<OptimizeResult>& results);

}  // namespace zir
