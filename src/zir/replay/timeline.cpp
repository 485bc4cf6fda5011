/*
 * Turns separately supplied replay inputs into one ordered entry list and later splices newly
 * resolved windows into its undelivered tail. Both paths normalise, drop repeated identities, pair
 * each event with its sort key, sort, and append to entries with the running size as position. The
 * insertion leaves the delivered prefix alone and takes the tail out, merges it and puts it back.
 * Its range check and normalisation come before the first change to entries.
 */
#include "zir/replay/timeline.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/replay/normalize.h"

namespace zir {
namespace {

// Carries the key beside its event so that the sort compares stored keys instead of calling
// sort_key() in each comparison.
struct KeyedEvent {
  ReplayEventSortKey key;
  ReplayEvent event;
};

// Must stay stable: on equal keys the order in which the caller filled the vector decides, gather
// order in build and pending before new in the insertion.
void sort_keyed(std::vector<KeyedEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const KeyedEvent& a, const KeyedEvent& b) { return a.key < b.key; });
}

}  // namespace

ReplayTimeline ReplayTimeline::build(std::vector<SourceBarEvent> source_bars,
                                     std::vector<ReplayExecutionWindow> execution_windows,
                                     std::vector<ReplayScheduledSessionEdge> session_edges,
                                     std::vector<ReplayControlEvent> control_events) {
  std::vector<ReplayEvent> working;
  for (SourceBarEvent& bar : normalize_source_bars(std::move(source_bars))) {
    working.push_back(ReplayEvent{std::move(bar)});
  }
  for (ReplayExecutionWindow& window : normalize_execution_windows(std::move(execution_windows))) {
    for (TradeEvent& trade : window.trades) working.push_back(ReplayEvent{std::move(trade)});
    for (ReplayExecutionBar& bar : window.bars) working.push_back(ReplayEvent{std::move(bar)});
  }
  for (ReplayScheduledSessionEdge& edge : normalize_session_edges(std::move(session_edges))) {
    working.push_back(ReplayEvent{std::move(edge)});
  }
  for (ReplayControlEvent& control : normalize_control_events(std::move(control_events))) {
    working.push_back(ReplayEvent{std::move(control)});
  }

  std::unordered_set<std::string> seen;
  seen.reserve(working.size());
  std::vector<KeyedEvent> kept;
  kept.reserve(working.size());
  for (ReplayEvent& event : working) {
    if (!seen.insert(event.identity_key()).second) continue;
    // Taken while the event is still whole; the next line moves it into kept.
    ReplayEventSortKey key = event.sort_key();
    kept.push_back(KeyedEvent{std::move(key), std::move(event)});
  }
  sort_keyed(kept);

  ReplayTimeline timeline;
  timeline.entries.reserve(kept.size());
  for (KeyedEvent& keyed : kept) {
    // The size before the push is the new entry's index, which keeps position equal to it.
    timeline.entries.push_back(ReplayTimelineEntry{std::move(keyed.event), timeline.entries.size()});
  }
  return timeline;
}

std::uint64_t ReplayTimeline::insert_future_execution_windows(std::vector<ReplayExecutionWindow> windows,
                                                              std::uint64_t processed, UtcDateTime cutoff) {
  // A processed count equal to the length is allowed: nothing is pending then, and the new events
  // go after the last entry.
  if (processed > entries.size()) {
    throw InterpreterError::runtime("processed replay count " + std::to_string(processed) +
                                    " exceeds timeline length " + std::to_string(entries.size()));
  }
  const auto pending_begin = entries.begin() + static_cast<std::ptrdiff_t>(processed);
  std::unordered_set<std::string> pending_identities;
  pending_identities.reserve(static_cast<std::size_t>(entries.end() - pending_begin));
  for (auto it = pending_begin; it != entries.end(); ++it) pending_identities.insert(it->event.identity_key());

  std::vector<KeyedEvent> collected;
  auto collect = [&](ReplayEvent event) {
    // The set grows with the events taken, so a repeat among the new windows is dropped as well as
    // one already pending.
    if (!pending_identities.insert(event.identity_key()).second) return;
    ReplayEventSortKey key = event.sort_key();
    collected.push_back(KeyedEvent{std::move(key), std::move(event)});
  };
  for (ReplayExecutionWindow& window : normalize_execution_windows(std::move(windows))) {
    for (TradeEvent& trade : window.trades) {
      if (trade.event_time <= cutoff) continue;
      collect(ReplayEvent{std::move(trade)});
    }
    for (ReplayExecutionBar& bar : window.bars) {
      // A bar is judged by its end, so one that began before the cutoff and ends after it is still
      // inserted.
      if (bar.end_time <= cutoff) continue;
      collect(ReplayEvent{std::move(bar)});
    }
  }
  if (collected.empty()) return 0;

  // Keys and room first; past this point nothing can fail and the timeline
  // changes.
  const std::size_t pending_count = static_cast<std::size_t>(entries.end() - pending_begin);
  std::vector<ReplayEventSortKey> pending_keys;
  pending_keys.reserve(pending_count);
  for (auto it = pending_begin; it != entries.end(); ++it) pending_keys.push_back(it->event.sort_key());
  std::vector<KeyedEvent> merged;
  merged.reserve(pending_count + collected.size());
  entries.reserve(entries.size() + collected.size());

  // Taken afresh because the reserve above may have moved the entries, which would leave
  // pending_begin dangling.
  const auto first_pending = entries.begin() + static_cast<std::ptrdiff_t>(processed);
  for (std::size_t i = 0; i < pending_count; ++i) {
    merged.push_back(KeyedEvent{std::move(pending_keys[i]), std::move(first_pending[static_cast<std::ptrdiff_t>(i)].event)});
  }
  const std::uint64_t inserted = collected.size();
  for (KeyedEvent& keyed : collected) merged.push_back(std::move(keyed));
  sort_keyed(merged);

  entries.erase(first_pending, entries.end());
  for (KeyedEvent& keyed : merged) {
    // With 10 entries, 6 processed and 3 new events, the erase leaves 6, the 7 merged events get
    // positions 6 to 12, and the room reserved for 13 is enough.
    entries.push_back(ReplayTimelineEntry{std::move(keyed.event), entries.size()});
  }
  return inserted;
}

}  // namespace zir
