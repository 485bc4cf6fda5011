/*
 * Checks how a timeline is built from source bars, execution windows, session edges and control
 * events, and how windows that arrive later are merged into it. Building sorts the events by key,
 * drops repeats and numbers the entries. Inserting takes a count of entries already processed and
 * a cut-off time: entries before the count stay as they are, events up to the cut-off are left
 * out, and the rest is merged into the pending entries and numbered again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::at;
using replay_test::failure_of;
using replay_test::trade;
using replay_test::window;

using std::chrono::minutes;
using std::chrono::nanoseconds;

// Each entry's position must equal its index, both after a build and after an insertion has
// shifted the later entries.
void expect_positions(const ReplayTimeline& timeline) {
  for (std::size_t i = 0; i < timeline.entries.size(); ++i) EXPECT_EQ(timeline.entries[i].position, i);
}

std::vector<ReplayEvent::Kind> kinds(const ReplayTimeline& timeline) {
  std::vector<ReplayEvent::Kind> out;
  for (const auto& entry : timeline.entries) out.push_back(entry.event.kind());
  return out;
}

// Five entries: source bars stamped 10:05, 10:10, 10:15, 10:20 and the close edge at 21:00.
ReplayTimeline five_entries() {
  std::vector<SourceBarEvent> bars;
  // The stamp is five minutes after the start: i = 3 starts at 10:15, is stamped 10:20, closes at
  // 4 and has ordinal 3.
  for (int i = 0; i < 4; ++i) bars.push_back(replay_test::source_bar("A", at(10, 5 * i), 1.0 + i, i));
  return ReplayTimeline::build(
      bars, {}, {{0, at(21, 0), replay_test::nyse_session(1), SessionEdge::CanonicalClose}}, {});
}

TEST(ReplayTimelineBuild, MergesEveryKindInSortKeyOrder) {
  using Kind = ReplayEvent::Kind;
  // Everything but the trades at 10:04 meets at this instant: the source bar is stamped 10:05 and
  // the execution bar ends then. The order among those is therefore decided by the rest of the
  // sort key.
  const UtcDateTime t = at(10, 5);
  const ReplayScheduledSessionEdge edge{0, t, replay_test::nyse_session(1), SessionEdge::PreCloseDecision};
  // The two control events share time and ordinal and differ only in kind, so neither counts as a
  // repeat of the other.
  const ReplayControlEvent flush{std::nullopt, 0, t, ReplayControlKind::FlushBoundary};
  const ReplayControlEvent end{std::nullopt, 0, t, ReplayControlKind::EndOfDataset};
  // Ten inputs give six entries, because the second source bar, trade, edge and end event each
  // repeat an earlier one.
  const ReplayTimeline timeline = ReplayTimeline::build(
      {replay_test::source_bar("A", at(10, 0), 1.0), replay_test::source_bar("A", at(10, 0), 1.0)},
      {window("A", at(10, 0), t, {trade("A", at(10, 4), 1.0), trade("A", at(10, 4), 1.0)},
              {replay_test::execution_bar("A", at(10, 0), t, 1.0)})},
      {edge, edge}, {end, flush, end});
  EXPECT_EQ(kinds(timeline), (std::vector<Kind>{Kind::TradePrint, Kind::ExecutionBar, Kind::SourceBar, Kind::Control,
                                                Kind::ScheduledEdge, Kind::Control}));
  expect_positions(timeline);
  EXPECT_TRUE(ReplayTimeline::build({}, {}, {}, {}).entries.empty());
}

TEST(ReplayTimelineBuild, APrintInTwoWindowsEntersOnceFromTheFirstWindow) {
  const TradeEvent shared = trade("A", at(10, 2), 1.0);
  ReplayExecutionWindow wide = window("A", at(10, 0), at(10, 10), {shared});
  ReplayExecutionWindow narrow = window("A", at(10, 1), at(10, 3), {shared});
  // One print delivered twice: the provider's sequence identifies it, the
  // flags differ so that the survivor can be told apart.
  narrow.trades[0].flags = {"from narrow"};
  wide.trades[0].provider_sequence = 1;
  narrow.trades[0].provider_sequence = 1;
  // The narrow window is passed first on purpose: the survivor must follow the windows' sorted
  // order, not the order of the arguments.
  const ReplayTimeline timeline = ReplayTimeline::build({}, {narrow, wide}, {}, {});
  ASSERT_EQ(timeline.entries.size(), 1u);
  // The wider window starts earlier, so it comes first in normal order.
  EXPECT_TRUE(std::get<TradeEvent>(timeline.entries[0].event.value).flags.empty());
}

TEST(ReplayTimelineBuild, NormalisationErrorsEndTheBuild) {
  // The window ends a minute before it starts, and the error leaves build() instead of the window
  // being dropped.
  EXPECT_EQ(failure_of([] { ReplayTimeline::build({}, {window("A", at(10, 1), at(10, 0))}, {}, {}); }),
            "replay execution window must be a valid half-open interval");
}

TEST(ReplayTimelineInsert, ProcessedCountBeyondTheEndFailsAndChangesNothing) {
  ReplayTimeline timeline = five_entries();
  ASSERT_EQ(timeline.entries.size(), 5u);
  // A full copy, so that the comparison below would also notice a partly merged timeline.
  const ReplayTimeline before = timeline;
  // A count of 5 would still be valid, meaning that everything is processed; 6 is the first one
  // out of range.
  EXPECT_EQ(failure_of([&] {
              timeline.insert_future_execution_windows({window("A", at(11, 0), at(11, 5), {trade("A", at(11, 1), 1)})},
                                                       6, at(10, 0));
            }),
            "processed replay count 6 exceeds timeline length 5");
  EXPECT_EQ(timeline.entries, before.entries);
}

TEST(ReplayTimelineInsert, MergesIntoThePendingPartOnly) {
  ReplayTimeline timeline = five_entries();
  // The first two entries, stamped 10:05 and 10:10, count as delivered and must come through
  // untouched.
  const std::vector<ReplayTimelineEntry> delivered(timeline.entries.begin(), timeline.entries.begin() + 2);
  const UtcDateTime cutoff = at(10, 10);
  // The cut-off is exclusive: a trade at 10:10 stays out and one a nanosecond later goes in. Bars
  // are judged by their end, so the one from 10:08 to 10:13 goes in although it began earlier.
  const std::uint64_t inserted = timeline.insert_future_execution_windows(
      {window("A", at(10, 0), at(10, 30),
              {trade("A", cutoff, 1.0), trade("A", cutoff + nanoseconds(1), 1.0), trade("A", at(10, 12), 1.0)},
              {replay_test::execution_bar("A", at(10, 8), at(10, 13), 1.0),
               replay_test::execution_bar("A", at(10, 0), at(10, 9), 1.0, 1)})},
      2, cutoff);
  EXPECT_EQ(inserted, 3u);  // the trade at the cut-off and the bar ending before it stay out
  // The result runs 10:05, 10:10, 10:10 plus a nanosecond, 10:12, 10:13, 10:15, 10:20, 21:00.
  ASSERT_EQ(timeline.entries.size(), 8u);
  EXPECT_EQ(std::vector<ReplayTimelineEntry>(timeline.entries.begin(), timeline.entries.begin() + 2), delivered);
  expect_positions(timeline);
  // Starting at 3 compares the pairs from index 2 on, which is the pending part that the insertion
  // orders.
  for (std::size_t i = 3; i < timeline.entries.size(); ++i) {
    EXPECT_LE(timeline.entries[i - 1].event.sort_key(), timeline.entries[i].event.sort_key()) << i;
  }
  // The bar that began before the cut-off sits at its end, 10:13.
  EXPECT_EQ(timeline.entries[4].event.kind(), ReplayEvent::Kind::ExecutionBar);
  EXPECT_EQ(timeline.entries[4].event.sort_key().time, at(10, 13));
}

TEST(ReplayTimelineInsert, PendingIdentitiesAreSkippedDeliveredOnesMayReturn) {
  // With one entry processed, the 10:01 print is delivered and the 10:05 print is still pending.
  ReplayTimeline timeline = ReplayTimeline::build(
      {}, {window("A", at(10, 0), at(10, 10), {trade("A", at(10, 1), 1.0), trade("A", at(10, 5), 1.0)})}, {}, {});
  ASSERT_EQ(timeline.entries.size(), 2u);
  const ReplayTimeline before = timeline;
  // The pending print is skipped: nothing to insert, nothing changes.
  EXPECT_EQ(timeline.insert_future_execution_windows({window("A", at(10, 4), at(10, 6), {trade("A", at(10, 5), 1.0)})},
                                                     1, at(10, 0)),
            0u);
  EXPECT_EQ(timeline.entries, before.entries);
  // The delivered print comes again when it lies after the cut-off.
  EXPECT_EQ(timeline.insert_future_execution_windows({window("A", at(10, 0), at(10, 2), {trade("A", at(10, 1), 1.0)})},
                                                     1, at(10, 0)),
            1u);
  ASSERT_EQ(timeline.entries.size(), 3u);
  // The returned print opens the pending part, so the entries now run 10:01, 10:01, 10:05.
  EXPECT_EQ(timeline.entries[1].event.sort_key().time, at(10, 1));
  expect_positions(timeline);
}

TEST(ReplayTimelineInsert, AtTheEndAppendsSortedNewEvents) {
  // With all five entries processed nothing is pending, so the new prints go behind the close
  // edge. They are passed as 22:03, 22:01 and must be sorted first.
  ReplayTimeline timeline = five_entries();
  EXPECT_EQ(timeline.insert_future_execution_windows(
                {window("B", at(22, 0), at(22, 5), {trade("B", at(22, 3), 1.0), trade("B", at(22, 1), 1.0)})}, 5,
                at(21, 0)),
            2u);
  ASSERT_EQ(timeline.entries.size(), 7u);
  EXPECT_EQ(timeline.entries[5].event.sort_key().time, at(22, 1));
  EXPECT_EQ(timeline.entries[6].event.sort_key().time, at(22, 3));
  expect_positions(timeline);
}

TEST(ReplayTimelineInsert, EqualSortKeysKeepThePendingEntryFirst) {
  // Content-identified prints of one ordinal share a sort key; their prices
  // make them different prints.
  ReplayTimeline timeline =
      ReplayTimeline::build({}, {window("A", at(10, 0), at(10, 10), {trade("A", at(10, 5), 1.0)})}, {}, {});
  const TradeEvent twin = trade("A", at(10, 5), 2.0);
  // The test rests on this tie; with different keys the order below would follow from sorting
  // alone.
  ASSERT_EQ(twin.sort_key(), timeline.entries[0].event.sort_key());
  // A count of 0 and a cut-off before both prints leave the whole timeline pending, so the twin
  // really competes with the existing entry.
  EXPECT_EQ(timeline.insert_future_execution_windows({window("A", at(10, 0), at(10, 10), {twin})}, 0, at(9, 0)), 1u);
  ASSERT_EQ(timeline.entries.size(), 2u);
  EXPECT_EQ(std::get<TradeEvent>(timeline.entries[0].event.value).price, 1.0);
  EXPECT_EQ(std::get<TradeEvent>(timeline.entries[1].event.value), twin);
  expect_positions(timeline);
}

}  // namespace
}  // namespace zir
