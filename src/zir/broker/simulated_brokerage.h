#pragma once
// SimulatedBrokerage: an in-process broker of record for runs that must not
// reach a real broker (replay runs hold one in their ReplayLocalProvider). It
// accepts, amends and cancels orders in memory and reports them back as
// working orders; it never fills an order, moves cash or builds positions.
//
//   place_order    validates the request, then records a BrokerOrder under
//                  "SIM-<n>" (n from 1, never reused, not spent by a refused
//                  request): status Submitted, filled 0, the request's
//                  ticker, side, qty, reason and order tag as order_ref; its
//                  account, else the broker's; limit_price the request's
//                  limit price, else its stop price, else absent
//   amend_order    validates, then replaces ticker, account, side, qty,
//                  limit_price and order_ref of a recorded order and returns
//                  the same id; an unknown id fails with
//                  "simulated order not found for amend: <id>"
//   cancel_order   removes the order; an unknown id succeeds
//   get_open_orders  every recorded order, in the order they were placed
//   account_snapshot the account, the cash, no positions, the working orders;
//                  every other amount absent
// It keeps the interface's defaults for the other operations (no completed
// orders or executions, Submitted acknowledgements, 0.01 increments, true,
// true, false, the default bracket placement). It does not check a
// request's execution mode or live permission.
//
// A request that validates but holds a number that is not finite (a price
// its order type does not use, say) is refused with
// "order request holds a number that is not finite": the broker records
// only orders that can be stored and read back.
//
// Threads: any number of callers at once. The order book has its own lock,
// held only for its own table work; order numbers come from an atomic
// counter. The account and the cash never change after construction.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zir/broker/brokerage.h"

namespace zir {

class SimulatedBrokerage final : public Brokerage {
 public:
  // The cash is not checked; a cash that is not finite is reported by
  // get_cash_balance as it is and left out of the snapshot.
  SimulatedBrokerage(std::optional<std::string> account, double cash);

  double get_cash_balance() const override;
  std::vector<BrokerPosition> get_account_holdings() const override;
  std::vector<BrokerOrder> get_open_orders() const override;
  std::string place_order(const OrderRequest& request) const override;
  void cancel_order(const std::string& order_id) const override;
  std::string amend_order(const std::string& order_id, const OrderRequest& request) const override;
  BrokerAccountSnapshot account_snapshot() const override;

  const std::optional<std::string>& account() const noexcept { return account_; }

 private:
  void fill_from_request(BrokerOrder& order, const OrderRequest& request) const;

  const std::optional<std::string> account_;
  const double cash_;
  mutable std::mutex orders_mutex_;
  mutable std::map<std::uint64_t, BrokerOrder> orders_;  // by order number
  mutable std::atomic<std::uint64_t> next_order_number_{1};
};

}  // namespace zir
