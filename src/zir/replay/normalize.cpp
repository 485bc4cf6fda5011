/*
 * Brings lists of replay records into a repeatable order, drops repeats from all but coverage
 * spans, and rejects some invalid records by throwing an InterpreterError. Most functions build a
 * vector of keys parallel to the list, sort positions rather than records, and move the survivors
 * into a new vector. Where the sort key is also the identity, comparing neighbours finds the
 * repeats; where the two differ, a set of identity texts does. Sorting is stable, so among equal
 * keys the input order decides. Execution windows are normalized inside first, then as a list.
 */
#include "zir/replay/normalize.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/replay/canonical_json.h"
#include "zir/replay/corporate_action_key.h"
#include "zir/replay/event_keys.h"

namespace zir {
namespace {

// Positions 0..n-1 ordered stably by keys[i].
template <class Key>
std::vector<std::size_t> stable_order(const std::vector<Key>& keys) {
  // Sorting positions keeps items and keys in step: keys 30, 10, 30 give the order 1, 0, 2, with
  // the two 30s in input order.
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// The items in sorted order, a record dropped when its key equals the key of
// the record kept just before it.
template <class T, class Key>
std::vector<T> sorted_without_adjacent_repeats(std::vector<T>& items, const std::vector<Key>& keys) {
  const std::vector<std::size_t> order = stable_order(keys);
  std::vector<T> out;
  out.reserve(items.size());
  // Points into keys, which are not moved from, so it stays valid once the item has moved. Keys 5,
  // 3, 5 keep items 1 and 0 and skip item 2.
  const Key* last = nullptr;
  for (const std::size_t i : order) {
    if (last != nullptr && *last == keys[i]) continue;
    last = &keys[i];
    out.push_back(std::move(items[i]));
  }
  return out;
}

// The items in sorted order, each identity text kept the first time it comes.
template <class T, class Key>
std::vector<T> sorted_first_of_each_identity(std::vector<T>& items, const std::vector<Key>& keys,
                                             const std::vector<std::string>& identities) {
  const std::vector<std::size_t> order = stable_order(keys);
  // The views point into identities, which must stay unchanged while this set lives. A set is
  // needed because records with one identity may have different sort keys and so not be
  // neighbours.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  std::vector<T> out;
  out.reserve(items.size());
  for (const std::size_t i : order) {
    if (!seen.insert(identities[i]).second) continue;
    out.push_back(std::move(items[i]));
  }
  return out;
}

[[noreturn]] void fail(const char* message) { throw InterpreterError::runtime(message); }

// Low above zero and the bounds together make every price positive. A flat bar with four equal
// prices passes, but one of zero duration does not.
bool well_formed_bar(const ReplayExecutionBar& bar) {
  const bool finite = std::isfinite(bar.open) && std::isfinite(bar.low) && std::isfinite(bar.high) &&
                      std::isfinite(bar.close);
  return finite && bar.start_time < bar.end_time && bar.low > 0 && bar.open > 0 && bar.low <= bar.open &&
         bar.open <= bar.high && bar.low <= bar.close && bar.close <= bar.high;
}

// Sort by event sort key, keep the first of each identity key.
template <class Event>
std::vector<Event> normalize_events(std::vector<Event> events) {
  std::vector<ReplayEventSortKey> keys;
  std::vector<std::string> identities;
  keys.reserve(events.size());
  identities.reserve(events.size());
  for (const Event& event : events) {
    keys.push_back(event.sort_key());
    identities.push_back(event.identity_key());
  }
  return sorted_first_of_each_identity(events, keys, identities);
}

// Works in place: after the interval check the lists are sorted and thinned, and the later checks
// run on the records that remain.
void normalize_window(ReplayExecutionWindow& window) {
  if (!(window.start_time < window.end_time)) fail("replay execution window must be a valid half-open interval");
  window.interest_ids = normalize_strings(std::move(window.interest_ids));
  window.trades = normalize_trades(std::move(window.trades));

  using BarKey = std::tuple<UtcDateTime, std::uint64_t>;
  // Bars are ordered by start time here, not by the end time that execution_bar_sort_key uses.
  std::vector<BarKey> bar_keys;
  bar_keys.reserve(window.bars.size());
  for (const ReplayExecutionBar& bar : window.bars) bar_keys.emplace_back(bar.start_time, bar.source_ordinal);
  const std::vector<std::size_t> order = stable_order(bar_keys);
  std::vector<ReplayExecutionBar> bars;
  bars.reserve(window.bars.size());
  for (const std::size_t i : order) {
    ReplayExecutionBar& bar = window.bars[i];
    if (!bars.empty()) {
      // Only the bar kept last is compared, and prices take no part: a following bar with the same
      // ticker, times and ordinal is dropped even if its close differs.
      const ReplayExecutionBar& kept = bars.back();
      if (kept.ticker == bar.ticker && kept.start_time == bar.start_time && kept.end_time == bar.end_time &&
          kept.source_ordinal == bar.source_ordinal) {
        continue;
      }
    }
    bars.push_back(std::move(bar));
  }
  window.bars = std::move(bars);

  // The start belongs to the window and the end does not: for 14:30 to 14:35, a trade at 14:30:00
  // passes and one at 14:35:00 fails.
  for (const TradeEvent& trade : window.trades) {
    if (!(trade.ticker == window.ticker) || trade.event_time < window.start_time ||
        !(trade.event_time < window.end_time)) {
      fail("replay execution-window trades must match the ticker and half-open window");
    }
  }
  // Bars need only overlap the window: for 14:30 to 14:35, a bar from 14:29 to 14:31 passes, while
  // one from 14:25 to 14:30 fails because it merely touches the start.
  for (const ReplayExecutionBar& bar : window.bars) {
    if (!(bar.ticker == window.ticker) || !well_formed_bar(bar) || !(bar.end_time > window.start_time) ||
        !(bar.start_time < window.end_time)) {
      fail("replay execution-window bars must be well formed and overlap the window");
    }
  }
}

// Flags keep their given order, so the same flags in another order make another identity.
std::string flags_json(const std::vector<std::string>& flags) {
  std::string out = "[";
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_canonical_string(out, flags[i]);
  }
  out.push_back(']');
  return out;
}

void append_decimal(std::string& out, std::uint64_t value) {
  out.push_back(':');
  out.append(std::to_string(value));
}

}  // namespace

std::vector<std::string> normalize_strings(std::vector<std::string> texts) {
  std::stable_sort(texts.begin(), texts.end());
  // std::unique removes only neighbours, hence the sort before it: b, a, b becomes a, b, b and
  // then a, b.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::vector<Ticker> normalize_symbols(std::vector<Ticker> tickers) {
  std::vector<std::string> keys;
  keys.reserve(tickers.size());
  for (const Ticker& ticker : tickers) keys.push_back(stable_ticker_key(ticker));
  // The identity is the sort key itself, so repeats end up side by side.
  return sorted_without_adjacent_repeats(tickers, keys);
}

std::vector<SessionKey> normalize_sessions(std::vector<SessionKey> sessions) {
  std::vector<std::tuple<TradingDate, VenueKey>> keys;
  keys.reserve(sessions.size());
  for (const SessionKey& session : sessions) keys.emplace_back(session.trading_date, session.venue);
  return sorted_without_adjacent_repeats(sessions, keys);
}

std::vector<ReplayCoverageSpan> normalize_coverage(std::vector<ReplayCoverageSpan> spans) {
  if (spans.empty()) return spans;
  using Key = std::tuple<UtcDateTime, UtcDateTime, ReplayCoverageKind, std::string>;
  std::vector<Key> keys;
  keys.reserve(spans.size());
  for (const ReplayCoverageSpan& span : spans) {
    // A span without a ticker gets the empty text and so comes before ticker spans with the same
    // times and kind.
    keys.emplace_back(span.start_time, span.end_time, span.kind,
                      span.ticker ? stable_ticker_key(*span.ticker) : std::string());
  }
  const std::vector<std::size_t> order = stable_order(keys);
  std::vector<ReplayCoverageSpan> out;
  out.reserve(spans.size());
  for (const std::size_t i : order) {
    // A span of zero length fails too. Equal valid spans all stay, as nothing here drops repeats.
    if (!(spans[i].start_time < spans[i].end_time)) fail("replay coverage span must be a valid half-open interval");
    out.push_back(std::move(spans[i]));
  }
  return out;
}

// Bars with the same provider sequence, source, ticker and bar.t share an identity; the one with
// the lowest source_ordinal sorts first and stays.
std::vector<SourceBarEvent> normalize_source_bars(std::vector<SourceBarEvent> bars) {
  return normalize_events(std::move(bars));
}

std::vector<TradeEvent> normalize_trades(std::vector<TradeEvent> trades) { return normalize_events(std::move(trades)); }

std::vector<ReplayExecutionWindow> normalize_execution_windows(std::vector<ReplayExecutionWindow> windows) {
  for (ReplayExecutionWindow& window : windows) normalize_window(window);
  // The identity (ticker key, start, end, coverage) is the sort key itself.
  using Key = std::tuple<std::string, UtcDateTime, UtcDateTime, ReplayCoverageKind>;
  std::vector<Key> keys;
  keys.reserve(windows.size());
  for (const ReplayExecutionWindow& window : windows) {
    keys.emplace_back(stable_ticker_key(window.ticker), window.start_time, window.end_time, window.coverage);
  }
  // Windows with equal keys are not merged: the first in the input stays with its own trades and
  // bars, and the later one is dropped whole.
  return sorted_without_adjacent_repeats(windows, keys);
}

std::vector<ReplayVenueObservation> normalize_optional_venue_data(std::vector<ReplayVenueObservation> observations) {
  using Key = std::tuple<std::string, UtcDateTime, std::uint64_t, std::uint64_t>;
  std::vector<Key> keys;
  std::vector<std::string> identities;
  keys.reserve(observations.size());
  identities.reserve(observations.size());
  for (const ReplayVenueObservation& observation : observations) {
    const std::uint64_t sequence = observation.provider_sequence.value_or(observation.source_ordinal);
    std::string ticker_key = stable_ticker_key(observation.ticker);
    std::string identity = ticker_key;
    identity.push_back(':');
    append_replay_key_time(identity, observation.event_time);
    append_decimal(identity, sequence);
    // An absent price writes 0, the same as a price of 0.0, whose bits are all zero.
    append_decimal(identity, observation.bid ? float_bits(*observation.bid) : 0);
    append_decimal(identity, observation.ask ? float_bits(*observation.ask) : 0);
    identity.push_back(':');
    identity.append(flags_json(observation.flags));
    // The ordinal orders observations but is not in the identity when a provider sequence is
    // present: of two otherwise equal ones with sequence 7 and ordinals 1 and 2, ordinal 1 stays.
    keys.emplace_back(std::move(ticker_key), observation.event_time, sequence, observation.source_ordinal);
    identities.push_back(std::move(identity));
  }
  return sorted_first_of_each_identity(observations, keys, identities);
}

std::vector<ReplayCanonicalSessionBar> normalize_canonical_session_bars(std::vector<ReplayCanonicalSessionBar> bars) {
  // The identity (ticker key, date, venue, time) is the sort key itself.
  using Key = std::tuple<std::string, TradingDate, VenueKey, UtcDateTime>;
  std::vector<Key> keys;
  keys.reserve(bars.size());
  for (const ReplayCanonicalSessionBar& bar : bars) {
    // Prices are not in the key, so of two bars for one ticker, session and time the first in the
    // input stays.
    keys.emplace_back(stable_ticker_key(bar.ticker), bar.session.trading_date, bar.session.venue, bar.bar.t);
  }
  return sorted_without_adjacent_repeats(bars, keys);
}

std::vector<ReplayWarmupBar> normalize_warmup(std::vector<ReplayWarmupBar> bars) {
  // The identity (every field, prices by their bits) is the sort key itself.
  using Key = std::tuple<std::string, UtcDateTime, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                         std::int64_t>;
  std::vector<Key> keys;
  keys.reserve(bars.size());
  for (const ReplayWarmupBar& warmup : bars) {
    const Bar& b = warmup.bar;
    // Bits give a total order, whereas a NaN price compared as a double would break the ordering
    // std::stable_sort needs. Bars that differ in any price both stay.
    keys.emplace_back(stable_ticker_key(warmup.ticker), b.t, float_bits(b.o), float_bits(b.h), float_bits(b.l),
                      float_bits(b.c), b.v);
  }
  return sorted_without_adjacent_repeats(bars, keys);
}

std::vector<CorporateAction> normalize_corporate_actions(std::vector<CorporateAction> actions) {
  // The whole list is checked before any key is built. The isfinite test catches NaN as well as
  // infinity.
  for (const CorporateAction& action : actions) {
    if (!std::isfinite(action.factor) || !(action.factor > 0)) {
      fail("replay corporate actions require a finite factor greater than zero");
    }
  }
  using Key = std::tuple<UtcDateTime, std::string, std::string>;
  std::vector<Key> keys;
  std::vector<std::string> identities;
  keys.reserve(actions.size());
  identities.reserve(actions.size());
  for (const CorporateAction& action : actions) {
    identities.push_back(corporate_action_identity_key(action));
    // Actions may share an id yet differ in date: with one id on June 10 and June 12, the June 10
    // action sorts first and is kept.
    keys.emplace_back(action.effective_at, stable_ticker_key(action.ticker), identities.back());
  }
  return sorted_first_of_each_identity(actions, keys, identities);
}

std::vector<ReplayScheduledSessionEdge> normalize_session_edges(std::vector<ReplayScheduledSessionEdge> edges) {
  // Equal keys mean equal edges: every field takes part in the order.
  using Key = std::tuple<UtcDateTime, TradingDate, VenueKey, SessionEdge, std::uint64_t>;
  std::vector<Key> keys;
  keys.reserve(edges.size());
  for (const ReplayScheduledSessionEdge& edge : edges) {
    keys.emplace_back(edge.at, edge.session.trading_date, edge.session.venue, edge.edge, edge.ordinal);
  }
  return sorted_without_adjacent_repeats(edges, keys);
}

std::vector<ReplayControlEvent> normalize_control_events(std::vector<ReplayControlEvent> events) {
  using Key = std::tuple<UtcDateTime, ReplayControlKind, std::uint64_t, std::optional<std::string>>;
  std::vector<Key> keys;
  keys.reserve(events.size());
  // An absent label sorts before any text and differs from an empty one, although
  // control_event_identity_key writes both alike. Kinds compare by their own order, not by
  // control_rank.
  for (const ReplayControlEvent& event : events) keys.emplace_back(event.at, event.kind, event.sequence, event.label);
  return sorted_without_adjacent_repeats(events, keys);
}

}  // namespace zir
