#pragma once
// The arguments shared by the commands that run a script over tickers (zir
// backtest, scan, explore, optimize):
//   FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --tickers A,B,C
//   [--bar-size SIZE] [--from DATE] [--to DATE]
// plus the command's own flags (--trades, --max-workers N). Daily bars and
// the whole history unless told otherwise.
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir_tool {

struct RunCommandSpec {
  const char* name;   // "backtest"
  const char* usage;  // the usage lines after "usage: "
  bool accepts_trades = false;
  bool accepts_max_workers = false;
};

struct RunCommandArgs {
  std::string script;
  std::vector<zir::Ticker> tickers;
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
  bool trades = false;
  std::size_t max_workers = 8;
  std::shared_ptr<zir::DataProvider> provider;
};

// The arguments, the script read and the provider made; or, when something
// is wrong, the exit code after the message was printed (2 for a usage
// error, 1 for a bad bar size, date, file or provider).
std::variant<RunCommandArgs, int> parse_run_command(const RunCommandSpec& spec, const std::vector<std::string>& args);

// Prints a run's error text to stderr (as it is, ending in a line break);
// returns 1.
int print_run_error(const std::string& text);

}  // namespace zir_tool
