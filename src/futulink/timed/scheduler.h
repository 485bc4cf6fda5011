#pragma once
// The timed-order scheduler: one task that turns the registry's timed
// orders into broker orders at their fire times, fail-closed. Every
// TIMED_SCHEDULER_PERIOD_MS after the previous tick ended it reads the
// system clock once (UTC ms, T) and, under the timed registry's lock,
// expires the stale orders, claims the due ones and the quarantined ones
// whose reconcile time came (each claim leased TIMED_CLAIM_LEASE_MS); then,
// with no lock held, it handles the expired, reconciles the quarantined
// (reconcile below) and releases the due orders, one after the other.
//
// A release that may have reached the broker (the request got no answer,
// the broker accepted it without an id, or the bookkeeping after acceptance
// failed) is quarantined and never placed again: only the reconciliation
// (the broker's order list, searched by the order's remark, its pending id),
// a push carrying that remark, or a cancel settle it. An order more than
// TIMED_MISFIRE_LIMIT_MS late is expired, never placed late.
//
// Events on "futu:timed" (keys in this order; the Market names for an
// order without a bracket, the Bracket ones for one with):
//   TimedRegistryPersistenceFailed      ok,type,error
//   TimedMarketExpired / TimedBracketExpired
//                                       ok,type,pending_id,session_edge,fire_at_utc_ms,error,state_errors
//   TimedBracketStagePersistenceFailed  ok,type,pending_id,error
//   TimedExitReleaseRejected            ok,type,pending_id,session_edge,fire_at_utc_ms,error,completion_error
//   Timed{Market,Bracket}ReleaseAmbiguous
//                                       ok,ambiguous,state,type,pending_id,error,persistence_error
//   Timed{Market,Bracket}ReleaseRejected
//                                       ok,type,pending_id,session_edge,fire_at_utc_ms,error (ret_msg),
//                                       state_errors,completion_error,quarantine_error,data
//   Timed{Market,Bracket}Released       ok,broker_accepted,ambiguous,state,type,pending_id,session_edge,
//                                       fire_at_utc_ms,run_key,broker_order_id,broker_order_id_ex,
//                                       state_error,completion_error,quarantine_error,data
//   TimedReleaseReconciled              ok,type,pending_id,broker_order_id,broker_order_id_ex
//   TimedReleaseReconcilePersistenceFailed, TimedReleaseAdoptionFailed
//                                       ok,type,pending_id,error
// Warnings in the log: a failed account subscription before a bracket or
// exit release (retried after the lease), a transport failure of a release,
// a quarantined order the broker does not list or that cannot be looked up.
//
// Locks: each registry lock (and the client slot) is taken for one call,
// or for the tick's three claims, and never held across a request to
// OpenD or two at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/registry.h"
#include "futulink/publish.h"
#include "futulink/shared_state.h"
#include "futulink/timed/registry.h"

namespace futulink {

inline constexpr std::int64_t TIMED_SCHEDULER_PERIOD_MS = 100;

struct TimedSchedulerParts {
  PublishSender publisher;
  TimedRegistryHandle timed;
  BracketRegistryHandle brackets;
  SharedClientHandle client;
};

// What one tick takes from the registry, in its order.
struct TimedClaims {
  std::vector<PendingTimedOrder> expired;
  std::vector<PendingTimedOrder> ambiguous;
  std::vector<PendingTimedOrder> due;
};

// The tick's three registry calls at `now_utc_ms` (caller holds the lock):
// expire_stale, claim_due, claim_ambiguous; the first failure's text.
FutuResult<TimedClaims> claim_tick(TimedOrderRegistry& registry, std::int64_t now_utc_ms);

// One whole tick at `now_utc_ms`.
boost::asio::awaitable<void> run_timed_tick(TimedSchedulerParts& parts, std::int64_t now_utc_ms);

// A timed bracket's children registered under its run key (bracket registry
// locked by the caller): register_bracket's result (true newly staged, false
// already staged with these children); false without a bracket, nothing
// touched.
FutuResult<bool> stage_timed_bracket(const PendingTimedOrder& order, LiveBracketRegistry& brackets);

// --- reconciliation of a quarantined release

// The broker's order that carries a timed order's remark.
struct FoundBrokerOrder {
  std::uint64_t order_id = 0;
  std::optional<std::string> order_id_ex;  // trimmed; none when blank
  double qty = 0.0;
  double fill_qty = 0.0;
  bool dead = false;  // status 3, 4, 15, 21, 22, 23 or 24
};

// One Trd_GetOrderList of the order's account (no filter, no statuses,
// refresh_cache) and the first order whose remark equals the pending id
// byte for byte; none when no order has it. Errors: the client error's
// text, or "GetOrderList reconciliation failed: {ret_msg | unknown broker error}".
boost::asio::awaitable<FutuResult<std::optional<FoundBrokerOrder>>> find_order_by_remark(
    const futu_opend::FutuClient& client, const PendingTimedOrder& order);

// The bracket engine told of the found order when the timed order belongs
// to a bracket or is an explicit exit (bracket registry locked by the
// caller): the actions to carry out, none for a plain timed order.
FutuResult<LiveBracketActions> adopt_reconciled_timed_order(const PendingTimedOrder& order,
                                                            const FoundBrokerOrder& found,
                                                            LiveBracketRegistry& brackets);

// Settles one claimed quarantined order against the broker's order list.
boost::asio::awaitable<void> reconcile_timed_order(TimedSchedulerParts& parts, const PendingTimedOrder& order);

}  // namespace futulink
