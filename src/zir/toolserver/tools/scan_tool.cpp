/*
 * Runs one script over a universe of tickers: the arguments are decoded, prepare_universe_run
 * settles source, tickers and dates, and scan_rows produces the signal rows through an interpreter
 * made for this call.
 */
#include "zir/toolserver/tools/scan_tool.h"

#include "zir/toolserver/tools/tool_runs.h"
#include "zir/toolserver/tools/universe_run.h"

namespace zir::toolserver {

boost::asio::awaitable<Json> run_scan_call(Json arguments, const ToolContext& context) {
  const ScanArgs args = decode_arguments<ScanArgs>("zir_scan", arguments);
  UniverseRun run = co_await prepare_universe_run(args, context);
  std::unique_ptr<ZirInterpreter> interpreter = new_interpreter(run.provider, context);
  Json signals = scan_rows(*interpreter, run.source, run.tickers, run.bar_size, run.start, run.end, run.workers);
  Json result = Json::object();
  // The count is taken before signals is moved into the result.
  const std::size_t signal_count = signals.size();
  result["signals"] = std::move(signals);
  result["scanned_count"] = run.tickers.size();
  result["signal_count"] = signal_count;
  co_return result;
}

}  // namespace zir::toolserver
