// Stop-loss revisions an interrupted frontier left unacknowledged: the
// broker's open orders tell whether the change arrived; one that did not is
// sent again, and what the broker confirms is recorded. A stop that is no
// longer working because it filled meanwhile is not sent again: the fill
// closed the position it protected; nor is a stop placed again for a
// position the run's booked fills have closed.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_frontier.h"

namespace zir {

namespace {

// The stored revision still the one being recovered (no newer one replaced it).
StopRevisionCheckpoint* same_revision(LiveExecutionHandler& handler, const std::string& key,
                                      const StopRevisionCheckpoint& pending) {
  const auto found = handler.stop_revisions.find(key);
  if (found == handler.stop_revisions.end() || found->second.intent_id != pending.intent_id ||
      found->second.revision != pending.revision) {
    return nullptr;
  }
  return &found->second;
}

// The run's stop for `ticker_key` filled at the broker: a fill of an order
// the revision names (the amended one, or the one it recorded as sent),
// whenever the run read it (the dispatch recovery of the same frontier reads
// the broker's fills before this), or a fill the run has not seen of an
// order carrying the run's stop-loss tag for the ticker (an amend may go on
// under a new id; the fills of earlier stops were seen when they came). The
// order's id, or nothing.
std::optional<std::string> stop_fill(const LiveExecutionHandler& handler, std::span<const BrokerExecution> executions,
                                     const std::string& ticker_key, const StopRevisionCheckpoint& revision,
                                     const ProtectiveAction& action) {
  const auto* amend = std::get_if<AmendProtective>(&action.value);
  for (const BrokerExecution& execution : executions) {
    const bool named = (amend != nullptr && execution.order_id == amend->order_id) ||
                       (revision.broker_order_id && execution.order_id == *revision.broker_order_id);
    if (named) return execution.order_id;
    if (handler.seen_executions.contains(execution.execution_id)) continue;
    const std::optional<OrderTag> tag = execution.order_ref ? parse_order_tag(*execution.order_ref) : std::nullopt;
    if (tag && tag->run_id == handler.config.run_id && tag->role == action.role() && tag->ticker == ticker_key) {
      return execution.order_id;
    }
  }
  return std::nullopt;
}

bool position_closed(const LiveExecutionHandler& handler, const Ticker& ticker) {
  const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, ticker);
  return ledger == nullptr || std::abs(ledger->filled_position) <= kReconcilerQtyTolerance;
}

}  // namespace

void recover_unacknowledged_stop_revisions(LiveExecutionHandler& handler, const Brokerage& broker,
                                           const RuntimeCheckpointWriter& checkpoint) {
  if (!handler.broker_live()) return;
  const auto pending = pending_stop_revisions(handler);
  if (pending.empty()) return;
  const std::vector<BrokerOrder> open_orders = broker.get_open_orders();
  handler.reconciler.adopt_open_orders(handler.config.run_id, open_orders);
  const auto write_checkpoint = [&] {
    handler.write_checkpoint(checkpoint);
  };
  // Read once, and only when a change is missing from the working orders.
  std::optional<std::vector<BrokerExecution>> executions;
  const auto fills = [&]() -> std::span<const BrokerExecution> {
    if (!executions) {
      executions.emplace();
      if (broker.supports_execution_reconciliation()) *executions = broker.get_executions();
    }
    return *executions;
  };

  for (const auto& [ticker_key, revision] : pending) {
    const auto spec = handler.cached_protectives.find(ticker_key);
    if (spec == handler.cached_protectives.end()) continue;
    const Ticker ticker = spec->second.ticker;
    const std::string key = stop_revision_key(ticker_key);

    if (!revision.action) {
      const std::string keys[] = {ticker_key};
      (void)reconcile_cached_tickers_with_checkpoint(handler, broker, keys, revision.source_session, checkpoint);
      continue;
    }
    const ProtectiveAction& action = *revision.action;

    bool send_again = false;
    std::optional<std::string> confirmed;
    if (const auto* cancel = std::get_if<CancelProtective>(&action.value)) {
      send_again = std::any_of(open_orders.begin(), open_orders.end(), [&](const BrokerOrder& order) {
        return order.order_id == cancel->order_id && is_working_status(order.status);
      });
    } else {
      const std::vector<BrokerOrder> matches = stop_revision_broker_orders(handler, open_orders, ticker_key, revision);
      const auto& recorded_id = revision.broker_order_id;
      const auto recorded = std::find_if(matches.begin(), matches.end(), [&](const BrokerOrder& order) {
        return recorded_id && order.order_id == *recorded_id;
      });
      if (recorded != matches.end()) {
        confirmed = recorded->order_id;
      } else if (matches.empty()) {
        // Not working: never arrived, or arrived and filled. A stop that
        // filled is the revision's order done; the fill is booked below in
        // this frontier as any stop's fill is.
        confirmed = stop_fill(handler, fills(), ticker_key, revision, action);
        send_again = !confirmed;
        if (confirmed) {
          quenlor::log::info(
              "stop-loss filled before its change was confirmed; not sent again",
              {{"run_id", handler.config.run_id}, {"ticker", ticker.to_string()}, {"order_id", *confirmed}});
        } else if (std::holds_alternative<PlaceProtective>(action.value) && position_closed(handler, ticker)) {
          // The run's booked fills (this frontier's dispatch recovery reads
          // them before this) have closed the position the stop was for: a
          // stop placed now would open the opposite one when it triggers.
          send_again = false;
          quenlor::log::info("stop-loss not placed again: the position it protected is closed",
                             {{"run_id", handler.config.run_id}, {"ticker", ticker.to_string()}});
        }
      } else if (matches.size() == 1) {
        confirmed = matches.front().order_id;
      } else {
        throw InterpreterError::runtime("ambiguous stop-revision recovery: broker reports multiple matching " +
                                        std::string(order_role_code(action.role())) + " protective orders for " +
                                        ticker.to_string());
      }
    }

    if (send_again) {
      std::optional<std::string> sent;
      try {
        sent = realize_protective_action(handler, broker, ticker, action);
      } catch (const InterpreterError& error) {
        if (!error.get_if<InterpreterError::BrokerOrderRejected>()) throw;
        if (same_revision(handler, key, revision)) handler.stop_revisions.erase(key);
        write_checkpoint();
        record_protective_refusal(handler, ticker, action, error);
        continue;
      }
      if (sent) {
        if (StopRevisionCheckpoint* stored = same_revision(handler, key, revision)) stored->broker_order_id = sent;
      }
      write_checkpoint();
      confirmed = confirm_protective_action(handler.config.run_id, broker, ticker, action, sent, handler.timings);
    }

    handler.reconciler.apply_confirmed_action(handler.config.run_id, ticker, action, confirmed);
    if (StopRevisionCheckpoint* stored = same_revision(handler, key, revision)) {
      stored->acknowledged = true;
      if (confirmed) stored->broker_order_id = confirmed;
    }
    write_checkpoint();
  }
}

}  // namespace zir
