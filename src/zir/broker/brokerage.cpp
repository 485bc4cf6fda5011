#include "zir/broker/brokerage.h"

#include <exception>

#include "common/crash/crash_point.h"

namespace zir {

Brokerage::~Brokerage() = default;

std::vector<BrokerOrder> Brokerage::get_completed_orders() const { return {}; }

std::vector<BrokerExecution> Brokerage::get_executions() const { return {}; }

BrokerOrderStatus Brokerage::await_order_ack(const std::string&, UtcDateTime) const {
  return BrokerOrderStatus::Submitted;
}

double Brokerage::price_increment(const Ticker&, double) const { return 0.01; }

bool Brokerage::supports_protective_oca() const noexcept { return true; }

bool Brokerage::supports_execution_reconciliation() const noexcept { return true; }

bool Brokerage::manages_bracket_children() const noexcept { return false; }

std::vector<std::string> Brokerage::place_bracket(const BracketPlan& plan) const {
  plan.validate_for_broker();
  std::vector<std::string> ids;
  ids.push_back(place_order(plan.parent));
  QUENLOR_CRASH_POINT("bracket.after_parent");
  for (const OrderRequest* child : plan.children()) {
    OrderRequest placed = *child;
    placed.parent_ref = ids.front();
    try {
      ids.push_back(place_order(placed));
    } catch (...) {
      // The bracket must not be left half working: what was placed is
      // cancelled, latest first, and the child's own error is what the
      // caller sees, whatever the cancellations answer.
      const std::exception_ptr failure = std::current_exception();
      for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        try {
          cancel_order(*id);
        } catch (...) {  // NOLINT(bugprone-empty-catch): the child's error is the one reported
        }
      }
      std::rethrow_exception(failure);
    }
  }
  return ids;
}

}  // namespace zir
