// zir live tighten-stop RUN TICKER PRICE --last P[,P...] [--book B] [--runs-file F]
// Moves a stored run's working stop-loss on TICKER closer to the market,
// checked against the last prices given, and stores the run's checkpoint: a
// paper run's stop on its venue; a live run's at the simulated broker of the
// book B, where the move is stored as an unacknowledged stop revision before
// the broker is asked (so a crash in between is settled by the next
// frontier) and confirmed against the broker's open orders after. Output:
// the compact ManualStopUpdate, {"order_id","previous_price","price"}.
// Exit codes: 0 moved, 1 refused or failed ("zir live tighten-stop: CODE: ..."), 2 usage.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "common/codec/record.h"
#include "error_line.h"
#include "live_commands.h"
#include "live_run_options.h"
#include "live_stored_run.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/frontier_checkpoint.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace zir_tool {
namespace {

constexpr const char* kCommand = "live tighten-stop";

int stop_usage(const std::string& problem) {
  std::fprintf(stderr,
               "zir live tighten-stop: %s\n"
               "usage: zir live tighten-stop RUN TICKER PRICE --last P[,P...] [--book B] [--runs-file F]\n",
               problem.c_str());
  return 2;
}

}  // namespace

int run_live_tighten_stop_command(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::optional<std::string> last_text, runs_file, book;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--last" || arg == "--runs-file" || arg == "--book") {
      std::optional<std::string>& slot = arg == "--last" ? last_text : arg == "--book" ? book : runs_file;
      // Given twice, the last value would silently win: the stop checked
      // against other prices, or moved in another run's file.
      if (slot) return stop_usage("option " + arg + " given twice");
      if (i + 1 == args.size()) return stop_usage("option " + arg + " needs a value");
      slot = args[++i];
    } else if (arg.starts_with("--")) {
      return stop_usage("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 3) return stop_usage("give RUN TICKER PRICE");
  const std::string& run_id = words[0];
  const std::string& ticker = words[1];
  const std::optional<double> price = option_number(words[2]);
  if (!price) return stop_usage("PRICE must be a number");
  std::vector<double> last;
  if (last_text) {
    // A last price is what keeps the stop from going through the market,
    // and the move skips any that is not a positive price: "--last 0"
    // would pass as a price given and then check nothing.
    const auto prices = parse_price_list(*last_text);
    if (!prices || std::any_of(prices->begin(), prices->end(), [](double p) { return !(p > 0); })) {
      return stop_usage("--last takes positive prices separated by commas");
    }
    last = *prices;
  }
  try {
    if (last.empty()) {
      throw zir::InterpreterError::runtime("STOP_NOT_ADJUSTABLE: no current price for " + ticker +
                                           " to check the stop against");
    }
    const zir::LiveRunStateStore store(runs_file_or_default(runs_file));
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), run_id);
    StoredRunHandler stored = load_stored_run_handler(store, run_id);
    zir::ManualStopUpdate update;
    if (stored.handler.broker_live()) {
      if (!book) {
        throw zir::InterpreterError::runtime("live run " + run_id + " sends its orders to a broker; give its broker");
      }
      const zir::DurableSimBroker broker(*book);
      check_run_account(run_id, stored.record.account, broker.book().account);
      update = stored.handler.tighten_stop_manually(broker, ticker, *price, last,
                                                    zir::stored_checkpoint_callback(store, run_id));
    } else {
      if (book) {
        throw zir::InterpreterError::runtime("live run " + run_id +
                                             " trades on paper; its stop rests on the paper venue, not at a broker");
      }
      // A paper run's stop rests on its venue; the broker answers only the
      // price increment, as the venue's own ticks do.
      const zir::SimulatedBrokerage increments(stored.record.account, 0);
      update = stored.handler.tighten_stop_manually(increments, ticker, *price, last);
    }
    if (!store.write_execution_runtime(run_id, stored.handler.runtime_state(), zir::CheckpointWrite::Forced)) {
      throw zir::InterpreterError::runtime(zir::run_missing_text(run_id));
    }
    store.compact();  // a clean end: the runs file alone holds the run
    std::cout << quenlor::codec::to_json_text(update) << '\n';
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line(kCommand, runtime != nullptr ? runtime->message : error.text());
    return 1;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    print_error_line(kCommand, error.what());
    return 1;
  }
  return 0;
}

}  // namespace zir_tool
