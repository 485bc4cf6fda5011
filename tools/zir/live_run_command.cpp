// zir live run FILE | -e TEXT --data DIR --tickers A,B [run options] [--runs-file F]
//              [--book B [--fill none|open] | --endpoint HOST:PUB:CMD]
// A run traded frontier by frontier over stored bars through its execution
// handler, kept in the live runs file: started, or resumed from its stored
// checkpoint (with the broker's snapshot when it can be read). Frontiers up
// to the record's last frontier are evaluated but not executed again, so a
// frontier cut short by a crash runs again and nothing earlier is repeated.
// Per bar time: the fill step (paper: each ticker's bar through the venue,
// ordinal = bar index x tickers + position + 1, skipped when the venue has
// seen it, its fills stored at once; sim with --fill open: the book's bar
// rule), the frontier, whose checkpoints are stored as they are taken, and
// the frontier's record.
// Output: {"event":"frontier","time","report"} per executed frontier, then
// {"event":"end","run_id","resumed","skipped","executed","status"}.
// Errors: {"event":"error","time","message"} and "zir live run: message" on
// standard error, exit 1; usage problems exit 2.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <new>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "live_commands.h"
#include "live_run_options.h"
#include "live_stored_run.h"
#include "tws_run_broker.h"
#include "tws_source.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/frontier_checkpoint.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/market/orderings.h"
#include "zir/market/in_memory_providers.h"

namespace zir_tool {
namespace {

struct FrontierLine {
  std::string event = "frontier";
  std::string time;
  zir::LiveExecutionReport report;
  QUENLOR_RECORD(FrontierLine, QUENLOR_FIELD(event, "event"), QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(report, "report"))
};

struct EndLine {
  std::string event = "end";
  std::string run_id;
  bool resumed = false;
  std::uint64_t skipped = 0;
  std::uint64_t executed = 0;
  zir::LiveRunStatus status = zir::LiveRunStatus::Running;
  QUENLOR_RECORD(EndLine, QUENLOR_FIELD(event, "event"), QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(resumed, "resumed"), QUENLOR_FIELD(skipped, "skipped"),
                 QUENLOR_FIELD(executed, "executed"), QUENLOR_FIELD(status, "status"))
};

struct ErrorLine {
  std::string event = "error";
  std::optional<std::string> time;
  std::string message;
  QUENLOR_RECORD(ErrorLine, QUENLOR_FIELD(event, "event"), QUENLOR_FIELD(time, "time").null_when_absent(),
                 QUENLOR_FIELD(message, "message"))
};

// Frontier times as the runs file keeps them: RFC 3339 with +00:00.
std::string frontier_time_text(zir::UtcDateTime time) {
  std::string text = zir::format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

template <class Line>
void print(const Line& line) {
  std::cout << quenlor::codec::to_json_text(line) << '\n' << std::flush;
}

}  // namespace

int run_live_run_command(const std::vector<std::string>& args) {
  LiveRunOptions options;
  std::optional<std::string> runs_file, book, fill_text, endpoint;
  const std::vector<ExtraOption> extra = {
      {"--runs-file", &runs_file}, {"--book", &book}, {"--fill", &fill_text}, {"--endpoint", &endpoint}};
  if (const auto usage = parse_live_run_options(args, options, extra)) return live_run_usage("live run", *usage);
  if (const auto problem = finish_live_run_options(options)) {
    if (problem->usage) return live_run_usage("live run", problem->message);
    print_error_line("live run", problem->message);
    return 1;
  }
  // The id goes into every order tag, whose fields ":" separates; checked
  // before a run of that id is written to the runs file.
  if (options.run_id.find_first_not_of(" \t\r\n") == std::string::npos ||
      options.run_id.find(':') != std::string::npos) {
    return live_run_usage("live run", "--run-id takes a text that is not blank and holds no ':'");
  }
  const std::string fill = fill_text.value_or("none");
  if (fill != "none" && fill != "open") return live_run_usage("live run", "--fill takes none or open");
  if (options.mode == "sim" && !book) return live_run_usage("live run", "--mode sim needs --book B");
  if (options.mode == "tws" && !endpoint) return live_run_usage("live run", "--mode tws needs --endpoint HOST:PUB:CMD");

  std::optional<zir::UtcDateTime> at;
  try {
    const zir::LiveExecutionConfig config = options.execution_config();
    const zir::LiveRunStateStore store(runs_file_or_default(runs_file));
    // The run is this process's until it ends.
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), config.run_id);
    const std::optional<zir::LiveRunState> before = store.read_run(config.run_id);
    const bool resumed = before && before->execution_runtime.has_value();
    // The account the run trades: the one given, else the one its record
    // keeps from an earlier start.
    const std::optional<std::string> account = config.account ? config.account
                                               : before       ? before->account
                                                              : std::nullopt;

    std::shared_ptr<const zir::Brokerage> broker;
    std::shared_ptr<const zir::DurableSimBroker> sim;
    if (options.mode == "sim") {
      sim = std::make_shared<zir::DurableSimBroker>(*book);
      broker = sim;
    } else if (options.mode == "tws") {
      broker = tws_run_broker(make_tws_provider(TwsSourceArgs{*endpoint, {}, account}), config.tickers);
    } else {
      // A paper run asks no broker; this one only seeds the run's start.
      broker = std::make_shared<zir::SimulatedBrokerage>(config.account, options.capital);
    }
    std::optional<zir::BrokerAccountSnapshot> snapshot;
    if (options.mode != "paper") {
      try {
        snapshot = broker->account_snapshot();
      } catch (const zir::InterpreterError&) {
        // Resumed without it: the first frontier reads the broker again.
      }
      if (snapshot) check_run_account(config.run_id, account, snapshot->account);
    }
    const zir::LiveRunState record = store.record_start_or_resume(config, snapshot);
    zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(config, options.risk_limits());
    if (record.execution_runtime) handler.restore_runtime_state(*record.execution_runtime);
    handler.timings = execution_timings_from_environment();
    std::optional<zir::UtcDateTime> last_frontier;
    if (record.last_frontier) last_frontier = zir::parse_rfc3339(*record.last_frontier);
    const zir::CheckpointCallback checkpoint = zir::stored_checkpoint_callback(store, config.run_id);
    // The steps of a frontier are written when a broker call follows them,
    // else with the frontier's record.
    handler.defer_checkpoints = true;
    const zir::CheckpointFlushingBrokerage frontier_broker(*broker, handler, checkpoint);

    const auto by_time = stored_bars_by_time(options, options.end);
    std::vector<zir::Ticker> display = options.tickers;
    zir::sort_tickers_by_text(display);
    zir::LiveRunner runner(options.tickers, options.script, options.bar_size, options.execution_mode());
    const bool daily = options.bar_size.kind() == zir::BarSize::Kind::Daily;
    const auto period = std::chrono::seconds(runner.bar_period_seconds());
    EndLine end;
    end.run_id = config.run_id;
    end.resumed = resumed;
    std::size_t index = 0;
    for (const auto& [time, bars] : by_time) {
      at = time;
      const std::size_t bar_index = index++;
      const bool done_before = last_frontier && time <= *last_frontier;
      if (!done_before) {
        if (!handler.broker_live()) {
          const zir::BrokerExecutionUpdate update =
              zir::apply_stored_paper_bars(handler, *broker, display, bars, bar_index, period);
          if (!update.fills.empty() &&
              !store.write_execution_runtime(config.run_id, handler.runtime_state(), zir::CheckpointWrite::Forced,
                                             &update)) {
            throw zir::InterpreterError::runtime(zir::run_missing_text(config.run_id));
          }
        } else if (sim && fill == "open") {
          for (const auto& [ticker, bar] : bars) (void)sim->apply_bar(ticker, bar);
        }
      }

      zir::TimeSlice slice;
      slice.timestamp = time;
      slice.bars = bars;
      if (daily) slice.metadata = daily_frontier_metadata(options.tickers.front(), time, options.auction);
      const std::optional<zir::LiveFrontier> frontier = runner.on_slice(slice);
      if (!frontier) continue;
      if (done_before) {
        ++end.skipped;
        continue;
      }
      zir::LiveExecutionReport report;
      try {
        report = zir::execute_frontier_with_checkpoint(handler, frontier_broker, *frontier, nullptr, checkpoint);
      } catch (...) {
        // A frontier cut short by an error keeps what it did.
        try {
          handler.flush_checkpoint(checkpoint);
        } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the frontier's error is the one reported
        }
        throw;
      }
      store.write_execution(config, frontier_time_text(frontier->timestamp), report, handler.runtime_state());
      handler.checkpoint_due = false;  // the record carries the frontier's last state
      ++end.executed;
      print(FrontierLine{"frontier", frontier_time_text(frontier->timestamp), report});
    }
    // A clean end: the runs file alone holds the run.
    store.compact();
    if (const auto stored = store.read_run(config.run_id)) end.status = stored->status;
    print(end);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    std::string message;
    if (const auto* interpreter = dynamic_cast<const zir::InterpreterError*>(&error)) {
      message = zir::error_message_text(*interpreter);
    } else {
      message = error.what();
    }
    print(ErrorLine{"error", at ? std::optional<std::string>(frontier_time_text(*at)) : std::nullopt, message});
    print_error_line("live run", message);
    return 1;
  }
  return 0;
}

}  // namespace zir_tool
