#pragma once
// TimedOrderRegistry: every timed order (timed_records.h) from its
// registration until it is settled: placed and acknowledged, cancelled or
// expired. The command loop registers, cancels and lists them; the
// scheduler claims, quarantines, expires and completes them; the push loop
// and the rehydration complete one when the broker reports its remark (the
// pending id).
//
// A synchronous object behind one asynchronous mutex; every operation, its
// file write included, runs to its end while the caller holds it. Times are
// arguments (UTC milliseconds), never read inside. Fire times come from the
// application's session calendar; the registry only checks that they lie
// ahead.
//
// Every change is written to futu-timed-orders.json before the operation
// returns (the layout in timed_codecs.h, the writing in
// bracket/state_file.h). A failed write restores the map (a registration is
// removed again, a claim's lease is taken back), except in mark_ambiguous,
// whose quarantine stays in force in memory: an order whose release may
// have reached the broker is never released again (fail closed).
//
// Results (bracket/result.h): the value, or an error text:
//   "cannot load persisted futu timed orders {path}: {err}"
//       load_from_path: any failure but a missing file; nothing is touched
//   "{command}.pending_id is required"
//   "timed order {id} is late: target release {fire} UTC ms has already passed (now {now})"
//   "{command}.parent.qty must be finite and positive"
//   "order spec holds a non-finite {field}"
//   "timed market pending_id {id} is already registered with different parameters"
//   "failed to durably persist timed order {id}: {write text}"
//   "place_timed_bracket.run_key is required"
//   "place_timed_bracket requires at least one child"
//   "place_timed_bracket is supported only for Futu US accounts"
//   "place_timed_bracket parent and children must share account and security"
//   "place_timed_bracket children must be on the opposite side of the parent"
//   "timed order capacity reached (4096)"   a new registration when
//       kMaxTimedOrders are held
//   the write's own text (the system's, or "non-finite number") for the
//   other operations
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "futulink/bracket/order_spec.h"
#include "futulink/bracket/result.h"
#include "futulink/timed/timed_records.h"

namespace futulink {

using TimedOrderMap = std::map<std::string, PersistedTimedOrder>;

// The most timed orders one registry holds.
inline constexpr std::size_t kMaxTimedOrders = 4096;

class TimedOrderRegistry {
 public:
  // Fail-closed: only a missing file gives an empty registry.
  static FutuResult<TimedOrderRegistry> load_from_path(std::filesystem::path path);
  static TimedOrderRegistry in_memory() { return TimedOrderRegistry(std::nullopt); }

  // Registers a market order for release at `fire_at_utc_ms`, stored under
  // the pending id trimmed of white space, normalised: order type 2
  // (market), no price, time in force 0 (day), session 1 (regular hours),
  // no fill outside regular hours, no trigger or trailing fields, the
  // trimmed id as remark. The same registration again before a claim
  // succeeds without a write. `command` names the command in the texts.
  FutuResult<Done> register_inner(std::string_view pending_id, TimedSessionEdge session_edge,
                                  std::int64_t fire_at_utc_ms, FutuOrderSpec order,
                                  std::optional<PendingTimedBracket> bracket, std::int64_t now_utc_ms,
                                  std::string_view command);
  // A timed market order as the parent of a bracket of these children (at
  // least one), all in one Futu US account and security.
  FutuResult<Done> register_bracket(std::string_view pending_id, TimedSessionEdge session_edge,
                                    std::int64_t fire_at_utc_ms, std::string_view run_key, FutuOrderSpec parent,
                                    std::optional<FutuOrderSpec> take_profit, std::optional<FutuOrderSpec> stop_loss,
                                    std::int64_t now_utc_ms);

  // The due orders, each leased for TIMED_CLAIM_LEASE_MS.
  FutuResult<std::vector<PendingTimedOrder>> claim_due(std::int64_t now_utc_ms);
  // The orders awaiting reconciliation whose reconcile time has come, each
  // leased likewise.
  FutuResult<std::vector<PendingTimedOrder>> claim_ambiguous(std::int64_t now_utc_ms);
  // Removes and returns the stale orders (never one awaiting reconciliation).
  FutuResult<std::vector<PendingTimedOrder>> expire_stale(std::int64_t now_utc_ms);
  // Quarantines the order: never claimed as due again, reconciled from
  // `reconcile_at_utc_ms` on. Whether the id was there.
  FutuResult<bool> mark_ambiguous(std::string_view pending_id, std::int64_t reconcile_at_utc_ms);
  // Removes the order, whatever its state; the removed order, or nothing.
  FutuResult<std::optional<PendingTimedOrder>> cancel(std::string_view pending_id);
  // Removes the order, whatever its state; whether the id was there.
  FutuResult<bool> complete(std::string_view pending_id);
  // Copies of the orders of this trade header, whatever their state.
  std::vector<PendingTimedOrder> snapshot_for_account(std::int32_t trd_env, std::uint64_t acc_id,
                                                      std::int32_t trd_market) const;

  const TimedOrderMap& pending() const noexcept { return pending_; }
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

 private:
  explicit TimedOrderRegistry(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  std::optional<std::string> persist() const;
  // Recomputes next_action_utc_ms_ after a change.
  void refresh_next_action() noexcept;
  // Leases the records `select` picks, through `lease` (their retry or
  // reconcile time); restores them when the write fails.
  template <class Select>
  FutuResult<std::vector<PendingTimedOrder>> claim(std::int64_t now_utc_ms, Select select,
                                                   std::int64_t PersistedTimedOrder::*lease);
  // Removes the record of `pending_id`, written; nothing when there is none.
  FutuResult<std::optional<PendingTimedOrder>> take(std::string_view pending_id);

  std::optional<std::filesystem::path> path_;
  TimedOrderMap pending_;
  // The earliest time at which a claim or an expiry can take an order:
  // before it they find nothing without looking at a record, so the
  // scheduler's idle ticks cost nothing however many orders wait.
  std::int64_t next_action_utc_ms_ = TIMED_NEVER_UTC_MS;
};

}  // namespace futulink
