#pragma once
// The per-ticker run shared by scans and explorations: parse, filter for the
// action, breadth of the universe, then every ticker in a fresh interpreter
// (bars read on the I/O pool, statements and `collect` on the oneTBB pool,
// at most max_workers tickers in flight), the earliest failure in ticker
// order reported as the ticker's WorkerError, composites published when
// every ticker succeeded. The run id is released on every failure path.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "zir/error/zir_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/name_tables.h"
#include "zir/runs/scan_run.h"

namespace zir {

struct TickerRunMode {
  const char* span_name;  // "run_scan", "run_explore"
  PredefinedConst action;
  std::int64_t action_value;  // the status "action" while the script runs
  const char* phase;          // "scan", "explore"
  // Reads ticker `index`'s results off its interpreter after the statements
  // ran (on a TBB worker; indexes never run concurrently twice). Throws
  // anything; the exception's text is the ticker's error.
  std::function<void(std::size_t index, ZirInterpreter& item)> collect;
};

// The run's error, or nothing when every ticker succeeded. Throws only
// std::bad_alloc.
std::optional<ZirError> run_per_ticker(ZirInterpreter& caller, const ItemRunSettings& settings,
                                       const TickerRunMode& mode);

// Runtime "max_workers must be at least 1" converted without a location, for 0.
std::optional<ZirError> refuse_zero_workers(const ZirInterpreter& interpreter, std::size_t max_workers);

}  // namespace zir
