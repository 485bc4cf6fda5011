#pragma once
// Event identity and ordering: the stable key texts on which replay orders
// and identities rest, the event union of the timeline, and each event's
// identity key and sort key.
//
// Ticker key: the ticker's compact JSON ({"Symbol":"AAPL"}); its bytes order
// tickers wherever replay data are sorted by ticker, so every Custom ticker
// sorts before every FutuSecurity, IbContract and Symbol ticker, in that
// order. Source key: the market source's compact JSON.
//
// Identity keys: a prefix and parts joined by ":", instants as RFC 3339 UTC
// with the offset "+00:00" (key time), prices as the decimal of their IEEE
// 754 bit pattern:
//   trade-seq:<source>:<ticker>:<time>:<provider_sequence>
//   trade-content:<source>:<ticker>:<time>:<ordinal>:<price bits>:<size>:<exchange>:[[conditions],[flags]]
//   bar-seq:<source>:<ticker>:<time of bar.t>:<provider_sequence>
//   bar-content:<source>:<ticker>:<start_time>:<duration>:<o>:<h>:<l>:<c>:<v>:<kind number>
//   execution_bar:<ticker>:<start>:<end>:<open>:<low>:<high>:<close>:<ordinal>:<source>
//   edge:<session key JSON>:<at>:<edge name>:<ordinal>
//   control:<at>:<kind name>:<sequence>:<label>
//
// Sort keys (time, rank, sequence, scope, ordinal, origin): at one instant
// trades and execution bars (rank 0, an execution bar at its end time) come
// first, then source bars (1, at bar.t), flush boundaries (2), session edges
// (3), order timers (4), ends of session (5) and ends of dataset (6).
//
// Nothing here fails: the compact JSON of these values cannot fail to write.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zir/replay/replay_records.h"

namespace zir {

std::string stable_ticker_key(const Ticker& ticker);
std::string stable_source_key(const ReplayMarketSource& source);

// "2024-03-01T14:30:00+00:00", "2024-03-01T14:30:00.250+00:00".
std::string replay_key_time(UtcDateTime time);
void append_replay_key_time(std::string& out, UtcDateTime time);

// The IEEE 754 bit pattern of a double (1.5 gives 4609434218613702656).
std::uint64_t float_bits(double value) noexcept;

std::string execution_bar_identity_key(const ReplayExecutionBar& bar);
ReplayEventSortKey execution_bar_sort_key(const ReplayExecutionBar& bar);
std::string session_edge_identity_key(const ReplayScheduledSessionEdge& edge);
ReplayEventSortKey session_edge_sort_key(const ReplayScheduledSessionEdge& edge);
std::string control_event_identity_key(const ReplayControlEvent& event);
ReplayEventSortKey control_event_sort_key(const ReplayControlEvent& event);

// One event of the replay timeline.
struct ReplayEvent {
  enum class Kind : std::uint8_t { TradePrint, ExecutionBar, SourceBar, ScheduledEdge, Control };
  using Value =
      std::variant<TradeEvent, ReplayExecutionBar, SourceBarEvent, ReplayScheduledSessionEdge, ReplayControlEvent>;

  Value value;

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
  std::string identity_key() const;
  ReplayEventSortKey sort_key() const;

  bool operator==(const ReplayEvent&) const = default;
};

}  // namespace zir
