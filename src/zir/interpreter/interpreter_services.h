#pragma once

// What an evaluator reaches outside itself: the built-in function registry,
// the maker of script Backtester objects, and the clean-up of the composite
// data that built-ins file under a run id.
//
// Each is either given to one evaluator (tests, tools) or taken from the
// process-wide default. The defaults of the Backtester maker and of the
// run clean-up are installed once at program start by the libraries that
// provide them (set_backtester_factory, set_run_cleanup), before any
// evaluator runs; until then `new Backtester()` reports that no backtester
// is available and run ids need no clean-up.

#include <cstdint>
#include <memory>

namespace zir {

class FunctionRegistry;
class ZirContext;
class ZirObject;

// Builds the object of `new Backtester()` for the run of `context`. Throws
// InterpreterError on failure.
using BacktesterFactory = std::unique_ptr<ZirObject> (*)(ZirContext& context);

// Removes what built-ins filed under a run id. Failures are ignored.
using RunCleanup = void (*)(std::uint64_t run_id);

struct InterpreterServices {
  const FunctionRegistry* functions = nullptr;  // null: FUNCTION_REGISTRY (function_registry())
  BacktesterFactory backtester = nullptr;       // null: the process-wide factory
  RunCleanup run_cleanup = nullptr;             // null: the process-wide clean-up
};

// Process-wide defaults; thread-safe, meant to be set once at start-up.
void set_backtester_factory(BacktesterFactory factory) noexcept;
BacktesterFactory backtester_factory() noexcept;
void set_run_cleanup(RunCleanup cleanup) noexcept;
RunCleanup run_cleanup() noexcept;

}  // namespace zir
