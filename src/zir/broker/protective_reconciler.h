#pragma once
// ProtectiveReconciler: for every run and ticker, the position the run owns
// (built only from fills attributed to the run) and its two protective exit
// orders, a take-profit leg and a stop-loss leg. Given a wanted
// ProtectivePlan it computes the ProtectiveActions that bring the resting
// orders in line (place what is missing, amend what moved, cancel what is no
// longer wanted) and then learns which actions the broker confirmed under
// which order ids. It is a pure reducer: state + input -> new state (+
// actions); it talks to no broker, reads no clock and does no I/O beyond
// the log warning of a leg it cannot bring in line.
//
// Use (the live execution handler owns one per run and calls it from its own
// task; there are no locks): per protected ticker, stops_held_from_entry,
// derive_protective_plan (protective_plan.h) on the held stops with the
// ledger's average price and high-water mark, reconcile_with_price_increments
// on a copy, the broker's answers, then apply_confirmed_action on the real
// reconciler. Fills go through ingest_execution (or a full
// rebuild_execution_positions), bars through observe_bar; orders the run
// places are announced with register_order / register_resting_order. After
// a restart: restore(checkpoint) and adopt_open_orders.
//
// Conventions: a ticker is filed under its display text; a quantity within
// 1e-6 of zero is zero (two quantities differ by more than 1e-6); a valid
// price is finite and above 0; a fill's signed quantity is its absolute
// quantity, positive for Buy and Cover, negative for Sell and Short. The
// reconciler never stores or emits a number that is not finite: inputs that
// would lead to one (a fill or a split that overflows, a plan price that is
// not finite) are passed over.
//
// Errors: one operation fails: apply_confirmed_action with an Amend or a
// Cancel whose role is Entry or Exit (only a damaged state file holds one)
// throws InterpreterError (Runtime) "protective action role must be
// TakeProfit or StopLoss" and changes nothing. Everything else skips input
// it cannot use, as each operation says.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/broker/broker_records.h"
#include "zir/broker/order_tag.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/reconciler_records.h"
#include "zir/history/corporate_action.h"
#include "zir/market/ticker.h"
#include "zir/records/stop_records.h"

namespace zir {

// Tolerance of quantities and positions.
inline constexpr double kReconcilerQtyTolerance = 1e-6;

// Which run, ticker (text) and role an order or fill belongs to.
struct OrderAttribution {
  std::string run_id;
  std::string ticker;
  OrderRole role = OrderRole::Entry;
  bool operator==(const OrderAttribution&) const = default;
};

// A run's open position of one ticker.
struct OwnedPosition {
  std::string ticker;
  double filled_position = 0;
  double avg_price = 0;
  bool operator==(const OwnedPosition&) const = default;
};

class ProtectiveReconciler {
 public:
  ProtectiveReconciler() = default;

  // A reconciler holding the state's entries; a later entry with the same
  // key replaces an earlier one.
  static ProtectiveReconciler restore(const ProtectiveReconcilerState& state);
  // Every ledger and index entry, sorted by key (run id then ticker text;
  // order id), so equal states checkpoint to equal text.
  ProtectiveReconcilerState checkpoint() const;

  // The ledger of (run, ticker), or null. Valid until the next change.
  const PositionLedger* ledger(std::string_view run_id, const Ticker& ticker) const;
  const PositionLedger* ledger_for_key(std::string_view run_id, std::string_view ticker_text) const;

  // The tag in the fill's order_ref when it parses (any run); otherwise the
  // indexed owner of its order id; otherwise nothing.
  std::optional<OrderAttribution> attribute(const BrokerExecution& execution) const;
  // The same, given the fill's tag as its caller parsed it already (null
  // when order_ref is absent or does not parse).
  std::optional<OrderAttribution> attribute(const BrokerExecution& execution, const OrderTag* tag) const;

  // Applies an attributed fill to its run's ledger (created when absent) and
  // returns the attribution. Nothing for a fill that is not attributed, has
  // no side or a quantity within 1e-6 of zero (or not finite). A fill without
  // a valid price creates the ledger but changes nothing. Fill arithmetic:
  // growing or opening averages the price in; a partial reduction keeps the
  // average; closing flat zeroes it; a reversal starts at the fill's price;
  // flat or reversed clears the high-water mark and the held stops, and the
  // legs record the side they rest on (the old position's exit side).
  std::optional<OrderAttribution> ingest_execution(const BrokerExecution& execution);
  // The same for a fill its caller attributed already: whether it was applied.
  bool ingest_attributed_execution(const BrokerExecution& execution, const OrderAttribution& attribution);

  // Recomputes the run's positions from a complete list of fills: ordered by
  // time text (fills without a time first, ties kept in list order), the
  // run's attributed fills replayed into fresh positions; every ledger of the
  // run takes its rebuilt position and average (0 and 0 when no fill named
  // it), clearing the high-water mark and held stops when flat or when the
  // sign changed; rebuilt tickers without a ledger get one. Legs stay,
  // recording the side they rest on when the sign changed.
  void rebuild_execution_positions(std::string_view run_id, std::span<const BrokerExecution> executions);

  // The high-water mark follows bar highs while long and bar lows while
  // short (valid prices only); nothing while flat or without a ledger.
  void observe_bar(std::string_view run_id, const Ticker& ticker, double bar_high, double bar_low);

  // Non-volatile stop amounts stay as they were when the position opened.
  // For an open position the list is captured when its shape (length, and
  // per place type, mode and volatile flag) differs from the held one; the
  // result takes the given stop where it is volatile and the held one
  // elsewhere. Without a ledger, or flat: the stops as given.
  std::vector<StopSpec> stops_held_from_entry(std::string_view run_id, const Ticker& ticker,
                                              std::span<const StopSpec> stops);

  // The actions that bring the ticker's legs in line with the plan,
  // take-profit first. Increments that are not valid prices count as 0.01;
  // prices are rounded to their increment (halves away from zero, then to 8
  // decimals), an Amount trail likewise and raised to at least one
  // increment. A leg recorded on the side the position does not exit by is
  // cancelled (a pending one just dropped) and placed again on the exit
  // side, and so is a native trailing leg left by a position that closed;
  // any other leg so left is priced for the position now open, without its
  // old stop as a floor. Legs cover the whole units of the owned position
  // (a holding that is not whole is rounded down); within a position a stop
  // only ever tightens; a price moves only by at least half an increment. A
  // leg no longer wanted is cancelled (a pending one just dropped); a
  // pending leg that moved changes without an action. A leg whose new order
  // the broker would refuse (a number that is not finite, a price that
  // rounds to zero or below, a trailing distance of zero or below, less than
  // one whole unit held) is left as it stands, and a warning logged.
  std::vector<ProtectiveAction> reconcile_with_price_increments(std::string_view run_id, const Ticker& ticker,
                                                                const ProtectivePlan& plan, double tp_increment,
                                                                double sl_increment);

  // Learns that the broker carried out `action` (broker_order_id: the id it
  // reported, if any). Place: registers the resting order under the id.
  // Amend: the amended id leaves the index; with a new id the leg is
  // registered under it, without one the leg is dropped when it has no id or
  // the amended one. Cancel: the id leaves the index and the leg is dropped
  // when it has no id or the cancelled one. Throws for an Amend or Cancel
  // whose role is not protective (see the top of this file).
  void apply_confirmed_action(std::string_view run_id, const Ticker& ticker, const ProtectiveAction& action,
                              const std::optional<std::string>& broker_order_id);

  // Learns that the broker may have carried out a Place whose outcome is
  // unknown (a lost reply, an order it never showed working): the leg is
  // held as placed, under broker_order_id when the broker gave one, so that
  // no later reconciliation places it again; the next adoption of the
  // broker's open orders finds the order by its tag or drops the leg. Other
  // actions change nothing.
  void hold_unconfirmed_place(std::string_view run_id, const Ticker& ticker, const ProtectiveAction& action,
                              const std::optional<std::string>& broker_order_id);

  // Indexes the order under (run, ticker, role); for TakeProfit and StopLoss
  // also binds the ticker's leg of that role to the id (creating the ledger
  // and an empty leg when absent), an order on the position's exit side.
  void register_order(const std::string& order_id, std::string_view run_id, const Ticker& ticker, OrderRole role);
  // As register_order; then a protective leg takes `qty` when it is finite
  // and not negative, and `price` when valid (else no price).
  void register_resting_order(const std::string& order_id, std::string_view run_id, const Ticker& ticker,
                              OrderRole role, double qty, std::optional<double> price);
  void register_resting_order_for_key(const std::string& order_id, std::string_view run_id,
                                      std::string_view ticker_text, OrderRole role, double qty,
                                      std::optional<double> price);

  // Drops the order from the index (and its leg when the leg holds exactly
  // this id); its role, or nothing when it was not indexed.
  std::optional<OrderRole> forget_resting_order(const std::string& order_id);

  // Takes over the limit prices the broker reports for the run's resting
  // legs: the first open order with the leg's id, owned by the run and
  // working, whose limit price is valid and differs by more than 1e-9 (or
  // the leg has none). True when a price changed.
  bool refresh_resting_prices(std::string_view run_id, std::span<const BrokerOrder> open_orders);

  // Rebuilds what the run has resting after a restart from the broker's open
  // orders: the run's legs and their index entries are dropped (its other
  // index entries stay, so that fills of orders finished meanwhile are still
  // the run's), then its working orders whose tags parse are indexed again;
  // per (ticker, role) one protective order is kept as the leg: the one that
  // rested there before, else the one with the largest id (a non-numeric id
  // above every numeric one, numbers by value, the later of equals); while
  // the ledger is flat the leg records the keeper's side. The others are
  // returned as surplus unless the keeper is a bracket child; bracket children are never surplus. Except:
  // an order on the side the ledger's open position does not exit by (a Buy
  // or Cover under a long, a Sell or Short under a short) is never kept, and
  // always surplus (wrong_side).
  std::vector<SurplusProtectiveOrder> adopt_open_orders(std::string_view run_id,
                                                        std::span<const BrokerOrder> open_orders);

  // Whether some ledger of the run has a leg with an order id.
  bool has_resting_protection(std::string_view run_id) const;

  // The run's positions that are not flat, by ticker text in byte order.
  std::vector<OwnedPosition> open_positions(std::string_view run_id) const;

  // A split of factor f (finite, above 0; otherwise nothing changes): the
  // position and the legs' quantities times f, the average price, the
  // high-water mark, the legs' prices and held point stops divided by f.
  void apply_corporate_action(std::string_view run_id, const CorporateAction& action);

 private:
  struct LedgerKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      const std::string_view a1 = a.first;
      const std::string_view b1 = b.first;
      if (a1 != b1) return a1 < b1;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };
  using LedgerMap = std::map<std::pair<std::string, std::string>, PositionLedger, LedgerKeyLess>;

  struct IndexTarget {
    std::string run_id;
    std::string ticker;
    OrderRole role = OrderRole::Entry;
  };

  PositionLedger& ledger_at(std::string_view run_id, std::string_view ticker_text);
  PositionLedger* find_ledger(std::string_view run_id, std::string_view ticker_text);
  LedgerMap::iterator run_begin(std::string_view run_id);
  LedgerMap::const_iterator run_begin(std::string_view run_id) const;

  LedgerMap ledgers_;
  std::map<std::string, IndexTarget, std::less<>> order_index_;
};

}  // namespace zir
