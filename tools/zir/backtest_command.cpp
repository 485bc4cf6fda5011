// zir backtest FILE [--source csv|vesko|yahoo] [--data DIR] --tickers A,B,C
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar_size_text.h"
#include "commands.h"
#include "data_source_args.h"
#include "date_window.h"
#include "error_line.h"
#include "script_file.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/trades_table.h"

namespace zir_tool {
namespace {

int backtest_usage_error(const std::string& message) {
  std::fprintf(stderr, "zir backtest: %s\n", message.c_str());
  std::fputs(
      "usage: zir backtest FILE [--source csv|vesko|yahoo] [--data DIR] --tickers A,B,C [--bar-size SIZE]\n"
      "                    [--from DATE] [--to DATE] [--trades]\n",
      stderr);
  return 2;
}

int backtest_failure(const std::string& message) {
  print_error_line("backtest", message);
  return 1;
}

// "A,B,C" as tickers; empty names are refused.
std::optional<std::vector<zir::Ticker>> ticker_list(std::string_view text) {
  std::vector<zir::Ticker> tickers;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view name = text.substr(from, comma - from);
    if (name.empty()) return std::nullopt;
    tickers.push_back(zir::Ticker::symbol(std::string(name)));
    from = comma + 1;
  }
  return tickers;
}

}  // namespace

int run_backtest_command(const std::vector<std::string>& args) {
  std::optional<std::string> file, data_dir, tickers_text, from, to, source_name;
  std::string bar_size_text = "1_day";
  bool with_trades = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* option = arg == "--data"      ? &data_dir
                                         : arg == "--tickers" ? &tickers_text
                                         : arg == "--from"    ? &from
                                         : arg == "--to"      ? &to
                                         : arg == "--source"  ? &source_name
                                                              : nullptr;
    if (option != nullptr || arg == "--bar-size") {
      if (i + 1 >= args.size()) return backtest_usage_error(arg + " needs a value");
      const std::string& value = args[++i];
      if (option != nullptr) {
        *option = value;
      } else {
        bar_size_text = value;
      }
    } else if (arg == "--trades") {
      with_trades = true;
    } else if (!file && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return backtest_usage_error("unexpected argument '" + arg + "'");
    }
  }
  if (!file) return backtest_usage_error("missing FILE");
  DataSourceArgs data_source;
  if (source_name) data_source.source = *source_name;
  data_source.data_dir = data_dir;
  if (std::optional<std::string> usage = data_source_usage_error(data_source)) return backtest_usage_error(*usage);
  if (!tickers_text) return backtest_usage_error("missing --tickers A,B,C");
  const std::optional<std::vector<zir::Ticker>> tickers = ticker_list(*tickers_text);
  if (!tickers) return backtest_usage_error("--tickers takes names separated by commas, none empty");

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    return backtest_failure("unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  }
  DateWindow window = data_source.source == "csv" ? whole_history() : remote_history(std::chrono::system_clock::now());
  if (from) {
    const std::optional<zir::UtcDateTime> start = parse_window_start(*from);
    if (!start) return backtest_failure("invalid --from date '" + *from + "'");
    window.start = *start;
  }
  if (to) {
    const std::optional<zir::UtcDateTime> end = parse_window_end(*to);
    if (!end) return backtest_failure("invalid --to date '" + *to + "'");
    window.end = *end;
  }
  if (window.start > window.end) return backtest_failure("empty date window: --from is after --to");

  FileText content = read_script_file(*file);
  if (!content.bytes) return backtest_failure("cannot read " + *file + ": " + content.error);

  std::shared_ptr<zir::DataProvider> provider;
  try {
    provider = make_tool_provider(data_source);
  } catch (const std::exception& error) {
    return backtest_failure(error.what());
  }

  zir::ZirInterpreter interpreter(zir::ZirContext(std::move(provider)));
  zir::Outcome<zir::BacktestResult> result =
      zir::run_portfolio_backtest(interpreter, *content.bytes, *tickers, *bar_size, window.start, window.end);
  if (!result) {
    const std::string& text = result.error().text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    return 1;
  }
  std::string json = zir::backtest_result_json(result.value());
  if (with_trades) {
    zir::Outcome<std::vector<zir::TradeRow>> rows = zir::get_trades_table_rows(interpreter);
    if (!rows) return backtest_failure(rows.error().text());
    json = "{\"result\":" + json + ",\"trades\":" + zir::trade_rows_json(rows.value()) + "}";
  }
  json.push_back('\n');
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

}  // namespace zir_tool
