#pragma once
// PaperLiveVenue: the simulated exchange of one paper-live run. A
// deterministic state machine over one increasing stream of event ordinals
// (trade prints and execution bars share it): the same orders and events
// give the same checkpoint bytes.
//
// It holds exactly the eight members of PaperVenueCheckpoint; besides them
// it keeps, per ticker, an index of the orders that may still be open, so
// that an event visits the open orders of its instrument instead of every
// order the venue ever held. The index is derived: never stored, rebuilt
// when a venue is restored or copied.
//
// Terms. Open quantity: max(working_qty - filled_qty, 0); at most 1e-9
// counts as none. Sell side: Sell and Short; buy side: Buy and Cover.
// Auction orders: MarketOnOpen and MarketOnClose. Orders are visited in
// ascending byte order of their ids (creation order within one run).
//
// Errors: InterpreterError (Runtime) with the texts of paper.h; a failed
// call keeps the changes made before the failure (last_event_ordinal, fills,
// triggers, anchors, the members of a group already visited), except where
// a rule says "nothing changes": those inputs are checked first.
//
// Threads: none of its own; the owner calls one operation at a time.
// Checkpoints and copies are independent values.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/broker/order_request.h"
#include "zir/instruments/session_types.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/paper/paper_events.h"
#include "zir/paper/paper_records.h"

namespace zir {

class PaperLiveVenue {
 public:
  // A new venue: the default fill policy, next_order_seq and
  // next_execution_seq 1, last_event_ordinal 0, nothing else.
  PaperLiveVenue() = default;

  // A venue holding every member of the checkpoint. Refuses one that holds
  // a number that is not finite (none read from JSON does).
  static PaperLiveVenue restore(PaperVenueCheckpoint checkpoint);

  PaperLiveVenue(const PaperLiveVenue& other);
  PaperLiveVenue& operator=(const PaperLiveVenue& other);
  PaperLiveVenue(PaperLiveVenue&&) noexcept = default;
  PaperLiveVenue& operator=(PaperLiveVenue&&) noexcept = default;

  // A copy of the eight members, independent of the venue (its orders and
  // OCA groups shared with the venue until one side changes them).
  PaperVenueCheckpoint checkpoint() const { return state_; }
  // The members as they stand, without copying.
  const PaperVenueCheckpoint& state() const noexcept { return state_; }
  const PaperOrders& orders() const noexcept { return state_.orders; }
  const PaperExecutions& executions() const noexcept { return state_.executions; }
  std::uint64_t last_event_ordinal() const noexcept { return state_.last_event_ordinal; }

  const PaperFillPolicy& policy() const noexcept { return state_.policy; }
  // Refuses a policy with a number that is not finite.
  void set_policy(const PaperFillPolicy& policy);

  // --- The order book ---

  // The order, or null for an unknown id.
  const PaperOrder* order(std::string_view order_id) const;
  // The orders not yet ended, in id order: those of one ticker, or all.
  // Visit only the open-order index (and the orders handed out for change),
  // never the ended orders of the run.
  std::vector<PaperOrders::const_iterator> open_orders(const Ticker& ticker) const;
  std::vector<PaperOrders::const_iterator> open_orders() const;
  // The order for change ("paper order not found: ID"). The reference stays
  // valid until the venue or its state is next copied (a checkpoint): write
  // through it at once. A change of state or ticker made through it is
  // taken into account from the next operation on.
  PaperOrder& order_mut(std::string_view order_id);

  // A waiting order without parent becomes submitted (activation at
  // last_event_ordinal, activated_at `at`), or missed when its auction
  // deadline lies below last_event_ordinal; any other open order only gets
  // data_ready. Terminal orders are left alone.
  void mark_market_data_ready(std::string_view order_id, UtcDateTime at);
  // An open order becomes rejected_data_unavailable with `reason`.
  void reject_data_unavailable(std::string_view order_id, std::string reason);
  // An open order becomes cancelled; no other order is touched.
  void cancel_order(std::string_view order_id);
  // Amends a working or waiting order in place: true when applied, false
  // when refused (unknown, terminal, bracket child, triggered, auction
  // order, another order type, side or ticker, or a quantity not above the
  // filled one); the validation error of the adjusted request otherwise.
  bool modify_order(std::string_view order_id, const OrderRequest& request);

  // Ties waiting children to a parent: sets their parent_order_id and
  // stores the group. Refuses (before any change) unknown ids, terminal
  // orders, a child that is not awaiting market data, and ids already in a
  // group. Not part of a run's own flow: tests and the command-line driver
  // build brackets with it.
  void link_bracket(std::string_view parent_id, std::span<const std::string> child_ids);

  // Keeps each child's quantity equal to its fills plus what the parent
  // filled and no child has closed; cancels the rest once nothing is left.
  void refresh_bracket_group(std::string_view parent_id, std::uint64_t ordinal, UtcDateTime at);
  // Reduces every other open member of the OCA group by `fill_qty`,
  // cancelling those left with nothing.
  void apply_generic_oca(std::string_view filled_id, std::string_view oca_group, double fill_qty,
                         std::uint64_t ordinal, UtcDateTime at);

  // --- Fills ---

  // Lets every working order of the print's ticker react: trailing stops
  // move, stops trigger, marketable orders fill. The executions made, in
  // order.
  std::vector<PaperExecution> process_trade(const NormalizedTradeEvent& trade);
  // Fills from a bar's open, high and low (never auction orders).
  std::vector<PaperExecution> process_execution_bar(const PaperExecutionBar& bar);
  // Books one fill of at most the open quantity, records its execution and
  // keeps the order's bracket or OCA group in line. A terminal order takes
  // no fill.
  PaperExecution apply_fill(std::string_view order_id, const PaperFill& fill, const PaperFillEvent& event);

  // Moves a trailing order's anchor to the better of it and `price` and its
  // stop after it, rounded to the tick; nothing without a trail or for a
  // price that is not finite and above 0. An anchor held that is not above 0
  // counts as none.
  static void update_trailing_prices(PaperOrder& order, double price);
  // The fill of `qty` from a print at the slipped price.
  static PaperFill step_order_with_trade(const PaperOrder& order, double qty, const NormalizedTradeEvent& trade,
                                         const PaperFillPolicy& policy);

  // --- Auctions and ranges without a tape ---

  // Settles every open auction order of the ticker and phase: a fallback
  // fill from its candidate where the policy allows, then a miss or a
  // rejection with its reason for anything left.
  std::vector<PaperExecution> finalize_auction_window(const Ticker& ticker, AuctionPhase phase);

  // True when no listed open order could react to any price in [low, high]
  // (a valid range: finite, 0 < low <= high); false for an empty list, an
  // unknown id or an invalid range. Reads only.
  static bool can_advance_without_trade_tape(const PaperOrders& orders, std::span<const std::string> order_ids,
                                             double low, double high);
  // When the range can pass, carries the listed trailing orders along it;
  // otherwise fails and changes nothing. Moves only anchors and stops.
  static void advance_without_trade_tape(PaperOrders& orders, std::span<const std::string> order_ids, double low,
                                         double high);
  bool can_advance_without_trade_tape(std::span<const std::string> order_ids, double low, double high) const;
  void advance_without_trade_tape(std::span<const std::string> order_ids, double low, double high);

 private:
  friend std::string queue_paper_order(PaperLiveVenue& venue, const OrderRequest& request, UtcDateTime created_at,
                                       std::optional<double> carried_anchor);

  // Per ticker, the ids of the orders that may be open. Every open order is
  // in the set of its ticker; an entry whose order has since ended or
  // changed ticker is dropped when met.
  using OpenOrderIndex = std::unordered_map<Ticker, std::set<std::string, std::less<>>>;

  PaperOrder& find_or_fail(std::string_view order_id);
  // Whether the order is held and terminal: looked at without taking it
  // for change, so a finished order stays shared with the checkpoints.
  bool is_finished(std::string_view order_id) const;
  void rebuild_index();
  void index_order(const std::string& id, const PaperOrder& order);
  // The open orders of the ticker in id order, after taking in the orders
  // handed out for change.
  std::vector<PaperOrder*> open_orders_of(const Ticker& ticker);
  // The print and bar rules of one order; a fill goes through apply_fill.
  void react_to_trade(PaperOrder& order, const NormalizedTradeEvent& trade, std::vector<PaperExecution>& out);
  void react_to_bar(PaperOrder& order, const PaperExecutionBar& bar, std::vector<PaperExecution>& out);
  void fill_from_bar(PaperOrder& order, double price, const PaperExecutionBar& bar, std::vector<PaperExecution>& out);
  bool fill_limit_from_bar(PaperOrder& order, const PaperExecutionBar& bar, std::vector<PaperExecution>& out);

  PaperVenueCheckpoint state_;
  OpenOrderIndex open_index_;
  std::vector<std::string> handed_out_;  // ids of the orders given out by order_mut since the last event
};

}  // namespace zir
