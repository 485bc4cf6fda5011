#pragma once
// Confirming the broker orders of dispatched intents: the classified answer
// of one broker order (AckOutcome), one freshly dispatched intent whose
// answer a frontier awaits (PendingIntentAck), the confirmation against a
// deadline and the reading of a bracket's answers.
//
// A confirmation asks Brokerage::await_order_ack and maps the status:
//   Submitted in time        acknowledged
//   PartiallyFilled          part_filled
//   Filled                   filled
//   Cancelled                cancelled  "broker cancelled the auction order before acknowledgement"
//   Inactive, Rejected       rejected   "broker rejected the auction order"
//   Unknown, PendingSubmit,  missed     "broker acknowledgement was not confirmed before the effective deadline",
//   Submitted when late                 cancelled first (the order may still be working)
// An answer is late when the clock, read after it arrived, is strictly past
// the deadline; an answer at the deadline instant is in time. Without a
// deadline the window (the handler's timings, 5 seconds by default) runs
// from the start of the confirmation.
// The texts speak of "the auction order" whatever the order type: stored
// runs and the views that read them already carry these texts.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zir/broker/brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/execution_timings.h"
#include "zir/live_state/intent_records.h"
#include "zir/market/utc_time.h"

namespace zir {

struct AckOutcome {
  LiveIntentStatus status = LiveIntentStatus::Acknowledged;
  std::optional<std::string> reason;  // the intent's next last_error; none clears it
  bool cancel_first = false;          // cancel its orders, and see none working, before `status`
  bool operator==(const AckOutcome&) const = default;
};

struct PendingIntentAck {
  std::string intent_id;
  std::vector<std::string> broker_order_ids;  // parent first
  std::optional<std::string> bracket_key;     // its entry in pending_brackets, when a bracket was placed
};

// One confirmation's result: the outcome, or the broker call's error.
using AckResult = std::variant<AckOutcome, InterpreterError>;

// A batch entry with its results, in the order of its broker_order_ids.
struct IntentAckResults {
  PendingIntentAck ack;
  std::vector<AckResult> results;
};

// The clock confirmations read (the deadline and lateness); null is the
// system clock. Tests pass their own to place an answer in time.
using UtcClock = UtcDateTime (*)();
UtcDateTime utc_clock_now();

// The mapping above of one broker status.
AckOutcome ack_outcome_for(BrokerOrderStatus status, bool late);

// Confirms one broker order; the broker's error is thrown unchanged.
AckOutcome confirm_intent_ack(const Brokerage& broker, const std::string& order_id,
                              std::optional<UtcDateTime> ack_deadline, UtcClock clock = nullptr,
                              std::chrono::milliseconds window = ExecutionTimings{}.ack_window);

// Reads a bracket parent's outcome given whether the dispatch was a
// bracket, whether a child failed and whether the parent reports a fill no
// execution is attributed to yet. A parent neither acknowledged nor filled
// always has its orders cancelled first, even when already ended.
AckOutcome classify_bracket_ack(AckOutcome ack, bool is_bracket, bool children_failed, bool fill_unattributed);

// Whether a child's outcome leaves the bracket whole.
bool ack_status_is_healthy(LiveIntentStatus status) noexcept;

// Confirms every broker order of every entry at once, each against its
// intent's ack_deadline (looked up in `deadlines`, parallel to `acks`), and
// returns when all have answered: a batch lasts about as long as its
// slowest confirmation. One confirmation's error does not stop the others.
std::vector<IntentAckResults> confirm_intent_acks(const Brokerage& broker, std::span<const PendingIntentAck> acks,
                                                  std::span<const std::optional<UtcDateTime>> deadlines,
                                                  UtcClock clock = nullptr,
                                                  std::chrono::milliseconds window = ExecutionTimings{}.ack_window);

}  // namespace zir
