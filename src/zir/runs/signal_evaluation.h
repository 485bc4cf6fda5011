#pragma once
// Signal evaluation: the first half of a portfolio backtest. One script is
// evaluated once per ticker and every ticker's trade signals come back as a
// TickerSignals record, in ticker order, together with the bodies of the
// script's portfolio blocks (`if (Status("action") == actionPortfolio)`),
// which do not run here and are handed to the caller to run later against
// the backtester.
//
// With zero or one ticker the script runs once, in the caller's
// interpreter. With two or more, every ticker gets a private interpreter:
// the tickers' bars are read all at once on the process's bounded I/O pool
// (Boost.Asio coroutines awaiting blocking reads, so no worker of the
// data-parallel pool ever waits on a file or a socket), then the tickers are
// evaluated in parallel on the oneTBB pool, and the results are merged into
// the caller's interpreter in ticker order. The order of completion never
// shows: the same inputs give the same signals whatever the thread count.
//
// Symbols a script reads through Foreign and the like are found statically
// and fetched once, up front, for all tickers. A symbol the analysis cannot
// see (a computed name) is not fetched lazily during the parallel step: it
// reads as unavailable there, because a fetch would block a TBB worker.
//
// After a successful call the caller's context holds the run: status
// "action" 6, every ticker's bars (aligned onto one date axis for two or
// more), the first ticker's run settings, one stop list per ticker.
//
// Threads: eval_signals blocks its calling thread until every ticker is
// done. Call it from a thread that may block: not from a TBB worker and not
// from a thread of the I/O pool.
//
// Errors are values: eval_signals returns the one error of the run (the
// earliest ticker's in ticker order; every ticker runs to its end first) and
// never a partial result; it throws only std::bad_alloc. Texts:
//   "Failed to parse script: {parse error}" (located; nothing is fetched),
//   "Benchmark warmup does not allow custom portfolio execution",
//   "Per-symbol signal evaluation produced no current data",
//   a data or context error converted without a location,
//   a failing statement's located error (single ticker), and, for a ticker
//   of a run of two or more (or signals that cannot be collected):
//   "Worker error processing ticker {ticker}:\n{error text}", e.g.
//   "Worker error processing ticker AAA:\nRuntime error: No buy or short signals".
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <memory>

#include "common/log/log.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/context/bar_columns.h"
#include "zir/context/execution_settings.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"
#include "zir/parser/syntax_tree.h"
#include "zir/records/stop_records.h"

namespace zir {

// What signal evaluation hands to the backtest: one signal set per ticker
// (in the order of the tickers given, trimmed to the start) and the
// portfolio statements in script order.
struct SignalEvaluation {
  std::vector<TickerSignals> ticker_signals;
  StatementList portfolio_statements;
};

// The result of one ticker of a run of two or more.
struct ParallelSignalResult {
  TickerSignals ticker_signals;
  // The first ticker's run settings after its evaluation; absent for the others.
  std::optional<ExecutionSettingsSnapshot> execution_settings;
  // The ticker's stops, each cut to its bar count.
  std::vector<StopSettings> stop_settings;
  // The ticker's bars with the signal columns its evaluation wrote.
  std::shared_ptr<const BarColumns> ticker_data;
};

// Opens in `span` the debug span of one run over these tickers and dates.
// Its fields are formatted only when it is logged: an optimisation opens
// one for every combination.
void open_run_span(std::optional<quenlor::log::Span>& span, std::string_view name, std::span<const Ticker> tickers,
                   BarSize bar_size, UtcDateTime start, UtcDateTime end);

// Evaluates `source` over the tickers' bars of `bar_size` from the start
// (earlier when the script needs warm-up bars) to `end`, in `interpreter`
// (see above). Signals before `start` are dropped.
Outcome<SignalEvaluation> eval_signals(ZirInterpreter& interpreter, std::string_view source,
                                       std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                       UtcDateTime end);

// The statements of a script sorted for signal evaluation: drawing-only
// statements dropped, the then-branch of every top-level portfolio block
// moved to `portfolio` (the block and its else-branch dropped), everything
// else kept in order in `signal`.
struct ScriptBins {
  StatementList signal;
  StatementList portfolio;
};
ScriptBins sort_script_statements(StatementList statements);

struct PreparedScript;

// A script parsed, bound and sorted once for many evaluations of it (the
// combinations of an optimisation). Read-only: threads may share it.
struct SignalScript {
  std::string source;
  ScriptBins bins;
  std::vector<std::string> foreign_symbols;
};
// Nothing when the script does not parse: eval_signals of its text reports
// that.
std::shared_ptr<const SignalScript> prepare_signal_script(const ZirInterpreter& interpreter, std::string_view source);
// The same of `source` parsed and bound already (prepare_script).
std::shared_ptr<const SignalScript> signal_script_of(std::string_view source, PreparedScript prepared);
// What an evaluation of a prepared script may share with others over the
// same bars, and leave out.
struct SignalSharing {
  // The tickers' checked bars, taken from and kept in it
  // (TickerSignals::from_raw_signals).
  SharedGeneratorBars* bars = nullptr;
  // False for a caller that reads the signal sets and the prices alone: the
  // tickers' signal columns are not merged into the caller's bars of two or
  // more tickers (they are whenever the script has portfolio statements,
  // which may read them).
  bool signal_columns = true;
};

// eval_signals of the prepared script's text, without parsing it again; the
// same signals.
Outcome<SignalEvaluation> eval_signals(ZirInterpreter& interpreter, const SignalScript& script,
                                       std::span<const Ticker> tickers, BarSize bar_size, UtcDateTime start,
                                       UtcDateTime end, const SignalSharing& sharing = {});

}  // namespace zir
