#pragma once
// The position-sizing probe of the minimum-capital estimate: the script run
// once per ticker, one after another, each in a fresh interpreter over the
// caller's provider and options, with Status("action") == actionPortfolio
// (portfolio blocks run, drawing calls are dropped), and the backtester's
// capital probe read off it. Tickers that fail are listed, not fatal.
//
// Errors are values (converted without a location): InvalidFunctionArguments
// "probe_position_sizing": "Empty ticker list"; "Failed to parse script:
// {parse error}"; and, when no ticker could be probed, Runtime "Sizing probe
// failed for every instrument: T1: E1; T2: E2". A ticker's error text is
// its read error's text, or for a failing statement "Runtime error: " and
// the statement's error text. Throws only std::bad_alloc. Reads run on the
// I/O pool; the statements on the calling thread, which may block.
#include <string>
#include <utility>
#include <vector>

#include "zir/capital/capital_settings.h"
#include "zir/capital/sizing_probe.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

struct SizingProbeSettings {
  std::string source;
  std::vector<Ticker> tickers;
  BarSize bar_size = BarSize::Kind::Daily;
  UtcDateTime start{};
  UtcDateTime end{};
};

struct SizingProbeReport {
  CapitalSizingSettings settings;             // from the first ticker probed
  std::vector<InstrumentSizingProbe> probes;  // in ticker order
  std::vector<std::pair<std::string, std::string>> failures;  // (ticker, error text), in ticker order
};

Outcome<SizingProbeReport> probe_position_sizing(ZirInterpreter& interpreter, const SizingProbeSettings& settings);

}  // namespace zir
