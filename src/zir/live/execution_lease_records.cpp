/*
 * Implements the operations on single execution lease records and the reading and debug text of a
 * degraded reason. Ticks enter through insert_event, which keeps the set of seen identities and
 * the ordered log in step. Activation cursors decide which ticks an owner wants, and coverage is
 * held as a sorted list of merged intervals. Nothing here takes a lock, so callers must serialise
 * changes to a lease.
 */
#include "zir/live/execution_lease_records.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <tuple>

namespace zir {
namespace {

// The display text of a ticker when it can be seen without building it.
std::optional<std::string_view> display_view(const Ticker& ticker) noexcept {
  // The view points into the ticker and must not outlive it.
  if (const std::string* text = ticker.plain_text()) return std::string_view(*text);
  if (const IbContract* contract = ticker.if_ib_contract()) return std::string_view(contract->symbol);
  return std::nullopt;
}

template <class T>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a) return std::strong_ordering::equal;
  return *a <=> *b;
}

}  // namespace

std::strong_ordering compare_ticker_display(const Ticker& a, const Ticker& b) {
  const std::optional<std::string_view> left = display_view(a);
  const std::optional<std::string_view> right = display_view(b);
  if (left && right) return *left <=> *right;
  // One ticker without a view sends both through to_string. The views must match that text, or the
  // key order would not be consistent.
  return a.to_string() <=> b.to_string();
}

ExecutionActivationCursor ExecutionActivationCursor::inclusive_market_time(UtcDateTime t) {
  ExecutionActivationCursor cursor;
  cursor.market_time = t;
  // The guard avoids signed overflow. For t = 1000 ns observed_at becomes 999, so admits accepts a
  // tick of market time 1000 observed at 1000 and refuses one observed at 999.
  if (t.time_since_epoch().count() != std::numeric_limits<std::int64_t>::min()) {
    cursor.observed_at = t - std::chrono::nanoseconds{1};
  }
  return cursor;
}

bool ExecutionActivationCursor::admits(const ExecutionTickEvent& tick) const noexcept {
  const UtcDateTime time = tick.market_time();
  if (time != market_time) return time > market_time;
  // A sequence decides alone and observed_at is then ignored: with sequence 7 at the same market
  // time, ordinal 7 is refused and 8 accepted.
  if (const std::optional<std::uint64_t> sequence = effective_sequence()) return tick.sequence_ordinal() > *sequence;
  if (observed_at) return tick.observed_at > *observed_at;
  return false;
}

std::strong_ordering compare_activation(const ExecutionActivationCursor& a, const ExecutionActivationCursor& b) {
  if (const auto by_time = a.market_time <=> b.market_time; by_time != 0) return by_time;
  if (const auto by_sequence = compare_optional(a.effective_sequence(), b.effective_sequence()); by_sequence != 0) {
    return by_sequence;
  }
  return compare_optional(a.observed_at, b.observed_at);
}

void ExecutionCoverage::add_interval(const UtcInterval& interval) {
  if (!(interval.start < interval.end)) return;
  intervals.push_back(interval);
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const UtcInterval& a, const UtcInterval& b) { return a.start < b.start; });
  std::vector<UtcInterval> merged;
  merged.reserve(intervals.size());
  for (const UtcInterval& next : intervals) {
    // Touching intervals join: with 1 to 3 and 5 to 7 held, adding 3 to 5 finds 3 > 3 and then 5 >
    // 5 false, which leaves 1 to 7.
    if (merged.empty() || next.start > merged.back().end) {
      merged.push_back(next);
    } else {
      // The next interval may lie inside this one: 1 to 10 followed by 2 to 4 must still end at
      // 10.
      merged.back().end = std::max(merged.back().end, next.end);
    }
  }
  intervals = std::move(merged);
}

void ExecutionCoverage::raise_watermark(UtcDateTime t) {
  if (!watermark || *watermark < t) watermark = t;
}

bool ExecutionCoverage::covers(UtcDateTime t) const noexcept {
  return std::any_of(intervals.begin(), intervals.end(), [&](const UtcInterval& i) { return i.contains(t); });
}

ExecutionLease ExecutionLease::created(ExecutionMarketDataKey key, ExecutionLeaseBackend backend) {
  ExecutionLease lease;
  lease.key = std::move(key);
  lease.backend = backend;
  lease.resolver_state =
      backend == ExecutionLeaseBackend::Replay ? ReplayResolverState::Idle : ReplayResolverState::NotApplicable;
  return lease;
}

void ExecutionLease::insert_event(const ExecutionTickEvent& tick) {
  ExecutionEventIdentity identity{tick.market_time(), tick.sequence_ordinal(), tick.trade.identity_key()};
  // Ticks come in order: a tick after every one seen goes at the end of both
  // indexes without a search. Any other tick takes the ordinary insert.
  std::set<ExecutionEventIdentity>::iterator seen;
  // An identity strictly above the last one cannot be a duplicate, so this branch needs no check.
  if (seen_events.empty() || *std::prev(seen_events.end()) < identity) {
    seen = seen_events.emplace_hint(seen_events.end(), std::move(identity));
  } else {
    bool inserted = false;
    std::tie(seen, inserted) = seen_events.insert(std::move(identity));
    // Returning here leaves last_event and the log untouched for a repeated tick.
    if (!inserted) return;
  }
  last_event = tick;
  // The identity was moved into the set, so its text is read back through seen.
  ExecutionEventCursor cursor{tick.market_time(), tick.sequence_ordinal(), tick.observed_at, seen->identity_key};
  // Tested apart from the set, since the cursor also orders by observed_at. With equal time and
  // sequence, key "a" observed at 20 and then "b" at 15 puts b last in the set but first in the
  // log.
  if (event_log.empty() || std::prev(event_log.end())->first < cursor) {
    event_log.emplace_hint(event_log.end(), std::move(cursor), tick);
  } else {
    event_log.emplace(std::move(cursor), tick);
  }
}

std::optional<ExecutionActivationCursor> ExecutionLease::earliest_activation() const {
  const ExecutionActivationCursor* earliest = nullptr;
  for (const auto& [id, owner] : owners) {
    if (!earliest || compare_activation(owner.activation, *earliest) < 0) earliest = &owner.activation;
  }
  if (!earliest) return std::nullopt;
  return *earliest;
}

std::optional<ExecutionLeasePriority> ExecutionLease::max_priority() const {
  std::optional<ExecutionLeasePriority> best;
  for (const auto& [id, owner] : owners) {
    // A smaller rank is more urgent: owners ranked 2, 0 and 1 give 0.
    if (!best || owner.priority.rank < best->rank) best = owner.priority;
  }
  return best;
}

std::uint8_t ExecutionLease::rank() const {
  const std::optional<ExecutionLeasePriority> best = max_priority();
  return best ? best->rank : ExecutionLeasePriority::kNoOwnerRank;
}

}  // namespace zir

namespace quenlor::codec {
namespace {

struct DegradedReasonWire {
  zir::ExecutionDegradedKind kind = zir::ExecutionDegradedKind::Capacity;
  std::optional<std::string> detail;
  QUENLOR_RECORD(DegradedReasonWire, QUENLOR_FIELD(kind, "kind"), QUENLOR_FIELD(detail, "detail"))
};

}  // namespace

void ValueCodec<zir::ExecutionLeaseDegradedReason>::read(Content& c, zir::ExecutionLeaseDegradedReason& out,
                                                        const ReadContext& ctx) {
  DegradedReasonWire wire;
  ValueCodec<DegradedReasonWire>::read(c, wire, ctx);
  out.kind = wire.kind;
  // Text given with another kind is dropped; equality compares detail too, so such a reason would
  // otherwise differ from capacity().
  out.detail = wire.kind == zir::ExecutionDegradedKind::ReplayResolverFailed ? wire.detail.value_or("") : "";
}

void ValueCodec<zir::ExecutionLeaseDegradedReason>::debug(DebugWriter& d,
                                                         const zir::ExecutionLeaseDegradedReason& reason) {
  if (reason.kind != zir::ExecutionDegradedKind::ReplayResolverFailed) {
    ValueCodec<zir::ExecutionDegradedKind>::debug(d, reason.kind);
    return;
  }
  d.begin_tuple("ReplayResolverFailed");
  d.text(reason.detail);
  d.end_tuple();
}

}  // namespace quenlor::codec
