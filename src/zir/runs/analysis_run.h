#pragma once
// Chart analysis: one script over one ticker's bars, run to its end the way
// a chart shows an indicator. What it drew and computed stays in the
// interpreter's context, where the caller reads it (dates, plots, the price
// variables, trace lanes, the optimisation grid).
//
// The bars are read from earlier than the start when the script needs a
// look-back on intraday bars: the days its SetOption("IntradayLookbackDays",
// n) asks for, else ceil(bar minutes x longest indicator period / 390) days
// (at most 10), each day one weekday back (200 five-minute bars from a
// Wednesday 09:30 start at the Friday before, 09:30). Daily and longer bars
// start at the start. Status("action") is actionIndicator.
//
// Errors are values: "Failed to parse script: ..." (located; nothing is
// read), the ticker's or a foreign symbol's read error converted without a
// location, the first failing statement's located error (earlier
// statements' effects stay). A failed run releases what it filed under its
// run id. Throws only std::bad_alloc. The bars are read on the I/O pool
// (or on the calling thread, when the settings ask for it); the statements
// run on the calling thread, which may block.
#include <optional>
#include <string>

#include "zir/error/zir_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/parser/syntax_tree.h"

namespace quenlor::parallel {
class LoopHelpers;
}

namespace zir {

struct PreparedScript;

struct AnalysisSettings {
  std::string source;
  Ticker ticker;
  BarSize bar_size = BarSize::Kind::Daily;
  UtcDateTime start{};
  UtcDateTime end{};
  // The bars read on the calling thread instead of the I/O pool: for a
  // caller that has nothing to do but wait for the read (an optimisation's
  // analysis), which then neither hands the read over nor starts the pool
  // for it. The ticker's own bars are read without the compute pool too:
  // an optimisation's item threads are starting on its cores meanwhile, and
  // after a pause the pool's threads take longer to wake than a file of a
  // few hundred KB takes to read alone (280 KB of daily bars: 0.28 ms
  // alone, 0.40 ms with the pool). Its rows are read in pieces by
  // `read_helpers` instead, when given (the optimisation's item threads,
  // awake and idle until the analysis is done). The foreign symbols' reads
  // stay concurrent.
  bool read_on_calling_thread = false;
  quenlor::parallel::LoopHelpers* read_helpers = nullptr;
  // When given, run_analysis moves the script there, as parsed and bound,
  // once it has run to its end (running leaves it as it was): an
  // optimisation prepares its combinations' script from it instead of
  // parsing the text again.
  std::optional<PreparedScript>* keep_script = nullptr;
};

// Parses, reads the bars and sets the action; the statements to run.
Outcome<StatementList> prepare_analysis_session(ZirInterpreter& interpreter, const AnalysisSettings& settings);

// prepare_analysis_session, then every statement in order. Nothing on success.
std::optional<ZirError> run_analysis(ZirInterpreter& interpreter, const AnalysisSettings& settings);

}  // namespace zir
