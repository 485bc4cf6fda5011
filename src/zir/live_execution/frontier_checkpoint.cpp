#include "zir/live_execution/frontier_checkpoint.h"

#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {

CheckpointCallback stored_checkpoint_callback(const LiveRunStateStore& store, std::string run_id) {
  return [&store, run_id = std::move(run_id)](const LiveExecutionRuntimeState& state) {
    if (!store.record_execution_runtime(run_id, state, CheckpointWrite::Forced)) {
      throw InterpreterError::runtime("live run " + run_id + " is missing from the runs file; checkpoint not stored");
    }
  };
}

}  // namespace zir
