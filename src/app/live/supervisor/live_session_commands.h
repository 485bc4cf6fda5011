#pragma once
// The live session commands of the views over the registry:
//   live_session_list                 -> [LiveSessionInfo] of the armed sessions,
//                                        by start time, then run id
//   live_session_get {runId}          -> {"info","last_frontier","run_state"}
//   live_session_dismiss {runId}      -> null; "session is still running; disarm it first"
//   live_session_pause|_resume {runId}                              -> null
//   live_session_disarm {runId, cancelOpenOrders?, flattenPositions?} -> null
//   live_session_flatten {runId}      -> null (disarm with both flags)
//   live_session_set_allocation {runId, allocatedCapital}           -> null
//   live_session_tighten_stop {runId, symbol, price, lastPrice?}    -> ManualStopUpdate
// A disarm or flatten whose loop has already ended removes the session.
// An allocation change or a stop move waits at most 30 s for the loop's
// answer. Unknown run ids: "no live session with run_id={runId}". Every
// control waits at most 30 s for room in the session's channel, then fails
// with nothing delivered: "session control channel is full; live session
// {runId} did not take the control within 30 seconds".

namespace quenlor::app {

class CommandRegistry;

void install_live_session_commands(CommandRegistry& commands);

}  // namespace quenlor::app
