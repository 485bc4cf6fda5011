#pragma once
// FaultBrokerage: wraps any Brokerage for tests of the code that drives one.
// Every operation is forwarded to the wrapped broker, except that
//   - the N-th call (counting from 1) of a named operation throws a given
//     error instead (fail_call("place_order", 3, error));
//   - get_executions and get_completed_orders answer scripted lists once
//     scripted (script_executions, script_completed_orders);
//   - await_order_ack answers a scripted status for an order id once
//     scripted (script_ack), else forwards; a scripted answer may come late
//     (script_ack_after: after a wait, whatever the deadline, as a slow
//     broker would; script_ack_at_deadline: when the deadline comes, or at
//     once when it has passed), the wait taken without the lock, so a batch
//     of acknowledgements awaited on threads at once ends with its longest
//     wait;
//   - the capability questions may be scripted (script_capabilities).
// place_bracket is not forwarded: the wrapper keeps the interface's default,
// which places and cancels through this object, so the faults apply to the
// bracket's own calls. Every call is logged as "<operation>" or
// "<operation> <order id>" (calls()), failed ones included.
//
// Safe to call from several threads: the scripts and the log share one lock.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zir/broker/brokerage.h"
#include "zir/error/interpreter_error.h"

namespace test_support {

class FaultBrokerage final : public zir::Brokerage {
 public:
  explicit FaultBrokerage(std::shared_ptr<const zir::Brokerage> inner) : inner_(std::move(inner)) {}

  // The `nth` call of `operation` (a slot name such as "place_order") throws
  // `error`; other calls pass.
  void fail_call(const std::string& operation, int nth, zir::InterpreterError error) {
    const std::lock_guard lock(mutex_);
    faults_.insert_or_assign(std::pair(operation, nth), std::move(error));
  }
  void script_executions(std::vector<zir::BrokerExecution> executions) {
    const std::lock_guard lock(mutex_);
    executions_ = std::move(executions);
  }
  void script_completed_orders(std::vector<zir::BrokerOrder> orders) {
    const std::lock_guard lock(mutex_);
    completed_ = std::move(orders);
  }
  void script_ack(const std::string& order_id, zir::BrokerOrderStatus status) {
    const std::lock_guard lock(mutex_);
    acks_.insert_or_assign(order_id, ScriptedAck{status, std::chrono::milliseconds(0), false});
  }
  void script_ack_after(const std::string& order_id, zir::BrokerOrderStatus status,
                        std::chrono::milliseconds wait) {
    const std::lock_guard lock(mutex_);
    acks_.insert_or_assign(order_id, ScriptedAck{status, wait, false});
  }
  void script_ack_at_deadline(const std::string& order_id, zir::BrokerOrderStatus status) {
    const std::lock_guard lock(mutex_);
    acks_.insert_or_assign(order_id, ScriptedAck{status, std::chrono::milliseconds(0), true});
  }
  struct Capabilities {
    bool protective_oca = true;
    bool execution_reconciliation = true;
    bool manages_bracket_children = false;
  };
  void script_capabilities(Capabilities capabilities) {
    const std::lock_guard lock(mutex_);
    capabilities_ = capabilities;
  }

  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  double get_cash_balance() const override {
    enter("get_cash_balance");
    return inner_->get_cash_balance();
  }
  std::vector<zir::BrokerPosition> get_account_holdings() const override {
    enter("get_account_holdings");
    return inner_->get_account_holdings();
  }
  std::vector<zir::BrokerOrder> get_open_orders() const override {
    enter("get_open_orders");
    return inner_->get_open_orders();
  }
  std::vector<zir::BrokerOrder> get_completed_orders() const override {
    enter("get_completed_orders");
    if (auto scripted = scripted_copy(completed_)) return *scripted;
    return inner_->get_completed_orders();
  }
  std::vector<zir::BrokerExecution> get_executions() const override {
    enter("get_executions");
    if (auto scripted = scripted_copy(executions_)) return *scripted;
    return inner_->get_executions();
  }
  std::string place_order(const zir::OrderRequest& request) const override {
    enter("place_order");
    return inner_->place_order(request);
  }
  zir::BrokerOrderStatus await_order_ack(const std::string& order_id, zir::UtcDateTime deadline) const override {
    enter("await_order_ack", order_id);
    std::optional<ScriptedAck> scripted;
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = acks_.find(order_id); found != acks_.end()) scripted = found->second;
    }
    if (!scripted) return inner_->await_order_ack(order_id, deadline);
    if (scripted->at_deadline) {
      std::this_thread::sleep_until(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline.time_since_epoch())));
    } else if (scripted->wait.count() > 0) {
      std::this_thread::sleep_for(scripted->wait);
    }
    return scripted->status;
  }
  void cancel_order(const std::string& order_id) const override {
    enter("cancel_order", order_id);
    inner_->cancel_order(order_id);
  }
  std::string amend_order(const std::string& order_id, const zir::OrderRequest& request) const override {
    enter("amend_order", order_id);
    return inner_->amend_order(order_id, request);
  }
  double price_increment(const zir::Ticker& ticker, double price) const override {
    enter("price_increment");
    return inner_->price_increment(ticker, price);
  }
  bool supports_protective_oca() const noexcept override {
    const std::lock_guard lock(mutex_);
    return capabilities_ ? capabilities_->protective_oca : inner_->supports_protective_oca();
  }
  bool supports_execution_reconciliation() const noexcept override {
    const std::lock_guard lock(mutex_);
    return capabilities_ ? capabilities_->execution_reconciliation : inner_->supports_execution_reconciliation();
  }
  bool manages_bracket_children() const noexcept override {
    const std::lock_guard lock(mutex_);
    return capabilities_ ? capabilities_->manages_bracket_children : inner_->manages_bracket_children();
  }
  zir::BrokerAccountSnapshot account_snapshot() const override {
    enter("account_snapshot");
    return inner_->account_snapshot();
  }

 private:
  // Logs the call and throws when it is a scripted failure.
  void enter(const std::string& operation, const std::string& order_id = {}) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back(order_id.empty() ? operation : operation + " " + order_id);
    const int nth = ++counts_[operation];
    if (const auto found = faults_.find(std::pair(operation, nth)); found != faults_.end()) throw found->second;
  }
  template <class T>
  std::optional<T> scripted_copy(const std::optional<T>& scripted) const {
    const std::lock_guard lock(mutex_);
    return scripted;
  }

  std::shared_ptr<const zir::Brokerage> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::map<std::string, int> counts_;
  std::map<std::pair<std::string, int>, zir::InterpreterError> faults_;
  std::optional<std::vector<zir::BrokerExecution>> executions_;
  std::optional<std::vector<zir::BrokerOrder>> completed_;
  struct ScriptedAck {
    zir::BrokerOrderStatus status;
    std::chrono::milliseconds wait;
    bool at_deadline;
  };
  std::map<std::string, ScriptedAck> acks_;
  std::optional<Capabilities> capabilities_;
};

}  // namespace test_support
