#pragma once
// Records of execution market-data leases: one lease per (provider, ticker)
// shares that ticker's trade ticks among every run that resolves its fills
// from trade prints. A lease has owners (each with the point in the tick
// stream after which it wants ticks, its urgency and how far it has been
// served), its coverage of market time, and a de-duplicated log of ticks in
// cursor order. The manager (execution_market_data.h) allocates, refreshes
// and delivers; this header holds the records and the operations of single
// records: key order, coverage merge, tick insertion, earliest activation
// and best priority.
//
// Orders (bytewise text comparison throughout):
//   ExecutionMarketDataKey     provider text, then the ticker's display text
//                              (tickers that display alike are one key)
//   ExecutionEventIdentity     market time, sequence ordinal, identity text
//   ExecutionEventCursor       market time, sequence ordinal, observed_at, identity text
//   ExecutionActivationCursor  (market time, effective sequence, observed_at),
//                              an absent value below any present one
//   ExecutionLeaseOwnerId      primary, kind, secondary
//
// JSON forms (record codec): member order as declared below; absent
// optionals as null; enumerations as lower snake_case texts; a lease's
// "owners" and "event_log" are arrays of [key, value] pairs in key order and
// "seen_events" an array of identities in order; a manager action is
// externally tagged ({"Queued":{...}}); a degraded reason is {"kind":
// "capacity"} or {"kind":"replay_resolver_failed","detail":"..."}; a
// priority is its rank as a number (0 to 2).
//
// Errors: none here besides the JSON readers (quenlor::codec::CodecError).
// The identity text of a trade cannot fail in this system, so inserting a
// tick cannot either.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "zir/instruments/session_types.h"
#include "zir/live/pair_list_codec.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/replay/replay_records.h"

namespace zir {

// A market-data provider's name: "tws", "futu", "capture", "synthetic", ...
using ExecutionProviderId = std::string;

struct ExecutionProviderPolicy {
  std::uint64_t capacity = 0;  // leases of the provider that may hold a slot at once
  std::int64_t linger_ms = 0;  // how long a lease keeps its slot after its last owner left

  bool operator==(const ExecutionProviderPolicy&) const = default;
};

// Bytewise order of the tickers' display texts, without building them for
// the plain-text alternatives.
std::strong_ordering compare_ticker_display(const Ticker& a, const Ticker& b);

struct ExecutionMarketDataKey {
  ExecutionProviderId provider;
  Ticker ticker;

  QUENLOR_RECORD(ExecutionMarketDataKey, QUENLOR_FIELD(provider, "provider"), QUENLOR_FIELD(ticker, "ticker"))
  friend std::strong_ordering operator<=>(const ExecutionMarketDataKey& a, const ExecutionMarketDataKey& b) {
    if (const auto by_provider = a.provider <=> b.provider; by_provider != 0) return by_provider;
    return compare_ticker_display(a.ticker, b.ticker);
  }
  friend bool operator==(const ExecutionMarketDataKey& a, const ExecutionMarketDataKey& b) { return (a <=> b) == 0; }
};

enum class ExecutionLeaseBackend : std::uint8_t { Realtime, Replay };

constexpr auto enum_table(ExecutionLeaseBackend) {
  return quenlor::codec::enumeration<ExecutionLeaseBackend>(
      "ExecutionLeaseBackend",
      {{ExecutionLeaseBackend::Realtime, "Realtime", "realtime"}, {ExecutionLeaseBackend::Replay, "Replay", "replay"}});
}

// Of a lease and of each of its owners.
enum class ExecutionLeaseState : std::uint8_t {
  Awaiting,   // no provider slot yet
  Acquiring,  // slot held, data not yet usable
  Ready,      // data covers the activation; ticks flow
  Degraded,   // a degraded reason is set or the replay resolver failed
};

constexpr auto enum_table(ExecutionLeaseState) {
  return quenlor::codec::enumeration<ExecutionLeaseState>(
      "ExecutionLeaseState", {{ExecutionLeaseState::Awaiting, "Awaiting", "awaiting"},
                              {ExecutionLeaseState::Acquiring, "Acquiring", "acquiring"},
                              {ExecutionLeaseState::Ready, "Ready", "ready"},
                              {ExecutionLeaseState::Degraded, "Degraded", "degraded"}});
}

enum class ExecutionDegradedKind : std::uint8_t { Capacity, CoverageGap, ProviderUnavailable, ReplayResolverFailed };

constexpr auto enum_table(ExecutionDegradedKind) {
  return quenlor::codec::enumeration<ExecutionDegradedKind>(
      "ExecutionDegradedKind",
      {{ExecutionDegradedKind::Capacity, "Capacity", "capacity"},
       {ExecutionDegradedKind::CoverageGap, "CoverageGap", "coverage_gap"},
       {ExecutionDegradedKind::ProviderUnavailable, "ProviderUnavailable", "provider_unavailable"},
       {ExecutionDegradedKind::ReplayResolverFailed, "ReplayResolverFailed", "replay_resolver_failed"}});
}

// Why a lease is degraded: capacity (it lost its slot to a more urgent
// lease), coverage gap, provider unavailable, or the replay resolver failed
// (with its text). `detail` is kept only for the last kind.
struct ExecutionLeaseDegradedReason {
  ExecutionDegradedKind kind = ExecutionDegradedKind::Capacity;
  std::string detail;

  static ExecutionLeaseDegradedReason capacity() { return {ExecutionDegradedKind::Capacity, {}}; }
  static ExecutionLeaseDegradedReason replay_resolver_failed(std::string detail) {
    return {ExecutionDegradedKind::ReplayResolverFailed, std::move(detail)};
  }
  bool operator==(const ExecutionLeaseDegradedReason&) const = default;
};

enum class ReplayResolverState : std::uint8_t { NotApplicable, Idle, Frozen, Resolving, Ready, Failed };

constexpr auto enum_table(ReplayResolverState) {
  return quenlor::codec::enumeration<ReplayResolverState>(
      "ReplayResolverState", {{ReplayResolverState::NotApplicable, "NotApplicable", "not_applicable"},
                              {ReplayResolverState::Idle, "Idle", "idle"},
                              {ReplayResolverState::Frozen, "Frozen", "frozen"},
                              {ReplayResolverState::Resolving, "Resolving", "resolving"},
                              {ReplayResolverState::Ready, "Ready", "ready"},
                              {ReplayResolverState::Failed, "Failed", "failed"}});
}

enum class ExecutionTickSource : std::uint8_t { Historical, BufferedLive, Live };

constexpr auto enum_table(ExecutionTickSource) {
  return quenlor::codec::enumeration<ExecutionTickSource>(
      "ExecutionTickSource", {{ExecutionTickSource::Historical, "Historical", "historical"},
                              {ExecutionTickSource::BufferedLive, "BufferedLive", "buffered_live"},
                              {ExecutionTickSource::Live, "Live", "live"}});
}

// One trade print as the manager keeps it. Its market time is the trade's
// event time; its sequence ordinal the provider sequence when the trade has
// one, else its source ordinal.
struct ExecutionTickEvent {
  TradeEvent trade;
  UtcDateTime observed_at{};
  ExecutionTickSource acquisition = ExecutionTickSource::Live;

  QUENLOR_RECORD(ExecutionTickEvent,
                 QUENLOR_FIELD(trade, "trade"),
                 QUENLOR_FIELD(observed_at, "observed_at"),
                 QUENLOR_FIELD(acquisition, "acquisition"))
  bool operator==(const ExecutionTickEvent&) const = default;

  UtcDateTime market_time() const noexcept { return trade.event_time; }
  std::uint64_t sequence_ordinal() const noexcept { return trade.provider_sequence.value_or(trade.source_ordinal); }
};

// What makes two ticks the same tick.
struct ExecutionEventIdentity {
  UtcDateTime market_time{};
  std::uint64_t sequence_ordinal = 0;
  std::string identity_key;

  QUENLOR_RECORD(ExecutionEventIdentity,
                 QUENLOR_FIELD(market_time, "market_time"),
                 QUENLOR_FIELD(sequence_ordinal, "sequence_ordinal"),
                 QUENLOR_FIELD(identity_key, "identity_key"))
  friend auto operator<=>(const ExecutionEventIdentity&, const ExecutionEventIdentity&) = default;
  friend bool operator==(const ExecutionEventIdentity&, const ExecutionEventIdentity&) = default;
};

// The place of a tick in a lease's event log.
struct ExecutionEventCursor {
  UtcDateTime market_time{};
  std::uint64_t sequence_ordinal = 0;
  UtcDateTime observed_at{};
  std::string identity_key;

  QUENLOR_RECORD(ExecutionEventCursor,
                 QUENLOR_FIELD(market_time, "market_time"),
                 QUENLOR_FIELD(sequence_ordinal, "sequence_ordinal"),
                 QUENLOR_FIELD(observed_at, "observed_at"),
                 QUENLOR_FIELD(identity_key, "identity_key"))
  friend auto operator<=>(const ExecutionEventCursor&, const ExecutionEventCursor&) = default;
  friend bool operator==(const ExecutionEventCursor&, const ExecutionEventCursor&) = default;
};

// The point in the tick stream after which an owner wants ticks.
struct ExecutionActivationCursor {
  UtcDateTime market_time{};
  std::optional<std::uint64_t> provider_sequence;
  std::optional<std::uint64_t> source_ordinal;
  std::optional<UtcDateTime> observed_at;

  QUENLOR_RECORD(ExecutionActivationCursor,
                 QUENLOR_FIELD(market_time, "market_time"),
                 QUENLOR_FIELD(provider_sequence, "provider_sequence").null_when_absent(),
                 QUENLOR_FIELD(source_ordinal, "source_ordinal").null_when_absent(),
                 QUENLOR_FIELD(observed_at, "observed_at").null_when_absent())
  bool operator==(const ExecutionActivationCursor&) const = default;

  // Every tick of market time t observed at or after t, and every tick of a
  // later market time: no sequence, observed_at one nanosecond before t
  // (absent when that instant cannot be held).
  static ExecutionActivationCursor inclusive_market_time(UtcDateTime t);

  // provider_sequence, else source_ordinal.
  std::optional<std::uint64_t> effective_sequence() const noexcept {
    return provider_sequence ? provider_sequence : source_ordinal;
  }
  // Whether a tick lies after this point.
  bool admits(const ExecutionTickEvent& tick) const noexcept;
};

// (market time, effective sequence, observed_at), absent below present.
std::strong_ordering compare_activation(const ExecutionActivationCursor& a, const ExecutionActivationCursor& b);

struct ExecutionLeaseOwnerId {
  std::string primary;  // the replay supervisor: the replay's id
  std::uint8_t kind = 0;
  std::string secondary;

  QUENLOR_RECORD(ExecutionLeaseOwnerId,
                 QUENLOR_FIELD(primary, "primary"),
                 QUENLOR_FIELD(kind, "kind").with_default(),
                 QUENLOR_FIELD(secondary, "secondary").with_default())
  friend auto operator<=>(const ExecutionLeaseOwnerId&, const ExecutionLeaseOwnerId&) = default;
  friend bool operator==(const ExecutionLeaseOwnerId&, const ExecutionLeaseOwnerId&) = default;
};

// An owner's urgency: a rank below 3, smaller is more urgent. The rank of a
// lease is its owners' smallest, or 3 without owners.
struct ExecutionLeasePriority {
  std::uint8_t rank = 1;

  static constexpr std::uint8_t kNoOwnerRank = 3;
  friend auto operator<=>(const ExecutionLeasePriority&, const ExecutionLeasePriority&) = default;
  friend bool operator==(const ExecutionLeasePriority&, const ExecutionLeasePriority&) = default;
};

struct ExecutionLeaseOwner {
  ExecutionLeaseOwnerId owner;
  ExecutionActivationCursor activation;
  ExecutionLeasePriority priority;
  ExecutionLeaseState state = ExecutionLeaseState::Awaiting;
  std::optional<ExecutionEventCursor> last_delivered;  // the last tick handed to this owner

  QUENLOR_RECORD(ExecutionLeaseOwner,
                 QUENLOR_FIELD(owner, "owner"),
                 QUENLOR_FIELD(activation, "activation"),
                 QUENLOR_FIELD(priority, "priority"),
                 QUENLOR_FIELD(state, "state"),
                 QUENLOR_FIELD(last_delivered, "last_delivered").null_when_absent())
  bool operator==(const ExecutionLeaseOwner&) const = default;
};

// The market time over which the lease's data is known complete.
struct ExecutionCoverage {
  std::vector<UtcInterval> intervals;     // sorted by start; none overlap or touch
  std::optional<UtcDateTime> watermark;  // the latest market time seen so far

  QUENLOR_RECORD(ExecutionCoverage,
                 QUENLOR_FIELD(intervals, "intervals"),
                 QUENLOR_FIELD(watermark, "watermark").null_when_absent())
  bool operator==(const ExecutionCoverage&) const = default;

  // Merges the interval in (touching intervals join); an empty or reversed
  // one changes nothing. The watermark is not touched.
  void add_interval(const UtcInterval& interval);
  // Raises the watermark to `t` (sets it when absent).
  void raise_watermark(UtcDateTime t);
  // Whether some interval holds `t`.
  bool covers(UtcDateTime t) const noexcept;
};

struct ExecutionLease {
  ExecutionMarketDataKey key;
  ExecutionLeaseBackend backend = ExecutionLeaseBackend::Realtime;
  ExecutionLeaseState state = ExecutionLeaseState::Awaiting;
  std::optional<ExecutionLeaseDegradedReason> degraded_reason;
  ReplayResolverState resolver_state = ReplayResolverState::NotApplicable;
  bool allocated = false;  // holds one of its provider's slots
  ExecutionCoverage coverage;
  std::map<ExecutionLeaseOwnerId, ExecutionLeaseOwner> owners;
  std::optional<ExecutionTickEvent> last_event;  // the most recent newly inserted tick
  std::optional<UtcDateTime> release_after;      // allocated and ownerless: dropped at this time
  std::set<ExecutionEventIdentity> seen_events;  // every tick ever inserted
  std::map<ExecutionEventCursor, ExecutionTickEvent> event_log;

  QUENLOR_RECORD(ExecutionLease,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(backend, "backend"),
                 QUENLOR_FIELD(state, "state"),
                 QUENLOR_FIELD(degraded_reason, "degraded_reason").null_when_absent(),
                 QUENLOR_FIELD(resolver_state, "resolver_state"),
                 QUENLOR_FIELD(allocated, "allocated"),
                 QUENLOR_FIELD(coverage, "coverage"),
                 QUENLOR_FIELD(owners, "owners"),
                 QUENLOR_FIELD(last_event, "last_event").null_when_absent(),
                 QUENLOR_FIELD(release_after, "release_after").null_when_absent(),
                 QUENLOR_FIELD(seen_events, "seen_events"),
                 QUENLOR_FIELD(event_log, "event_log"))
  bool operator==(const ExecutionLease&) const = default;

  // A waiting lease as a first request creates it: resolver not applicable
  // for realtime, idle for replay.
  static ExecutionLease created(ExecutionMarketDataKey key, ExecutionLeaseBackend backend);

  // Records a tick unless its identity was seen already (then the first copy
  // stays, with its observed_at and acquisition).
  void insert_event(const ExecutionTickEvent& tick);
  // The smallest owner activation (the first owner's of equal ones).
  std::optional<ExecutionActivationCursor> earliest_activation() const;
  // The owners' most urgent priority.
  std::optional<ExecutionLeasePriority> max_priority() const;
  // max_priority's rank, or 3 without owners.
  std::uint8_t rank() const;
};

struct ExecutionLeaseRequest {
  ExecutionMarketDataKey key;
  ExecutionLeaseOwnerId owner;
  ExecutionLeaseBackend backend = ExecutionLeaseBackend::Realtime;
  ExecutionLeasePriority priority;
  ExecutionActivationCursor activation;

  QUENLOR_RECORD(ExecutionLeaseRequest,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(owner, "owner"),
                 QUENLOR_FIELD(backend, "backend"),
                 QUENLOR_FIELD(priority, "priority"),
                 QUENLOR_FIELD(activation, "activation"))
  bool operator==(const ExecutionLeaseRequest&) const = default;
};

// What a manager operation asks the feed side to do.
struct ExecutionStartAction {  // a lease received a provider slot
  ExecutionMarketDataKey key;
  ExecutionLeaseBackend backend = ExecutionLeaseBackend::Realtime;
  QUENLOR_RECORD(ExecutionStartAction, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(backend, "backend"))
  bool operator==(const ExecutionStartAction&) const = default;
};

struct ExecutionBackfillAction {  // right after Start, for a lease with owners
  ExecutionMarketDataKey key;
  UtcDateTime from{};                    // the earliest owner activation's market time
  std::optional<UtcDateTime> watermark;  // the lease's coverage watermark
  ExecutionLeaseBackend backend = ExecutionLeaseBackend::Realtime;
  QUENLOR_RECORD(ExecutionBackfillAction,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(from, "from"),
                 QUENLOR_FIELD(watermark, "watermark").null_when_absent(),
                 QUENLOR_FIELD(backend, "backend"))
  bool operator==(const ExecutionBackfillAction&) const = default;
};

struct ExecutionStopAction {  // a lease lost its slot: preempted, or its linger ran out
  ExecutionMarketDataKey key;
  bool preempted = false;
  QUENLOR_RECORD(ExecutionStopAction, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(preempted, "preempted"))
  bool operator==(const ExecutionStopAction&) const = default;
};

struct ExecutionQueuedAction {  // no free slot; the lease keeps waiting
  ExecutionProviderId provider;
  ExecutionMarketDataKey key;
  std::uint64_t used = 0;  // allocated leases of the provider
  std::uint64_t capacity = 0;
  std::uint8_t rank = 0;  // the lease's rank
  QUENLOR_RECORD(ExecutionQueuedAction,
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(used, "used"),
                 QUENLOR_FIELD(capacity, "capacity"),
                 QUENLOR_FIELD(rank, "rank"))
  bool operator==(const ExecutionQueuedAction&) const = default;
};

struct ExecutionManagerAction {
  std::variant<ExecutionStartAction, ExecutionBackfillAction, ExecutionStopAction, ExecutionQueuedAction> value;
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("ExecutionManagerAction", {"Start", "Backfill", "Stop", "Queued"})
          .struct_variant("Start")
          .struct_variant("Backfill")
          .struct_variant("Stop")
          .struct_variant("Queued");
  bool operator==(const ExecutionManagerAction&) const = default;
};

// Ticks handed to one owner, in cursor order.
struct ExecutionEventDelivery {
  ExecutionMarketDataKey key;
  ExecutionLeaseOwnerId owner;
  std::vector<ExecutionTickEvent> events;

  QUENLOR_RECORD(ExecutionEventDelivery,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(owner, "owner"),
                 QUENLOR_FIELD(events, "events"))
  bool operator==(const ExecutionEventDelivery&) const = default;
};

// What every manager operation returns.
struct ExecutionManagerUpdate {
  std::vector<ExecutionManagerAction> actions;      // in the order emitted
  std::vector<ExecutionEventDelivery> deliveries;  // in the order produced

  QUENLOR_RECORD(ExecutionManagerUpdate,
                 QUENLOR_FIELD(actions, "actions"),
                 QUENLOR_FIELD(deliveries, "deliveries"))
  bool operator==(const ExecutionManagerUpdate&) const = default;
};

// One provider's line of the status report.
struct ExecutionProviderStatus {
  ExecutionProviderId provider;
  std::uint64_t capacity = 0;
  std::uint64_t used = 0;            // leases holding a slot
  std::uint64_t lease_count = 0;     // all leases
  std::uint64_t awaiting_count = 0;  // awaiting or acquiring
  std::uint64_t degraded_count = 0;

  QUENLOR_RECORD(ExecutionProviderStatus,
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(capacity, "capacity"),
                 QUENLOR_FIELD(used, "used"),
                 QUENLOR_FIELD(lease_count, "lease_count"),
                 QUENLOR_FIELD(awaiting_count, "awaiting_count"),
                 QUENLOR_FIELD(degraded_count, "degraded_count"))
  bool operator==(const ExecutionProviderStatus&) const = default;
};

}  // namespace zir

namespace quenlor::codec {

template <>
struct ValueCodec<zir::ExecutionLeasePriority> {
  template <class W>
  static void write(W& w, zir::ExecutionLeasePriority priority) { w.uint64(priority.rank); }
  static void read(Content& c, zir::ExecutionLeasePriority& out, const ReadContext& ctx) {
    out.rank = static_cast<std::uint8_t>(read_unsigned(c, ctx, 2, "a priority rank below 3"));
  }
  static void debug(DebugWriter& d, zir::ExecutionLeasePriority priority) { d.uint64(priority.rank); }
};

template <>
struct ValueCodec<zir::ExecutionLeaseDegradedReason> {
  template <class W>
  static void write(W& w, const zir::ExecutionLeaseDegradedReason& reason) {
    w.begin_object();
    w.key("kind");
    ValueCodec<zir::ExecutionDegradedKind>::write(w, reason.kind);
    if (reason.kind == zir::ExecutionDegradedKind::ReplayResolverFailed) {
      w.key("detail");
      w.string(reason.detail);
    }
    w.end_object();
  }
  static void read(Content& c, zir::ExecutionLeaseDegradedReason& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::ExecutionLeaseDegradedReason& reason);
};

}  // namespace quenlor::codec
