#pragma once
// The records of timed orders: market orders futulink holds back and
// releases itself at the open or the close of the regular session, maybe as
// the parent of a software bracket.
//
// PersistedTimedOrder is what the registry stores and futu-timed-orders.json
// holds; PendingTimedOrder the live copy it hands out (without the retry
// and reconcile times). A timed order's state follows from its fields and
// the time now (UTC milliseconds):
//   scheduled   not awaiting reconciliation, now before the fire time
//   due         fire and retry time at most now, at most
//               TIMED_MISFIRE_LIMIT_MS past the fire time
//   leased      a claim's retry time is still ahead (release in flight or
//               held for a retry)
//   stale       more than TIMED_MISFIRE_LIMIT_MS past the fire time
//   awaiting reconciliation   a release ended with an unknown outcome: it is
//               never released again, only reconciled against the broker's
//               order list, completed or cancelled
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "futulink/bracket/order_spec.h"

namespace futulink {

inline constexpr std::int64_t TIMED_CLAIM_LEASE_MS = 5000;
inline constexpr std::int64_t TIMED_MISFIRE_LIMIT_MS = 30000;
inline constexpr std::int64_t TIMED_NEVER_UTC_MS = std::numeric_limits<std::int64_t>::max();

enum class TimedSessionEdge : std::uint8_t { Open, Close };

// An order spec as the timed-order file holds it: the same fields, written
// with the trade header's three values beside the order's own
// (timed_codecs.h).
struct PersistedOrderSpec : FutuOrderSpec {
  static PersistedOrderSpec from_live(const FutuOrderSpec& spec) { return PersistedOrderSpec{spec}; }
  FutuOrderSpec into_live() const { return *this; }

  bool operator==(const PersistedOrderSpec&) const = default;
};

struct PersistedTimedBracket {
  std::string run_key;
  std::optional<PersistedOrderSpec> take_profit;
  std::optional<PersistedOrderSpec> stop_loss;

  static constexpr bool object_form_only = true;
  bool operator==(const PersistedTimedBracket&) const = default;
};

struct PendingTimedBracket {
  std::string run_key;
  std::optional<FutuOrderSpec> take_profit;
  std::optional<FutuOrderSpec> stop_loss;

  bool operator==(const PendingTimedBracket&) const = default;
};

struct PendingTimedOrder {
  std::string pending_id;
  TimedSessionEdge session_edge = TimedSessionEdge::Open;
  std::int64_t fire_at_utc_ms = 0;
  bool awaiting_reconciliation = false;
  FutuOrderSpec order;
  std::optional<PendingTimedBracket> bracket;

  bool operator==(const PendingTimedOrder&) const = default;
};

struct PersistedTimedOrder {
  std::string pending_id;
  TimedSessionEdge session_edge = TimedSessionEdge::Open;
  std::int64_t fire_at_utc_ms = 0;
  // Earliest claim as due: 0 never claimed, a claim's time plus the lease,
  // TIMED_NEVER_UTC_MS once awaiting reconciliation.
  std::int64_t retry_after_utc_ms = 0;
  bool awaiting_reconciliation = false;
  // Earliest reconciliation claim; 0 while not awaiting reconciliation.
  std::int64_t reconcile_after_utc_ms = 0;
  PersistedOrderSpec order;
  std::optional<PersistedTimedBracket> bracket;

  PendingTimedOrder into_live() const;

  static constexpr bool object_form_only = true;
  bool operator==(const PersistedTimedOrder&) const = default;
};

// The children of a bracket as the file holds them.
std::optional<PersistedTimedBracket> persisted_bracket(const std::optional<PendingTimedBracket>& bracket);

}  // namespace futulink
