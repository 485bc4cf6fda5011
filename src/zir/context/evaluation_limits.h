#pragma once
// Bounds that keep one evaluation from exhausting the stack, the memory or
// the machine's time. The evaluator enforces all but the last; the context
// enforces the grid bound. Defaults are generous: no sound script comes near
// them.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zir {

struct EvaluationLimits {
  // Nested user-function calls (recursion included).
  std::size_t max_call_depth = 1'000;
  // Statements nested inside one another while executing (blocks, loops,
  // branches, function bodies).
  std::size_t max_statement_nesting = 10'000;
  // Work one top-level statement may do, in units of about one array
  // element touched: every statement run, loop round and scalar value costs
  // a few, every array or text value an expression produces its element or
  // byte count. Counting elements rather than statements ends an endless
  // loop within seconds whatever its body does per round, while a sound
  // statement over millions of bars stays far below it.
  std::uint64_t max_work = 1'000'000'000;
  // Bytes of one text value: text that doubles in a loop reaches it after a
  // few rounds instead of exhausting the memory.
  std::size_t max_string_bytes = 16 * 1024 * 1024;
  // Bytes of all the values the script holds at once: its variables (every
  // scope, the per-ticker records, the static variables) and its plots,
  // arrays by their elements and texts by their bytes, a buffer shared by
  // several variables counted once. The work limit bounds one statement;
  // this bounds what many statements keep. Measured whenever the work done
  // since the last measurement passes a 64th of the limit in units (at most
  // about 16 million), and at the end of such a statement.
  std::uint64_t max_memory_bytes = std::uint64_t{2} << 30;
  // Combinations of one optimisation grid.
  std::size_t max_optimize_combinations = 100'000;
  // How long a built-in that must have bars before it can answer
  // (TimeFrameSet, TimeFrameGetPrice) waits for a data request; then it
  // fails with a clear error instead of hanging the run.
  std::chrono::milliseconds max_blocking_wait{std::chrono::minutes(5)};
};

}  // namespace zir
