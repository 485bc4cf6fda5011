#pragma once
// The checkpoint callback of a run kept in a live runs file: every
// checkpoint is written at once (a write-ahead record must be durable before
// the broker call that follows it), and a run that is no longer in the file
// fails the callback instead of being silently dropped.
#include <string>
#include <string_view>

#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"

namespace zir {

// Writes each checkpoint Forced through `store` for `run_id`. Errors: the
// store's own, and "live run {id} is missing from the runs file; checkpoint
// not stored" (InterpreterError, Runtime).
CheckpointCallback stored_checkpoint_callback(const LiveRunStateStore& store, std::string run_id);

// "live run {id} is missing from the runs file; checkpoint not stored": what
// a store of the run's doings says when the run left the file meanwhile.
std::string run_missing_text(std::string_view run_id);

}  // namespace zir
