// Closing intents outside the acknowledgement path: the queued cancellations
// sent again until the broker lists none of an intent's orders as working,
// planned intents whose target edge has passed, and refused placements.
#include <set>

#include "common/crash/crash_point.h"
#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

std::string_view side_name(BrokerSide side) {
  switch (side) {
    case BrokerSide::Buy: return "Buy";
    case BrokerSide::Sell: return "Sell";
    case BrokerSide::Short: return "Short";
    case BrokerSide::Cover: return "Cover";
  }
  return "Buy";
}

}  // namespace

void LiveExecutionHandler::retry_pending_intent_cancellations(const Brokerage& broker) {
  if (pending_intent_cancellations.empty()) return;
  const std::map<std::string, std::vector<std::string>> queued = pending_intent_cancellations;
  for (const auto& [intent_id, order_ids] : queued) {
    for (const std::string& order_id : order_ids) {
      // The broker may long have dropped the order: a cancel is sent again
      // at every call all the same, since only the open-order list below
      // tells whether it is gone.
      try {
        broker.cancel_order(order_id);
      } catch (const InterpreterError& error) {
        quenlor::log::warn("intent cancellation request failed: " + error.text(),
                           {{"run_id", config.run_id}, {"intent_id", intent_id}, {"order_id", order_id}});
      }
      QUENLOR_CRASH_POINT("cancel.after_send");
    }
  }
  std::set<std::string> working;
  for (const BrokerOrder& order : broker.get_open_orders()) {
    if (is_working_status(order.status)) working.insert(order.order_id);
  }
  for (const auto& [intent_id, order_ids] : queued) {
    std::vector<std::string> left;
    for (const std::string& order_id : order_ids) {
      if (working.contains(order_id)) left.push_back(order_id);
    }
    const auto intent = intents.find(intent_id);
    if (!left.empty()) {
      pending_intent_cancellations.insert_or_assign(intent_id, std::move(left));
      if (intent != intents.end()) {
        intent->second.status = LiveIntentStatus::CancelPending;
        intent->second.last_error = "waiting for broker confirmation of stale intent cancellation";
      }
      continue;
    }
    pending_intent_cancellations.erase(intent_id);
    if (intent != intents.end()) {
      const std::vector<std::string>& own = intent->second.broker_order_ids;
      std::erase_if(pending_brackets, [&own](const auto& entry) {
        return std::find(own.begin(), own.end(), entry.second.parent_order_id) != own.end();
      });
    }
    LiveIntentStatus terminal = LiveIntentStatus::Cancelled;
    if (const auto queued_terminal = pending_cancellation_terminal.find(intent_id);
        queued_terminal != pending_cancellation_terminal.end()) {
      terminal = queued_terminal->second;
      pending_cancellation_terminal.erase(queued_terminal);
    }
    if (intent == intents.end()) continue;
    // The order may have filled before the cancel reached it: an intent its
    // executions fill has filled, whatever the queue expected of it.
    const LiveOrderIntent& held = intent->second;
    const bool filled = held.request.qty > 0 && held.filled_qty + kQtyEpsilon >= held.request.qty;
    intent->second.status = filled ? LiveIntentStatus::Filled : terminal;
  }
}

void LiveExecutionHandler::expire_dependency_blocked_intents(const LiveFrontier& frontier) {
  const LiveSliceMetadata& meta = frontier.metadata;
  if (!meta.session || !meta.edge) return;
  std::map<std::string, LiveIntentStatus> before;
  for (const auto& [id, intent] : intents) before.emplace(id, intent.status);
  const int frontier_rank = session_edge_rank(*meta.edge, meta.auction_phase);
  for (auto& [id, intent] : intents) {
    if (intent.status != LiveIntentStatus::Planned) continue;
    const bool passed = meta.session->trading_date > intent.target_session.trading_date ||
                        (meta.session->trading_date == intent.target_session.trading_date &&
                         frontier_rank > session_edge_rank(intent.target_edge, intent.target_auction_phase));
    if (!passed) continue;
    bool dependency_filled = true;
    if (intent.depends_on_intent_id) {
      const auto dependency = before.find(*intent.depends_on_intent_id);
      dependency_filled = dependency != before.end() && dependency->second == LiveIntentStatus::Filled;
    }
    // An intent that can no longer meet its edge would otherwise stay
    // planned for ever and be counted as open exposure; it is never sent
    // late.
    intent.status = LiveIntentStatus::Missed;
    intent.last_error = dependency_filled ? std::string("intent target edge passed before dispatch")
                                          : "required intent " + *intent.depends_on_intent_id +
                                                " had not filled before this intent's target edge passed";
  }
}

void LiveExecutionHandler::record_order_refusal(const PlannedLiveOrder& planned, const InterpreterError& error,
                                                std::vector<std::string>& order_errors) {
  std::string text(side_name(planned.request.side));
  text += ' ';
  text += planned.ticker.to_string();
  text += " (" + planned.action + ") x";
  quenlor::append_plain_float_text(text, planned.request.qty);
  text += ": " + error.text();
  quenlor::log::error(text, {{"run_id", config.run_id}, {"ticker", planned.ticker.to_string()}});
  if (planned.intent_id) {
    if (const auto intent = intents.find(*planned.intent_id); intent != intents.end()) {
      intent->second.status = LiveIntentStatus::Rejected;
      intent->second.last_error = error.text();
    }
  }
  order_errors.push_back(std::move(text));
}

}  // namespace zir
