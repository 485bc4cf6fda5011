/*
 * Adapts the interpreter's runs to tool calls. The scan, explore and optimize functions pack their
 * arguments into one ItemRunSettings, hand it to the engine and pass the outcome through
 * value_or_throw, so an engine error leaves as a ToolError. Scan and explore rows become JSON by
 * being written as text and parsed back, while optimize results are written straight into a value.
 * The chart analysis fills its own settings for a single ticker and yields no JSON.
 */
#include "zir/toolserver/tools/tool_runs.h"

#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/runs/analysis_run.h"
#include "zir/runs/explore_run.h"
#include "zir/runs/explore_table.h"
#include "zir/runs/optimize_run.h"
#include "zir/runs/scan_run.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace tool_runs_detail {

ItemRunSettings item_settings(const std::string& source, std::span<const Ticker> tickers, BarSize bar_size,
                              UtcDateTime start, UtcDateTime end, std::size_t workers) {
  ItemRunSettings settings;
  settings.source = source;
  // Copies the tickers, so the settings do not depend on the caller's span staying alive.
  settings.tickers.assign(tickers.begin(), tickers.end());
  settings.bar_size = bar_size;
  settings.start = start;
  settings.end = end;
  settings.max_workers = workers;
  return settings;
}

// The run's value, or its error's displayed text as the tool's error.
template <class T>
T value_or_throw(Outcome<T> outcome) {
  // The test comes first because an outcome that failed has no value to take; past this line the
  // outcome is known to be ok.
  if (!outcome.ok()) throw ToolError(outcome.error().text());
  return std::move(outcome).value();
}

}  // namespace tool_runs_detail

Json scan_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
               BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  const std::vector<ScanRow> rows =
      value_or_throw(run_scan(interpreter, item_settings(source, tickers, bar_size, start, end, workers)));
  return quenlor::jsonrpc::parse_message(scan_rows_json(rows));
}

Json explore_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                  BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  const std::vector<ExploreRow> rows =
      value_or_throw(run_explore(interpreter, item_settings(source, tickers, bar_size, start, end, workers)));
  return quenlor::jsonrpc::parse_message(explore_table_json(rows));
}

void chart_analysis(ZirInterpreter& interpreter, const std::string& source, const Ticker& ticker, BarSize bar_size,
                    UtcDateTime start, UtcDateTime end) {
  AnalysisSettings settings;
  settings.source = source;
  settings.ticker = ticker;
  settings.bar_size = bar_size;
  settings.start = start;
  settings.end = end;
  // An empty optional means the analysis succeeded. There is no value to unwrap here, so
  // value_or_throw does not fit.
  if (std::optional<ZirError> failed = run_analysis(interpreter, settings)) throw ToolError(failed->text());
}

Json optimize_results(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                      BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers) {
  using namespace tool_runs_detail;
  const std::vector<OptimizeResult> results =
      value_or_throw(run_optimize(interpreter, item_settings(source, tickers, bar_size, start, end, workers)));
  // The value straight from the rows: the same as their JSON text read back,
  // without writing and reading a text the size of all the rows.
  quenlor::codec::JsonValueSink value;
  write_optimize_results(value, results);
  return value.take();
}

}  // namespace zir::toolserver
