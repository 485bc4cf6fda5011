// One evaluated frontier of a run, every step in its fixed order: books and
// broker view, the live pre-flight recovery, P&L and the risk gate, then the
// halt branch or planning, registration and dispatch, the settlement after
// dispatch and the report. Every step that changes what the run owes or owns
// at the broker is checkpointed before the next broker call.
#include <cmath>
#include <set>

#include "common/crash/crash_point.h"
#include "common/log/log.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_frontier.h"

namespace zir {

namespace {

// Fills stay in pending_fills until a report hands them over, so that every
// checkpoint in between carries them; a fill already held is not added twice.
void hold_fills(LiveExecutionHandler& handler, const std::vector<LiveFillRecord>& fills) {
  for (const LiveFillRecord& fill : fills) {
    // The match is by execution id alone. A fill without an id is appended unconditionally, and a
    // correction such as "X.02" is held beside an earlier "X.01", since it carries an id of its
    // own and names the one it supersedes.
    const bool held = fill.execution_id && std::any_of(handler.pending_fills.begin(), handler.pending_fills.end(),
                                                       [&](const LiveFillRecord& other) {
                                                         return other.execution_id == fill.execution_id;
                                                       });
    if (!held) handler.pending_fills.push_back(fill);
  }
}

std::vector<LiveFillRecord> take_fills(LiveExecutionHandler& handler) {
  std::vector<LiveFillRecord> fills = std::move(handler.pending_fills);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly; otherwise a fill
  // could be handed over twice.
  handler.pending_fills.clear();
  return fills;
}

// Copies, so the report keeps the statuses of this frontier while the handler goes on changing its
// own intents.
std::vector<LiveOrderIntent> intents_in_key_order(const LiveExecutionHandler& handler) {
  std::vector<LiveOrderIntent> out;
  out.reserve(handler.intents.size());
  for (const auto& [id, intent] : handler.intents) out.push_back(intent);
  return out;
}

// The end of a normal or halted frontier: what the run owns and was charged,
// settled state trimmed, the last checkpoint (still carrying the fills),
// then the fills and intents handed to the report.
template <class Checkpoint>
void finish_report(LiveExecutionHandler& handler, const LiveFrontier& frontier, const BrokerAccountSnapshot& snapshot,
                   LiveExecutionReport& report, const Checkpoint& write_checkpoint) {
  report.owned_positions = handler.reported_owned_positions(snapshot);
  report.commission_updates = handler.accounting.commissions();
  handler.prune_settled_state(frontier.timestamp);
  // Written before take_fills empties pending_fills: after a crash between the two, the stored
  // state still lists the fills the report never delivered. Pruning comes earlier, so the stored
  // state and the reported intents agree.
  write_checkpoint();
  QUENLOR_CRASH_POINT("frontier.before_record");
  report.fills = take_fills(handler);
  report.intents = intents_in_key_order(handler);
}

bool canonical_close(const LiveSliceMetadata& metadata) {
  return metadata.edge == SessionEdge::CanonicalClose && metadata.source_bar_kind == SourceBarKind::CanonicalSessionBar;
}

}  // namespace

// Leaves by one of three returns: the degraded report when the broker cannot be queried, the halt
// branch, or the full path through dispatch. Other broker errors propagate to the caller. A null
// confidence means that no trust evidence exists.
LiveExecutionReport execute_frontier_with_checkpoint(LiveExecutionHandler& handler, const Brokerage& broker,
                                                     const LiveFrontier& frontier, const ConfidenceReport* confidence,
                                                     const RuntimeCheckpointWriter& checkpoint) {
  const auto write_checkpoint = [&] {
    handler.write_checkpoint(checkpoint);
  };
  const bool live = handler.broker_live();
  const LiveExecutionConfig& config = handler.config;
  const LiveSliceMetadata& metadata = frontier.metadata;

  // 1. Bookkeeping.
  apply_frontier_corporate_actions(handler, metadata);
  cache_frontier_protectives(handler, frontier);
  // Marks are stored ahead of the broker read, so a frontier that ends degraded still leaves the
  // latest closes behind, and the P&L below is computed after they are in place.
  for (const LiveTickerUpdate& update : frontier.updates) {
    if (update.signals) handler.paper_commissions[update.ticker.to_string()] = update.signals->commission;
    handler.last_marks[update.ticker.to_string()] = update.bar.c;
  }
  handler.last_market_time = frontier.timestamp;

  // 2. Broker view.
  std::vector<Ticker> run_tickers = config.tickers;
  // Needed before the broker read, because the degraded path also passes it to the risk gate.
  const std::optional<std::int64_t> session_key = frontier_session_key(run_tickers, frontier);
  BrokerFrontierRead view;
  if (live) {
    try {
      view = read_broker_frontier(broker);
    } catch (const InterpreterError& error) {
      // Just an unavailable query is absorbed here. The gate is still evaluated, with neither P&L
      // nor trust, and the result is checkpointed; recovery, planning and dispatch are not
      // reached.
      if (!error.get_if<InterpreterError::BrokerQueryUnavailable>()) throw;
      (void)handler.risk_gate.evaluate_frontier(std::nullopt, std::nullopt, session_key, std::nullopt);
      write_checkpoint();
      return degraded_query_report(handler, frontier, confidence, error.text());
    }
  } else {
    // A paper run's snapshot holds the configured account and nothing read from a broker, so later
    // steps can use the view without asking which mode they are in.
    view.snapshot.account = config.account;
  }

  // 3. Trust evidence.
  std::optional<TrustScore> trust;
  std::vector<TrustScore> scores;
  if (confidence != nullptr) {
    // An empty score list leaves trust unset, as a null report does, and selected_score is not
    // called on it.
    if (!confidence->scores.empty()) trust = confidence->selected_score();
    scores = confidence->scores;
  }

  std::vector<std::string> order_errors;
  std::vector<ProtectiveAction> protective_actions;

  // 4. Pre-flight recovery.
  if (live) {
    // Adoption precedes recovery because an intent left dispatching without a broker id would
    // otherwise be held, or marked missed once its deadline has passed, although its order is in
    // this very snapshot.
    handler.adopt_open_orders(view.snapshot);
    cancel_surplus_protectives(handler, broker);
    handler.recover_dispatching_intents(broker, view.executions);
    handler.retry_pending_intent_cancellations(broker);
    recover_unacknowledged_stop_revisions(handler, broker, checkpoint);
    if (!handler.pending_wind_down.empty()) resolve_pending_wind_down(handler, view.snapshot);
    for (const BrokerOrder& order : view.snapshot.open_orders) {
      if (order.status != BrokerOrderStatus::Rejected || !order_ref_matches_run(order.order_ref, config.run_id)) continue;
      // The set outlives the frontier, so a rejected order that stays in the broker's list is
      // logged and reported once.
      if (!handler.reported_rejections.insert(order.order_id).second) continue;
      const std::string text = "broker rejected order " + order.order_id + " (" + order.order_ref.value_or("") +
                               "): " + order.rejection_reason.value_or("no reason reported");
      quenlor::log::error(text, {{"run_id", config.run_id}});
      order_errors.push_back(text);
    }
    if (broker.supports_execution_reconciliation()) {
      // Executions that the recovery above has already booked are in reported_executions and yield
      // no second fill here; recovery put theirs into pending_fills itself.
      ExecutionIngest ingest = ingest_live_executions(handler, view.executions);
      hold_fills(handler, ingest.fills);
      std::set<std::string> touched = ingest.touched_tickers;
      // Runs after the run's own executions are booked. If the run holds 100 and its own exit of
      // 100 is in this read, the ingest first brings the position to 0; in the other order the
      // broker's empty position would look like a close of 100 made elsewhere.
      ExternalCloses closes =
          absorb_external_closes(handler, view.executions, view.snapshot.positions, frontier.timestamp);
      hold_fills(handler, closes.fills);
      touched.insert(closes.touched_tickers.begin(), closes.touched_tickers.end());
      if (!touched.empty()) {
        activate_filled_brackets(handler, touched);
        const auto actions = reconcile_cached_tickers(handler, broker, touched);
        protective_actions.insert(protective_actions.end(), actions.begin(), actions.end());
      }
    }
    write_checkpoint();
    QUENLOR_CRASH_POINT("frontier.after_preflight");
  }

  // 5. P&L, 6. risk gate.
  const FrontierPnl pnl = handler.frontier_pnl(view.snapshot, frontier, utc_clock_now());
  const bool exposure = handler.has_exposure_history_with(live ? &view.snapshot : nullptr);
  // A failed P&L reaches the gate as no value, not as 0, which would read as a flat result. The
  // report does show 0.0 then, so accounting_error has to be looked at first.
  const RiskDecision decision = handler.risk_gate.evaluate_frontier(
      pnl.error ? std::nullopt : std::optional<double>(pnl.value), trust, session_key, exposure);

  LiveExecutionReport report;
  report.run_id = config.run_id;
  report.accounting_error = pnl.error;
  report.run_pnl = pnl.error ? 0.0 : pnl.value;
  report.risk_baseline = handler.risk_baseline_label();
  report.capital_currency = config.capital_currency;
  report.risk_decision = decision;
  report.trust_score = trust;
  report.confidence_scores = scores;
  // This is the view read in step 2, so orders sent later in this frontier are not in it.
  report.broker_snapshot = view.snapshot;
  report.frontier_metadata = metadata;

  // 7. Halt branch.
  if (decision.is_halt() || decision.is_daily_halt()) {
    const bool daily = decision.is_daily_halt();
    for (auto& [id, intent] : handler.intents) {
      if (is_final_intent_status(intent.status)) continue;
      intent.status = LiveIntentStatus::Cancelled;
      intent.last_error = daily ? "run flattened by the daily loss limit" : "run halted by risk gate";
    }
    // Stored before the wind-down talks to the broker: a restart in the middle finds these intents
    // cancelled, and recover_dispatching_intents, which picks up just the dispatching ones, passes
    // them by.
    write_checkpoint();
    const OrderReason reason = daily ? OrderReason::DailyLossHalt : OrderReason::RiskHalt;
    if (live) {
      report.flatten_actions = run_halt_wind_down(handler, broker, reason, checkpoint);
    } else {
      report.flatten_actions = handler.flatten_paper(frontier, reason);
      handler.sync_paper_intents();
    }
    report.paper_positions = handler.build_paper_report(frontier);
    report.paper_orders = handler.paper_orders();
    report.order_errors = std::move(order_errors);
    report.protective_actions = std::move(protective_actions);
    finish_report(handler, frontier, view.snapshot, report, write_checkpoint);
    return report;
  }

  // 8. Planning and registration.
  const std::optional<EdgeDedupeKey> edge_key = handler.frontier_edge_key(frontier);
  // Read before the key is inserted below; afterwards each edge would look as if it had already
  // fired, the first time included.
  const bool edge_fired = edge_key && handler.fired_edge_keys.contains(*edge_key);
  handler.expire_dependency_blocked_intents(frontier);
  LivePlan plan = handler.plan_orders(view.snapshot, frontier);
  order_errors.insert(order_errors.end(), plan.order_errors.begin(), plan.order_errors.end());
  std::vector<PlannedLiveOrder> planned = std::move(plan.planned_orders);
  // A P&L that cannot be computed does not halt the run by itself, but new entries are blocked
  // while it lasts.
  if (pnl.error || handler.entries_blocked()) {
    (void)handler.block_new_entries(planned, view.snapshot, live ? &broker : nullptr);
  }
  handler.register_planned_intents(planned, frontier, edge_fired);
  if (edge_key) handler.fired_edge_keys.insert(*edge_key);
  // The registered intents and the fired edge key go into one checkpoint, so a restart sees both
  // or neither, and dispatch starts from intents that are already on record.
  write_checkpoint();
  QUENLOR_CRASH_POINT("frontier.after_registration");

  // 9. Dispatch.
  const DispatchOutcome dispatched =
      dispatch_planned_orders(handler, broker, frontier, planned, view, checkpoint, order_errors);

  // 10. After dispatch.
  report.paper_positions = handler.build_paper_report(frontier);
  report.paper_orders = handler.paper_orders();
  std::set<std::string> touched;
  if (live) {
    std::vector<BrokerExecution> executions;
    // With nothing dispatched the list stays empty and the ingest below books nothing; fills
    // arriving meanwhile are left to the next frontier's read.
    if (broker.supports_execution_reconciliation() && !dispatched.dispatched.empty()) {
      executions = broker.get_executions();
    }
    ExecutionIngest ingest = ingest_live_executions(handler, executions);
    hold_fills(handler, ingest.fills);
    touched = ingest.touched_tickers;
    // The ingest just above may have queued cancellations for the alternatives of a filled exit,
    // so they are taken up in this frontier rather than the next.
    handler.retry_pending_intent_cancellations(broker);
    activate_filled_brackets(handler, touched);
  }
  const bool daily = config.bar_size.kind() == BarSize::Kind::Daily;
  // Intraday runs reconcile on each frontier, daily runs at the canonical close. At another daily
  // frontier, a live ticker that has just filled is still reconciled, since its position changed,
  // but its bar's high and low are not passed to the reconciler.
  const bool full_reconcile = !daily || canonical_close(metadata);
  std::vector<std::string> candidates;
  for (const LiveTickerUpdate& update : frontier.updates) {
    if (!update.signals || update.signals->stops.empty()) continue;
    const std::string key = update.ticker.to_string();
    if (!full_reconcile && !(live && touched.contains(key))) continue;
    if (full_reconcile) handler.reconciler.observe_bar(config.run_id, update.ticker, update.bar.h, update.bar.l);
    candidates.push_back(key);
  }
  const std::optional<SessionKey> reconcile_session =
      daily && canonical_close(metadata) ? metadata.session : std::optional<SessionKey>{};
  const std::vector<ProtectiveAction> final_actions = reconcile_cached_tickers_with_checkpoint(
      handler, broker, candidates, reconcile_session, checkpoint);
  // The actions taken after dispatch are listed first, followed by those of the pre-flight, so the
  // order in the report is not the order in time.
  report.protective_actions = final_actions;
  report.protective_actions.insert(report.protective_actions.end(), protective_actions.begin(),
                                   protective_actions.end());
  order_errors.insert(order_errors.end(), handler.protective_refusals.begin(), handler.protective_refusals.end());
  // Cleared once copied, so the next report does not repeat them.
  handler.protective_refusals.clear();

  report.planned_orders = std::move(planned);
  report.submitted_order_ids = dispatched.submitted_order_ids;
  report.order_errors = std::move(order_errors);
  finish_report(handler, frontier, view.snapshot, report, write_checkpoint);
  return report;
}

}  // namespace zir
