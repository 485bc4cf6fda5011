// The steps of a frontier that decide before anything is sent: the run's
// P&L and the gate's baseline label, the entry block, the edge already
// fired, intent registration with reduction sizing, and the trimming of
// settled state at the frontier's end.
#include <chrono>
#include <cmath>

#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {

namespace {

bool scale_out(ZirOrderRole role) {
  return role == ZirOrderRole::ScaleOutLong || role == ZirOrderRole::ScaleOutShort;
}

// Short counts as selling because it too lowers the signed position; register_planned_intents
// takes the sign of a reduction from this.
bool sell_side(BrokerSide side) { return side == BrokerSide::Sell || side == BrokerSide::Short; }

}  // namespace

// A Runtime error gives its bare message; any other kind falls back to the error's full text.
std::string error_message_text(const InterpreterError& error) {
  if (const auto* runtime = error.get_if<InterpreterError::Runtime>()) return runtime->message;
  return error.text();
}

// A live run that cannot be valued returns 0 together with a reason, so a reader must check the
// reason before trusting the number. An InterpreterError from the accounting becomes such a reason
// instead of ending the frontier.
FrontierPnl LiveExecutionHandler::frontier_pnl(const BrokerAccountSnapshot& snapshot, const LiveFrontier& frontier,
                                               UtcDateTime now) {
  if (!broker_live()) return FrontierPnl{paper_book_pnl(frontier), std::nullopt};
  if (!config.capital_currency) return FrontierPnl{0, "strategy capital currency unknown"};
  // Fewer booked executions than reported ones means that some fills are absent from the books:
  // with 3 booked and 5 reported, a P&L would leave out at least two.
  if (accounting.executions.size() < reported_executions.size()) {
    return FrontierPnl{0, "legacy execution ledger incomplete; P&L unavailable"};
  }
  try {
    return FrontierPnl{accounting.pnl(*config.capital_currency, last_marks, snapshot, now), std::nullopt};
  } catch (const InterpreterError& error) {
    return FrontierPnl{0, error_message_text(error)};
  }
}

std::optional<std::string> LiveExecutionHandler::risk_baseline_label() const {
  const std::optional<RiskBaselineSource> source = risk_gate.runtime().baseline_source;
  if (!source) return std::nullopt;
  switch (*source) {
    case RiskBaselineSource::Measured: return "measured";
    case RiskBaselineSource::FirstSample: return "first_sample";
    case RiskBaselineSource::UntrustedBoundary: return "untrusted_boundary";
  }
  // Reached only by a value outside the three enumerators, which then counts as having no label.
  return std::nullopt;
}

// Without both a session and an edge there is no key, so such a frontier cannot be matched against
// edges already fired.
std::optional<EdgeDedupeKey> LiveExecutionHandler::frontier_edge_key(const LiveFrontier& frontier) const {
  const LiveSliceMetadata& metadata = frontier.metadata;
  if (!metadata.session || !metadata.edge) return std::nullopt;
  return EdgeDedupeKey{config.run_id, *metadata.session, *metadata.edge, metadata.auction_phase, std::nullopt};
}

// Drops planned entries, cancels local ones, then cancels the run's working entries at the broker;
// planned orders of other roles stay. With a null broker the ids are still returned although no
// cancel was sent. An exception from cancel_order leaves the remaining ids uncancelled.
std::vector<std::string> LiveExecutionHandler::block_new_entries(std::vector<PlannedLiveOrder>& planned,
                                                                 const BrokerAccountSnapshot& snapshot,
                                                                 const Brokerage* broker) {
  std::erase_if(planned, [](const PlannedLiveOrder& order) { return order.request.role == OrderRole::Entry; });
  cancel_local_entries_while_blocked(true);
  // Only an entry still working can open a position. A broker may list the
  // day's ended orders too, and refuses to cancel them: that refusal would
  // end the frontier before its exits go out.
  std::vector<BrokerOrder> working;
  for (const BrokerOrder& order : snapshot.open_orders) {
    if (is_working_status(order.status)) working.push_back(order);
  }
  const std::vector<std::string> cancelled = owned_entry_order_ids(*this, working);
  if (broker != nullptr) {
    for (const std::string& id : cancelled) broker->cancel_order(id);
  }
  return cancelled;
}

void LiveExecutionHandler::register_planned_intents(std::vector<PlannedLiveOrder>& planned,
                                                    const LiveFrontier& frontier, bool edge_fired) {
  // On an edge that already fired no intent is new. An order without intent
  // stays: a frontier cut short runs again, and dispatch finds what it sent
  // by the order's tag instead of sending it twice.
  if (edge_fired) {
    std::erase_if(planned, [&](const PlannedLiveOrder& order) {
      return order.intent_id && !intents.contains(*order.intent_id);
    });
  }
  for (PlannedLiveOrder& order : planned) {
    if (!order.intent) continue;
    const LiveOrderIntent& planned_intent = *order.intent;
    bool dependency_failed = false;
    // A dependency counts as failed only when it is known, final and not Filled. One that is still
    // open, or not found among the intents, does not cancel the dependent order.
    if (planned_intent.depends_on_intent_id) {
      const auto dependency = intents.find(*planned_intent.depends_on_intent_id);
      dependency_failed = dependency != intents.end() && is_final_intent_status(dependency->second.status) &&
                          dependency->second.status != LiveIntentStatus::Filled;
    }
    // An intent already stored under this id wins over the newly planned one, so its status and
    // filled quantity survive a repeated frontier. The reference points into the map, so the
    // changes below are kept in the handler.
    LiveOrderIntent& intent = intents.try_emplace(planned_intent.intent_id, planned_intent).first->second;
    if (dependency_failed && !is_final_intent_status(intent.status)) {
      intent.status = LiveIntentStatus::Cancelled;
      intent.last_error = "required closing intent " + *planned_intent.depends_on_intent_id + " did not fill";
    }

    const double planned_qty = order.request.qty;
    const IntentQtyPolicy& policy = intent.qty_policy;
    const bool reduction = policy.kind == IntentQtyPolicy::Kind::ReducePosition ||
                           (policy.kind == IntentQtyPolicy::Kind::CloseFilledPosition && scale_out(intent.zir_role));
    // A planned quantity that is zero, negative or not finite leaves the stored quantity
    // untouched.
    if (std::isfinite(planned_qty) && planned_qty > 0) {
      if (policy.kind == IntentQtyPolicy::Kind::CloseFilledPosition && !scale_out(intent.zir_role)) {
        // A full close follows the quantity planned now, not the one stored when the intent was
        // first registered.
        intent.request.qty = planned_qty;
      } else if (reduction) {
        const double requested =
            policy.kind == IntentQtyPolicy::Kind::ReducePosition ? policy.value : intent.request.qty;
        // What has filled is taken off the request, and the plan caps the rest. For a
        // ReducePosition value of 100 with 30 filled and 80 planned, 70 remain and min(80, 70)
        // passes 70 to the lot rounding. A negative filled quantity counts as zero.
        const double remaining = std::max(requested - std::max(intent.filled_qty, 0.0), 0.0);
        const double qty = round_to_lot(intent.ticker, std::min(planned_qty, remaining));
        // Less than one unit is not sent: the intent is cancelled unless already final, and its
        // stored quantity stays as it was.
        if (qty < 1.0) {
          if (!is_final_intent_status(intent.status)) {
            intent.status = LiveIntentStatus::Cancelled;
            intent.last_error = "requested reduction already filled";
          }
        } else {
          intent.request.qty = qty;
        }
      }
    }
    // The plan takes back the stored intent and its request, so dispatch sees the status and
    // quantity settled above rather than the ones first planned.
    order.intent = intent;
    order.request = intent.request;
    if (reduction) {
      const double size = std::fabs(order.request.qty);
      // The resized quantity needs a matching delta and target: selling 40 from a current 100
      // gives a delta of -40 and a target of 60.
      order.delta_qty = sell_side(order.request.side) ? -size : size;
      order.target_qty = order.current_qty + order.delta_qty;
    }
    // Only an intent still Planned and due at this frontier may go out now; one cancelled above is
    // therefore held back as well.
    order.deferred = intent.status != LiveIntentStatus::Planned || !persisted_intent_is_due(intent, frontier.metadata);
  }
}

// The cutoff is the frontier's UTC day less kSettledStateDays, and the comparisons are strict, so
// a session dated exactly on the cutoff is kept.
void LiveExecutionHandler::prune_settled_state(UtcDateTime frontier_time) {
  const auto today = std::chrono::floor<std::chrono::days>(frontier_time);
  const TradingDate cutoff{std::chrono::sys_days{today.time_since_epoch()} - std::chrono::days{kSettledStateDays}};
  std::erase_if(intents, [&](const auto& entry) {
    const LiveOrderIntent& intent = entry.second;
    // Both sessions must be older than the cutoff, so an old signal with a recent target stays. An
    // intent that is not final is kept whatever its age.
    return is_final_intent_status(intent.status) && intent.target_session.trading_date < cutoff &&
           intent.signal_session.trading_date < cutoff;
  });
  // Once its key is gone an edge no longer counts as fired, so keys are dropped only for sessions
  // before the same cutoff.
  std::erase_if(fired_edge_keys, [&](const EdgeDedupeKey& key) { return key.session.trading_date < cutoff; });
}

}  // namespace zir
