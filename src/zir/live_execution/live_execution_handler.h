#pragma once
// LiveExecutionHandler: the execution state of one live or paper run, like
// an order-management system's book. It holds the run's settings, risk gate,
// accounting, paper venue, protective reconciler, every order intent from
// planning to its end, the execution ledgers and the caches one frontier
// leaves for the next. Every rule below is a function of the handler and its
// inputs; none talks to a broker except through a Brokerage passed in, and
// those calls block like the Brokerage's own.
//
// A broker-live run is one whose execution mode is Live with allow_live;
// every other run is paper and sends its orders to `paper_venue`.
//
// Single owner: no locks, no threads; the run's task calls one operation at
// a time. Per-instrument maps are keyed by the ticker's display text.
//
// Errors: InterpreterError (Runtime) with the message texts given below, or
// a callee's own error passed on unchanged.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/accounting/accounting_records.h"
#include "zir/accounting/risk_gate.h"
#include "zir/broker/broker_record_rules.h"  // same_broker_instrument
#include "zir/broker/brokerage.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/protective_reconciler.h"
#include "zir/live_execution/execution_timings.h"
#include "zir/live_execution/intent_ack.h"
#include "zir/live_state/execution_settings.h"
#include "zir/live_state/runtime_state.h"
#include "zir/liverun/live_runner.h"
#include "zir/paper/paper_evidence.h"
#include "zir/paper/paper_venue.h"

namespace zir {

// A quantity at most this far from zero counts as zero.
inline constexpr double kQtyEpsilon = 2.220446049250313e-16;

// What planning gives: the planned orders (frontier order, re-emitted intents
// last) and, beside them, "{ticker}: {error}" for each instrument whose
// planning failed; that instrument's legs are dropped, the others stand.
struct LivePlan {
  std::vector<PlannedLiveOrder> planned_orders;
  std::vector<std::string> order_errors;
};

// What a paper ingest booked: the display texts of the tickers that took an
// execution and the new fill records, in execution order.
struct PaperExecutionIngest {
  std::set<std::string> touched;
  std::vector<LiveFillRecord> fills;
};

// Brings the protective orders of the touched tickers in line after paper
// fills; the frontier passes the cached-ticker reconciliation, tests and
// tools may pass nothing.
using TouchedTickerReconcile = std::function<void(const std::set<std::string>&)>;

// The run's P&L at a frontier: a value, or the reason it is unknown (the
// value is then 0).
struct FrontierPnl {
  double value = 0;
  std::optional<std::string> error;
};

// Settled intents and edge keys are kept this many days past their session.
inline constexpr int kSettledStateDays = 30;

// Called with the handler's state after each durable step (the state taken
// over); an error ends the operation at once.
using CheckpointCallback = std::function<void(LiveExecutionRuntimeState)>;

class LiveExecutionHandler {
 public:
  // Checks the configuration and builds a fresh handler:
  //   a blank run id          "live execution run_id cannot be empty"
  //   a run id with ":"       "live execution run_id cannot contain ':'"
  //                           (every order tag of the run would be refused)
  //   a ticker that is not UTF-8
  //       "live execution ticker is not valid UTF-8: {ticker, stray bytes as U+FFFD}"
  //   margin previews without a capital currency, or in another currency
  //   (exact text)            "live margin and capital currencies differ"
  //                           (a preview's own validation error first)
  //   a preview that is also full notional
  //       "live collateral policy for {key} is both a broker preview and full notional"
  // Draws the OCA nonce: 16 lower-case hex digits of a random 64-bit number.
  static LiveExecutionHandler create(LiveExecutionConfig config, RiskLimits limits);

  bool broker_live() const noexcept { return config.sends_broker_orders(); }

  // --- Checkpoint and restore -------------------------------------------
  // A deep copy of the durable fields; paper_venue and risk_gate always set.
  LiveExecutionRuntimeState runtime_state() const;
  // A durable step: runtime_state() to `writer` (nothing without one). With
  // defer_checkpoints set the step is only marked due and reaches `writer`
  // through flush_checkpoint: before the next broker call that may change
  // what the run owes or owns (CheckpointFlushingBrokerage), or with the
  // frontier's own record, which carries the state. So the steps of one
  // frontier with no such call between them are one write.
  void write_checkpoint(const CheckpointCallback& writer);
  // Writes a due step; nothing when none is due.
  void flush_checkpoint(const CheckpointCallback& writer);
  bool defer_checkpoints = false;  // memory only
  bool checkpoint_due = false;     // memory only: a deferred step not yet written
  // Pours a stored checkpoint into a handler fresh from create (see
  // checkpoint.cpp for the steps); never fails.
  void restore_runtime_state(LiveExecutionRuntimeState state);

  // --- Planning ------------------------------------------------------------
  LivePlan plan_orders(const BrokerAccountSnapshot& snapshot, const LiveFrontier& frontier) const;

  // --- Order types, prices and OCA groups ------------------------------------
  BrokerOrderType order_type_for_role(ZirOrderRole role, const LiveSignals& signals) const;
  // The run's OCA group of an instrument: seeded with the nonce and the
  // execution id of the run's newest non-entry fill of it.
  std::string oca_group(const Ticker& ticker) const;
  // The protective plan a planned entry carries: the stop settings of the
  // frontier's update of its instrument at the order's limit (else the
  // update's close), or without an update the cached settings at the limit
  // (else the last mark); nothing for other roles, no settings or no usable
  // reference price.
  std::optional<ProtectivePlan> bracket_plan_for_planned(const LiveFrontier& frontier,
                                                         const PlannedLiveOrder& planned) const;

  // --- Positions --------------------------------------------------------------
  double current_qty_for(std::span<const BrokerPosition> positions, const Ticker& ticker) const;
  double net_qty_for(const BrokerAccountSnapshot& snapshot, const Ticker& ticker) const;
  double reducible_qty_for(const BrokerAccountSnapshot& snapshot, const Ticker& ticker, BrokerSide side) const;

  // --- Run ownership --------------------------------------------------------
  std::vector<BrokerPosition> run_owned_positions(const BrokerAccountSnapshot& snapshot) const;
  std::vector<BrokerPosition> closable_owned_positions(const BrokerAccountSnapshot& snapshot) const;
  std::vector<BrokerPosition> reported_owned_positions(const BrokerAccountSnapshot& snapshot) const;
  std::vector<BrokerPosition> current_owned_positions() const;
  // The snapshot's run-tagged orders join their intents' ids; a bracket cut
  // before its ids were stored is restored; the run's protective orders are
  // adopted by the reconciler, except the children of a bracket whose entry
  // has not filled.
  void adopt_open_orders(const BrokerAccountSnapshot& snapshot);
  bool has_exposure_history_with(const BrokerAccountSnapshot* snapshot) const;

  // --- Paper routing ----------------------------------------------------------
  std::string queue_paper_order(const OrderRequest& request, UtcDateTime created_at);
  std::string queue_paper_order_with_carried_anchor(const OrderRequest& request, UtcDateTime created_at,
                                                    std::optional<double> carried_anchor);
  // Every order of the venue as a broker lists it, in id order. A view is
  // built again only for an order that changed since the last call.
  quenlor::CowList<BrokerOrder> paper_orders() const;
  void sync_paper_intents();
  // "paper execution transition requires a deterministic market-time cursor"
  UtcDateTime paper_transition_time() const;
  std::vector<std::string> flatten_paper(const LiveFrontier& frontier, OrderReason reason);
  // Whether the risk gate blocks new entries now.
  bool entries_blocked() const;
  std::vector<std::string> cancel_local_entries_while_blocked(bool force);
  void forget_dead_paper_protectives(const Ticker& ticker);

  // --- Paper readiness --------------------------------------------------------
  void mark_paper_execution_data_ready(const Ticker& ticker, UtcDateTime at);
  void mark_paper_orders_ready_through(const Ticker& ticker, UtcDateTime through, bool inclusive);
  void reject_paper_execution_data_unavailable(const Ticker& ticker, UtcDateTime at, std::string_view reason);
  void advance_paper_execution_without_trade_tape_over(const Ticker& ticker, std::span<const std::string> order_ids,
                                                       UtcDateTime at,
                                                       std::span<const std::pair<double, double>> ranges);
  std::optional<PaperExecutionEvidence> paper_execution_evidence(const Ticker& ticker,
                                                                 std::span<const std::string> order_ids,
                                                                 UtcDateTime at) const;
  bool paper_interest_has_trailing_orders(const Ticker& ticker, std::span<const std::string> order_ids) const;
  bool paper_interest_is_trailing_stop_only(const Ticker& ticker, std::span<const std::string> order_ids) const;
  bool paper_interest_is_open_auction_only(const Ticker& ticker) const;
  bool has_working_paper_open_auction_order(const Ticker& ticker) const;
  bool has_working_paper_close_auction_order(const Ticker& ticker) const;

  // --- Paper fills and book ---------------------------------------------------
  // Books venue executions into the paper positions, fees, reconciler and
  // return ledger (an execution of an order the venue does not hold is
  // skipped; one whose quantity or price is not finite is skipped with a
  // warning), then brings the intents in step with their orders. Errors: the
  // point value's and the commission model's, ending the ingest at once
  // (earlier fees, positions and reconciler updates stay, no records).
  PaperExecutionIngest ingest_paper_executions(std::span<const PaperExecution> executions);
  // One execution bar through the venue: marks and market time first, then
  // the fills, then `reconcile` over the touched tickers. Nothing on a
  // broker-live run.
  std::vector<LiveFillRecord> process_paper_execution_bar(const PaperExecutionBar& bar,
                                                          const TouchedTickerReconcile& reconcile);
  // One trade print through the venue: marks and market time first, then
  // the fills, then `reconcile` over the touched tickers. Nothing on a
  // broker-live run. The venue's refusals of a print pass unchanged.
  std::vector<LiveFillRecord> process_paper_trade(const NormalizedTradeEvent& trade,
                                                  const TouchedTickerReconcile& reconcile);
  // Settles the ticker's auction window of the phase and books its fills.
  std::vector<LiveFillRecord> finalize_paper_auction(const Ticker& ticker, AuctionPhase phase,
                                                     const TouchedTickerReconcile& reconcile);
  // Rows for every paper position that is open, has realized P&L or paid
  // fees; marked at the frontier's close, else the last mark, else its cost.
  std::vector<PaperPositionReport> build_paper_report(const LiveFrontier& frontier) const;
  double paper_book_pnl(const LiveFrontier& frontier) const;
  // 16 hex digits of FNV-1a over the venue checkpoint's compact JSON.
  std::string paper_result_hash() const;

  // --- Intent lifecycle: acknowledgements, recovery, cancellation, refusal ---
  // (intent_ack.h, acknowledgement.cpp, dispatch_recovery.cpp,
  // cancellation.cpp). Broker-live runs only; paper intents follow the venue.
  //
  // The acknowledgement batch of freshly dispatched intents: every broker
  // order of every entry confirmed at once, each against its intent's
  // ack_deadline (looked up now, before anything is awaited).
  std::vector<IntentAckResults> confirm_pending_intent_acks(const Brokerage& broker,
                                                            std::span<const PendingIntentAck> acks,
                                                            UtcClock clock = nullptr) const;
  // Reads a batch as the frontier does: the first result is the parent's,
  // the rest the bracket's children; a failed child of a filled parent
  // leaves the pending bracket; each outcome written back, then
  // `after_intent` (the checkpoint) called with the intent id. An entry
  // with an unreadable answer keeps its intent dispatching for recovery.
  void apply_intent_ack_batch(std::span<const IntentAckResults> batch,
                              const std::function<void(const std::string&)>& after_intent = {});
  // Cancel first: queue the ids and the status, show cancel_pending;
  // otherwise the status. last_error becomes the reason (none clears it).
  // The queue is written even when the intent is unknown.
  void write_back_ack_outcome(const std::string& intent_id, const std::vector<std::string>& broker_order_ids,
                              const AckOutcome& outcome);
  // Settles intents left dispatching: asks the broker about their orders,
  // counts the run's tagged executions (the given ones, else the broker's
  // when it reconciles executions) and writes the outcomes back. Intents
  // without a broker id are held fail-closed until their deadline passes.
  // The first broker error ends it; what was written stays.
  void recover_dispatching_intents(const Brokerage& broker,
                                   const std::optional<std::vector<BrokerExecution>>& executions,
                                   UtcClock clock = nullptr);
  // Sends every queued cancel again (failures logged as warnings), then
  // closes each intent none of whose orders the broker still lists as
  // working. A failure to list open orders is thrown; nothing is closed.
  void retry_pending_intent_cancellations(const Brokerage& broker);
  // Planned intents whose target edge has passed become missed: with an
  // unfilled dependency "required intent {id} had not filled before this
  // intent's target edge passed", otherwise "intent target edge passed
  // before dispatch". Nothing without a session and an edge.
  void expire_dependency_blocked_intents(const LiveFrontier& frontier);
  // Logs "{side} {ticker} ({action}) x{qty}: {error}" as an error, appends
  // it to `order_errors` and rejects the order's intent with the error text.
  void record_order_refusal(const PlannedLiveOrder& planned, const InterpreterError& error,
                            std::vector<std::string>& order_errors);

  // --- Allocation change (allocation.cpp) ---------------------------------
  struct AllocationChange {
    std::vector<std::string> orders;  // broker order ids placed, or paper order descriptions
    std::vector<std::string> notes;   // cuts not sent, and why
  };
  // Sizes against `new_capital` from now on; a smaller allocation cuts every
  // run-owned position in proportion with Exit orders, never more than the
  // run's working exits leave open. Broker cuts carry a
  // client id derived from the run, the ticker and both capitals, so a
  // change repeated after a crash finds its cut at the broker and does not
  // cut twice. "allocated capital must be a finite positive amount".
  //
  // `journal`, when given, brackets every live cut's place_order with a
  // durable record: `before_place` is called with the cut ready to send and
  // answers false to hold it ("allocation cut {tag} outcome unknown; held
  // for reconciliation", not sent) or throws when the record cannot be
  // written (nothing sent); then `placed` with the broker's order id, or
  // `failed` with what place_order threw (which is then rethrown).
  struct AllocationCutJournal {
    std::function<bool(const OrderRequest&)> before_place;
    std::function<void(const OrderRequest&, const std::string& order_id)> placed;
    std::function<void(const OrderRequest&, const std::exception& error)> failed;
  };
  AllocationChange apply_allocation_change(const Brokerage* broker, double new_capital,
                                           const AllocationCutJournal* journal = nullptr);

  // --- Manual stop moves --------------------------------------------------------
  // Moves the working stop-loss of the run's position in the ticker (its
  // key) to `price` on the instrument's increment, at the broker or on the
  // paper venue, only ever closer to the market. `market_prices` are the
  // prices the caller knows (values not finite and above 0 are passed over).
  // Refusals, before anything is sent (Runtime errors):
  //   "STOP_NOT_ADJUSTABLE: the stop price must be a positive number"
  //   "STOP_NOT_ADJUSTABLE: the strategy has no stop on {key}"
  //   "STOP_NOT_ADJUSTABLE: no open position on {key}"
  //   "STOP_NOT_ADJUSTABLE: no working stop order on {key}"
  //   "STOP_NOT_ADJUSTABLE: the working stop has no fixed trigger price"
  //   "STOP_NOT_ADJUSTABLE: the stop order is no longer working at the broker" (paper: "... working")
  //   "STOP_NOT_ADJUSTABLE: a broker trailing stop moves by itself and cannot be dragged"
  //   "STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; {new} is not closer to the market than the working {old}"
  //   "STOP_THROUGH_MARKET: a stop at {new} is through the last price {p} and would trigger at once"
  // The broker's own errors (open orders, increment, amendment) pass
  // unchanged, as do "broker did not accept protective order {id}" and
  // "broker open-order snapshot did not confirm sl protective action for
  // {ticker}" when the broker never shows the moved stop.
  // At a broker, with `write_ahead`, the move is first recorded as an
  // unacknowledged stop revision and handed to it (the caller stores it
  // durably); a refusal takes the record back (handed over again), another
  // failure leaves it for the next frontier's stop-revision recovery, and a
  // confirmed move marks it acknowledged (the caller stores the checkpoint).
  ManualStopUpdate tighten_stop_manually(const Brokerage& broker, std::string_view ticker_key, double price,
                                         std::span<const double> market_prices,
                                         const CheckpointCallback& write_ahead = {});

  // --- Frontier decisions (frontier_steps.cpp) --------------------------------
  // The run's P&L before the risk gate: paper runs the paper book's; live
  // runs "strategy capital currency unknown", then "legacy execution ledger
  // incomplete; P&L unavailable" (fewer executions than reported ones), else
  // the accounting's P&L or its error. An error gives the value 0.
  FrontierPnl frontier_pnl(const BrokerAccountSnapshot& snapshot, const LiveFrontier& frontier, UtcDateTime now);
  // "measured", "first_sample", "untrusted_boundary", or nothing.
  std::optional<std::string> risk_baseline_label() const;
  // The key of the frontier's session and edge (no intent), when it has both.
  std::optional<EdgeDedupeKey> frontier_edge_key(const LiveFrontier& frontier) const;
  // New entries blocked: planned entries dropped, resting paper entries
  // cancelled, and the snapshot's run-owned entry orders still working
  // cancelled at `broker` one after the other (their ids returned; a
  // cancel's error passes on).
  std::vector<std::string> block_new_entries(std::vector<PlannedLiveOrder>& planned,
                                             const BrokerAccountSnapshot& snapshot, const Brokerage* broker);
  // Registers each planned order's intent (a known intent keeps its state),
  // cancels one whose required intent ended unfilled, sizes reductions to
  // what remains unfilled on the lot, and gives each order its intent's
  // request and deferral. On an edge that already fired only orders of
  // known intents stay.
  void register_planned_intents(std::vector<PlannedLiveOrder>& planned, const LiveFrontier& frontier,
                                bool edge_fired);
  // Final intents whose sessions, and edge keys whose session, lie more
  // than kSettledStateDays before the frontier's day are dropped, so that
  // the checkpoint stays bounded over a long run.
  void prune_settled_state(UtcDateTime frontier_time);

  // --- Fields, in the order the run's records name them ------------------------
  LiveExecutionConfig config;
  RiskGate risk_gate{RiskLimits{}};
  std::string oca_nonce;
  RunAccounting accounting;
  PaperLiveVenue paper_venue;
  std::vector<SurplusProtectiveOrder> surplus_protectives;  // memory only
  std::vector<std::string> protective_refusals;             // memory only
  std::vector<LiveFillRecord> pending_fills;
  LiveReturnLedger return_ledger;
  std::map<std::string, std::int64_t> frontier_values;                               // memory only
  std::map<std::string, std::chrono::steady_clock::time_point> external_close_times;  // memory only
  std::map<std::string, LiveCommissionModel> paper_commissions;
  PaperFees paper_fees;
  PaperPositionMap paper_positions;
  ProtectiveReconciler reconciler;
  std::map<std::string, PendingBracket> pending_brackets;
  std::map<std::string, CachedProtectiveSpec> cached_protectives;
  std::set<std::string> seen_executions;
  std::set<std::string> reported_executions;
  std::set<std::string> frontier_ids;  // memory only
  std::map<std::string, double> last_marks;
  std::set<EdgeDedupeKey> fired_edge_keys;
  std::map<std::string, StopRevisionCheckpoint> stop_revisions;
  std::set<std::string> applied_corporate_actions;
  std::map<std::string, OrderRequest> pending_wind_down;
  std::map<std::string, std::vector<std::string>> pending_intent_cancellations;
  std::map<std::string, LiveIntentStatus> pending_cancellation_terminal;
  std::map<std::string, LiveOrderIntent> intents;
  std::optional<UtcDateTime> last_market_time;
  std::set<std::string> reported_rejections;  // memory only: broker rejections already reported
  // The broker views of the paper orders as paper_orders last gave them,
  // and the orders they were built from. Holding the orders keeps them
  // shared with the venue until it changes one, so an order whose node is
  // still the venue's has an unchanged view.
  mutable PaperOrders paper_order_view_sources;                // memory only
  mutable quenlor::CowList<BrokerOrder> paper_order_views;     // memory only
  // The ledger quantity of each ticker whose excess over the broker's
  // holding was last warned about.
  std::map<std::string, double> ledger_excess_warnings;  // memory only
  // The waits of every broker conversation of the handler.
  ExecutionTimings timings;  // memory only

 private:
  LiveExecutionHandler() = default;
  bool owned_by_run_scope(const BrokerOrder& order) const;
  // A bracket whose send was cut before its ids were stored: a working entry
  // of the run (found by its tag, or an intent left dispatching holding its
  // id) on a flat ticker without a pending bracket, and open protective
  // orders of its ticker naming it as their parent (or, the ticker's only
  // such entry, carrying the run's OCA group of the ticker). Its pending
  // bracket is restored (the children join the intent's ids, when it has
  // one), so the children wait for the entry instead of being cancelled as
  // protection of a flat position while the entry can still fill.
  void restore_cut_brackets(std::span<const BrokerOrder> open_orders);
};

// --- Rules that need no handler ----------------------------------------------

// Shares a signal asks for, lot-rounded. Methods: 0 none, 1 value, 2 percent
// of equity, 3 percent of the position (no multiplier), 4 shares. Errors:
//   "live order sizing requires a finite positive close price"
//   "invalid PositionSizeMultiplier for live sizing: {m}"
//   "invalid ZIR position size method: {n}"
//   "live order sizing produced an unusable quantity: {q}" (not finite or above 2^53)
//   the point value's own error.
double calc_live_order_shares(const Ticker& ticker, std::int64_t method, double size_value, double price,
                              double allocated_capital, double current_qty, double multiplier);
// floor, then down to a whole number of lots (lot 1 when unknown).
double round_to_lot(const Ticker& ticker, double qty);
// The risk session day key of the instruments' market at the frontier's
// time; the frontier's own instruments when the list is empty.
std::optional<std::int64_t> frontier_session_key(std::span<const Ticker> tickers, const LiveFrontier& frontier);

// Limit and StopLimit orders only: reference x (1 -/+ bps/10000) to cents.
//   "limit live order requires a finite positive reference price"
//   "limit price offset bps must be finite"
//   "computed limit price must be finite and positive"
std::optional<double> limit_price_for_order(BrokerSide side, BrokerOrderType type, std::optional<double> offset_bps,
                                            double reference);
// The price on the increment (halves away from zero, then 8 decimals);
// unchanged without a finite positive increment.
double snap_to_increment(double price, double increment);
// The instrument's own tick at the price, else the broker's increment.
double instrument_price_increment(const Brokerage& broker, const Ticker& ticker, double price);
// Snaps a finite positive limit price to the venue's increment; a failed
// increment fetch leaves it unrounded and logs a warning.
void normalize_request_limit_price(OrderRequest& request, const Brokerage& broker);

bool order_is_for_instrument(const BrokerOrder& order, const Ticker& ticker);
// The part of a signed ledger quantity the broker's same-side holding backs.
double ledger_qty_backed_by_broker(std::span<const BrokerPosition> positions, const Ticker& ticker, double ledger);

// The increments of a plan's take-profit and stop-loss prices: 0.01 for a
// missing leg or price, else instrument_price_increment (its error passed on).
struct ProtectiveIncrements {
  double take_profit = 0.01;
  double stop_loss = 0.01;
};
ProtectiveIncrements protective_price_increments(const Brokerage& broker, const Ticker& ticker,
                                                 const ProtectivePlan& plan);
// Each present price to a multiple of its finite positive increment.
void normalize_protective_plan_prices(ProtectivePlan& plan, double take_profit_increment, double stop_loss_increment);

// Whether a stored planned intent is due at the frontier.
bool persisted_intent_is_due(const LiveOrderIntent& intent, const LiveSliceMetadata& frontier);
// The order of edges within one trading date (lower first).
int session_edge_rank(SessionEdge edge, std::optional<AuctionPhase> phase);

// The client id of an allocation cut: "alloc-" and 16 lower-case hex digits
// of FNV-1a over "{run}|{ticker}|{old}|{new}", capitals in shortest decimals.
std::string allocation_cut_client_id(std::string_view run_id, const Ticker& ticker, double old_capital,
                                     double new_capital);

// A runtime error's own message; any other error's display text.
std::string error_message_text(const InterpreterError& error);

// How many times the once-per-process timing warnings have been logged.
std::uint64_t live_timing_warnings_logged() noexcept;

}  // namespace zir
