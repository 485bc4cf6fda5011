#pragma once
// ReplayTimeline: the single ordered list of events a replay session steps
// through: source bars, the trades and bars of execution windows, scheduled
// session edges and control events, in sort-key order with repeated
// identities removed.
//
// build normalises each input list, gathers the events in the order source
// bars, window trades and bars (window by window), edges, controls; keeps the
// first event of each identity key and sorts stably by sort key.
//
// insert_future_execution_windows merges windows resolved later into the
// part not yet delivered: entries before `processed` are never touched; a
// trade at or before `cutoff`, or a bar ending at or before it, is skipped,
// as is an event whose identity a pending entry already has; the pending
// entries and the new events are sorted together stably (pending first on
// equal keys). Returns the number of events inserted.
//
// Invariant: entries[i].position == i.
//
// Errors: InterpreterError (Runtime): normalisation's messages, and
// "processed replay count <n> exceeds timeline length <m>". A failing call
// leaves the timeline as it was.

#include <cstdint>
#include <vector>

#include "zir/replay/event_keys.h"

namespace zir {

struct ReplayTimelineEntry {
  ReplayEvent event;
  std::uint64_t position = 0;

  bool operator==(const ReplayTimelineEntry&) const = default;
};

struct ReplayTimeline {
  std::vector<ReplayTimelineEntry> entries;

  static ReplayTimeline build(std::vector<SourceBarEvent> source_bars,
                              std::vector<ReplayExecutionWindow> execution_windows,
                              std::vector<ReplayScheduledSessionEdge> session_edges,
                              std::vector<ReplayControlEvent> control_events);

  std::uint64_t insert_future_execution_windows(std::vector<ReplayExecutionWindow> windows, std::uint64_t processed,
                                                UtcDateTime cutoff);
};

}  // namespace zir
