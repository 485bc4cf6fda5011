// The session daily bar: boundaries, minute bars in and out of the
// segments, merges and identities, the bootstrap, quality, the preview and
// the canonical bar.
#include <gtest/gtest.h>

#include "live_fixtures.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/session_daily_accumulator.h"

namespace zir {
namespace {

using namespace live_test;

// NYSE on 2024-03-15: [13:30, 20:00) UTC.
ResolvedExchangeSession regular() { return session({{at(13, 30), at(20, 0)}}, at(20, 0)); }

// Minute bars from `from` up to (not including) `to`, each 10..11 with volume 1.
std::vector<Bar> minutes_between(UtcDateTime from, UtcDateTime to) {
  // The range is half-open, so 13:30 to 19:50 gives 380 bars, the last at 19:49. When `from` is
  // not before `to` the loop never runs and the vector is empty.
  std::vector<Bar> bars;
  for (UtcDateTime t = from; t < to; t += 1min) bars.push_back(bar(10, 11, 9, 10.5, 1, t));
  return bars;
}

// Each case copies the valid `regular()` session and breaks it in one place, so the expected text
// can be tied to that change. The constructor itself must throw, before any bar is inserted.
TEST(SessionAccumulator, RefusesBadBoundaries) {
  struct Case {
    const char* name;
    ResolvedExchangeSession session;
    const char* text;
  };
  ResolvedExchangeSession no_segments = regular();
  no_segments.segments.clear();
  ResolvedExchangeSession empty_segment = regular();
  empty_segment.segments.push_back({at(21, 0), at(21, 0)});
  // Open and close are made equal rather than swapped: a session of zero length is already
  // refused.
  ResolvedExchangeSession reversed = regular();
  reversed.session_close = reversed.session_open;
  ResolvedExchangeSession early_data = regular();
  early_data.completed_at = at(19, 59);
  // The segment is still well formed, 13:31 to 20:00, but `session_open` stays at 13:30. That is
  // why this case expects its own message and not the general one about boundaries.
  ResolvedExchangeSession late_first = regular();
  late_first.segments.front().start = at(13, 31);
  const Case cases[] = {
      {"no segment", no_segments, "Runtime error: resolved exchange session has invalid boundaries"},
      {"empty segment", empty_segment, "Runtime error: resolved exchange session has invalid boundaries"},
      {"open not before close", reversed, "Runtime error: resolved exchange session has invalid boundaries"},
      {"data through before close", early_data, "Runtime error: resolved exchange session has invalid boundaries"},
      {"first segment after open", late_first, "Runtime error: first trading segment must begin at session_open"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_text([&] { SessionDailyAccumulator{c.session}; }), c.text) << c.name;
  }
}

TEST(SessionAccumulator, MinutesInsideTheSegmentsOnly) {
  SessionDailyAccumulator acc(session({{at(14, 30), at(21, 0)}}, at(21, 0)));
  // A segment's end is exclusive: 21:00 is outside while 20:59:30 still belongs to the last
  // minute.
  EXPECT_FALSE(acc.accepts_timestamp(at(21, 0)));
  EXPECT_TRUE(acc.accepts_timestamp(at(20, 59, 30)));
  // A bar outside the segments is dropped without an error, which is why only one minute is held
  // below.
  acc.insert_bar(flat(10, 1, at(21, 0)), false);
  acc.insert_bar(flat(10, 1, at(20, 59, 30)), false);
  ASSERT_EQ(acc.minutes().size(), 1u);
  // Both the map key and the stored bar's own time are cut down to the minute, 20:59:30 becoming
  // 20:59, so later bars of that minute find the same entry.
  EXPECT_EQ(acc.minutes().begin()->first, at(20, 59));
  EXPECT_EQ(acc.minutes().begin()->second.t, at(20, 59));
  // The high of 9 lies below the open of 10. 15:00 is inside the session, so the bar cannot be
  // skipped for its time, and a malformed bar throws where one out of hours is ignored.
  EXPECT_EQ(thrown_text([&] { acc.insert_bar(bar(10, 9, 8, 10, 1, at(15, 0)), false); }),
            "Runtime error: session accumulator received an invalid OHLCV bar");
}

TEST(SessionAccumulator, ValidBarsTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    Bar bar;
    bool valid;
  };
  // Zero volume and four equal prices are accepted. Refused are an open of zero, a NaN close, a
  // low of 10.5 above the open of 10, a high of 9.5 below it, and a negative volume.
  const Row rows[] = {
      {bar(10, 11, 9, 10, 0, at(15, 0)), true},   {bar(10, 10, 10, 10, 1, at(15, 0)), true},
      {bar(0, 11, 9, 10, 1, at(15, 0)), false},   {bar(10, 11, 9, nan, 1, at(15, 0)), false},
      {bar(10, 11, 10.5, 10, 1, at(15, 0)), false}, {bar(10, 9.5, 9, 10, 1, at(15, 0)), false},
      {bar(10, 11, 9, 10, -1, at(15, 0)), false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_valid_ohlcv(row.bar), row.valid) << row.bar.o << " " << row.bar.v;
}

TEST(SessionAccumulator, MergesAndIdentities) {
  SessionDailyAccumulator acc(regular());
  // An empty history with the watermark at the open completes the bootstrap, so the live bars
  // below are applied at once instead of waiting as pending.
  acc.complete_bootstrap({}, at(13, 30), at(13, 30));
  acc.ingest_live({std::nullopt, bar(10, 11, 10, 10.5, 5, at(14, 0, 10)), at(14, 0, 11), true});
  acc.ingest_live({std::nullopt, bar(10.5, 12, 9, 10, 3, at(14, 0, 40)), at(14, 0, 41), true});
  // The merge keeps the first open, 10, takes the higher high, 12, and the lower low, 9, lets the
  // later bar set the close, 10, and adds the volumes, 5 + 3 = 8. The time is the start of the
  // minute, not that of either bar.
  EXPECT_EQ(acc.minutes().at(at(14, 0)), bar(10, 12, 9, 10, 8, at(14, 0)));
  // One identity is applied once; without merge a bar replaces its minute.
  acc.ingest_live({7, bar(20, 21, 19, 20, 1, at(14, 1)), at(14, 1, 1), false});
  // Identity 7 has been used, so this bar is dropped even though its prices differ, and the open
  // stays 20. The same prices under identity 8 then replace the minute.
  acc.ingest_live({7, bar(30, 31, 29, 30, 1, at(14, 1)), at(14, 1, 2), false});
  EXPECT_EQ(acc.minutes().at(at(14, 1)).o, 20);
  acc.ingest_live({8, bar(30, 31, 29, 30, 1, at(14, 1)), at(14, 1, 2), false});
  EXPECT_EQ(acc.minutes().at(at(14, 1)).o, 30);
  // At or before the watermark: ignored.
  acc.ingest_live({9, flat(50, 1, at(13, 30)), at(14, 2), false});
  EXPECT_FALSE(acc.minutes().contains(at(13, 30)));
}

TEST(SessionAccumulator, BootstrapOrdersPendingLiveBarsAfterTheWatermark) {
  SessionDailyAccumulator acc(regular());
  EXPECT_EQ(thrown_text([&] { acc.preview(at(14, 0)); }),
            "Runtime error: session preview requested before Minute1 bootstrap completed");
  // Received before the bootstrap, out of order; one at the watermark, one
  // outside the session.
  acc.ingest_live({2, bar(12, 13, 11, 12, 1, at(13, 33)), at(13, 33, 5), false});
  // Bars that arrive before the bootstrap are kept and sorted later: 13:32 comes in after 13:33
  // here, and both must end up in their own minutes.
  acc.ingest_live({1, bar(11, 12, 10, 11, 1, at(13, 32)), at(13, 32, 5), false});
  // This bar arrives after the one with identity 1 for the same minute. Applied in order of
  // arrival it would win and the minute would open at 11.5; the test expects 11.
  acc.ingest_live({std::nullopt, bar(11.5, 12, 10, 11, 4, at(13, 32)), at(13, 32, 7), false});
  // The price of 99 is a marker: if this bar got past the watermark, the historical 10.5 of minute
  // 13:31 would be overwritten.
  acc.ingest_live({3, flat(99, 1, at(13, 31)), at(13, 31, 5), false});
  acc.ingest_live({4, flat(99, 1, at(21, 0)), at(21, 0, 5), false});
  // The refused call must leave the pending bars in place, because the valid call that follows
  // still needs them for 13:32 and 13:33.
  EXPECT_EQ(thrown_text([&] { acc.complete_bootstrap({}, at(13, 29), at(13, 34)); }),
            "Runtime error: session bootstrap watermark precedes the exchange open");
  const BarQualityMetadata q =
      acc.complete_bootstrap({flat(10, 1, at(13, 30)), flat(10.5, 1, at(13, 31)), flat(77, 1, at(13, 32))},
                             at(13, 31), at(13, 34));
  // 13:32: historical bar after the watermark skipped; the pending bar
  // without identity sorts first and the one with identity 1 replaces it.
  EXPECT_EQ(acc.minutes().at(at(13, 31)).o, 10.5);
  EXPECT_EQ(acc.minutes().at(at(13, 32)).o, 11);
  EXPECT_EQ(acc.minutes().at(at(13, 33)).o, 12);
  EXPECT_EQ(q.state, DataQualityState::LiveCompleteSoFar);
  // Minutes 13:30 and 13:31 come from the history, 13:32 and 13:33 from the pending bars, so
  // nothing is missing up to 13:34.
  EXPECT_TRUE(q.missing_intervals.empty());
  EXPECT_EQ(q.observed_through, at(13, 34));
  EXPECT_EQ(acc.state(), DataQualityState::LiveCompleteSoFar);
}

TEST(SessionAccumulator, PreviewBeforeTheClose) {
  SessionDailyAccumulator acc(regular());
  acc.complete_bootstrap(minutes_between(at(13, 30), at(19, 50)), at(19, 49), at(19, 50));
  const SessionDailyBar preview = acc.preview(at(19, 50, 30));
  // The request at 19:50:30 is cut down to 19:50. The minute still in progress is not expected, so
  // its absence is no gap.
  EXPECT_EQ(preview.quality.expected_through, at(19, 50));
  EXPECT_EQ(preview.quality.observed_through, at(19, 50));
  EXPECT_TRUE(preview.quality.missing_intervals.empty());
  EXPECT_TRUE(preview.quality.is_estimate);
  EXPECT_EQ(preview.quality.state, DataQualityState::PreviewEligible);
  EXPECT_EQ(preview.source_bar_kind, SourceBarKind::PreClosePreviewBar);
  EXPECT_EQ(preview.session, regular().session);
  // The preview folds 380 minutes of volume 1 and is stamped with midnight of the session date,
  // not with the time of a minute bar.
  EXPECT_EQ(preview.bar, bar(10, 11, 9, 10.5, 380, make_utc(2024, 3, 15)));
  // A successful preview also moves the accumulator's own state, not just the quality in the
  // returned bar.
  EXPECT_EQ(acc.state(), DataQualityState::PreviewEligible);
  // A minute after the preview bound is not folded into it.
  acc.ingest_live({std::nullopt, bar(10, 40, 9, 10, 1, at(19, 50, 40)), at(19, 50, 41), false});
  // 19:50:59 still falls back to a bound of 19:50, so the high of 40 in minute 19:50 stays out and
  // the high remains 11.
  EXPECT_EQ(acc.preview(at(19, 50, 59)).bar.h, 11);
  EXPECT_EQ(acc.quality_through(at(19, 51)).state, DataQualityState::PreviewEligible);
}

TEST(SessionAccumulator, IncompletePreviews) {
  SessionDailyAccumulator acc(regular());
  std::vector<Bar> history = minutes_between(at(13, 30), at(19, 50));
  // Index 100 is the minute 15:10, a hole in the middle, so the opening bar is still seen and
  // exactly one interval is missing.
  history.erase(history.begin() + 100);
  acc.complete_bootstrap(history, at(19, 49), at(19, 50));
  EXPECT_EQ(acc.state(), DataQualityState::DataGap);
  EXPECT_EQ(thrown_text([&] { acc.preview(at(19, 50, 30)); }),
            "Runtime error: session preview is incomplete: opening_bar_seen=true, missing_intervals=1");
  // The refused preview must not leave the state at preview eligible.
  EXPECT_EQ(acc.state(), DataQualityState::DataGap);

  SessionDailyAccumulator no_open(regular());
  no_open.complete_bootstrap(minutes_between(at(13, 31), at(13, 40)), at(13, 39), at(13, 40));
  // Only 13:30 to 13:34 are expected at this bound. The history begins at 13:31, so the one
  // missing interval is the opening minute itself.
  EXPECT_EQ(thrown_text([&] { no_open.preview(at(13, 35)); }),
            "Runtime error: session preview is incomplete: opening_bar_seen=false, missing_intervals=1");

  SessionDailyAccumulator at_open(regular());
  at_open.complete_bootstrap(minutes_between(at(13, 30), at(13, 40)), at(13, 39), at(13, 40));
  // With the bound at the open no minute is expected and none of the ten held lies before it. The
  // complaint is therefore about having no bars, not about gaps.
  EXPECT_EQ(thrown_text([&] { at_open.preview(at(13, 30)); }),
            "Runtime error: session accumulator contains no accepted bars");
}

TEST(SessionAccumulator, LunchBreakCountsTheFirstSegmentOnly) {
  // Hong Kong: [01:30, 04:00) and [05:00, 08:00) UTC.
  SessionDailyAccumulator acc(session({{at(1, 30), at(4, 0)}, {at(5, 0), at(8, 0)}}, at(8, 10), VenueKey::Hkex));
  acc.complete_bootstrap(minutes_between(at(1, 30), at(4, 0)), at(3, 59), at(4, 30));
  // At 04:30 the market is in its break: the minutes from 04:00 on belong to no segment and are
  // not counted as missing.
  const BarQualityMetadata in_break = acc.quality_through(at(4, 30));
  EXPECT_TRUE(in_break.missing_intervals.empty());
  EXPECT_EQ(in_break.state, DataQualityState::LiveCompleteSoFar);
  const BarQualityMetadata afternoon = acc.quality_through(at(5, 2, 30));
  // 05:02:30 is cut down to 05:02, so 05:00 and 05:01 are due and 05:02 is not.
  EXPECT_EQ(afternoon.missing_intervals, (std::vector<UtcDateTime>{at(5, 0), at(5, 1)}));
  EXPECT_EQ(afternoon.state, DataQualityState::DataGap);
  // Observation ends with the last bar held, the one at 03:59, however late the quality is asked
  // for.
  EXPECT_EQ(afternoon.observed_through, at(4, 0));
  EXPECT_EQ(acc.forming_bar().v, 150);
}

TEST(SessionAccumulator, FinalizeOnceWithOneBar) {
  SessionDailyAccumulator acc(regular());
  const Bar daily = bar(10, 12, 9, 11, 1000, make_utc(2024, 3, 15));
  // No bootstrap and no minute bars come first: the reconciled daily bar is enough to finalize the
  // session.
  const SessionDailyBar first = acc.finalize_from_reconciled(daily, at(20, 5));
  EXPECT_EQ(first.source_bar_kind, SourceBarKind::CanonicalSessionBar);
  EXPECT_EQ(first.quality.state, DataQualityState::CanonicalFinal);
  EXPECT_EQ(first.quality.observed_through, at(20, 5));
  EXPECT_EQ(first.quality.expected_through, at(20, 0));
  EXPECT_TRUE(first.quality.opening_bar_seen);
  EXPECT_EQ(acc.state(), DataQualityState::CanonicalFinal);
  // Repeating the same bar is harmless and returns the first result, still observed through 20:05
  // and not 20:30.
  EXPECT_EQ(acc.finalize_from_reconciled(daily, at(20, 30)), first);
  Bar more = daily;
  more.v = 1001;
  EXPECT_EQ(thrown_text([&] { acc.finalize_from_reconciled(more, at(20, 30)); }),
            "Runtime error: canonical session was already finalized with different data");
  Bar next_day = daily;
  next_day.t = make_utc(2024, 3, 16);
  // This bar also differs from the finalized one, yet the error names the date, so the timestamp
  // is checked before the comparison with the stored bar.
  EXPECT_EQ(thrown_text([&] { acc.finalize_from_reconciled(next_day, at(20, 30)); }),
            "Runtime error: canonical daily timestamp mismatch: expected 2024-03-15 00:00:00 UTC, got 2024-03-16 "
            "00:00:00 UTC");
}

TEST(SessionAccumulator, DisplayTimeText) {
  // A whole second is written without a fraction; 250,000,000 nanoseconds add `.250`.
  EXPECT_EQ(format_utc_display(make_utc(2024, 3, 15, 20)), "2024-03-15 20:00:00 UTC");
  EXPECT_EQ(format_utc_display(make_utc(2024, 3, 15, 20, 0, 0, 250'000'000)), "2024-03-15 20:00:00.250 UTC");
}

}  // namespace
}  // namespace zir
