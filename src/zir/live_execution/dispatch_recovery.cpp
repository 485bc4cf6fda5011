// Settling intents a crash, a dropped connection or a cut-short frontier
// left dispatching. Nothing is ever sent again: the broker's answer about
// each recorded order and the run's tagged executions decide the intent's
// next status; an intent without a recorded broker id takes the status its
// tagged executions give, and without any is held (counted as open
// exposure) until an order is adopted for it or its deadline passes.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>

#include "zir/accounting/accounting_records.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/intent_ack.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

struct RecoveryCandidate {
  std::string intent_id;
  std::vector<std::string> broker_order_ids;
  std::optional<std::string> bracket_key;
  std::optional<UtcDateTime> ack_deadline;
  double requested_qty = 0;
  double executed_qty = 0;
};

}  // namespace

void LiveExecutionHandler::recover_dispatching_intents(const Brokerage& broker,
                                                       const std::optional<std::vector<BrokerExecution>>& executions,
                                                       UtcClock clock) {
  std::set<std::string> dispatching;
  for (const auto& [id, intent] : intents) {
    if (intent.status == LiveIntentStatus::Dispatching) dispatching.insert(id);
  }
  if (dispatching.empty()) return;

  std::vector<BrokerExecution> fetched;
  const std::vector<BrokerExecution>* known = nullptr;
  if (executions) {
    known = &*executions;
  } else if (broker.supports_execution_reconciliation()) {
    fetched = broker.get_executions();
    known = &fetched;
  }

  std::map<std::string, double> executed;
  if (known != nullptr) {
    // A broker may list one execution more than once (a replay after a
    // reconnect), and may correct one under a higher revision ("X.02"
    // replaces "X.01", as in the run's accounting). Either way it is one
    // fill, of the newest revision's quantity; counted twice it would settle
    // a part fill as whole.
    struct Counted {
      std::uint64_t revision = 0;
      std::string intent_id;
      double qty = 0;
    };
    std::map<std::string, Counted> counted;  // by id, or by revision base
    for (const BrokerExecution& execution : *known) {
      if (!execution.order_ref) continue;
      const std::optional<OrderTag> tag = parse_order_tag(*execution.order_ref);
      if (!tag || tag->run_id != config.run_id || !dispatching.contains(tag->id)) continue;
      const std::optional<ExecutionRevision> revision = execution_revision(execution.execution_id);
      // A base cannot hold a newline, so a base key never meets a plain id.
      const std::string key =
          revision ? "\n" + execution.execution_id.substr(0, revision->base_length) : execution.execution_id;
      const Counted fill{revision ? revision->revision : 0, tag->id, std::fabs(execution.qty)};
      const auto [at, inserted] = counted.try_emplace(key, fill);
      if (!inserted && revision && fill.revision > at->second.revision) at->second = fill;
    }
    for (const auto& [key, fill] : counted) executed[fill.intent_id] += fill.qty;
  }

  const UtcDateTime now = clock != nullptr ? clock() : utc_clock_now();
  std::vector<RecoveryCandidate> candidates;
  for (const std::string& id : dispatching) {
    LiveOrderIntent& intent = intents.at(id);
    if (intent.broker_order_ids.empty()) {
      // No order to ask about, but the broker's executions under the
      // intent's tag show that its order reached the market and how much of
      // it filled: that is its outcome, whatever its deadline.
      if (const auto found = executed.find(id); found != executed.end() && found->second > kQtyEpsilon) {
        const LiveIntentStatus status =
            intent.request.qty <= found->second + kQtyEpsilon ? LiveIntentStatus::Filled : LiveIntentStatus::PartFilled;
        write_back_ack_outcome(id, intent.broker_order_ids, AckOutcome{status, std::nullopt, false});
        continue;
      }
      if (intent.ack_deadline && now > *intent.ack_deadline) {
        intent.status = LiveIntentStatus::Missed;
        intent.last_error = "dispatch checkpoint had no adoptable broker order before deadline";
      } else {
        intent.last_error = "ambiguous dispatch checkpoint has no adopted broker id; held fail-closed";
      }
      continue;
    }
    RecoveryCandidate candidate;
    candidate.intent_id = id;
    candidate.broker_order_ids = intent.broker_order_ids;
    for (const auto& [key, bracket] : pending_brackets) {
      bool ours = false;
      for (const std::string& order_id : candidate.broker_order_ids) ours = ours || bracket.parent_order_id == order_id;
      if (ours) {
        candidate.bracket_key = key;
        break;
      }
    }
    candidate.ack_deadline = intent.ack_deadline;
    candidate.requested_qty = intent.request.qty;
    if (const auto found = executed.find(id); found != executed.end()) candidate.executed_qty = found->second;
    candidates.push_back(std::move(candidate));
  }
  std::vector<PendingIntentAck> acks;
  std::vector<std::optional<UtcDateTime>> deadlines;
  for (const RecoveryCandidate& candidate : candidates) {
    acks.push_back({candidate.intent_id, candidate.broker_order_ids, candidate.bracket_key});
    deadlines.push_back(candidate.ack_deadline);
  }
  const std::vector<IntentAckResults> answers = confirm_intent_acks(broker, acks, deadlines, clock, timings.ack_window);

  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const RecoveryCandidate& candidate = candidates[c];
    const std::vector<AckResult>& results = answers[c].results;
    for (const AckResult& result : results) {
      if (const auto* error = std::get_if<InterpreterError>(&result)) throw *error;
    }
    std::size_t parent_index = 0;
    const auto bracket = candidate.bracket_key ? pending_brackets.find(*candidate.bracket_key) : pending_brackets.end();
    if (bracket != pending_brackets.end()) {
      for (std::size_t i = 0; i < candidate.broker_order_ids.size(); ++i) {
        if (candidate.broker_order_ids[i] == bracket->second.parent_order_id) {
          parent_index = i;
          break;
        }
      }
    }
    const LiveIntentStatus qty_status = candidate.requested_qty <= candidate.executed_qty + kQtyEpsilon
                                            ? LiveIntentStatus::Filled
                                            : LiveIntentStatus::PartFilled;
    const AckOutcome outcome = candidate.executed_qty > kQtyEpsilon
                                   ? AckOutcome{qty_status, std::nullopt, false}
                                   : std::get<AckOutcome>(results.at(parent_index));
    bool children_failed = false;
    if (candidate.bracket_key) {
      for (std::size_t i = 0; i < results.size(); ++i) {
        if (i == parent_index || ack_status_is_healthy(std::get<AckOutcome>(results[i]).status)) continue;
        children_failed = true;
        if (bracket == pending_brackets.end()) continue;
        const std::string& child = candidate.broker_order_ids[i];
        if (bracket->second.take_profit_order_id == child) bracket->second.take_profit_order_id.reset();
        if (bracket->second.stop_loss_order_id == child) bracket->second.stop_loss_order_id.reset();
      }
    }
    const bool outcome_filled =
        outcome.status == LiveIntentStatus::PartFilled || outcome.status == LiveIntentStatus::Filled;
    const bool fill_unattributed = outcome_filled && children_failed && candidate.executed_qty <= kQtyEpsilon;
    write_back_ack_outcome(
        candidate.intent_id, candidate.broker_order_ids,
        classify_bracket_ack(outcome, candidate.bracket_key.has_value(), children_failed, fill_unattributed));
  }

  // The broker's executions read again, so fills that arrived while the
  // orders were confirmed reach the books now; each execution once.
  if (!broker.supports_execution_reconciliation()) return;
  std::vector<BrokerExecution> combined = known != nullptr ? *known : std::vector<BrokerExecution>{};
  std::set<std::string> execution_ids;
  for (const BrokerExecution& execution : combined) execution_ids.insert(execution.execution_id);
  for (BrokerExecution& execution : broker.get_executions()) {
    if (execution_ids.insert(execution.execution_id).second) combined.push_back(std::move(execution));
  }
  ExecutionIngest ingest = ingest_live_executions(*this, combined);
  pending_fills.insert(pending_fills.end(), std::make_move_iterator(ingest.fills.begin()),
                       std::make_move_iterator(ingest.fills.end()));
  if (ingest.touched_tickers.empty()) return;
  activate_filled_brackets(*this, ingest.touched_tickers);
  reconcile_cached_tickers(*this, broker, ingest.touched_tickers);
}

}  // namespace zir
