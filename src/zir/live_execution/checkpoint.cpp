// The handler's durable state as a checkpoint record, and the restore of a
// stored record into a handler fresh from create.
#include <chrono>

#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

void LiveExecutionHandler::write_checkpoint(const CheckpointCallback& writer) {
  if (!writer) return;
  if (defer_checkpoints) {
    checkpoint_due = true;
    return;
  }
  writer(runtime_state());
}

void LiveExecutionHandler::flush_checkpoint(const CheckpointCallback& writer) {
  if (!checkpoint_due || !writer) return;
  writer(runtime_state());
  checkpoint_due = false;
}

LiveExecutionRuntimeState LiveExecutionHandler::runtime_state() const {
  LiveExecutionRuntimeState state;
  state.oca_nonce = oca_nonce;
  state.pending_wind_down = pending_wind_down;
  state.accounting = accounting;
  state.paper_commissions = paper_commissions;
  state.paper_fees = paper_fees;
  state.paper_positions = paper_positions;
  state.reconciler = reconciler.checkpoint();
  state.pending_brackets = pending_brackets;
  state.cached_protectives = cached_protectives;
  state.seen_executions = seen_executions;
  state.reported_executions = reported_executions;
  state.intents = intents;
  state.fired_edge_keys = fired_edge_keys;
  state.stop_revisions = stop_revisions;
  state.last_marks = last_marks;
  state.pending_fills = pending_fills;
  state.pending_intent_cancellations = pending_intent_cancellations;
  state.pending_cancellation_terminal = pending_cancellation_terminal;
  state.paper_venue = paper_venue.checkpoint();
  state.last_market_time = last_market_time;
  state.applied_corporate_actions = applied_corporate_actions;
  state.return_ledger = return_ledger;
  state.risk_gate = risk_gate.runtime();
  return state;
}

void LiveExecutionHandler::restore_runtime_state(LiveExecutionRuntimeState state) {
  if (!state.oca_nonce.empty()) oca_nonce = std::move(state.oca_nonce);
  pending_wind_down = std::move(state.pending_wind_down);
  accounting = std::move(state.accounting);
  paper_commissions = std::move(state.paper_commissions);
  paper_fees = std::move(state.paper_fees);
  paper_positions = std::move(state.paper_positions);
  if (state.paper_venue) {
    try {
      paper_venue = PaperLiveVenue::restore(std::move(*state.paper_venue));
    } catch (const InterpreterError& error) {
      // A stored venue holding a number that is not finite cannot be
      // trusted as a book; the run starts from an empty one and says so.
      quenlor::log::warn("could not restore the paper venue; starting an empty one: " + error.text(),
                         {{"run_id", config.run_id}});
      paper_venue = PaperLiveVenue{};
    }
  } else {
    paper_venue = PaperLiveVenue{};
  }
  reconciler = ProtectiveReconciler::restore(state.reconciler);
  // When the run last took a fill is not stored, and a restart may come
  // moments after one, while the broker's position report still lags it:
  // each open position waits as after a fresh fill before a gap in that
  // report is booked as a close outside the run.
  if (broker_live()) {
    const auto now = std::chrono::steady_clock::now();
    for (const OwnedPosition& position : reconciler.open_positions(config.run_id)) {
      external_close_times[position.ticker] = now;
    }
  }
  pending_brackets = std::move(state.pending_brackets);
  cached_protectives = std::move(state.cached_protectives);
  seen_executions = std::move(state.seen_executions);
  reported_executions = std::move(state.reported_executions);
  intents = std::move(state.intents);
  // A scale-out planned before a restart closes what it asked for, not the
  // whole position the run may hold by now.
  for (auto& [id, intent] : intents) {
    if (intent.status == LiveIntentStatus::Planned && intent.broker_order_ids.empty() &&
        (intent.zir_role == ZirOrderRole::ScaleOutLong || intent.zir_role == ZirOrderRole::ScaleOutShort) &&
        intent.qty_policy.kind == IntentQtyPolicy::Kind::CloseFilledPosition) {
      intent.qty_policy = IntentQtyPolicy::reduce_position(intent.request.qty);
    }
  }
  fired_edge_keys = std::move(state.fired_edge_keys);
  stop_revisions = std::move(state.stop_revisions);
  last_marks = std::move(state.last_marks);
  last_market_time = state.last_market_time;
  pending_fills = std::move(state.pending_fills);
  pending_intent_cancellations = std::move(state.pending_intent_cancellations);
  pending_cancellation_terminal = std::move(state.pending_cancellation_terminal);
  applied_corporate_actions = std::move(state.applied_corporate_actions);
  return_ledger = std::move(state.return_ledger);
  if (state.risk_gate) {
    risk_gate = RiskGate(risk_gate.limits(), std::move(*state.risk_gate));
  } else {
    risk_gate = RiskGate(risk_gate.limits(), RiskGate::restored_without_runtime(has_exposure_history_with(nullptr)));
  }
  try {
    cancel_local_entries_while_blocked(false);
  } catch (const InterpreterError& error) {
    quenlor::log::warn("could not cancel resting paper entries on restore: " + error.text(),
                       {{"run_id", config.run_id}});
  }
}

}  // namespace zir
