#pragma once
// Brokerage: the one interface through which the system reaches a trading
// account, and the main header of the broker library (zir_broker).
//
// The library
//   order_request.h        OrderRequest, BracketPlan, the shared enumerations
//                          and validate_for_broker
//   order_tag.h            the order tag that names a run's orders
//   broker_records.h       BrokerOrder and status, positions, fills,
//                          commissions, FX rates, account snapshots
//   brokerage.h            this interface, with its default behaviour
//   simulated_brokerage.h  an in-process broker that records orders
//   protective_plan.h      protective plans, brackets, OCA group names
//   reconciler_records.h   the protective reconciler's records
//   protective_reconciler.h  the reconciler: a pure reducer, no I/O
//   broker_record_rules.h  how clients and the live handler select and order
//                          broker records (FX rates, bridge orders, external
//                          closes, run-owned positions)
//
// Who implements it: the Interactive Brokers and Futu bridge clients and
// SimulatedBrokerage. A data provider that is also a broker hands itself out
// through DataProvider::as_brokerage; callers treat null as a data source
// without a broker.
//
// Calls: like DataProvider, every operation is a blocking call on a const
// object (a layer above wraps it where a caller must not block). One broker
// is shared: the live execution handler, the session supervisor and the web
// view's commands call it at once, so every operation must be safe to call
// from several threads; implementations guard their own state. A caller that
// gives up waiting on a call leaves its effects (orders placed so far) as
// they are.
//
// Errors: every operation but the three capability questions fails by
// throwing InterpreterError. Validation failures of place_order, amend_order
// and place_bracket carry OrderRequest::validate_for_broker's messages
// unchanged. The capability questions never fail.
//
// Implementing it: override the seven pure operations; keep a default where
// the broker has no better answer. The defaults:
//   get_completed_orders, get_executions   an empty list
//   await_order_ack                        Submitted at once
//   price_increment                        0.01
//   supports_protective_oca                true
//   supports_execution_reconciliation      true
//   manages_bracket_children               false
//   place_bracket                          validate the whole plan, place the
//       parent, then each child (take-profit first) through this object's
//       place_order with parent_ref set to the parent's broker id; when a
//       child fails, cancel what was placed, latest first, ignoring the
//       outcome of the cancellations, and throw the child's error (the
//       crash point bracket.after_parent lies between parent and children)
// Bridge clients place a request only when its execution_mode is Live and
// allow_live is true, checked before anything is sent; the simulated broker
// records any request that validates.
#include <string>
#include <vector>

#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

class Brokerage {
 public:
  virtual ~Brokerage();

  // 1. The account's cash balance.
  virtual double get_cash_balance() const = 0;

  // 2. The account's positions; empty when there are none.
  virtual std::vector<BrokerPosition> get_account_holdings() const = 0;

  // 3. The orders still working, each with its order_ref as the broker
  // carries it (so run-owned orders are recognised by their tag). The order
  // of the list carries no meaning.
  virtual std::vector<BrokerOrder> get_open_orders() const = 0;

  // 4. Finished orders (filled, cancelled, rejected). Default: empty.
  virtual std::vector<BrokerOrder> get_completed_orders() const;

  // 5. The fills the broker reports, each with the id of its order.
  // Default: empty.
  virtual std::vector<BrokerExecution> get_executions() const;

  // 6. Validates the request before anything leaves the process, sends it
  // with its order tag as the reference text and returns the broker's id of
  // the new order.
  virtual std::string place_order(const OrderRequest& request) const = 0;

  // 7. Waits until the broker shows the order acknowledged or the deadline
  // passes: a status other than Unknown and PendingSubmit as soon as the
  // broker reports one; Filled when the order left the working orders and a
  // fill of it is reported; Unknown when the deadline passes first (also
  // when it had passed at the call). Default, for brokers that cannot
  // observe acknowledgements: Submitted at once, whatever the id and the
  // deadline. Callers read Submitted before the deadline as acknowledged,
  // PartiallyFilled and Filled as acknowledged with fills, Cancelled as
  // cancelled before acknowledgement, Inactive and Rejected as rejected, and
  // the rest as not confirmed.
  virtual BrokerOrderStatus await_order_ack(const std::string& order_id, UtcDateTime deadline) const;

  // 8. Asks the broker to cancel the order; success means the request was
  // accepted, not that the order is gone.
  virtual void cancel_order(const std::string& order_id) const = 0;

  // 9. Brings the working order into the request's form (quantity, prices,
  // reference text; validated as for place_order) and returns the id under
  // which it goes on working; callers use that id from then on.
  virtual std::string amend_order(const std::string& order_id, const OrderRequest& request) const = 0;

  // 10. The instrument's smallest price step at `price`, finite and above 0.
  // Asked only when the instrument's own tick rules give none. Default: 0.01.
  virtual double price_increment(const Ticker& ticker, double price) const;

  // 11. Whether a position's protective take-profit and stop-loss orders,
  // and an explicit exit, can share one one-cancels-all group. Without it a
  // live run protects with the stop alone and sends no explicit exit while
  // protection rests. Default: true.
  virtual bool supports_protective_oca() const noexcept;

  // 12. Whether get_executions reports fills reliably enough to reconcile a
  // run's fills against them. Without it a live run refuses entries that
  // carry protective orders and never reads executions. Default: true.
  virtual bool supports_execution_reconciliation() const noexcept;

  // 13. Whether the broker holds a bracket's children back until the parent
  // fills and then works them itself (so the run does not take them over as
  // resting protective orders). Default: false.
  virtual bool manages_bracket_children() const noexcept;

  // 14. Places the parent and then each present child (take-profit before
  // stop-loss), each child referring to the parent; returns the ids, the
  // parent's first. Nothing is placed when the plan does not validate; when
  // a child cannot be placed, the bracket's orders already placed are not
  // left working and the child's error is thrown. An implementation may
  // hold the group back until its last order arrives (transmit flags).
  // Default: see the top of this file.
  virtual std::vector<std::string> place_bracket(const BracketPlan& plan) const;

  // 15. The account at one moment: the amounts it knows (absent where it
  // has none), its positions and its working orders.
  virtual BrokerAccountSnapshot account_snapshot() const = 0;

 protected:
  Brokerage() = default;
  Brokerage(const Brokerage&) = default;
  Brokerage& operator=(const Brokerage&) = default;
};

}  // namespace zir
