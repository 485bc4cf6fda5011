// zir: the formula engine's command-line tool. Each subcommand is one row of
// the table below and lives in its own <name>_command.cpp (a new tool: a new
// file, a row here, a line in CMakeLists.txt and in docs/zir.md).
//
// Exit codes: 0 done, 1 the command failed (bad input, a script error, a
// report that is not ok), 2 usage, 3 the tool itself failed (out of memory,
// an unexpected fault): every subcommand runs under one catch that turns any
// exception into a clear message on standard error, never an abort.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common/allocator_tuning.h"
#include "common/crash/crash_point.h"
#include "common/log/log_setup.h"
#include "common/tool_edge.h"
#include "econ_calendar_source.h"
#include "zir/backtest/script_objects.h"
#include "zir/error/stack_guard.h"
#include "zir/functions/library/function_library.h"

namespace {

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"parse", "zir parse [--pretty] FILE | -e TEXT    print the syntax tree as JSON (one line; --pretty indents it)", zir_tool::run_parse_command},
    {"doctor", "zir doctor [--stop-loss] [--config] FILE    print the strategy doctor's report as JSON", zir_tool::run_doctor_command},
    {"lib", "zir lib list | show KEY    list the built-in script library or print one script", zir_tool::run_lib_command},
    {"ta", "zir ta NAME [PARAM ...] --data DIR --ticker SYM [--bar-size SIZE]    run one indicator over a ticker's bars, print JSON", zir_tool::run_ta_command},
    {"run", "zir run FILE | -e TEXT [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --ticker SYM [--bar-size SIZE] [--from DATE] [--to DATE]    run a script over a ticker's bars (daily, whole file by default; local CSV files unless --source says otherwise), print variables, plots and options as JSON", zir_tool::run_run_command},
    {"backtest", "zir backtest FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C [--bar-size SIZE] [--from DATE] [--to DATE] [--trades]    backtest a script over a portfolio of tickers, print the result object (and the trade rows) as JSON", zir_tool::run_backtest_command},
    {"scan", "zir scan FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C [--bar-size SIZE] [--from DATE] [--to DATE] [--max-workers N]    scan a script over tickers, print its Buy, Sell, Short and Cover rows as JSON", zir_tool::run_scan_command},
    {"explore", "zir explore FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C [--bar-size SIZE] [--from DATE] [--to DATE] [--max-workers N]    explore a script over tickers, print the result table as JSON", zir_tool::run_explore_command},
    {"optimize", "zir optimize FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C [--bar-size SIZE] [--from DATE] [--to DATE] [--max-workers N]    backtest every combination of the script's Optimize parameters, print the results as JSON", zir_tool::run_optimize_command},
    {"parquet", "zir parquet cat FILE | from-csv CSV OUT    print a parquet file's rows as CSV, or write a bar file from a CSV in the local provider's format", zir_tool::run_parquet_command},
    {"replay", "zir replay canonical FILE | verify DIR    print a file's canonical replay JSON, or verify a bundle revision and print its digests", zir_tool::run_replay_command},
    {"builtins", "zir builtins [NAME]    list the built-in functions with their arguments and facts as JSON", zir_tool::run_builtins_command},
    {"live", "zir live COMMAND [ARGS...]    the live-trading developer commands (zir live lists them)", zir_tool::run_live_command},
    {"tws", "zir tws SUB [--endpoint HOST:PUB:CMD] [--cache DIR] [--account ID] ...    the TWS bridge client: ping, connected, time, accounts, account, contract, plan, history, subscribe, orders, completed, executions, holdings, cash, snapshot, place, bracket, amend, cancel, await-ack, min-tick, margin, trades, probe-bars, auction (zir tws lists them)", zir_tool::run_tws_command},
    {"futu", "zir futu SUB [--endpoint HOST:PUB:CMD] [--cache DIR] [--futu-acc-id N --trd-market M --trd-env E] ...    the Futu bridge client: ping, time, config, accounts, history, ticker, subscribe, orders, executions, holdings, cash, snapshot, place, bracket, amend, cancel, spread, fire-at (zir futu lists them)", zir_tool::run_futu_command},
};

void print_usage() {
  std::fputs("usage: zir COMMAND [ARGS...]\n\ncommands:\n", stderr);
  for (const auto& c : kCommands) std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

}  // namespace

int main(int argc, char** argv) {
  // The main thread's stack is measured while the program sets up, not when
  // the first script runs.
  zir::measure_this_thread_stack_ahead();
  // A test harness's QUENLOR_CRASH_AT naming no crash point stops here.
  quenlor::crash::check_environment();
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which
  // the writers report and clean up after, instead of the signal ending the
  // process silently with a partial file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  quenlor::keep_freed_memory_for_reuse();
  // Standard output carries the JSON results; log lines go to standard
  // error, warnings and worse unless QUENLOR_LOG asks for more.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  zir::install_function_library();
  // `new Backtester()` in scripts.
  zir::install_backtester_factory();
  // EconEvent takes its release dates from the history services.
  zir_tool::install_econ_calendar_source();
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    print_usage();
    return 0;
  }
  for (const auto& c : kCommands) {
    if (c.name == name) return quenlor::tool_edge::run_guarded("zir", c.name, c.run, argc, argv);
  }
  std::fprintf(stderr, "zir: unknown command '%s'\n", argv[1]);
  print_usage();
  return 2;
}
