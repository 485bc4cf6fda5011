// Sending a frontier's due orders: queued on the paper venue, or sent to the
// broker one at a time, each intent made dispatching (and checkpointed) just
// before its own send, the broker searched by tag first so that a frontier
// run again never sends twice, then every acknowledgement confirmed at once.
#include <algorithm>
#include <cmath>
#include <map>

#include "common/crash/crash_point.h"
#include "common/fnv1a.h"
#include "zir/broker/protective_plan.h"
#include "zir/live_execution/live_frontier.h"

namespace zir {

namespace {

bool at_target(const LiveOrderIntent& intent, const LiveSliceMetadata& metadata) {
  if (!metadata.session || *metadata.session != intent.target_session) return false;
  if (!metadata.edge || *metadata.edge != intent.target_edge) return false;
  return !intent.target_auction_phase || metadata.auction_phase == intent.target_auction_phase;
}

std::string frontier_time_text(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

bool frontier_has_stops(const LiveFrontier& frontier) {
  return std::any_of(frontier.updates.begin(), frontier.updates.end(), [](const LiveTickerUpdate& update) {
    return update.signals && !update.signals->stops.empty();
  });
}

// The broker's order carrying `tag`, among the frontier's open orders, else
// the order id of an execution carrying it.
std::optional<std::string> order_at_broker(const BrokerFrontierRead& view, const std::string& tag) {
  for (const BrokerOrder& order : view.snapshot.open_orders) {
    if (order.order_ref == tag) return order.order_id;
  }
  for (const BrokerExecution& execution : view.executions) {
    if (execution.order_ref == tag) return execution.order_id;
  }
  return std::nullopt;
}

void add_once(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

std::string frontier_order_client_id(std::string_view run_id, UtcDateTime frontier_time, const Ticker& ticker,
                                     std::string_view action, std::size_t leg) {
  std::string identity(run_id);
  identity += '|';
  identity += frontier_time_text(frontier_time);
  identity += '|';
  identity += ticker.to_string();
  identity += '|';
  identity += action;
  identity += '|';
  identity += std::to_string(leg);
  std::string id = "f-";
  quenlor::append_hex16(id, quenlor::fnv1a64(identity));
  return id;
}

DispatchOutcome dispatch_planned_orders(LiveExecutionHandler& handler, const Brokerage& broker,
                                        const LiveFrontier& frontier, const std::vector<PlannedLiveOrder>& planned,
                                        const BrokerFrontierRead& view, const RuntimeCheckpointWriter& checkpoint,
                                        std::vector<std::string>& order_errors, UtcClock clock) {
  const auto now = [clock] { return clock != nullptr ? clock() : utc_clock_now(); };
  const auto write_checkpoint = [&] {
    if (checkpoint) checkpoint(handler.runtime_state());
  };
  const bool live = handler.broker_live();
  const LiveSliceMetadata& metadata = frontier.metadata;
  DispatchOutcome outcome;

  // 1. What is due now.
  std::vector<PlannedLiveOrder> due;
  for (const PlannedLiveOrder& order : planned) {
    if (order.deferred) continue;
    if (order.intent_id) {
      const auto intent = handler.intents.find(*order.intent_id);
      if (intent == handler.intents.end() || intent->second.status != LiveIntentStatus::Planned ||
          !persisted_intent_is_due(intent->second, metadata)) {
        continue;
      }
    }
    due.push_back(order);
  }

  // 2. A broker that cannot tie an explicit exit to resting protection.
  if (live && !broker.supports_protective_oca()) {
    bool refused = false;
    bool untracked = false;
    std::erase_if(due, [&](const PlannedLiveOrder& order) {
      if (order.request.role != OrderRole::Exit || !handler.cached_protectives.contains(order.ticker.to_string())) {
        return false;
      }
      if (!order.intent_id) {
        untracked = true;
        return false;
      }
      if (auto intent = handler.intents.find(*order.intent_id); intent != handler.intents.end()) {
        intent->second.status = LiveIntentStatus::Rejected;
        intent->second.last_error = "broker cannot OCA-link the explicit exit with resting protection";
      }
      refused = true;
      return true;
    });
    if (refused) write_checkpoint();
    if (untracked) {
      throw InterpreterError::runtime("broker cannot OCA-link an explicit exit with the resting protective order");
    }
  }

  // 3-5. Deadlines: missed before anything is sent; the edge keys recorded.
  const UtcDateTime dispatch_time = live ? now() : frontier.timestamp;
  std::erase_if(due, [&](const PlannedLiveOrder& order) {
    if (!order.intent_id) return false;
    bool missed = false;
    if (auto found = handler.intents.find(*order.intent_id); found != handler.intents.end()) {
      LiveOrderIntent& intent = found->second;
      if (!intent.ack_deadline && at_target(intent, metadata)) intent.ack_deadline = metadata.ack_deadline;
      if (intent.ack_deadline && dispatch_time > *intent.ack_deadline) {
        intent.status = LiveIntentStatus::Missed;
        intent.last_error = "venue acknowledgement deadline has passed";
        missed = true;
      } else if (!live) {
        intent.status = LiveIntentStatus::Dispatching;
      }
    }
    if (metadata.session && metadata.edge) {
      handler.fired_edge_keys.insert(
          EdgeDedupeKey{handler.config.run_id, *metadata.session, *metadata.edge, metadata.auction_phase, order.intent_id});
    }
    return missed;
  });
  write_checkpoint();
  outcome.dispatched = due;
  if (due.empty()) return outcome;

  // 6. A live run must see its fills to track what it sends.
  if (live && !broker.supports_execution_reconciliation()) {
    throw InterpreterError::runtime(frontier_has_stops(frontier)
                                        ? "broker environment cannot reconcile executions required for protected live entries"
                                        : "broker environment cannot reconcile executions required for live order tracking");
  }

  // Orders without intent get a client id from the frontier, so that the
  // same frontier run again finds them by tag.
  std::map<std::string, std::size_t> legs;
  for (PlannedLiveOrder& order : due) {
    const std::size_t leg = legs[order.ticker.to_string()]++;
    if (!order.intent_id && !order.request.client_order_id) {
      order.request.client_order_id =
          frontier_order_client_id(handler.config.run_id, frontier.timestamp, order.ticker, order.action, leg);
    }
  }

  // 7. Paper: queued on the venue, once per tag.
  if (!live) {
    for (const PlannedLiveOrder& order : due) {
      if (!order.intent_id) {
        const std::string tag = order.request.order_tag();
        const auto& orders = handler.paper_venue.orders();
        if (std::any_of(orders.begin(), orders.end(),
                        [&](const auto& entry) { return entry.second.request.order_tag() == tag; })) {
          continue;
        }
      }
      const std::string id = handler.queue_paper_order(order.request, frontier.timestamp);
      outcome.submitted_order_ids.push_back(id);
      if (order.intent_id) {
        if (auto intent = handler.intents.find(*order.intent_id); intent != handler.intents.end()) {
          add_once(intent->second.broker_order_ids, id);
          intent->second.status = LiveIntentStatus::Dispatching;
          intent->second.last_error.reset();
        }
      }
    }
    handler.sync_paper_intents();
    write_checkpoint();
    return outcome;
  }

  // 8. Limit prices on the venue's increment.
  for (PlannedLiveOrder& order : due) normalize_request_limit_price(order.request, broker);

  // 9. One send at a time.
  std::vector<PendingIntentAck> acks;
  for (const PlannedLiveOrder& order : due) {
    LiveOrderIntent* intent = nullptr;
    if (order.intent_id) {
      if (auto found = handler.intents.find(*order.intent_id); found != handler.intents.end()) intent = &found->second;
    }
    const std::optional<UtcDateTime> deadline = intent != nullptr ? intent->ack_deadline : metadata.ack_deadline;
    if (deadline && now() > *deadline) {
      if (intent != nullptr) {
        intent->status = LiveIntentStatus::Missed;
        intent->last_error = "venue acknowledgement deadline passed before broker send";
      }
      write_checkpoint();
      continue;
    }

    // Already at the broker under its tag: a frontier cut short after the send.
    const std::string tag = order.request.order_tag();
    if (const std::optional<std::string> existing = order_at_broker(view, tag)) {
      if (intent == nullptr) {
        order_errors.push_back("order " + tag + " already at the broker; not sent again");
        continue;
      }
      add_once(intent->broker_order_ids, *existing);
      intent->status = LiveIntentStatus::Dispatching;
      write_checkpoint();
      acks.push_back(PendingIntentAck{*order.intent_id, {*existing}, std::nullopt});
      continue;
    }

    if (intent != nullptr) {
      intent->status = LiveIntentStatus::Dispatching;
      write_checkpoint();
    }
    QUENLOR_CRASH_POINT("dispatch.before_send");

    const std::string key = order.ticker.to_string();
    std::optional<ProtectivePlan> plan = handler.bracket_plan_for_planned(frontier, order);
    const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, order.ticker);
    const bool held = ledger != nullptr && std::fabs(ledger->filled_position) > 1e-6;
    const bool as_bracket = !held && plan && !handler.pending_brackets.contains(key);
    // A request the broker interface refuses on its own (a protective price
    // at zero or below, a limit snapped to nothing) never reaches the
    // broker: its outcome is known, so it is a refusal like the broker's,
    // not an unknown send that holds the intent and ends the frontier.
    const auto refused_before_send = [&](const auto& what) {
      try {
        what.validate_for_broker();
        return false;
      } catch (const InterpreterError& error) {
        handler.record_order_refusal(order, error, order_errors);
        write_checkpoint();
        return true;
      }
    };
    try {
      if (!as_bracket) {
        if (refused_before_send(order.request)) continue;
        const std::string id = broker.place_order(order.request);
        QUENLOR_CRASH_POINT("dispatch.after_send");
        handler.reconciler.register_order(id, handler.config.run_id, order.ticker, order.request.role);
        if (intent != nullptr) {
          add_once(intent->broker_order_ids, id);
          write_checkpoint();
          QUENLOR_CRASH_POINT("dispatch.after_id_checkpoint");
          acks.push_back(PendingIntentAck{*order.intent_id, {id}, std::nullopt});
        }
        outcome.submitted_order_ids.push_back(id);
        continue;
      }
      const ProtectiveIncrements increments = protective_price_increments(broker, order.ticker, *plan);
      normalize_protective_plan_prices(*plan, increments.take_profit, increments.stop_loss);
      BracketPlan bracket = plan_bracket(order.request, *plan);
      const std::string group = handler.oca_group(order.ticker);
      if (bracket.take_profit) bracket.take_profit->oca_group = group;
      if (bracket.stop_loss) bracket.stop_loss->oca_group = group;
      if (refused_before_send(bracket)) continue;
      const std::vector<std::string> ids = broker.place_bracket(bracket);
      QUENLOR_CRASH_POINT("dispatch.after_send");
      if (ids.empty()) throw InterpreterError::runtime("broker bracket placement returned no parent order id");
      handler.reconciler.register_order(ids[0], handler.config.run_id, order.ticker, order.request.role);
      std::size_t next = 1;
      PendingBracket pending;
      pending.parent_order_id = ids[0];
      if (plan->take_profit && next < ids.size()) pending.take_profit_order_id = ids[next++];
      if (plan->stop_loss && next < ids.size()) pending.stop_loss_order_id = ids[next++];
      pending.broker_managed_children = broker.manages_bracket_children();
      pending.initial_qty = order.request.qty;
      if (plan->take_profit) pending.take_profit_price = plan->take_profit->price;
      if (plan->stop_loss) pending.stop_loss_price = plan->stop_loss->price;
      handler.pending_brackets[key] = pending;
      if (intent != nullptr) {
        for (const std::string& id : ids) add_once(intent->broker_order_ids, id);
      }
      write_checkpoint();
      QUENLOR_CRASH_POINT("dispatch.after_id_checkpoint");
      if (intent != nullptr) acks.push_back(PendingIntentAck{*order.intent_id, ids, key});
      outcome.submitted_order_ids.insert(outcome.submitted_order_ids.end(), ids.begin(), ids.end());
    } catch (const InterpreterError& error) {
      if (error.get_if<InterpreterError::BrokerOrderRejected>()) {
        handler.record_order_refusal(order, error, order_errors);
        write_checkpoint();
        continue;
      }
      // The order may or may not have reached the broker: never sent again
      // blindly; the next frontier finds it by tag or the deadline settles it.
      if (intent != nullptr) {
        intent->last_error = "broker send outcome unknown; held for reconciliation: " + error_message_text(error);
        write_checkpoint();
      }
      throw;
    }
  }

  // 10. Every acknowledgement confirmed at once, applied in order.
  if (!acks.empty()) {
    const std::vector<IntentAckResults> batch = handler.confirm_pending_intent_acks(broker, acks, clock);
    QUENLOR_CRASH_POINT("ack.after_join");
    handler.apply_intent_ack_batch(batch, [&](const std::string&) { write_checkpoint(); });
  }
  // 11. Cancels the acknowledgements asked for.
  handler.retry_pending_intent_cancellations(broker);
  write_checkpoint();
  return outcome;
}

}  // namespace zir
