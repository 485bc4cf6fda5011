#pragma once
// The frontier-level steps of a run's execution handler that sit on top of
// its broker side (live_broker_side.h): the recovery of stop-loss revisions
// that an interrupted frontier left unacknowledged, and the dispatch of a
// frontier's due orders.
//
// Errors: InterpreterError; the broker's and the checkpoint's own passed on,
// or Runtime with the texts given below.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/live_execution/intent_ack.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

// Settles each unacknowledged stop revision of a cached ticker against the
// broker's open orders (read once, adopted by tag): a revision without an
// action is reconciled again for its session; a cancel whose order still
// works is sent again, else confirmed; a place or amend already at the
// broker (its recorded id, else the one match) is confirmed, none is sent
// again, several fail with "ambiguous stop-revision recovery: broker
// reports multiple matching {role} protective orders for {ticker}". A
// refusal drops the revision and is noted; every write is checkpointed and
// touches only the revision it started from (a newer one is left alone).
// Broker-live runs only; nothing at all without a pending revision.
void recover_unacknowledged_stop_revisions(LiveExecutionHandler& handler, const Brokerage& broker,
                                           const RuntimeCheckpointWriter& checkpoint);

// The client id of a live order without intent: "f-" and 16 lower-case hex
// digits of FNV-1a over "{run}|{frontier time, RFC 3339 +00:00}|{ticker
// key}|{action}|{leg}", the leg counting the ticker's orders of the frontier.
std::string frontier_order_client_id(std::string_view run_id, UtcDateTime frontier_time, const Ticker& ticker,
                                     std::string_view action, std::size_t leg);

struct DispatchOutcome {
  std::vector<PlannedLiveOrder> dispatched;  // the due orders, after the deadline check
  std::vector<std::string> submitted_order_ids;
};

// Sends the frontier's due orders. Paper: queued on the venue at the
// frontier time. Live: refused exits a broker cannot OCA-link ("broker
// cannot OCA-link the explicit exit with resting protection"; without an
// intent the frontier fails, "broker cannot OCA-link an explicit exit with
// the resting protective order"); missed intents ("venue acknowledgement
// deadline has passed", "... passed before broker send"); a broker that
// cannot list executions sends nothing ("broker environment cannot
// reconcile executions required for protected live entries" when the
// frontier carries stops, else "... required for live order tracking").
// Each order is searched by its tag in `view` first: an intent found there
// takes that order, another order is skipped ("order {tag} already at the
// broker; not sent again"). Each intent becomes dispatching, checkpointed,
// just before its own send; a refusal rejects it and the next follows; any
// other send error leaves it dispatching ("broker send outcome unknown;
// held for reconciliation: {error}", checkpointed) and is thrown. A flat
// ticker with a protective plan and no pending bracket gets a bracket.
// Then every acknowledgement is confirmed at once and the cancellations
// they ask for are sent.
DispatchOutcome dispatch_planned_orders(LiveExecutionHandler& handler, const Brokerage& broker,
                                        const LiveFrontier& frontier, const std::vector<PlannedLiveOrder>& planned,
                                        const BrokerFrontierRead& view, const RuntimeCheckpointWriter& checkpoint,
                                        std::vector<std::string>& order_errors, UtcClock clock = nullptr);

// --- Wind-down of a halted run ------------------------------------------------

// "wind-down-" and 32 lower-case hex digits of a fresh random 128-bit number.
std::string wind_down_client_id();

// The account snapshot with its open orders adopted and, where the broker
// lists executions, those ingested (their fills kept in pending_fills).
BrokerAccountSnapshot refresh_wind_down_book(LiveExecutionHandler& handler, const Brokerage& broker);

struct WindDownResult {
  std::vector<std::string> actions;  // "cancel:{id}", "close:{id}"
  bool flat = false;
};
// Cancels the run's working orders a close could double (up to three
// passes, each seen gone before the next), then closes each closable
// position for what its working closes do not cover, the close recorded in
// pending_wind_down and checkpointed before it is sent (a close the broker
// refuses takes its record back before the refusal is thrown). Texts:
//   "run-owned cancellation is not yet confirmed; refusing to submit another close"
//   "cannot flatten while incompatible run-owned orders are working; cancellation is required"
//   "owned orders changed during cancellation; reconciliation remains pending"
//   "prior close outcome for {key} remains uncertain; reconcile broker executions/orders before retrying"
//   "working closes exceed run-owned quantity for {key}; manual reconciliation required"
// Paper runs: nothing, flat.
WindDownResult wind_down_owned(LiveExecutionHandler& handler, const Brokerage& broker, OrderReason reason,
                               bool cancel_incompatible, bool close_positions,
                               const RuntimeCheckpointWriter& checkpoint);

// Up to four wind-down attempts, the timings' wind_down_pause apart, until
// the run is flat: the first attempt's error is thrown, a later one's logged
// and the attempts ended; not flat at the end adds
// "pending-close-confirmation".
std::vector<std::string> run_halt_wind_down(LiveExecutionHandler& handler, const Brokerage& broker, OrderReason reason,
                                            const RuntimeCheckpointWriter& checkpoint);

// --- Stored bars of a paper run -------------------------------------------------

// One bar time of a paper run over stored bars, before its frontier: each
// ticker's bar, in `tickers` order, through the venue as the execution bar
// of ordinal bar_index x tickers + position + 1 lasting `period` (a bar the
// venue has seen is passed over): the orders queued earlier made ready
// through it, the opening auction settled, the bar, the closing auction.
// Returns the fills with their tickers. Nothing on a broker-live run.
BrokerExecutionUpdate apply_stored_paper_bars(LiveExecutionHandler& handler, const Brokerage& broker,
                                              std::span<const Ticker> tickers,
                                              const std::unordered_map<Ticker, Bar>& bars, std::size_t bar_index,
                                              std::chrono::seconds period);

// --- The frontier ---------------------------------------------------------------

// One evaluated frontier: bookkeeping; the broker view (a failed read gives
// the degraded report); the live pre-flight recovery; P&L and the risk
// gate; on a halt every open intent retired and the run flattened; else
// planning (entries blocked on an accounting error or a blocked gate),
// registration, dispatch, the settlement after it and the report. Fills
// stay in pending_fills, carried by every checkpoint, until the report
// takes them. Settled state older than kSettledStateDays is dropped at the
// end. A paper run makes no broker call. Its waits are the handler's timings.
LiveExecutionReport execute_frontier_with_checkpoint(LiveExecutionHandler& handler, const Brokerage& broker,
                                                     const LiveFrontier& frontier, const ConfidenceReport* confidence,
                                                     const RuntimeCheckpointWriter& checkpoint);

}  // namespace zir
