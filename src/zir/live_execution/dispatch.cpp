// Sending a frontier's due orders: queued on the paper venue, or sent to the
// broker one at a time, each intent made dispatching (and checkpointed) just
// before its own send, the broker searched by tag first so that a frontier
// run again never sends twice, then every acknowledgement confirmed at once.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "common/crash/crash_point.h"
#include "common/fnv1a.h"
#include "zir/broker/order_tag.h"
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

// Whether the broker holds, working or ended, a `role` child naming `parent`.
bool child_at_broker(const LiveExecutionHandler& handler, const std::vector<BrokerOrder>& orders,
                     const std::string& parent, const std::string& ticker_key, OrderRole role) {
  return std::any_of(orders.begin(), orders.end(), [&](const BrokerOrder& order) {
    if (!order.order_ref || bracket_parent_id(order) != parent) return false;
    const auto tag = parse_order_tag(*order.order_ref);
    return tag && tag->run_id == handler.config.run_id && tag->ticker == ticker_key && tag->role == role;
  });
}

// The action words a planned order carries, which its frontier client id
// hashes.
constexpr std::string_view kActionWords[] = {"buy",           "sell",           "short",          "cover",
                                             "scale_in_long", "scale_in_short", "scale_out_long", "scale_out_short"};
constexpr std::size_t kMostLegs = 4;

// The orders without intent an earlier pass of this frontier sent, cut
// short before the frontier was recorded: the broker's (or the venue's)
// orders and fills under a tag whose client id is one of the frontier's
// own, each followed by the bracket children that name it, in the order
// they were placed.
std::vector<std::string> earlier_frontier_orders(const LiveExecutionHandler& handler, const LiveFrontier& frontier,
                                                 const BrokerFrontierRead& view) {
  std::set<std::string> client_ids;
  for (const LiveTickerUpdate& update : frontier.updates) {
    for (const std::string_view action : kActionWords) {
      for (std::size_t leg = 0; leg < kMostLegs; ++leg) {
        client_ids.insert(
            frontier_order_client_id(handler.config.run_id, frontier.timestamp, update.ticker, action, leg));
      }
    }
  }
  const auto frontier_tag = [&](const std::optional<std::string>& ref) {
    if (!ref) return false;
    const auto tag = parse_order_tag(*ref);
    return tag && tag->run_id == handler.config.run_id && client_ids.contains(tag->id);
  };
  std::vector<std::string> ids;
  if (!handler.broker_live()) {
    // The venue's orders of the frontier were queued at its time.
    for (const auto& [id, order] : handler.paper_venue.orders()) {
      if (order.created_at == frontier.timestamp && frontier_tag(order.request.order_tag())) add_once(ids, id);
    }
    return ids;
  }
  std::vector<std::string> parents;
  for (const BrokerOrder& order : view.snapshot.open_orders) {
    if (frontier_tag(order.order_ref)) add_once(parents, order.order_id);
  }
  for (const BrokerExecution& execution : view.executions) {
    if (frontier_tag(execution.order_ref)) add_once(parents, execution.order_id);
  }
  for (const std::string& parent : parents) {
    add_once(ids, parent);
    for (const OrderRole role : {OrderRole::TakeProfit, OrderRole::StopLoss}) {
      for (const BrokerOrder& order : view.snapshot.open_orders) {
        if (!order.order_ref || bracket_parent_id(order) != parent) continue;
        const auto tag = parse_order_tag(*order.order_ref);
        if (tag && tag->run_id == handler.config.run_id && tag->role == role) add_once(ids, order.order_id);
      }
    }
  }
  return ids;
}

// The request a working entry of the run was sent with, as far as the
// broker's record and the run's settings tell it (an entry sent without
// intent that a cut frontier did not plan again).
OrderRequest entry_request_of(const LiveExecutionHandler& handler, const BrokerOrder& order, const OrderTag& tag) {
  const LiveExecutionConfig& config = handler.config;
  OrderRequest request;
  request.ticker = order.ticker.value_or(Ticker::symbol(tag.ticker));
  request.side = order.side.value_or(BrokerSide::Buy);
  request.qty = order.qty;
  request.order_type = order.limit_price ? BrokerOrderType::Limit : BrokerOrderType::Market;
  request.limit_price = order.limit_price;
  request.time_in_force = config.time_in_force;
  request.account = order.account ? order.account : config.account;
  request.run_id = config.run_id;
  request.outside_rth = config.outside_rth;
  request.execution_mode = config.execution_mode;
  request.allow_live = config.allow_live;
  request.role = OrderRole::Entry;
  request.reason = order.reason;
  request.client_order_id = tag.id;
  return request;
}

// A bracket cut short after its parent reached the broker (the process
// ended between the parent and its children): a working, unfilled entry of
// the run on a flat ticker, whose plan at this frontier has a leg the
// broker never received (no such child names the entry, working or ended).
// The missing children are sent now, naming the parent, the last
// transmitting the group, each stored before the next send: the parent,
// held back for them, never fills without its protection, and the bracket
// is what it would have been.
void complete_cut_brackets(LiveExecutionHandler& handler, const Brokerage& broker, const LiveFrontier& frontier,
                           const BrokerFrontierRead& view,
                           const std::function<void()>& write_checkpoint, DispatchOutcome& outcome,
                           std::vector<std::string>& order_errors) {
  if (broker.manages_bracket_children()) return;
  std::optional<std::vector<BrokerOrder>> ended;  // read once, when a bracket lacks a leg
  for (const BrokerOrder& held : view.snapshot.open_orders) {
    if (!held.order_ref || !is_working_status(held.status) || held.filled_qty > kQtyEpsilon) continue;
    const std::optional<OrderTag> tag = parse_order_tag(*held.order_ref);
    if (!tag || tag->run_id != handler.config.run_id || tag->role != OrderRole::Entry) continue;
    PlannedLiveOrder order;
    if (const auto intent = handler.intents.find(tag->id); intent != handler.intents.end()) {
      order.request = intent->second.request;
      order.intent_id = tag->id;
    } else {
      order.request = entry_request_of(handler, held, *tag);
    }
    order.ticker = order.request.ticker;
    const BrokerOrder* parent = &held;
    const std::string key = order.ticker.to_string();
    const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, order.ticker);
    if (ledger != nullptr && std::fabs(ledger->filled_position) > 1e-6) continue;
    const auto pending = handler.pending_brackets.find(key);
    if (pending != handler.pending_brackets.end() &&
        (pending->second.parent_order_id != parent->order_id || pending->second.activated)) {
      continue;
    }
    std::optional<ProtectivePlan> plan = handler.bracket_plan_for_planned(frontier, order);
    if (!plan) continue;
    const bool has_tp = pending != handler.pending_brackets.end() && pending->second.take_profit_order_id;
    const bool has_sl = pending != handler.pending_brackets.end() && pending->second.stop_loss_order_id;
    bool want_tp = plan->take_profit && !has_tp;
    bool want_sl = plan->stop_loss && !has_sl;
    if (!want_tp && !want_sl) continue;
    if (!ended) ended = broker.get_completed_orders();
    const std::string& parent_id = parent->order_id;
    want_tp = want_tp && !child_at_broker(handler, view.snapshot.open_orders, parent_id, key, OrderRole::TakeProfit) &&
              !child_at_broker(handler, *ended, parent_id, key, OrderRole::TakeProfit);
    want_sl = want_sl && !child_at_broker(handler, view.snapshot.open_orders, parent_id, key, OrderRole::StopLoss) &&
              !child_at_broker(handler, *ended, parent_id, key, OrderRole::StopLoss);
    if (!want_tp && !want_sl) continue;

    const ProtectiveIncrements increments = protective_price_increments(broker, order.ticker, *plan);
    normalize_protective_plan_prices(*plan, increments.take_profit, increments.stop_loss);
    const BracketPlan bracket = plan_bracket(order.request, *plan);
    const std::string group = handler.oca_group(order.ticker);
    PendingBracket& restored = handler.pending_brackets[key];
    if (restored.parent_order_id.empty()) {
      restored.parent_order_id = parent_id;
      restored.broker_managed_children = false;
      restored.initial_qty = order.request.qty;
    }
    LiveOrderIntent* intent = nullptr;
    if (order.intent_id) {
      if (auto found = handler.intents.find(*order.intent_id); found != handler.intents.end()) intent = &found->second;
    }
    quenlor::log::warn("bracket cut short after its entry reached the broker; sending its missing protection",
                       {{"run_id", handler.config.run_id}, {"ticker", key}, {"parent", parent_id}});
    write_checkpoint();
    const std::pair<const std::optional<OrderRequest>*, bool> legs[] = {{&bracket.take_profit, want_tp},
                                                                       {&bracket.stop_loss, want_sl}};
    for (const auto& [leg, wanted] : legs) {
      if (!wanted || !*leg) continue;
      OrderRequest child = **leg;
      child.parent_ref = parent_id;
      child.oca_group = group;
      // The last child sent transmits the group.
      child.transmit = leg == &bracket.stop_loss || !want_sl;
      const auto refused = [&](const InterpreterError& error) {
        order_errors.push_back(key + " protective " + std::string(order_role_code(child.role)) +
                               " of a cut bracket refused: " + error_message_text(error));
      };
      try {
        child.validate_for_broker();
      } catch (const InterpreterError& error) {
        refused(error);
        continue;
      }
      std::string id;
      try {
        id = broker.place_order(child);
      } catch (const InterpreterError& error) {
        // Any other failure may have reached the broker: the next frontier
        // finds the child by its parent and sends nothing twice.
        if (!error.get_if<InterpreterError::BrokerOrderRejected>()) throw;
        refused(error);
        continue;
      }
      if (child.role == OrderRole::TakeProfit) {
        restored.take_profit_order_id = id;
        restored.take_profit_price = plan->take_profit->price;
      } else {
        restored.stop_loss_order_id = id;
        restored.stop_loss_price = plan->stop_loss->price;
      }
      if (intent != nullptr) add_once(intent->broker_order_ids, id);
      add_once(outcome.submitted_order_ids, id);
      write_checkpoint();
    }
    if (!restored.take_profit_order_id && !restored.stop_loss_order_id) handler.pending_brackets.erase(key);
  }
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
    handler.write_checkpoint(checkpoint);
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
  // What this frontier submitted, in plan order, wherever it returns: the
  // orders sent now, and those an earlier pass of the same frontier sent
  // before a crash cut it short (its intents' orders, and the orders found
  // under their tags), so that the run's record misses none of them.
  std::map<std::string, std::vector<std::string>> sent_by_tag;  // orders without intent
  std::vector<std::string> untracked_tags;  // the tags of the due orders without intent, in plan order
  const auto submitted_in_plan_order = [&] {
    // The orders without intent an earlier pass sent (found under the
    // frontier's own tags); the orders of every intent whose dispatch at
    // this session edge is recorded, now or by an earlier pass, in the order
    // of the frontier's tickers (a reversal's close before its open); the
    // orders without intent sent now, in plan order; anything else sent.
    std::vector<std::string> ordered = earlier_frontier_orders(handler, frontier, view);
    std::vector<const LiveOrderIntent*> fired;
    if (metadata.session && metadata.edge) {
      for (const EdgeDedupeKey& key : handler.fired_edge_keys) {
        if (!key.intent_id || key.run_id != handler.config.run_id || key.session != *metadata.session ||
            key.edge != *metadata.edge || key.auction_phase != metadata.auction_phase) {
          continue;
        }
        if (const auto intent = handler.intents.find(*key.intent_id); intent != handler.intents.end()) {
          fired.push_back(&intent->second);
        }
      }
    }
    const auto ticker_rank = [&](const LiveOrderIntent* intent) {
      const auto at = std::find_if(frontier.updates.begin(), frontier.updates.end(),
                                   [&](const LiveTickerUpdate& update) { return update.ticker == intent->ticker; });
      return std::pair(at - frontier.updates.begin(), intent->depends_on_intent_id.has_value());
    };
    std::stable_sort(fired.begin(), fired.end(),
                     [&](const auto* a, const auto* b) { return ticker_rank(a) < ticker_rank(b); });
    for (const LiveOrderIntent* intent : fired) {
      for (const std::string& id : intent->broker_order_ids) add_once(ordered, id);
    }
    std::size_t untracked = 0;
    for (const PlannedLiveOrder& order : planned) {
      if (order.intent_id || order.deferred || untracked == untracked_tags.size()) continue;
      if (const auto found = sent_by_tag.find(untracked_tags[untracked++]); found != sent_by_tag.end()) {
        for (const std::string& id : found->second) add_once(ordered, id);
      }
    }
    for (const std::string& id : outcome.submitted_order_ids) add_once(ordered, id);
    outcome.submitted_order_ids = std::move(ordered);
  };
  if (live) complete_cut_brackets(handler, broker, frontier, view, write_checkpoint, outcome, order_errors);
  if (due.empty()) {
    submitted_in_plan_order();
    return outcome;
  }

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
    if (!order.intent_id) untracked_tags.push_back(order.request.order_tag());
  }

  // 7. Paper: queued on the venue, once per tag.
  if (!live) {
    for (const PlannedLiveOrder& order : due) {
      if (!order.intent_id) {
        const std::string tag = order.request.order_tag();
        const auto& orders = handler.paper_venue.orders();
        const auto queued = std::find_if(orders.begin(), orders.end(),
                                         [&](const auto& entry) { return entry.second.request.order_tag() == tag; });
        if (queued != orders.end()) {
          add_once(sent_by_tag[tag], queued->first);
          continue;
        }
      }
      const std::string id = handler.queue_paper_order(order.request, frontier.timestamp);
      if (!order.intent_id) add_once(sent_by_tag[order.request.order_tag()], id);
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
    submitted_in_plan_order();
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
        std::vector<std::string>& ids = sent_by_tag[tag];
        add_once(ids, *existing);
        if (const auto bracket = handler.pending_brackets.find(order.ticker.to_string());
            bracket != handler.pending_brackets.end() && bracket->second.parent_order_id == *existing) {
          for (const auto& child : {bracket->second.take_profit_order_id, bracket->second.stop_loss_order_id}) {
            if (child) add_once(ids, *child);
          }
        }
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
    // The record of what the send may cause is durable before it, with
    // every step the frontier deferred.
    handler.flush_checkpoint(checkpoint);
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
        if (intent == nullptr) add_once(sent_by_tag[tag], id);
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
      } else {
        for (const std::string& id : ids) add_once(sent_by_tag[tag], id);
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
  submitted_in_plan_order();
  return outcome;
}

}  // namespace zir
