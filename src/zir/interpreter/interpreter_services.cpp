/*
 * Keeps the three process-wide defaults in atomic slots that are null until a setter stores a
 * value. A setter and its getter share one slot function, so a store in one thread is seen whole
 * by a load in another.
 */
#include "zir/interpreter/interpreter_services.h"

#include <atomic>

namespace zir {
namespace {

// A function-local static is built on first use, so a setter may run during static initialisation.
std::atomic<const FunctionRegistry*>& registry_slot() noexcept {
  static std::atomic<const FunctionRegistry*> slot{nullptr};
  return slot;
}

std::atomic<BacktesterFactory>& factory_slot() noexcept {
  static std::atomic<BacktesterFactory> slot{nullptr};
  return slot;
}

std::atomic<RunCleanup>& cleanup_slot() noexcept {
  static std::atomic<RunCleanup> slot{nullptr};
  return slot;
}

}  // namespace

void set_default_function_registry(const FunctionRegistry* registry) noexcept { registry_slot().store(registry); }
const FunctionRegistry* default_function_registry() noexcept { return registry_slot().load(); }
void set_backtester_factory(BacktesterFactory factory) noexcept { factory_slot().store(factory); }
BacktesterFactory backtester_factory() noexcept { return factory_slot().load(); }
void set_run_cleanup(RunCleanup cleanup) noexcept { cleanup_slot().store(cleanup); }
RunCleanup run_cleanup() noexcept { return cleanup_slot().load(); }

}  // namespace zir
