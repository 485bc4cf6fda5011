#pragma once
// zir_live_state: the records of live and paper runs and the locked file
// that keeps them across restarts.
//
//   intent_records.h       order intents, their statuses, roles, quantity
//                          policies, edge keys and identities
//   fill_records.h         planned orders, fills, stop-loss revisions
//   runtime_state.h        the execution handler's checkpoint, pending
//                          brackets, cached stop settings, paper positions
//   execution_settings.h   the handler's settings, the frontier report,
//                          manual stop updates
//   run_state.h            the run record and its audit entries
//   run_state_store.h      the store: locking, reading, writing, pruning and
//                          the run lifecycle
//
// Errors: the JSON readers of the records throw quenlor::codec::CodecError;
// the store reports every failure as an InterpreterError (Runtime) whose
// message names the step that failed and then the underlying error
// (run_state_store.h lists them all). Nothing else fails.
#include "zir/live_state/execution_settings.h"
#include "zir/live_state/fill_records.h"
#include "zir/live_state/intent_records.h"
#include "zir/live_state/run_state.h"
#include "zir/live_state/run_state_store.h"
#include "zir/live_state/runtime_state.h"
