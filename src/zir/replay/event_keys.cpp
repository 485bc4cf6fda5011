/*
 * Turns replay events into two kinds of value: identity text, equal for events that count as the
 * same, and sort keys, which place events on the timeline. ReplayEvent picks the builder for the
 * type its variant holds, and the identity builders assemble their text through the append
 * helpers. Ticker and source JSON goes through a small per-thread cache. Field order, prefixes and
 * separators are part of the keys, so changing one changes the identities or the ordering that
 * rest on it.
 */
#include "zir/replay/event_keys.h"

#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "zir/replay/canonical_json.h"

namespace zir {
namespace {

constexpr std::uint64_t kControlSequence = std::numeric_limits<std::uint64_t>::max();
// Session edges share one fixed sequence and control events another, so inside a rank their order
// comes from the later fields of the sort key.
constexpr std::uint64_t kEdgeSequence = kControlSequence - 1;

// Appends ":" then the decimal of `value`.
template <class Int>
  requires std::is_integral_v<Int>
void append_part(std::string& out, Int value) {
  out.push_back(':');
  // A 64-bit integer takes at most 20 characters, sign included, so 24 hold it.
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void append_part(std::string& out, std::string_view text) {
  out.push_back(':');
  out.append(text);
}

void append_time_part(std::string& out, UtcDateTime time) {
  out.push_back(':');
  append_replay_key_time(out, time);
}

void append_string_list(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_canonical_string(out, texts[i]);
  }
  out.push_back(']');
}

// Rank 3 is left out because session edges use it: at one instant a flush boundary comes before
// them and an order timer after.
std::uint8_t control_rank(ReplayControlKind kind) {
  switch (kind) {
    case ReplayControlKind::FlushBoundary: return 2;
    case ReplayControlKind::OrderTimer: return 4;
    case ReplayControlKind::EndOfSession: return 5;
    case ReplayControlKind::EndOfDataset: return 6;
  }
  return 6;
}

}  // namespace

namespace {

// The last value's key, per thread: a stream of events mostly repeats one
// ticker and one source, and their canonical JSON costs more than the rest
// of an event's key. Equal values (no floating-point members) write the
// same JSON, so a hit gives the same text.
template <class Value>
const std::string& memoized_canonical_json(const Value& value) {
  // Each value type has its own slot. The returned reference keeps its text only until the next
  // call with a different value of that type on the same thread, so a caller that needs it longer
  // must copy it.
  thread_local std::optional<Value> last_value;
  thread_local std::string last_key;
  if (!last_value || !(*last_value == value)) {
    last_key = to_canonical_json(value);
    last_value = value;
  }
  return last_key;
}

}  // namespace

std::string stable_ticker_key(const Ticker& ticker) { return memoized_canonical_json(ticker); }

std::string stable_source_key(const ReplayMarketSource& source) { return memoized_canonical_json(source); }

void append_replay_key_time(std::string& out, UtcDateTime time) {
  append_rfc3339_utc(out, time);
  out.pop_back();  // the trailing Z
  out.append("+00:00");
}

std::string replay_key_time(UtcDateTime time) {
  std::string out;
  append_replay_key_time(out, time);
  return out;
}

// Keys built on this tell apart numbers that compare equal: 0.0 gives 0, while -0.0 gives
// 9223372036854775808.
std::uint64_t float_bits(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }

std::string TradeEvent::identity_key() const {
  // Both references can be held together because a ticker and a source are cached in separate
  // slots.
  const std::string& source_key = memoized_canonical_json(source);
  const std::string& ticker_key = memoized_canonical_json(ticker);
  std::string key;
  // One allocation for the usual key: the two stable keys, a time and a
  // few numbers.
  key.reserve(source_key.size() + ticker_key.size() + 96);
  key.append(provider_sequence ? "trade-seq:" : "trade-content:");
  key.append(source_key);
  append_part(key, ticker_key);
  append_time_part(key, event_time);
  // With a provider sequence, price and size stay out of the key, so two reports that differ only
  // there are one trade.
  if (provider_sequence) {
    append_part(key, *provider_sequence);
    return key;
  }
  append_part(key, source_ordinal);
  append_part(key, float_bits(price));
  append_part(key, size);
  // An absent exchange and an empty one both write nothing after the colon.
  append_part(key, exchange ? std::string_view(*exchange) : std::string_view());
  key.append(":[");
  append_string_list(key, conditions);
  key.push_back(',');
  append_string_list(key, flags);
  key.push_back(']');
  return key;
}

ReplayEventSortKey TradeEvent::sort_key() const {
  return ReplayEventSortKey{event_time,     0, provider_sequence.value_or(source_ordinal), stable_ticker_key(ticker),
                            source_ordinal, stable_source_key(source)};
}

std::string SourceBarEvent::identity_key() const {
  std::string key = provider_sequence ? "bar-seq:" : "bar-content:";
  key.append(stable_source_key(source));
  append_part(key, stable_ticker_key(ticker));
  if (provider_sequence) {
    // This form uses bar.t, whereas the content form below uses start_time and duration_secs.
    append_time_part(key, bar.t);
    append_part(key, *provider_sequence);
    return key;
  }
  append_time_part(key, start_time);
  append_part(key, duration_secs);
  append_part(key, float_bits(bar.o));
  append_part(key, float_bits(bar.h));
  append_part(key, float_bits(bar.l));
  append_part(key, float_bits(bar.c));
  append_part(key, bar.v);
  // The enum's number goes into the text, so renumbering the kinds would change the keys.
  append_part(key, static_cast<unsigned>(source_bar_kind));
  return key;
}

ReplayEventSortKey SourceBarEvent::sort_key() const {
  return ReplayEventSortKey{bar.t,          1, provider_sequence.value_or(source_ordinal), stable_ticker_key(ticker),
                            source_ordinal, stable_source_key(source)};
}

std::string execution_bar_identity_key(const ReplayExecutionBar& bar) {
  std::string key = "execution_bar:";
  key.append(stable_ticker_key(bar.ticker));
  append_time_part(key, bar.start_time);
  append_time_part(key, bar.end_time);
  append_part(key, float_bits(bar.open));
  append_part(key, float_bits(bar.low));
  append_part(key, float_bits(bar.high));
  append_part(key, float_bits(bar.close));
  append_part(key, bar.source_ordinal);
  append_part(key, stable_source_key(bar.source));
  return key;
}

// The bar sits at its end time and shares rank 0 with trades, so at that instant the two are
// ordered by sequence. The ordinal fills the sequence place too.
ReplayEventSortKey execution_bar_sort_key(const ReplayExecutionBar& bar) {
  return ReplayEventSortKey{bar.end_time,       0, bar.source_ordinal, stable_ticker_key(bar.ticker),
                            bar.source_ordinal, stable_source_key(bar.source)};
}

std::string session_edge_identity_key(const ReplayScheduledSessionEdge& edge) {
  std::string key = "edge:";
  key.append(to_canonical_json(edge.session));
  append_time_part(key, edge.at);
  append_part(key, session_edge_name(edge.edge));
  append_part(key, edge.ordinal);
  return key;
}

ReplayEventSortKey session_edge_sort_key(const ReplayScheduledSessionEdge& edge) {
  return ReplayEventSortKey{edge.at,      3, kEdgeSequence, to_canonical_json(edge.session),
                            edge.ordinal, std::string(session_edge_name(edge.edge))};
}

std::string control_event_identity_key(const ReplayControlEvent& event) {
  std::string key = "control:";
  append_replay_key_time(key, event.at);
  append_part(key, replay_control_kind_name(event.kind));
  append_part(key, event.sequence);
  append_part(key, event.label ? std::string_view(*event.label) : std::string_view());
  return key;
}

// The event's own sequence goes into the ordinal place. At equal time and rank, sequence 3 comes
// before sequence 4, and the label decides only after that.
ReplayEventSortKey control_event_sort_key(const ReplayControlEvent& event) {
  return ReplayEventSortKey{event.at, control_rank(event.kind), kControlSequence, std::string(), event.sequence,
                            event.label.value_or(std::string())};
}

std::string ReplayEvent::identity_key() const {
  // The std::get indices and Kind both follow the order of the variant's alternatives, so the
  // three must change together.
  switch (kind()) {
    case Kind::TradePrint: return std::get<0>(value).identity_key();
    case Kind::ExecutionBar: return execution_bar_identity_key(std::get<1>(value));
    case Kind::SourceBar: return std::get<2>(value).identity_key();
    case Kind::ScheduledEdge: return session_edge_identity_key(std::get<3>(value));
    case Kind::Control: break;
  }
  // Reached for Control, and also for a variant left without a value, where std::get throws
  // std::bad_variant_access.
  return control_event_identity_key(std::get<4>(value));
}

ReplayEventSortKey ReplayEvent::sort_key() const {
  switch (kind()) {
    case Kind::TradePrint: return std::get<0>(value).sort_key();
    case Kind::ExecutionBar: return execution_bar_sort_key(std::get<1>(value));
    case Kind::SourceBar: return std::get<2>(value).sort_key();
    case Kind::ScheduledEdge: return session_edge_sort_key(std::get<3>(value));
    case Kind::Control: break;
  }
  return control_event_sort_key(std::get<4>(value));
}

}  // namespace zir
