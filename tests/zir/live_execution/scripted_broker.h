#pragma once
// ScriptedBroker: a broker of record for the intent lifecycle tests whose
// answers a test sets one by one: acknowledgement statuses (optionally
// answered at a later instant of the test clock), orders listed with any
// status, orders that stay working after a cancel, failing calls, and
// executions. Every call is logged ("cancel_order B-1").
//
// The test clock (test_clock_now) is a process-wide instant the broker moves
// when it answers, so lateness is decided without waiting.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zir/broker/brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/intent_ack.h"

namespace lexec_test {

inline std::atomic<std::int64_t> test_clock_ns{0};
inline zir::UtcDateTime test_clock_now() { return zir::UtcDateTime(std::chrono::nanoseconds(test_clock_ns.load())); }
inline void set_test_clock(zir::UtcDateTime at) { test_clock_ns = at.time_since_epoch().count(); }

class ScriptedBroker final : public zir::Brokerage {
 public:
  struct Ack {
    zir::BrokerOrderStatus status = zir::BrokerOrderStatus::Submitted;
    std::optional<zir::UtcDateTime> answered_at;  // the test clock when it answers
  };

  // Scripts (call before the code under test runs).
  std::map<std::string, Ack> acks;                     // unknown ids: Submitted at once
  std::map<std::string, std::string> failing_acks;     // order id -> error text
  std::set<std::string> failing_cancels;               // cancel throws, the order stays
  std::set<std::string> sticky;                        // cancel accepted, the order stays working
  std::vector<zir::BrokerExecution> executions;
  std::vector<zir::BrokerPosition> positions;
  std::optional<std::string> account = std::string("DU1");
  bool execution_reconciliation = true;
  int fail_place_at = 0;  // the n-th place_order throws (from 1); 0 never
  std::optional<std::string> fail_open_orders;

  // The book: orders by id, in placement order.
  mutable std::vector<zir::BrokerOrder> book;
  mutable std::vector<zir::OrderRequest> placed;

  void list(zir::BrokerOrder order) { book.push_back(std::move(order)); }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    std::size_t n = 0;
    for (const std::string& c : calls()) n += c == call || c.starts_with(call + " ");
    return n;
  }

  double get_cash_balance() const override { return 0; }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return positions; }
  std::vector<zir::BrokerOrder> get_open_orders() const override {
    log("get_open_orders");
    if (fail_open_orders) throw zir::InterpreterError::runtime(*fail_open_orders);
    return book;
  }
  std::vector<zir::BrokerExecution> get_executions() const override {
    log("get_executions");
    return executions;
  }
  std::string place_order(const zir::OrderRequest& request) const override {
    log("place_order");
    request.validate_for_broker();
    if (static_cast<int>(placed.size()) + 1 == fail_place_at) throw zir::InterpreterError::runtime("venue closed");
    placed.push_back(request);
    zir::BrokerOrder order;
    order.order_id = "B-" + std::to_string(placed.size());
    order.ticker = request.ticker;
    order.side = request.side;
    order.qty = request.qty;
    order.limit_price = request.limit_price;
    order.status = zir::BrokerOrderStatus::Submitted;
    order.order_ref = request.order_tag();
    book.push_back(order);
    return order.order_id;
  }
  zir::BrokerOrderStatus await_order_ack(const std::string& order_id, zir::UtcDateTime) const override {
    log("await_order_ack " + order_id);
    if (const auto failing = failing_acks.find(order_id); failing != failing_acks.end()) {
      throw zir::InterpreterError::runtime(failing->second);
    }
    const auto found = acks.find(order_id);
    if (found == acks.end()) return zir::BrokerOrderStatus::Submitted;
    if (found->second.answered_at) set_test_clock(*found->second.answered_at);
    return found->second.status;
  }
  void cancel_order(const std::string& order_id) const override {
    log("cancel_order " + order_id);
    if (failing_cancels.contains(order_id)) throw zir::InterpreterError::runtime("cancel refused for " + order_id);
    if (sticky.contains(order_id)) return;
    std::erase_if(book, [&](const zir::BrokerOrder& o) { return o.order_id == order_id; });
  }
  std::string amend_order(const std::string& order_id, const zir::OrderRequest&) const override { return order_id; }
  bool supports_execution_reconciliation() const noexcept override { return execution_reconciliation; }
  zir::BrokerAccountSnapshot account_snapshot() const override {
    log("account_snapshot");
    zir::BrokerAccountSnapshot snapshot;
    snapshot.account = account;
    snapshot.positions = positions;
    snapshot.open_orders = book;
    return snapshot;
  }

 private:
  void log(std::string call) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace lexec_test
