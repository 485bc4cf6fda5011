// zir backtest FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C
//              [--bar-size SIZE] [--from DATE] [--to DATE] [--trades]
// A portfolio backtest of the script over the tickers' bars: prints the
// result object (statistics by name, custom metrics, corporate actions) as
// one JSON line; with --trades, {"result": {...}, "trades": [rows]} with the
// trade rows, earliest entry first. --from is the first day of the
// accounting period (earlier bars are read for warm-up when the script
// needs them); daily bars and the whole file unless told otherwise.
//
// Exit codes: 0 success; 1 a bad bar size or date, data that cannot be
// loaded or a failing script or backtest (the error on stderr); 2 a usage
// error.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "run_command_args.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/trades_table.h"

namespace zir_tool {

int run_backtest_command(const std::vector<std::string>& args) {
  const RunCommandSpec spec{"backtest",
                            "zir backtest FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C [--bar-size SIZE]\n"
                            "                    [--from DATE] [--to DATE] [--trades]",
                            true, false};
  std::variant<RunCommandArgs, int> parsed = parse_run_command(spec, args);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  RunCommandArgs& run = std::get<RunCommandArgs>(parsed);

  zir::ZirInterpreter interpreter(zir::ZirContext(std::move(run.provider)));
  zir::Outcome<zir::BacktestResult> result =
      zir::run_portfolio_backtest(interpreter, run.script, run.tickers, run.bar_size, run.start, run.end);
  if (!result) return print_run_error(result.error().text());
  std::string json = zir::backtest_result_json(result.value());
  if (run.trades) {
    zir::Outcome<std::vector<zir::TradeRow>> rows = zir::get_trades_table_rows(interpreter);
    if (!rows) {
      print_error_line("backtest", rows.error().text());
      return 1;
    }
    json = "{\"result\":" + json + ",\"trades\":" + zir::trade_rows_json(rows.value()) + "}";
  }
  json.push_back('\n');
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

}  // namespace zir_tool
