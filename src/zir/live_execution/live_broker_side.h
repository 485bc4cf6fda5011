#pragma once
// The broker side of a run's execution handler: protective orders carried
// out and confirmed, the reconciliation of cached tickers with its durable
// stop revisions, broker executions taken into the run's books exactly once
// (and positions closed outside the run), the frontier's broker reads, the
// degraded report, corporate actions and the wind-down selections.
//
// Every operation takes the handler exclusively (the run's task) and blocks
// on the broker calls it makes, one at a time. Errors: InterpreterError, the
// broker's own passed on unchanged, or Runtime with the texts given below.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/accounting/confidence.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

// --- Protective order actions -------------------------------------------------

// The request of a protective order: the price as limit (Limit, StopLimit)
// and as stop (Stop, StopLimit); the run's account, time in force, hours,
// mode and live permission; transmitted, no client id or parent, the run's
// OCA group of the ticker with type 2.
OrderRequest build_protective_order(const LiveExecutionHandler& handler, const Ticker& ticker, OrderRole role,
                                    std::optional<OrderReason> reason, BrokerSide side, BrokerOrderType order_type,
                                    std::optional<double> price, std::optional<TrailSpec> trail, double qty);

// Sends the action to the broker (broker-live run) or the paper venue;
// the id of the placed or amended order, nothing for a cancel.
std::optional<std::string> realize_protective_action(LiveExecutionHandler& handler, const Brokerage& broker,
                                                     const Ticker& ticker, const ProtectiveAction& action);

// Working, the same instrument, side and quantity (within 1e-6) for Place
// and Amend, the run's tag of the action's role, and the price (strictly
// within 1e-6) when the action has one.
bool broker_order_matches_protective_action(const BrokerOrder& order, std::string_view run_id, const Ticker& ticker,
                                            const ProtectiveAction& action);

struct ProtectiveObservation {
  bool observed = false;
  std::optional<std::string> order_id;
  bool operator==(const ProtectiveObservation&) const = default;
};
// Whether the open orders show the action carried out. Two matches of a
// Place or Amend without an order id fail with
// "broker reports multiple matching {role} protective orders for {ticker}".
ProtectiveObservation protective_action_observed_in(std::string_view run_id, std::span<const BrokerOrder> open_orders,
                                                    const Ticker& ticker, const ProtectiveAction& action,
                                                    const std::optional<std::string>& order_id);

// Reads the open orders up to five times, the timings' confirm_pause apart,
// until the action shows; then (with an order id) the order's
// acknowledgement within the ack_window.
// The confirmed order id (nothing for a cancel or a fill seen only in the
// acknowledgement). Texts: "broker still reports protective order {id}
// active after cancel", "broker did not accept protective order {id}",
// "broker open-order snapshot did not confirm {role} protective action for
// {ticker}".
std::optional<std::string> confirm_protective_action(std::string_view run_id, const Brokerage& broker,
                                                     const Ticker& ticker, const ProtectiveAction& action,
                                                     const std::optional<std::string>& order_id,
                                                     const ExecutionTimings& timings = {});

// A vendor record whose order type ("order"."orderType"/"order_type", else
// the top level's) holds TRAIL in any case.
bool broker_order_is_native_trailing(const BrokerOrder& order);
// The refusal of a manual move of such an order.
inline constexpr std::string_view kStopNotAdjustable =
    "STOP_NOT_ADJUSTABLE: a broker trailing stop moves by itself and cannot be dragged";

// Cancels every listed duplicate protective order, one after the other,
// logging each outcome; the list is empty afterwards. Never fails.
void cancel_surplus_protectives(LiveExecutionHandler& handler, const Brokerage& broker);

// Logs the refusal and notes it for the frontier's report.
void record_protective_refusal(LiveExecutionHandler& handler, const Ticker& ticker, const ProtectiveAction& action,
                               const InterpreterError& error);

// The children of a filled bracket entry become resting protection (or,
// when the broker manages them, the bracket is marked activated).
void activate_filled_brackets(LiveExecutionHandler& handler, const std::set<std::string>& ticker_keys);

// Keeps the stop settings of the frontier's updates (daily runs: only at the
// canonical close of a canonical session bar); an empty list forgets them.
void cache_frontier_protectives(LiveExecutionHandler& handler, const LiveFrontier& frontier);

// The stop revisions of cached tickers not yet acknowledged, with their key.
std::vector<std::pair<std::string, StopRevisionCheckpoint>> pending_stop_revisions(
    const LiveExecutionHandler& handler);
// The open orders that match a revision's action on the protected ticker.
std::vector<BrokerOrder> stop_revision_broker_orders(const LiveExecutionHandler& handler,
                                                     std::span<const BrokerOrder> open_orders,
                                                     const std::string& ticker_key,
                                                     const StopRevisionCheckpoint& revision);

// --- Reconciliation of cached tickers ----------------------------------------

// Called with the handler's checkpoint at each durable step (taken over);
// its error ends the reconciliation.
using RuntimeCheckpointWriter = CheckpointCallback;

// Brings the protective orders of each cached ticker (in the given order, a
// key given twice reconciled twice) in line with what the run holds, backed
// by the broker's holdings (read once per call, never on paper): derives the
// plan, asks the reconciler for the actions on a working copy, carries each
// out, confirms it and applies it. With a session, every stop-loss action is
// recorded as a stop revision before it is sent (checkpointed), then its
// sent id and its confirmation; a refusal puts the previous record back.
// The actions carried out; a refusal is recorded and skipped. Texts:
// "paper protective action did not produce an order id".
std::vector<ProtectiveAction> reconcile_cached_tickers_with_checkpoint(
    LiveExecutionHandler& handler, const Brokerage& broker, std::span<const std::string> ticker_keys,
    const std::optional<SessionKey>& session, const RuntimeCheckpointWriter& checkpoint);
std::vector<ProtectiveAction> reconcile_cached_tickers(LiveExecutionHandler& handler, const Brokerage& broker,
                                                       const std::set<std::string>& ticker_keys);

// --- Execution ingest and external closes ------------------------------------

struct ExecutionIngest {
  std::vector<LiveFillRecord> fills;          // the run's executions reported for the first time
  std::set<std::string> touched_tickers;      // ticker keys whose position changed
  std::vector<std::string> cancel_order_ids;  // OCA siblings to cancel, sorted, unique
};

// Takes the broker's executions into the run's books exactly once each (a
// newer revision supersedes the held one); fills the run's intents; cancels
// the alternatives of a filled exit or protective order. Never fails.
ExecutionIngest ingest_live_executions(LiveExecutionHandler& handler, std::span<const BrokerExecution> executions);

struct ExternalCloses {
  std::vector<LiveFillRecord> fills;
  std::set<std::string> touched_tickers;
};
// Books, as the run's exits, the part of each run position the broker no
// longer holds: from untagged broker fills that reduce it, else written off
// at the average price; not within 90 s of the run's last fill of the ticker.
// Broker-live runs only. Never fails.
ExternalCloses absorb_external_closes(LiveExecutionHandler& handler, std::span<const BrokerExecution> executions,
                                      std::span<const BrokerPosition> positions, UtcDateTime now);

// --- Broker frontier, degraded report, corporate actions, wind-down ----------

struct BrokerFrontierRead {
  BrokerAccountSnapshot snapshot;
  std::vector<BrokerExecution> executions;  // empty when the broker cannot reconcile executions
};
// The account snapshot, then the executions; a failure is
// BrokerQueryUnavailable with operation "account_snapshot" or "executions".
BrokerFrontierRead read_broker_frontier(const Brokerage& broker);

// The report of a frontier whose broker read failed: no decisions, the
// pending fills handed over (and emptied).
LiveExecutionReport degraded_query_report(LiveExecutionHandler& handler, const LiveFrontier& frontier,
                                          const ConfidenceReport* confidence, std::string_view error);

// Applies each split of the frontier once per run to everything the run
// keeps in share and price units.
void apply_frontier_corporate_actions(LiveExecutionHandler& handler, const LiveSliceMetadata& metadata);

// Drops the pending wind-down orders that filled (by their exact tag) or
// that the broker lists as cancelled or rejected.
void resolve_pending_wind_down(LiveExecutionHandler& handler, const BrokerAccountSnapshot& snapshot);

// Ownership selections over broker orders.
std::vector<std::string> owned_working_order_ids_except(const LiveExecutionHandler& handler,
                                                        std::span<const BrokerOrder> orders,
                                                        const std::set<std::string>& known_ids);
std::vector<BrokerOrder> owned_working_exits(const LiveExecutionHandler& handler, std::span<const BrokerOrder> orders);
std::vector<BrokerOrder> owned_working_exits_for(const LiveExecutionHandler& handler,
                                                 std::span<const BrokerOrder> orders, const Ticker& ticker,
                                                 BrokerSide side);
std::vector<std::string> owned_entry_order_ids(const LiveExecutionHandler& handler,
                                               std::span<const BrokerOrder> orders);

}  // namespace zir
