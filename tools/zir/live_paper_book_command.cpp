// zir live paper-book RUN [--marks TICKER=P,...] [--runs-file F]
// A stored paper run's book: its position rows marked at the given prices
// (else the run's last marks, else their cost), the book's P&L, the venue's
// result hash and the id its next paper order will take. Nothing is written.
// Output: {"positions":[rows by compact ticker JSON],"pnl","result_hash","next_order_id"}.
// Exit codes: 0 shown, 1 failed ("zir live paper-book: ..."), 2 usage.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "common/codec/record.h"
#include "error_line.h"
#include "live_commands.h"
#include "live_stored_run.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/market_codecs.h"
#include "zir/paper/paper_rules.h"

namespace zir_tool {
namespace {

struct PaperBookOutput {
  std::vector<zir::PaperPositionReport> positions;
  double pnl = 0;
  std::string result_hash;
  std::string next_order_id;
  QUENLOR_RECORD(PaperBookOutput,
                 QUENLOR_FIELD(positions, "positions"),
                 QUENLOR_FIELD(pnl, "pnl"),
                 QUENLOR_FIELD(result_hash, "result_hash"),
                 QUENLOR_FIELD(next_order_id, "next_order_id"))
};

int book_usage(const std::string& problem) {
  std::fprintf(stderr,
               "zir live paper-book: %s\nusage: zir live paper-book RUN [--marks TICKER=P,...] [--runs-file F]\n",
               problem.c_str());
  return 2;
}

}  // namespace

int run_live_paper_book_command(const std::vector<std::string>& args) {
  std::optional<std::string> run_id, marks_text, runs_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--marks" || arg == "--runs-file") {
      std::optional<std::string>& slot = arg == "--marks" ? marks_text : runs_file;
      // Given twice, the last value would silently win: the book marked at
      // other prices, or read from another runs file.
      if (slot) return book_usage("option " + arg + " given twice");
      if (i + 1 == args.size()) return book_usage("option " + arg + " needs a value");
      slot = args[++i];
    } else if (arg.starts_with("--")) {
      return book_usage("unknown option " + arg);
    } else if (run_id) {
      return book_usage("unexpected argument '" + arg + "'");
    } else {
      run_id = arg;
    }
  }
  if (!run_id) return book_usage("missing RUN");
  zir::LiveFrontier frontier;
  if (marks_text) {
    const auto marks = parse_ticker_prices(*marks_text);
    if (!marks) return book_usage("--marks takes TICKER=PRICE items separated by commas");
    for (const auto& [name, price] : *marks) {
      zir::LiveTickerUpdate update;
      update.ticker = zir::Ticker::symbol(name);
      update.bar.c = price;
      frontier.updates.push_back(std::move(update));
    }
  }
  try {
    const zir::LiveRunStateStore store(runs_file_or_default(runs_file));
    const StoredRunHandler stored = load_stored_run_handler(store, *run_id);
    const zir::LiveExecutionHandler& handler = stored.handler;
    PaperBookOutput output;
    output.positions = handler.build_paper_report(frontier);
    std::sort(output.positions.begin(), output.positions.end(), [](const auto& a, const auto& b) {
      return zir::ticker_json_key(a.ticker) < zir::ticker_json_key(b.ticker);
    });
    output.pnl = handler.paper_book_pnl(frontier);
    output.result_hash = handler.paper_result_hash();
    output.next_order_id =
        zir::paper_rules::sequence_id("paper:" + handler.config.run_id + ":", handler.paper_venue.state().next_order_seq);
    std::cout << quenlor::codec::to_json_text(output) << '\n';
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line("live paper-book", runtime != nullptr ? runtime->message : error.text());
    return 1;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    print_error_line("live paper-book", error.what());
    return 1;
  }
  return 0;
}

}  // namespace zir_tool
