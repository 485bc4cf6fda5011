// zir scan | explore | optimize FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD]
//     --tickers A,B,C [--bar-size SIZE] [--from DATE] [--to DATE] [--max-workers N]
// scan      prints the Buy, Sell, Short and Cover rows of every ticker;
// explore   prints the exploration table;
// optimize  prints one {"parameters", "metrics"} result per combination of
//           the script's Optimize parameters, in grid order;
// each as one line of JSON. --max-workers (default 8): tickers, or
// combinations, in flight at once.
//
// Exit codes: 0 success; 1 a bad bar size or date, data that cannot be
// loaded or a failing script (the error on stderr); 2 a usage error.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "run_command_args.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/explore_run.h"
#include "zir/runs/optimize_run.h"
#include "zir/runs/scan_run.h"

namespace zir_tool {
namespace {

constexpr const char* kUsageTail =
    " FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C\n"
    "          [--bar-size SIZE] [--from DATE] [--to DATE] [--max-workers N]";

template <class Run>
int run_item_command(const char* name, const std::vector<std::string>& args, Run run) {
  const std::string usage = std::string("zir ") + name + kUsageTail;
  const RunCommandSpec spec{name, usage.c_str(), false, true};
  std::variant<RunCommandArgs, int> parsed = parse_run_command(spec, args);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  RunCommandArgs& command = std::get<RunCommandArgs>(parsed);
  const zir::ItemRunSettings settings{std::move(command.script), std::move(command.tickers), command.bar_size,
                                      command.start,             command.end,                command.max_workers};
  zir::ZirInterpreter interpreter(zir::ZirContext(std::move(command.provider)));
  auto result = run(interpreter, settings);
  if (!result.first.empty()) return print_run_error(result.first);
  // Written where it lies, the newline after it: an optimisation's rows run
  // to megabytes, and appending to the text could copy all of it.
  const std::string& json = result.second;
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// (error text, JSON): one of them empty.
template <class T, class Write>
std::pair<std::string, std::string> as_text(zir::Outcome<T> outcome, Write write) {
  if (!outcome) return {outcome.error().text(), {}};
  // Both parts as values, so that the text is moved in, not copied.
  return {std::string(), write(outcome.value())};
}

}  // namespace

int run_scan_command(const std::vector<std::string>& args) {
  return run_item_command("scan", args, [](zir::ZirInterpreter& interpreter, const zir::ItemRunSettings& settings) {
    return as_text(zir::run_scan(interpreter, settings), zir::scan_rows_json);
  });
}

int run_explore_command(const std::vector<std::string>& args) {
  return run_item_command("explore", args, [](zir::ZirInterpreter& interpreter, const zir::ItemRunSettings& settings) {
    return as_text(zir::run_explore(interpreter, settings), zir::explore_table_json);
  });
}

int run_optimize_command(const std::vector<std::string>& args) {
  return run_item_command("optimize", args, [](zir::ZirInterpreter& interpreter, const zir::ItemRunSettings& settings) {
    return as_text(zir::run_optimize(interpreter, settings), zir::optimize_results_json);
  });
}

}  // namespace zir_tool
