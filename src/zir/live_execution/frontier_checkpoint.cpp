/*
 * Writes a run's state ahead of the broker calls that act on it. The stored callback hands a state
 * to the store and turns a false result into an exception. The brokerage wrapper has the handler
 * flush its due checkpoint through the given writer before an order is placed, amended, cancelled
 * or bracketed, and forwards every other call as it is. Because the flush comes first, an
 * exception that leaves it stops the broker call from being made.
 */
#include "zir/live_execution/frontier_checkpoint.h"

#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {

std::string run_missing_text(std::string_view run_id) {
  return "live run " + std::string(run_id) + " is missing from the runs file; checkpoint not stored";
}

// The callback owns its copy of the run id but holds the store by reference, so the store must
// outlive the callback and every copy of it.
CheckpointCallback stored_checkpoint_callback(const LiveRunStateStore& store, std::string run_id) {
  return [&store, run_id = std::move(run_id)](LiveExecutionRuntimeState state) {
    // A false result is read as the run being absent from the file; exceptions thrown by the store
    // itself pass through unchanged.
    if (!store.write_execution_runtime(run_id, std::move(state), CheckpointWrite::Forced)) {
      throw InterpreterError::runtime(run_missing_text(run_id));
    }
  };
}

// Broker and handler are kept as references and must outlive this object; only the writer is
// owned.
CheckpointFlushingBrokerage::CheckpointFlushingBrokerage(const Brokerage& broker, LiveExecutionHandler& handler,
                                                         CheckpointCallback writer)
    : broker_(broker), handler_(handler), writer_(std::move(writer)) {}

double CheckpointFlushingBrokerage::get_cash_balance() const { return broker_.get_cash_balance(); }
std::vector<BrokerPosition> CheckpointFlushingBrokerage::get_account_holdings() const {
  return broker_.get_account_holdings();
}
std::vector<BrokerOrder> CheckpointFlushingBrokerage::get_open_orders() const { return broker_.get_open_orders(); }
std::vector<BrokerOrder> CheckpointFlushingBrokerage::get_completed_orders() const {
  return broker_.get_completed_orders();
}
std::vector<BrokerExecution> CheckpointFlushingBrokerage::get_executions() const { return broker_.get_executions(); }
BrokerOrderStatus CheckpointFlushingBrokerage::await_order_ack(const std::string& order_id, UtcDateTime deadline) const {
  return broker_.await_order_ack(order_id, deadline);
}
double CheckpointFlushingBrokerage::price_increment(const Ticker& ticker, double price) const {
  return broker_.price_increment(ticker, price);
}
// These answers come from the wrapped broker, so a caller that picks its path by them chooses the
// same one with or without the wrapper.
bool CheckpointFlushingBrokerage::supports_protective_oca() const noexcept { return broker_.supports_protective_oca(); }
bool CheckpointFlushingBrokerage::supports_execution_reconciliation() const noexcept {
  return broker_.supports_execution_reconciliation();
}
bool CheckpointFlushingBrokerage::manages_bracket_children() const noexcept {
  return broker_.manages_bracket_children();
}
BrokerAccountSnapshot CheckpointFlushingBrokerage::account_snapshot() const { return broker_.account_snapshot(); }

std::string CheckpointFlushingBrokerage::place_order(const OrderRequest& request) const {
  // flush() can change the handler from a const method because constness does not reach through a
  // reference member.
  flush();
  return broker_.place_order(request);
}
void CheckpointFlushingBrokerage::cancel_order(const std::string& order_id) const {
  flush();
  broker_.cancel_order(order_id);
}
std::string CheckpointFlushingBrokerage::amend_order(const std::string& order_id, const OrderRequest& request) const {
  flush();
  return broker_.amend_order(order_id, request);
}
std::vector<std::string> CheckpointFlushingBrokerage::place_bracket(const BracketPlan& plan) const {
  // One flush covers the whole plan, since the bracket goes to the broker as a single call.
  flush();
  return broker_.place_bracket(plan);
}

}  // namespace zir
