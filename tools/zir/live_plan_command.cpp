// zir live plan FILE | -e TEXT --data DIR --tickers A,B --at TIME [run options] [--runs-file F]
// The orders a run's execution handler would plan at the last frontier up
// to TIME: the stored bars of each bar time go through the live runner as
// the slices of `zir live paper` do (daily slices as a session's canonical
// close bar), and the last frontier is planned against an empty broker view
// by a handler built from the options; with --runs-file, the checkpoint the
// file holds for the run is restored into it first. Nothing is written.
// Output: {"time","metadata","planned_orders","order_errors"}.
// Exit codes: 0 planned, 1 bad input ("zir live plan: ..."), 2 usage.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <new>

#include "common/codec/record.h"
#include "date_window.h"
#include "error_line.h"
#include "live_commands.h"
#include "live_run_options.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/instruments/market_calendar.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/in_memory_providers.h"

namespace zir_tool {
namespace {

struct PlanOutput {
  zir::UtcDateTime time{};
  zir::LiveSliceMetadata metadata;
  std::vector<zir::PlannedLiveOrder> planned_orders;
  std::vector<std::string> order_errors;
  QUENLOR_RECORD(PlanOutput,
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(metadata, "metadata"),
                 QUENLOR_FIELD(planned_orders, "planned_orders"),
                 QUENLOR_FIELD(order_errors, "order_errors"))
};

int plan_failure(const std::string& message) {
  print_error_line("live plan", message);
  return 1;
}

}  // namespace

int run_live_plan_command(const std::vector<std::string>& args) {
  LiveRunOptions options;
  std::optional<std::string> at_text, runs_file;
  const std::vector<ExtraOption> extra = {{"--at", &at_text}, {"--runs-file", &runs_file}};
  if (const auto usage = parse_live_run_options(args, options, extra)) return live_run_usage("live plan", *usage);
  if (!at_text) return live_run_usage("live plan", "missing --at TIME");
  const std::optional<zir::UtcDateTime> at = parse_window_end(*at_text);
  if (!at) return plan_failure("invalid --at time '" + *at_text + "'");
  if (const auto problem = finish_live_run_options(options)) {
    return problem->usage ? live_run_usage("live plan", problem->message) : plan_failure(problem->message);
  }

  try {
    zir::LiveExecutionHandler handler =
        zir::LiveExecutionHandler::create(options.execution_config(), options.risk_limits());
    if (runs_file) {
      const zir::LiveRunStateStore store(*runs_file);
      if (auto stored = store.read_run(options.run_id); stored && stored->execution_runtime) {
        handler.restore_runtime_state(std::move(*stored->execution_runtime));
      }
    }
    // Every stored bar up to --at, by time, then by ticker.
    auto by_time = stored_bars_by_time(options, std::min(*at, options.end));
    zir::LiveRunner runner(options.tickers, options.script, options.bar_size, options.execution_mode());
    const bool daily = options.bar_size.kind() == zir::BarSize::Kind::Daily;
    std::optional<zir::LiveFrontier> last;
    for (auto& [time, bars] : by_time) {
      zir::TimeSlice slice;
      slice.timestamp = time;
      slice.bars = std::move(bars);
      if (daily) slice.metadata = daily_frontier_metadata(options.tickers.front(), time, options.auction);
      if (auto frontier = runner.on_slice(slice)) last = std::move(frontier);
    }
    if (!last) return plan_failure("no bars at or before " + *at_text);
    zir::LivePlan plan = handler.plan_orders(zir::BrokerAccountSnapshot{}, *last);
    PlanOutput output{last->timestamp, last->metadata, std::move(plan.planned_orders), std::move(plan.order_errors)};
    std::cout << quenlor::codec::to_json_text(output) << '\n';
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    return plan_failure(runtime != nullptr ? runtime->message : error.text());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return plan_failure(error.what());
  }
  return 0;
}

}  // namespace zir_tool
