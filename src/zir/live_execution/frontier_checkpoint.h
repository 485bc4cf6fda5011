#pragma once
// The checkpoint callback of a run kept in a live runs file: every
// checkpoint is written at once (a write-ahead record must be durable before
// the broker call that follows it), and a run that is no longer in the file
// fails the callback instead of being silently dropped.
#include <string>
#include <string_view>

#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"

namespace zir {

// Writes each checkpoint Forced through `store` for `run_id`. Errors: the
// store's own, and "live run {id} is missing from the runs file; checkpoint
// not stored" (InterpreterError, Runtime).
CheckpointCallback stored_checkpoint_callback(const LiveRunStateStore& store, std::string run_id);

// A broker through which a run's deferred checkpoints reach its writer in
// time (LiveExecutionHandler::defer_checkpoints): each call that may change
// what the run owes or owns (place, amend, cancel, bracket) first writes the
// step due, so that the record of what the call may cause is durable before
// it; reads and questions go straight to the broker.
class CheckpointFlushingBrokerage final : public Brokerage {
 public:
  CheckpointFlushingBrokerage(const Brokerage& broker, LiveExecutionHandler& handler, CheckpointCallback writer);

  double get_cash_balance() const override;
  std::vector<BrokerPosition> get_account_holdings() const override;
  std::vector<BrokerOrder> get_open_orders() const override;
  std::vector<BrokerOrder> get_completed_orders() const override;
  std::vector<BrokerExecution> get_executions() const override;
  std::string place_order(const OrderRequest& request) const override;
  BrokerOrderStatus await_order_ack(const std::string& order_id, UtcDateTime deadline) const override;
  void cancel_order(const std::string& order_id) const override;
  std::string amend_order(const std::string& order_id, const OrderRequest& request) const override;
  double price_increment(const Ticker& ticker, double price) const override;
  bool supports_protective_oca() const noexcept override;
  bool supports_execution_reconciliation() const noexcept override;
  bool manages_bracket_children() const noexcept override;
  std::vector<std::string> place_bracket(const BracketPlan& plan) const override;
  BrokerAccountSnapshot account_snapshot() const override;

 private:
  void flush() const { handler_.flush_checkpoint(writer_); }

  const Brokerage& broker_;
  LiveExecutionHandler& handler_;
  CheckpointCallback writer_;
};

// "live run {id} is missing from the runs file; checkpoint not stored": what
// a store of the run's doings says when the run left the file meanwhile.
std::string run_missing_text(std::string_view run_id);

}  // namespace zir
