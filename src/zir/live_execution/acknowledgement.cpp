// Confirming dispatched intents at the broker and writing the answers back:
// one confirmation against its deadline, a frontier's batch of them run at
// once, a bracket's reading, and the write-back into the intent and the
// cancellation queue.
#include <exception>
#include <future>
#include <utility>

#include "common/log/log.h"
#include "zir/live_execution/intent_ack.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

UtcDateTime utc_clock_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Lateness changes only the Submitted case: fills, cancellations and rejections are final facts
// and stand even after the deadline. A late Submitted leaves the switch along with Unknown and
// PendingSubmit and becomes Missed, with cancel_first set because the order may still be working
// at the broker.
AckOutcome ack_outcome_for(BrokerOrderStatus status, bool late) {
  switch (status) {
    case BrokerOrderStatus::Submitted:
      if (!late) return {LiveIntentStatus::Acknowledged, std::nullopt, false};
      break;
    case BrokerOrderStatus::PartiallyFilled: return {LiveIntentStatus::PartFilled, std::nullopt, false};
    case BrokerOrderStatus::Filled: return {LiveIntentStatus::Filled, std::nullopt, false};
    case BrokerOrderStatus::Cancelled:
      return {LiveIntentStatus::Cancelled, "broker cancelled the auction order before acknowledgement", false};
    case BrokerOrderStatus::Inactive:
    case BrokerOrderStatus::Rejected: return {LiveIntentStatus::Rejected, "broker rejected the auction order", false};
    case BrokerOrderStatus::Unknown:
    case BrokerOrderStatus::PendingSubmit: break;
  }
  return {LiveIntentStatus::Missed, "broker acknowledgement was not confirmed before the effective deadline", true};
}

AckOutcome confirm_intent_ack(const Brokerage& broker, const std::string& order_id,
                              std::optional<UtcDateTime> ack_deadline, UtcClock clock,
                              std::chrono::milliseconds window) {
  const UtcClock now = clock != nullptr ? clock : &utc_clock_now;
  // Without a deadline of its own, the order gets the window counted from this moment, before the
  // blocking wait begins.
  const UtcDateTime deadline = ack_deadline ? *ack_deadline : now() + window;
  const BrokerOrderStatus status = broker.await_order_ack(order_id, deadline);
  // The clock is read again after the wait, so an answer that arrives late is judged late: for a
  // deadline of 15:50:00.000, Submitted returned at 15:50:00.001 becomes Missed, while one at
  // exactly the deadline is acknowledged.
  return ack_outcome_for(status, now() > deadline);
}

bool ack_status_is_healthy(LiveIntentStatus status) noexcept {
  return status == LiveIntentStatus::Acknowledged || status == LiveIntentStatus::PartFilled ||
         status == LiveIntentStatus::Filled;
}

// Combines the parent's answer with the state of its children; the order of the tests decides.
// Fills come before the cancelling cases, so a filled parent keeps its status and is not queued
// for cancellation.
AckOutcome classify_bracket_ack(AckOutcome ack, bool is_bracket, bool children_failed, bool fill_unattributed) {
  if (!is_bracket) return ack;
  if (fill_unattributed) {
    return {LiveIntentStatus::Dispatching,
            "bracket parent reports a fill but a protective child failed; awaiting attributed execution before "
            "sizing replacement protection",
            false};
  }
  const bool filled = ack.status == LiveIntentStatus::PartFilled || ack.status == LiveIntentStatus::Filled;
  if (filled && children_failed) {
    return {ack.status,
            "bracket parent filled but one or more protective children were rejected; immediate reconciliation "
            "required",
            false};
  }
  if (filled) return {ack.status, std::nullopt, false};
  // A parent that is neither filled nor acknowledged has the whole bracket cancelled first, even
  // where its own answer did not ask for that, since child orders may remain at the broker.
  if (ack.status != LiveIntentStatus::Acknowledged) return {ack.status, std::move(ack.reason), true};
  if (!children_failed) return ack;
  // The parent is acknowledged but unfilled here, so the bracket can still be withdrawn as a whole
  // instead of filling without its protection.
  return {LiveIntentStatus::Rejected, "one or more bracket protective children were rejected before the parent filled",
          true};
}

namespace {

// Turns exceptions into values, so that get() in confirm_intent_acks does not rethrow halfway and
// lose the other answers.
AckResult confirm_capturing(const Brokerage& broker, const std::string& order_id,
                            std::optional<UtcDateTime> deadline, UtcClock clock,
                            std::chrono::milliseconds window) {
  try {
    return confirm_intent_ack(broker, order_id, deadline, clock, window);
  } catch (const InterpreterError& error) {
    return error;
  } catch (const std::exception& error) {
    // A broker layer that breaks the interface's promise still gives this
    // confirmation an error, not the whole batch.
    return InterpreterError::runtime(error.what());
  }
}

}  // namespace

std::vector<IntentAckResults> confirm_intent_acks(const Brokerage& broker, std::span<const PendingIntentAck> acks,
                                                  std::span<const std::optional<UtcDateTime>> deadlines,
                                                  UtcClock clock, std::chrono::milliseconds window) {
  // Brokerage calls block, so each confirmation waits on a thread of its
  // own; the handler is not touched until every one has answered.
  std::vector<std::vector<std::future<AckResult>>> pending(acks.size());
  for (std::size_t i = 0; i < acks.size(); ++i) {
    // A deadline list shorter than the batch is allowed; the orders beyond its end use the window.
    const std::optional<UtcDateTime> deadline = i < deadlines.size() ? deadlines[i] : std::nullopt;
    for (const std::string& order_id : acks[i].broker_order_ids) {
      // launch::async forces a thread for each order; deferred tasks would run one after another
      // inside get(). The captured references point to the caller's broker and ids, which outlive
      // the tasks because all futures are collected before returning, and futures from std::async
      // wait in their destructors if an exception leaves early.
      pending[i].push_back(std::async(std::launch::async, [&broker, &order_id, deadline, clock, window] {
        return confirm_capturing(broker, order_id, deadline, clock, window);
      }));
    }
  }
  std::vector<IntentAckResults> out;
  out.reserve(acks.size());
  for (std::size_t i = 0; i < acks.size(); ++i) {
    IntentAckResults entry{acks[i], {}};
    // Results are collected in the order of broker_order_ids, not of arrival.
    // apply_intent_ack_batch relies on this to find the parent first and to match each child with
    // its id.
    for (std::future<AckResult>& result : pending[i]) entry.results.push_back(result.get());
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<IntentAckResults> LiveExecutionHandler::confirm_pending_intent_acks(
    const Brokerage& broker, std::span<const PendingIntentAck> acks, UtcClock clock) const {
  std::vector<std::optional<UtcDateTime>> deadlines;
  deadlines.reserve(acks.size());
  for (const PendingIntentAck& ack : acks) {
    const auto found = intents.find(ack.intent_id);
    // One entry is pushed per ack, even for an unknown intent, because confirm_intent_acks pairs
    // deadlines with acks by index.
    deadlines.push_back(found != intents.end() ? found->second.ack_deadline : std::nullopt);
  }
  return confirm_intent_acks(broker, acks, deadlines, clock, timings.ack_window);
}

void LiveExecutionHandler::write_back_ack_outcome(const std::string& intent_id,
                                                  const std::vector<std::string>& broker_order_ids,
                                                  const AckOutcome& outcome) {
  // The cancellation is queued before the intent is looked up, so the broker orders are still
  // cancelled if the intent is gone. Both maps are written together: one holds the ids to cancel,
  // the other the status meant to follow, while the intent itself shows CancelPending.
  if (outcome.cancel_first) {
    pending_intent_cancellations.insert_or_assign(intent_id, broker_order_ids);
    pending_cancellation_terminal.insert_or_assign(intent_id, outcome.status);
  }
  const auto found = intents.find(intent_id);
  if (found == intents.end()) return;
  found->second.status = outcome.cancel_first ? LiveIntentStatus::CancelPending : outcome.status;
  // An outcome without a reason clears the error left by an earlier attempt.
  found->second.last_error = outcome.reason;
}

void LiveExecutionHandler::apply_intent_ack_batch(std::span<const IntentAckResults> batch,
                                                  const std::function<void(const std::string&)>& after_intent) {
  for (const IntentAckResults& entry : batch) {
    const PendingIntentAck& ack = entry.ack;
    AckOutcome parent;
    bool children_failed = false;
    if (entry.results.empty()) {
      // With no answer at all, the intent is rejected, but any ids it has are queued for
      // cancellation first.
      parent = {LiveIntentStatus::Rejected, "broker returned no bracket acknowledgement", true};
    } else {
      // An answer that could not be read leaves the intent dispatching with
      // its broker ids: the next frontier's recovery asks again, and
      // nothing is sent twice.
      const InterpreterError* error = nullptr;
      // One unreadable answer defers the whole intent, even if the others were read; the first
      // error in id order is the one logged.
      for (const AckResult& result : entry.results) {
        if (error == nullptr) error = std::get_if<InterpreterError>(&result);
      }
      if (error != nullptr) {
        quenlor::log::warn("intent acknowledgement could not be confirmed: " + error->text(),
                           {{"run_id", config.run_id}, {"intent_id", ack.intent_id}});
        if (after_intent) after_intent(ack.intent_id);
        continue;
      }
      // No result holds an error from here on, so each std::get finds an AckOutcome. The first is
      // the parent's and the rest are the children's.
      parent = std::get<AckOutcome>(entry.results.front());
      for (std::size_t i = 1; i < entry.results.size(); ++i) {
        if (!ack_status_is_healthy(std::get<AckOutcome>(entry.results[i]).status)) children_failed = true;
      }
    }
    const bool parent_filled =
        parent.status == LiveIntentStatus::PartFilled || parent.status == LiveIntentStatus::Filled;
    // Only a filled parent keeps its bracket, so only then are the failed children's ids removed
    // from it. With ids P, T and S, where S is the rejected stop loss, i = 2 clears
    // stop_loss_order_id and the take profit stays.
    if (children_failed && parent_filled && ack.bracket_key) {
      if (const auto bracket = pending_brackets.find(*ack.bracket_key); bracket != pending_brackets.end()) {
        for (std::size_t i = 1; i < entry.results.size() && i < ack.broker_order_ids.size(); ++i) {
          if (ack_status_is_healthy(std::get<AckOutcome>(entry.results[i]).status)) continue;
          const std::string& child = ack.broker_order_ids[i];
          if (bracket->second.take_profit_order_id == child) bracket->second.take_profit_order_id.reset();
          if (bracket->second.stop_loss_order_id == child) bracket->second.stop_loss_order_id.reset();
        }
      }
    }
    // For a bracket with a rejected child, a Filled parent stays Filled with a reason attached,
    // while an Acknowledged one becomes Rejected with cancel_first, which the write-back stores as
    // CancelPending. Without a bracket key the parent's outcome passes through unchanged.
    const AckOutcome outcome = classify_bracket_ack(parent, ack.bracket_key.has_value(), children_failed, false);
    write_back_ack_outcome(ack.intent_id, ack.broker_order_ids, outcome);
    // Called after the write-back, so the callback sees the intent's new status; the deferred path
    // above calls it too.
    if (after_intent) after_intent(ack.intent_id);
  }
}

}  // namespace zir
