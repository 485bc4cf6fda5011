#include "zir/live_execution/frontier_checkpoint.h"

#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {

std::string run_missing_text(std::string_view run_id) {
  return "live run " + std::string(run_id) + " is missing from the runs file; checkpoint not stored";
}

CheckpointCallback stored_checkpoint_callback(const LiveRunStateStore& store, std::string run_id) {
  return [&store, run_id = std::move(run_id)](const LiveExecutionRuntimeState& state) {
    if (!store.record_execution_runtime(run_id, state, CheckpointWrite::Forced)) {
      throw InterpreterError::runtime(run_missing_text(run_id));
    }
  };
}

}  // namespace zir
