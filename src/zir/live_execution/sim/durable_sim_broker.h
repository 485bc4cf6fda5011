#pragma once
// DurableSimBroker: a simulated broker whose whole state is one book file, for
// developers and tests that must see a broker outlive the process driving it
// (a run killed between two calls meets the broker exactly as it was).
//
// Orders follow SimulatedBrokerage's rules: validated requests are recorded
// under "SIM-<n>" (n from 1, never reused, not spent by a refused request)
// with status Submitted, filled 0 and the request's order tag as order_ref;
// a bracket child's record ("raw") is {"parentId": PARENT ORDER ID}.
// Unlike it, this broker keeps ended orders and fills them:
//   cancel_order        a working order becomes Cancelled (listed by
//                       get_completed_orders from then on); an ended or an
//                       unknown id changes nothing
//   await_order_ack     the book's status of the order at once, Unknown for an
//                       id the book does not hold
//   place_order         a ticker listed in reject_tickers is refused with
//                       BrokerOrderRejected carrying the listed text
//   account_snapshot    fails with the runtime error fail_snapshot when it
//                       is set
//   amend_order         as SimulatedBrokerage for a working order; an ended
//                       one fails with "simulated order is not working: <id>"
// Fills ("SIMX-<n>", the order's side, tag and ticker, commission 0 in the
// book's currency) come by hand (fill) or from the bar rule (apply_bar); each
// moves the account's position of the ticker and takes its quantity off the
// working orders of the filled order's OCA group, cancelling those with
// nothing left (every one of them under OCA type 1). An order placed with
// transmit false is held, and never fills, until an order of its bracket
// (its parent, or a child of it or of its parent) is placed with transmit:
// a bracket's parent waits for the child that sends the group. Cash never
// moves.
//
// Durability: every operation, reads included, runs under an exclusive flock
// on "<book>.lock", reads the book afresh, and a changing one writes the whole
// book to a temporary file, fsyncs it, renames it over the book and fsyncs the
// folder before it returns. Several objects and processes may share one book
// (a developer fills an order from the command line while a run holds it).
//
// Book (pretty JSON, the runs file's layout; times RFC 3339):
//   {"account","cash","currency",
//    "capabilities":{"protective_oca","execution_reconciliation","manages_bracket_children"},
//    "reject_tickers":{TICKER TEXT: REASON},"fail_snapshot":TEXT|null,"clock":TIME|null,
//    "bar_times":{TICKER TEXT: TIME} (absent in older books),
//    "next_order_number","next_execution_number",
//    "orders":[{"order","request","placed_at"}],"executions":[...],"positions":[...]}
// An order is placed at the book's clock when it has one, else at the
// system's time.
//
// Errors: InterpreterError (Runtime) "sim broker book BOOK: MESSAGE" when the
// book cannot be locked, read, parsed or written; the operations' own
// refusals as listed. A failed operation leaves the book as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/brokerage.h"
#include "zir/market/bar.h"
#include "zir/market/market_codecs.h"

namespace zir {

struct SimBookCapabilities {
  bool protective_oca = true;
  bool execution_reconciliation = true;
  bool manages_bracket_children = false;

  QUENLOR_RECORD(SimBookCapabilities,
                 QUENLOR_FIELD(protective_oca, "protective_oca").with_default(),
                 QUENLOR_FIELD(execution_reconciliation, "execution_reconciliation").with_default(),
                 QUENLOR_FIELD(manages_bracket_children, "manages_bracket_children").with_default())
  bool operator==(const SimBookCapabilities&) const = default;
};

struct SimBookOrder {
  BrokerOrder order;
  OrderRequest request;  // as placed or last amended
  UtcDateTime placed_at{};

  QUENLOR_RECORD(SimBookOrder,
                 QUENLOR_FIELD(order, "order"),
                 QUENLOR_FIELD(request, "request"),
                 QUENLOR_FIELD(placed_at, "placed_at"))
  bool operator==(const SimBookOrder&) const = default;
};

struct SimBook {
  std::optional<std::string> account;
  double cash = 0;
  std::string currency = "USD";
  SimBookCapabilities capabilities;
  std::map<std::string, std::string> reject_tickers;  // ticker text -> refusal text
  std::optional<std::string> fail_snapshot;
  std::optional<UtcDateTime> clock;  // the time of the last bar applied, or set by hand
  std::map<std::string, UtcDateTime> bar_times;  // ticker text -> the time of its last bar applied
  std::uint64_t next_order_number = 1;
  std::uint64_t next_execution_number = 1;
  std::vector<SimBookOrder> orders;  // in placement order, ended ones kept
  std::vector<BrokerExecution> executions;
  std::vector<BrokerPosition> positions;  // none flat

  QUENLOR_RECORD(SimBook,
                 QUENLOR_FIELD(account, "account").null_when_absent(),
                 QUENLOR_FIELD(cash, "cash"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(capabilities, "capabilities").with_default(),
                 QUENLOR_FIELD(reject_tickers, "reject_tickers").with_default(),
                 QUENLOR_FIELD(fail_snapshot, "fail_snapshot").null_when_absent(),
                 QUENLOR_FIELD(clock, "clock").null_when_absent(),
                 QUENLOR_FIELD(bar_times, "bar_times").with_default(),
                 QUENLOR_FIELD(next_order_number, "next_order_number").with_default(),
                 QUENLOR_FIELD(next_execution_number, "next_execution_number").with_default(),
                 QUENLOR_FIELD(orders, "orders").with_default(),
                 QUENLOR_FIELD(executions, "executions").with_default(),
                 QUENLOR_FIELD(positions, "positions").with_default())
  bool operator==(const SimBook&) const = default;

  // The order of that id, or null.
  SimBookOrder* find(std::string_view order_id);
  const SimBookOrder* find(std::string_view order_id) const;
};

class DurableSimBroker final : public Brokerage {
 public:
  // Writes `initial` as a new book; fails when a file is already at `book`.
  static void create(const std::filesystem::path& book, const SimBook& initial);

  // A broker over an existing book (not read until the first call).
  explicit DurableSimBroker(std::filesystem::path book);

  const std::filesystem::path& book_path() const noexcept { return book_; }

  double get_cash_balance() const override;
  std::vector<BrokerPosition> get_account_holdings() const override;
  std::vector<BrokerOrder> get_open_orders() const override;
  std::vector<BrokerOrder> get_completed_orders() const override;
  std::vector<BrokerExecution> get_executions() const override;
  std::string place_order(const OrderRequest& request) const override;
  BrokerOrderStatus await_order_ack(const std::string& order_id, UtcDateTime deadline) const override;
  void cancel_order(const std::string& order_id) const override;
  std::string amend_order(const std::string& order_id, const OrderRequest& request) const override;
  BrokerAccountSnapshot account_snapshot() const override;
  // The capabilities are read from the book; an unreadable book answers the
  // interface's defaults (these questions never fail).
  bool supports_protective_oca() const noexcept override;
  bool supports_execution_reconciliation() const noexcept override;
  bool manages_bracket_children() const noexcept override;

  // --- the developer's side of the broker ---------------------------------

  // The book as it stands.
  SimBook book() const;

  // Changes the book in one durable step (the refusal texts, the clock, the
  // capabilities); `change` may throw, leaving the book as it was.
  void edit(const std::function<void(SimBook&)>& change) const;

  // Fills `qty` (default: all that is left) of a working order at `price`,
  // at `time` (default: the clock, else the system's time). Fails with
  // "simulated order not found: <id>", "simulated order is not working: <id>",
  // "fill quantity must be positive and at most the N left of <id>",
  // "fill price must be a finite positive number" or "simulated order is
  // held until its bracket is transmitted: <id>".
  BrokerExecution fill(const std::string& order_id, double price, std::optional<double> qty = std::nullopt,
                       std::optional<UtcDateTime> time = std::nullopt) const;

  // One bar of `ticker`. Nothing happens unless the bar's time is after the
  // ticker's last bar (a ticker without one: not before the clock); then
  // that time becomes the ticker's, the clock moves up to it, and every
  // working order of the ticker placed before the bar fills in full, in
  // placement order, when its rule is met. Each ticker keeps its own time,
  // so the bars of several tickers stamped alike all apply:
  //   Market, MarketOnOpen   at the open
  //   MarketOnClose          at the close
  //   Limit                  buying once low <= limit, at min(open, limit);
  //                          selling once high >= limit, at max(open, limit)
  //   Stop                   selling once low <= stop, at min(open, stop);
  //                          buying once high >= stop, at max(open, stop)
  //   StopLimit, Trailing, TrailingLimit  never (fill them by hand)
  // A bracket child fills only after its parent has filled, and an order
  // cancelled by an earlier fill of the bar's OCA group does not fill.
  // Returns the fills in order.
  std::vector<BrokerExecution> apply_bar(const Ticker& ticker, const Bar& bar) const;

  // Refuses a working order: Rejected with the reason (default "rejected by
  // the simulated broker"). Fails as fill does for unknown or ended orders.
  BrokerOrder reject(const std::string& order_id, std::optional<std::string> reason = std::nullopt) const;

  // Sets the account's position of the ticker (0 removes it); avg_cost keeps
  // the held one when not given (0 for a new position). Returns the position,
  // nothing when flat.
  std::optional<BrokerPosition> set_position(const Ticker& ticker, double qty,
                                             std::optional<double> avg_cost = std::nullopt) const;

 private:
  SimBook read_locked() const;
  template <class F>
  auto with_book(bool changes, F&& work) const;

  std::filesystem::path book_;
};

}  // namespace zir
