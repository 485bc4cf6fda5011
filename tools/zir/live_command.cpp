// zir live COMMAND [ARGS...]: the live-trading developer commands. Each is a
// row of the table below (a new one: a row here, a declaration in
// live_commands.h, its own live_<name>_command.cpp and a line in
// docs/live-trading.md).
// Exit codes as for every zir command: 0 done, 1 failed, 2 usage.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "live_commands.h"

namespace zir_tool {
namespace {

// One row of the table. The views point at string literals, so they stay valid for the whole run.
// The function gets the arguments after the command's name and returns the exit code of the
// process.
struct LiveCommand {
  std::string_view name;
  std::string_view usage;
  int (*run)(const std::vector<std::string>& args);
};

// Both the lookup and the help text come from this table, so a row is enough to make a command
// callable and listed. Row order is the order in the help. Names are compared whole, so "run" and
// "runs", or "paper" and "paper-book", can stand in any order. Each name must be unique, as the
// first match wins, and must not be "help", "-h" or "--help", which are handled before the lookup.
constexpr LiveCommand kLiveCommands[] = {
    {"tag", "zir live tag parse TEXT | format --run ID --ticker TEXT --role ROLE [--reason REASON] [--id ID] | matches REF --run ID    read, build or match an order tag", run_live_tag_command},
    {"oca", "zir live oca RUN TICKER [SUFFIX]    the OCA group name of a run's position", run_live_oca_command},
    {"broker", "zir live broker    drive a simulated broker and a protective reconciler: JSON operations in, one JSON line each out", run_live_broker_command},
    {"consolidate", "zir live consolidate --bar-size SIZE    fold ticks and bars into bars of a size: JSON operations in, one JSON line each out", run_live_consolidate_command},
    {"edges", "zir live edges --venue V --date D --open TIME --close TIME --at TIME [--realization R] [--margin S] [--fired EDGE,...]    a session's auction schedule and the edges due at a time", run_live_edges_command},
    {"accumulate", "zir live accumulate    a session's daily bar from minute bars: JSON operations in, one JSON line each out", run_live_accumulate_command},
    {"leases", "zir live leases    execution market-data leases: JSON operations in, one JSON line each out", run_live_leases_command},
    {"runs", "zir live runs list | show RUN [--pretty] | start RUN [OPTIONS] | complete RUN | interrupt RUN | allocate RUN CAPITAL | prune [--interrupted-older-than DAYS] [--runs-file F]    the live runs file", run_live_runs_command},
    {"crash-points", "zir live crash-points    the names of the crash points a test harness can trigger", run_live_crash_points_command},
    {"venue", "zir live venue    drive a paper venue (orders, prints, bars, auctions, ranges, evidence): JSON operations in, one JSON line each out", run_live_venue_command},
    {"money", "zir live money    commission models, point values, broker FX and currency checks: JSON operations in, one JSON line each out", run_live_money_command},
    {"accounting", "zir live accounting    a run's accounting book (executions, P&L, realized P&L per contract): JSON operations in, one JSON line each out", run_live_accounting_command},
    {"confidence", "zir live confidence    a run's return ledger and its confidence scores: JSON operations in, one JSON line each out", run_live_confidence_command},
    {"risk", "zir live risk    a run's risk gate, session day keys and flatten plans: JSON operations in, one JSON line each out", run_live_risk_command},
    {"paper", "zir live paper FILE | -e TEXT --data DIR --tickers A,B [--bar-size SIZE] [--from DATE] [--to DATE] [--capital N] [--currency CUR] [--qty N] [--max-loss N] [--max-daily-loss-pct P] [--baseline FILE] [--warmup N] [--run-id ID]    a script traded on paper over local bars through the live path: JSON lines of fills, frontiers and orders, then the report", run_live_paper_command},
    {"plan", "zir live plan FILE | -e TEXT --data DIR --tickers A,B --at TIME [--bar-size SIZE] [--from DATE] [--to DATE] [--capital N] [--currency CUR] [--max-loss N] [--max-daily-loss-pct P] [--baseline FILE] [--run-id ID] [--mode paper|sim|tws] [--live] [--account A] [--policy P] [--order-type T] [--order-type-override T] [--exit-order-type T] [--limit-offset-bps N] [--tif T] [--outside-rth] [--auction R] [--honor-timing] [--same-day-moc] [--runs-file F]    the orders a run's execution handler plans at the last frontier up to TIME (nothing written)", run_live_plan_command},
    {"paper-book", "zir live paper-book RUN [--marks TICKER=P,...] [--runs-file F]    a stored paper run's book: position rows, P&L, result hash and next paper order id", run_live_paper_book_command},
    {"sim-broker", "zir live sim-broker init [--account A] [--cash X] [--currency C] [--no-oca] [--no-exec-reconciliation] [--manages-children] | show | fill ORDER_ID --price P [--qty Q] [--time T] | cancel ORDER_ID | reject ORDER_ID [--reason TEXT] | position TICKER QTY [--avg P] --book B    a durable simulated broker's book", run_live_sim_broker_command},
    {"recover", "zir live recover RUN (--book B | --endpoint HOST:PUB:CMD --live) [--at TIME] [--runs-file F]    a stored live run's pre-flight recovery against its broker: intents left dispatching settled, queued cancellations sent again; the checkpoint stored", run_live_recover_command},
    {"allocate", "zir live allocate RUN CAPITAL [--book B | --endpoint HOST:PUB:CMD --live] [--runs-file F]    a stored run's allocation change: its positions cut in proportion when it shrinks; the capital and the checkpoint stored", run_live_allocate_command},
    {"tighten-stop", "zir live tighten-stop RUN TICKER PRICE --last P[,P...] [--book B] [--runs-file F]    move a stored paper run's working stop closer to the market and store its checkpoint", run_live_tighten_stop_command},
    {"run", "zir live run FILE | -e TEXT --data DIR --tickers A,B [the options of live plan but --at] [--runs-file F] [--book B [--fill none|open] | --endpoint HOST:PUB:CMD]    a run traded frontier by frontier through its execution handler, started or resumed from the runs file", run_live_run_command},
};

// Prints the usage line of each row to stderr and returns 2, so that a caller with a usage error
// can return the call itself. The help request is not an error and ignores that value.
int live_usage() {
  std::fputs("usage: zir live COMMAND [ARGS...]\n\ncommands:\n", stderr);
  for (const LiveCommand& c : kLiveCommands) {
    // A string_view need not end in a zero byte, so the length is passed along with the text. The
    // cast is needed because the precision given by the star must be an int, while size() is a
    // larger unsigned type.
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
  }
  return 2;
}

}  // namespace

int run_live_command(const std::vector<std::string>& args) {
  // Must stay first: the lines below read args[0] and args.begin() + 1, which need at least one
  // element.
  if (args.empty()) return live_usage();
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    // Same text as for an error, also on stderr, but exit code 0 because the user asked for it.
    // Only the first argument counts here: in "zir live tag --help" the option is passed on to the
    // tag command.
    live_usage();
    return 0;
  }
  for (const LiveCommand& c : kLiveCommands) {
    // The command's own name is dropped: from {"oca", "RUN1", "AAPL"} the oca command gets
    // {"RUN1", "AAPL"}, and from {"broker"} an empty list, which is what the commands driven from
    // standard input require. The exit code is returned unchanged, so each command decides between
    // 0, 1 and 2 itself.
    if (c.name == args[0]) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // Names the text that was not recognised before the long command list, then ends as a usage
  // error with 2. No command has run at this point.
  std::fprintf(stderr, "zir live: unknown command '%s'\n", args[0].c_str());
  return live_usage();
}

}  // namespace zir_tool
