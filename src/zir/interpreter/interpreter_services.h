#pragma once

// What an evaluator reaches outside itself: the built-in function registry,
// the maker of script Backtester objects, and the clean-up of the composite
// data that built-ins file under a run id.
//
// Each is either given to one evaluator (tests, tools) or taken from the
// process-wide default. The defaults are installed once at program start by
// the libraries that provide them, before any evaluator runs: the function
// library its registry (install_function_library() calls
// set_default_function_registry), the backtester its factory
// (set_backtester_factory), the composite store its clean-up
// (set_run_cleanup). Until then an evaluator knows no built-in, `new
// Backtester()` reports that no backtester is available and run ids need no
// clean-up.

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
  const FunctionRegistry* functions = nullptr;  // null: the process-wide default registry
  BacktesterFactory backtester = nullptr;       // null: the process-wide factory
  RunCleanup run_cleanup = nullptr;             // null: the process-wide clean-up
};

// Process-wide defaults; thread-safe, meant to be set once at start-up.
void set_default_function_registry(const FunctionRegistry* registry) noexcept;
const FunctionRegistry* default_function_registry() noexcept;
void set_backtester_factory(BacktesterFactory factory) noexcept;
BacktesterFactory backtester_factory() noexcept;
void set_run_cleanup(RunCleanup cleanup) noexcept;
RunCleanup run_cleanup() noexcept;

}  // namespace zir
