// Closing what a halted run owns at its broker. Every close is recorded
// (and checkpointed) before it is sent, no second close goes out while the
// outcome of the first is unknown, and incompatible orders of the run are
// cancelled (and seen gone) before any close.
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "common/crash/crash_point.h"
#include "common/fnv1a.h"
#include "common/log/log.h"
#include "zir/accounting/risk_gate.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_frontier.h"

namespace zir {

namespace {

// Sign of the change an order makes to a position: Buy and Cover raise it, the other sides lower
// it.
double direction(BrokerSide side) { return side == BrokerSide::Buy || side == BrokerSide::Cover ? 1.0 : -1.0; }

double remaining_qty(const BrokerOrder& order) { return std::max(order.qty - order.filled_qty, 0.0); }

}  // namespace

// Each thread seeds its generator once and spends two 64-bit draws per id, so threads need no lock
// between them.
std::string wind_down_client_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string id = "wind-down-";
  quenlor::append_hex16(id, generator());
  quenlor::append_hex16(id, generator());
  return id;
}

// Takes the broker's current book into the handler. Fills go to the handler's pending_fills and
// not to the caller, who gets only the snapshot; a broker without execution support contributes no
// fills.
BrokerAccountSnapshot refresh_wind_down_book(LiveExecutionHandler& handler, const Brokerage& broker) {
  BrokerAccountSnapshot snapshot = broker.account_snapshot();
  handler.adopt_open_orders(snapshot);
  if (broker.supports_execution_reconciliation()) {
    ExecutionIngest ingest = ingest_live_executions(handler, broker.get_executions());
    handler.pending_fills.insert(handler.pending_fills.end(), ingest.fills.begin(), ingest.fills.end());
  }
  return snapshot;
}

// Works in three stages: clear the run's conflicting orders, send one close per planned ticker for
// what working exits don't cover, then read the book again to judge whether the run is flat. An
// uncertain state throws instead of guessing, and progress is checkpointed along the way so a
// later call can pick up from it.
WindDownResult wind_down_owned(LiveExecutionHandler& handler, const Brokerage& broker, OrderReason reason,
                               bool cancel_incompatible, bool close_positions,
                               const RuntimeCheckpointWriter& checkpoint) {
  WindDownResult result;
  if (!handler.broker_live()) {
    result.flat = true;
    return result;
  }
  const auto write_checkpoint = [&] {
    handler.write_checkpoint(checkpoint);
  };
  BrokerAccountSnapshot snapshot = refresh_wind_down_book(handler, broker);
  write_checkpoint();

  bool ready = false;
  // Readiness is tested at the top of a pass, after the previous pass re-read the book. If the
  // third pass still had to cancel something, the loop ends unready and the call throws.
  for (int pass = 0; pass < 3 && !ready; ++pass) {
    const std::vector<BrokerPosition> positions = handler.run_owned_positions(snapshot);
    std::set<std::string> compatible;
    if (close_positions) {
      std::map<std::string, double> counted;
      for (const BrokerOrder& order : owned_working_exits(handler, snapshot.open_orders)) {
        const auto position = std::find_if(positions.begin(), positions.end(), [&](const BrokerPosition& p) {
          return order_is_for_instrument(order, p.ticker);
        });
        // An exit with no position behind it is not kept, which leaves it among the orders to
        // cancel.
        if (position == positions.end() || position->qty == 0 || std::isnan(position->qty) || !order.side) continue;
        if (direction(*order.side) != (position->qty > 0 ? -1.0 : 1.0) || remaining_qty(order) == 0) continue;
        // Exits are kept in list order as long as their sum fits the position. For a position of
        // 100 with exits of 60 and 50, the first is kept and the second, which would make 110, is
        // not.
        double& so_far = counted[position->ticker.to_string()];
        if (remaining_qty(order) + so_far <= std::fabs(position->qty) + kQtyEpsilon) {
          so_far += remaining_qty(order);
          compatible.insert(order.order_id);
        }
      }
    }
    // When positions are not to be closed, the compatible set is empty and no exit is spared here.
    const std::vector<std::string> incompatible =
        owned_working_order_ids_except(handler, snapshot.open_orders, compatible);
    if (incompatible.empty()) {
      ready = true;
      break;
    }
    // Without leave to cancel, closing can't go on beside conflicting orders, but a call that
    // closes nothing may simply proceed.
    if (!cancel_incompatible) {
      if (close_positions) {
        throw InterpreterError::runtime(
            "cannot flatten while incompatible run-owned orders are working; cancellation is required");
      }
      ready = true;
      break;
    }
    for (const std::string& id : incompatible) {
      broker.cancel_order(id);
      result.actions.push_back("cancel:" + id);
    }
    snapshot = refresh_wind_down_book(handler, broker);
    write_checkpoint();
    // A cancel request that returned is no proof the order is gone. One still working could fill
    // beside a new close and carry the position through zero.
    for (const BrokerOrder& order : snapshot.open_orders) {
      if (is_working_status(order.status) &&
          std::find(incompatible.begin(), incompatible.end(), order.order_id) != incompatible.end()) {
        throw InterpreterError::runtime("run-owned cancellation is not yet confirmed; refusing to submit another close");
      }
    }
    resolve_pending_wind_down(handler, snapshot);
  }
  if (!ready) throw InterpreterError::runtime("owned orders changed during cancellation; reconciliation remains pending");
  // Positions are not examined on this path, so flat here does not mean that none are held.
  if (!close_positions) {
    result.flat = true;
    return result;
  }

  const std::vector<BrokerPosition> closable = handler.closable_owned_positions(snapshot);
  resolve_pending_wind_down(handler, snapshot);
  const LiveExecutionConfig& config = handler.config;
  // The order type falls back in steps: the exit type if set, then the override, then the
  // configured default.
  const FlattenPlan plan = build_flatten_plan_with_reason(
      config.run_id, closable, {}, config.execution_mode, config.allow_live, config.limit_price_offset_bps,
      config.outside_rth, config.exit_order_type.value_or(config.order_type_override.value_or(config.order_type)), 0,
      reason);
  // Taken by value because the quantity, limit price and client id are changed for each close.
  for (OrderRequest request : plan.orders) {
    const std::string key = request.ticker.to_string();
    const std::vector<BrokerOrder> working =
        owned_working_exits_for(handler, snapshot.open_orders, request.ticker, request.side);
    // A recorded close may be followed by another only if its order is seen working, since its
    // remainder is then subtracted below. If it isn't seen, it may have filled, and sending again
    // could close the same shares twice.
    if (const auto pending = handler.pending_wind_down.find(key); pending != handler.pending_wind_down.end()) {
      const std::string tag = pending->second.order_tag();
      const bool still_working = std::any_of(working.begin(), working.end(),
                                             [&](const BrokerOrder& order) { return order.order_ref == tag; });
      if (!still_working) {
        throw InterpreterError::runtime("prior close outcome for " + key +
                                        " remains uncertain; reconcile broker executions/orders before retrying");
      }
    }
    // Working exits already do part of the job: with 100 to close and 40 working, 60 is sent; with
    // 100 working, nothing is.
    double covered = 0;
    for (const BrokerOrder& order : working) covered += remaining_qty(order);
    if (covered > request.qty + kQtyEpsilon) {
      throw InterpreterError::runtime("working closes exceed run-owned quantity for " + key +
                                      "; manual reconciliation required");
    }
    request.qty -= covered;
    // Written as a negated comparison so that a NaN quantity is skipped too.
    if (!(request.qty > kQtyEpsilon)) continue;
    // Price and id are settled before the checks and the record, so that what is validated, stored
    // and sent is the same request.
    normalize_request_limit_price(request, broker);
    request.client_order_id = wind_down_client_id();
    // A close the broker interface refuses on its own (a fractional
    // quantity, a limit snapped to nothing) never reaches the broker: its
    // refusal ends the wind-down before anything is recorded, since a record
    // of it would stop every later close of the ticker as uncertain.
    request.validate_for_broker();
    std::optional<OrderRequest> earlier;  // still working, or the check above would have stopped
    if (const auto pending = handler.pending_wind_down.find(key); pending != handler.pending_wind_down.end()) {
      earlier = pending->second;
    }
    // The map holds one close per ticker, so this overwrites an earlier one; the copy above is
    // what allows it to be restored.
    handler.pending_wind_down[key] = request;
    write_checkpoint();
    handler.flush_checkpoint(checkpoint);  // the pending close is durable before it is sent
    QUENLOR_CRASH_POINT("winddown.after_pending_write");
    std::string id;
    try {
      id = broker.place_order(request);
    } catch (const InterpreterError& error) {
      // A refusal is a known outcome: this close is not working. Its record
      // goes (the earlier close comes back), so that the next wind-down
      // sends a fresh close instead of stopping on an outcome it would take
      // for unknown. Any other failure leaves the record.
      if (error.get_if<InterpreterError::BrokerOrderRejected>()) {
        if (earlier) {
          handler.pending_wind_down[key] = *earlier;
        } else {
          handler.pending_wind_down.erase(key);
        }
        write_checkpoint();
      }
      // Rethrowing also leaves the plan's remaining tickers unsent in this call.
      throw;
    }
    QUENLOR_CRASH_POINT("winddown.after_close_sent");
    // Ties the broker's id to the run as an exit, which can only happen once place_order has
    // returned it.
    handler.reconciler.register_order(id, config.run_id, request.ticker, OrderRole::Exit);
    result.actions.push_back("close:" + id);
    write_checkpoint();
  }

  snapshot = refresh_wind_down_book(handler, broker);
  const std::vector<BrokerPosition> left = handler.closable_owned_positions(snapshot);
  resolve_pending_wind_down(handler, snapshot);
  write_checkpoint();
  // Any working order of the run counts here, whatever its role.
  const bool orders_left = std::any_of(snapshot.open_orders.begin(), snapshot.open_orders.end(),
                                       [&](const BrokerOrder& order) {
                                         return is_working_status(order.status) &&
                                                order_ref_matches_run(order.order_ref, config.run_id);
                                       });
  // A close that was accepted but hasn't filled keeps this false, so callers must be ready to call
  // again.
  result.flat = !orders_left && left.empty() && handler.pending_wind_down.empty();
  return result;
}

// Makes up to four attempts and stops at the first that reports flat. Repeating is not meant to
// double a close, because each attempt subtracts exits still working and refuses to go on past an
// uncertain one.
std::vector<std::string> run_halt_wind_down(LiveExecutionHandler& handler, const Brokerage& broker, OrderReason reason,
                                            const RuntimeCheckpointWriter& checkpoint) {
  std::vector<std::string> actions;
  bool flat = false;
  for (int attempt = 0; attempt < 4 && !flat; ++attempt) {
    // The pause comes before each retry, giving closes already sent time to fill.
    if (attempt > 0) std::this_thread::sleep_for(handler.timings.wind_down_pause);
    try {
      WindDownResult result = wind_down_owned(handler, broker, reason, true, true, checkpoint);
      actions.insert(actions.end(), result.actions.begin(), result.actions.end());
      flat = result.flat;
    } catch (const InterpreterError& error) {
      // A failure on the first attempt goes to the caller. On a later one, earlier attempts have
      // already returned their actions, so the error is logged and those actions are still
      // reported.
      if (attempt == 0) throw;
      quenlor::log::warn("risk-halt close re-check deferred: " + error_message_text(error),
                         {{"run_id", handler.config.run_id}});
      break;
    }
  }
  if (!flat) {
    quenlor::log::warn("risk-halt close is pending broker confirmation; checkpoint preserved for reconciliation",
                       {{"run_id", handler.config.run_id}});
    // Tells the caller, through the same list as the real actions, that the run was not seen flat.
    actions.push_back("pending-close-confirmation");
  }
  return actions;
}

}  // namespace zir
