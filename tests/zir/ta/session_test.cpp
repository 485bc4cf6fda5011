// Session boundary detection, the segment policy and the segmentation
// component that an evaluation context holds.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "zir/error/interpreter_error.h"
#include "zir/ta/session_boundaries.h"
#include "zir/ta/session_segmentation.h"

namespace zir::ta {
namespace {

using test::kNaN;
using Starts = std::vector<std::size_t>;
using SessionFlags = std::vector<bool>;
using Dates = std::vector<std::int64_t>;

// Adds the time of day to midnight UTC of the date: 14:30 adds 14 * 3600 + 30 * 60 = 52200
// seconds. Hours and minutes are not range-checked.
std::int64_t utc(int y, unsigned m, unsigned d, int hour, int minute) {
  namespace chr = std::chrono;
  const chr::sys_days date{chr::year{y} / chr::month{m} / chr::day{d}};
  return chr::duration_cast<chr::seconds>(date.time_since_epoch()).count() + hour * 3600 +
         minute * 60;
}

// One-minute bars from 09:30 to 15:59 New York time (14:30 UTC in winter),
// minus the minutes listed in `skip` of the given day.
Dates new_york_minutes(int days, int skip_day = -1, int skip_from = 0, int skip_count = 0) {
  Dates dates;
  for (int d = 0; d < days; ++d) {
    // 14:30 UTC is 09:30 in New York only until daylight saving starts on 10 March 2024, which
    // leaves room for six days from the 4th; later days would open at 10:30 local time.
    const std::int64_t open = utc(2024, 3, 4 + static_cast<unsigned>(d), 14, 30);
    for (int m = 0; m < 390; ++m) {
      // The range is half open: from 90 with a count of 30 drops minutes 90 to 119. The default
      // skip_day of -1 matches no day.
      if (d == skip_day && m >= skip_from && m < skip_from + skip_count) continue;
      dates.push_back(open + 60 * m);
    }
  }
  return dates;
}

struct Detected {
  Starts starts;
  SessionFlags flags;
};

Detected detect(const Dates& dates, const SegmentPolicy& policy = {}, std::uint64_t bar = 60,
                std::optional<std::string_view> zone = "America/New_York",
                std::optional<std::vector<double>> open = std::nullopt,
                std::optional<std::vector<double>> close = std::nullopt,
                std::optional<std::vector<std::uint8_t>> valid = std::nullopt) {
  // The spans borrow from the by-value parameters and so must not leave this function. A list that
  // is not passed stays an absent optional, which is distinct from a present but empty list.
  std::optional<std::span<const double>> o, c;
  std::optional<std::span<const std::uint8_t>> v;
  if (open) o = *open;
  if (close) c = *close;
  if (valid) v = *valid;
  Detected out;
  for (const SegmentBoundary& b :
       detect_session_boundaries_with_flags(dates, o, c, v, policy, bar, TimeZone::resolve(zone))) {
    out.starts.push_back(b.index);
    out.flags.push_back(b.new_day);
  }
  return out;
}

TEST(TaSessions, ThreeNewYorkDaysStartAtEachOpen) {
  const Detected d = detect(new_york_minutes(3));
  EXPECT_EQ(d.starts, (Starts{0, 390, 780}));
  EXPECT_EQ(d.flags, (SessionFlags{false, true, true}));
}

TEST(TaSessions, APauseOfMoreThanThirtyMinutesStartsASegment) {
  // Minutes 90..119 of day 1 missing: 10:59 to 11:30 is 31 minutes.
  const Detected longer = detect(new_york_minutes(3, 1, 90, 30));
  // Day 1 keeps 360 bars. Its pause falls at 390 + 90 = 480 and day 2 begins at 390 + 360 = 750.
  // The start at 480 is flagged false because the local date does not change there.
  EXPECT_EQ(longer.starts, (Starts{0, 390, 480, 750}));
  EXPECT_EQ(longer.flags, (SessionFlags{false, true, false, true}));
  // 29 minutes missing: exactly 30 minutes (1800 s) between bars.
  const Detected exact = detect(new_york_minutes(3, 1, 90, 29));
  // The limit is the larger of factor times bar length and the floor: max(3 * 60, 1800) = 1800 s.
  // A step equal to it does not cut. Day 1 now has 361 bars, so day 2 begins at 751.
  EXPECT_EQ(exact.starts, (Starts{0, 390, 751}));
}

TEST(TaSessions, GapThresholdScalesWithTheBarLength) {
  // Both bars stay within one UTC date, 00:01 to 12:01 or 12:02, so a second start can come from
  // the pause rule alone. Here 3 * 14400 = 43200 exceeds the 1800 s floor.
  const std::int64_t day = utc(2024, 3, 4, 0, 0);
  // Four-hour bars: 43200 s between bars is not enough, 43260 s is.
  EXPECT_EQ(detect({day + 60, day + 60 + 43200}, {}, 14400, "UTC").starts, (Starts{0}));
  EXPECT_EQ(detect({day + 60, day + 60 + 43260}, {}, 14400, "UTC").starts, (Starts{0, 1}));
  // A count of zero is read as one unit, giving 60 s here and 3600 s for hours. A month counts as
  // 30 days, 30 * 86400 = 2592000.
  EXPECT_EQ(bar_size_seconds(BarSize::minutes(0)), 60u);
  EXPECT_EQ(bar_size_seconds(BarSize::minutes(10)), 600u);
  EXPECT_EQ(bar_size_seconds(BarSize::hours(0)), 3600u);
  EXPECT_EQ(bar_size_seconds(BarSize::Kind::Hour4), 14400u);
  EXPECT_EQ(bar_size_seconds(BarSize::Kind::Monthly), 2592000u);
}

TEST(TaSessions, UnknownZoneSplitsAtUtcMidnight) {
  // 23:00 and 01:00 UTC: one New York evening, two UTC dates.
  const Dates dates = {utc(2024, 3, 4, 23, 0), utc(2024, 3, 4, 23, 30), utc(2024, 3, 5, 0, 10)};
  // The floor is raised to 7200 s so that the 40-minute step before the last bar, 2400 s, is no
  // pause. With the default floor it would cut in each zone and hide the date rule.
  const SegmentPolicy loose{true, 3.0, 7200, false, 0.02};
  EXPECT_EQ(detect(dates, loose, 60, "America/New_York").starts, (Starts{0}));
  // A name that cannot be resolved and an absent zone both fall back to UTC dates without an
  // error, so the bar at 00:10 UTC opens a new day.
  EXPECT_EQ(detect(dates, loose, 60, "Not/AZone").starts, (Starts{0, 2}));
  EXPECT_EQ(detect(dates, loose, 60, std::nullopt).starts, (Starts{0, 2}));
}

TEST(TaSessions, EveningSessionSplitsAtLocalMidnight) {
  // Tokyo midnight is 15:00 UTC.
  const Dates dates = {utc(2024, 3, 4, 14, 50), utc(2024, 3, 4, 14, 55), utc(2024, 3, 4, 15, 0)};
  const Detected d = detect(dates, {}, 300, "Asia/Tokyo");
  EXPECT_EQ(d.starts, (Starts{0, 2}));
  EXPECT_EQ(d.flags, (SessionFlags{false, true}));
}

TEST(TaSessions, OpeningPriceGaps) {
  const std::int64_t t = utc(2024, 3, 4, 15, 0);
  const Dates dates = {t, t + 60};
  SegmentPolicy on;
  on.price_gap_reset = true;
  struct Case {
    double previous_close, open;
    bool starts;
  };
  // The gap is |open - previous close| / previous close, and reaching the 0.02 default is enough:
  // 102 or 98 against 100 is exactly 2%, 101.9 is 1.9%. A previous close of zero or a missing
  // price gives no ratio and hence no start.
  const Case cases[] = {{100, 102, true}, {100, 98, true},   {100, 101.9, false},
                        {0, 102, false},  {kNaN, 102, false}, {100, kNaN, false}};
  for (const Case& c : cases) {
    const Detected d = detect(dates, on, 60, "UTC", std::vector<double>{100, c.open},
                              std::vector<double>{c.previous_close, 100});
    EXPECT_EQ(d.starts.size() == 2, c.starts) << c.previous_close << " -> " << c.open;
  }
  // Off unless enabled, and only with both price lists.
  EXPECT_EQ(detect(dates, {}, 60, "UTC", std::vector<double>{100, 110}, std::vector<double>{100, 100})
                .starts.size(),
            1u);
  EXPECT_EQ(detect(dates, on, 60, "UTC", std::vector<double>{100, 110}).starts.size(), 1u);
  // A threshold of 0 cuts at every measurable bar.
  SegmentPolicy every = on;
  // The comparison includes equality, so with a threshold of zero even an unchanged price, 0 >= 0,
  // cuts.
  every.price_gap_pct = 0.0;
  const Detected all = detect({t, t + 60, t + 120}, every, 60, "UTC",
                              std::vector<double>{1, 1, 1}, std::vector<double>{1, 1, 1});
  EXPECT_EQ(all.starts, (Starts{0, 1, 2}));
}

TEST(TaSessions, SkippedBarsAreNotThePreviousBar) {
  // A skipped bar neither starts a segment nor becomes the reference for the next. In the masked
  // case bar 2 is 1860 s after bar 0 and cuts; measured from bar 1 it would be 1260 s and would
  // not. Bar 3, 2140 s after bar 2, would cut if entries past the mask's end counted as valid.
  const std::int64_t t = utc(2024, 3, 4, 15, 0);
  // Bar 1 has no timestamp; bar 2 is compared with bar 0 (31 minutes).
  EXPECT_EQ(detect({t, 0, t + 1860}, {}, 60, "UTC").starts, (Starts{0, 2}));
  // Bar 1 is masked out; so is bar 3, beyond the short mask.
  EXPECT_EQ(detect({t, t + 600, t + 1860, t + 4000}, {}, 60, "UTC", std::nullopt, std::nullopt,
                   std::vector<std::uint8_t>{1, 0, 1})
                .starts,
            (Starts{0, 2}));
  // No bars at all still gives the single start 0, not an empty list.
  EXPECT_EQ(detect({}, {}, 60, "UTC").starts, (Starts{0}));
}

Array i64(Dates d) { return Array::from_vector(std::move(d)); }
Array f64(std::vector<double> v) { return Array::from_vector(std::move(v)); }

TEST(TaSessions, LayoutOnlyForIntradayBarsWithSessionReset) {
  const Dates dates = new_york_minutes(2);
  const SessionBars bars{i64(dates), f64(std::vector<double>(dates.size(), 1.0)),
                         f64(std::vector<double>(dates.size(), 1.0)), std::nullopt,
                         BarSize::Kind::Minute1};
  const auto layout = build_segment_layout(bars, {}, "America/New_York");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->bar_count(), 780u);
  EXPECT_EQ(Starts(layout->starts().begin(), layout->starts().end()), (Starts{0, 390}));
  SessionBars daily = bars;
  daily.bar_size = BarSize::Kind::Daily;
  EXPECT_FALSE(build_segment_layout(daily, {}, "America/New_York"));
  SegmentPolicy off;
  off.session_reset = false;
  // Session reset is the master switch: with it off, an enabled price gap test does not produce a
  // layout either.
  off.price_gap_reset = true;
  EXPECT_FALSE(build_segment_layout(bars, off, "America/New_York"));
}

TEST(TaSessions, BatchLayouts) {
  const Dates one_day = new_york_minutes(1);
  const Dates two_days = new_york_minutes(2);
  // A shared date axis with rows of prices: one list, no price test.
  std::vector<double> prices(2 * 780, 1.0);
  // Index 781 is bar 1 of row 1 in the two rows of 780, so its open of 50 follows a close of 1,
  // well past the 2% threshold.
  prices[781] = 50.0;  // a jump that a price test would cut at
  SegmentPolicy gaps;
  gaps.price_gap_reset = true;
  const SessionBars shared{i64(two_days), f64(prices).reshape(Shape{2, 780}),
                           f64(prices).reshape(Shape{2, 780}), std::nullopt,
                           BarSize::Kind::Minute1};
  const auto shared_layout = build_segment_layout(shared, gaps, "America/New_York");
  ASSERT_TRUE(shared_layout);
  EXPECT_FALSE(shared_layout->has_row_lists());
  EXPECT_EQ(Starts(shared_layout->starts().begin(), shared_layout->starts().end()), (Starts{0, 390}));
  // One date row per ticker: per-row lists, shared lists [0] / [false].
  Dates rows = two_days;
  rows.insert(rows.end(), one_day.begin(), one_day.end());
  rows.insert(rows.end(), one_day.begin(), one_day.end());  // second row: one day twice
  const SessionBars per_row{i64(rows).reshape(Shape{2, 780}), f64(prices).reshape(Shape{2, 780}),
                            f64(prices).reshape(Shape{2, 780}), std::nullopt,
                            BarSize::Kind::Minute1};
  const auto layout = build_segment_layout(per_row, {}, "America/New_York");
  ASSERT_TRUE(layout && layout->has_row_lists());
  // With per-row lists the shared one shrinks to the start 0, so a reader must ask for row_starts
  // to see the cut at 390.
  EXPECT_EQ(Starts(layout->starts().begin(), layout->starts().end()), (Starts{0}));
  EXPECT_EQ(Starts(layout->row_starts(0).begin(), layout->row_starts(0).end()), (Starts{0, 390}));
  // The second row jumps back in time within one date: no new date, no pause.
  EXPECT_EQ(Starts(layout->row_starts(1).begin(), layout->row_starts(1).end()), (Starts{0}));
}

TEST(TaSessions, MalformedPricesAreAnError) {
  const Dates dates = new_york_minutes(1);
  // The opens are 1 x 390 and the closes a plain series of 390. The element count agrees but the
  // shape does not, and that is an error even though the price test is off by default.
  const SessionBars bars{i64(dates), f64(std::vector<double>(390, 1.0)).reshape(Shape{1, 390}),
                         f64(std::vector<double>(390, 1.0)), std::nullopt, BarSize::Kind::Minute1};
  EXPECT_THROW(build_segment_layout(bars, {}, "UTC"), InterpreterError);
}

// --- Policy ------------------------------------------------------------------------

using Options = std::map<std::string, OptionValue, std::less<>>;

// The returned lookup holds a reference to the map, so the map must outlive it. A temporary map
// lasts to the end of the full expression, which covers the calls below; a stored lookup would
// dangle.
OptionLookup lookup_in(const Options& options) {
  return [&options](std::string_view name) -> std::optional<OptionValue> {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  };
}

// Empty text means the options were accepted, so an unexpected success fails the comparison with
// the expected message.
std::string policy_error(const Options& options) {
  try {
    SegmentPolicy::from_options(lookup_in(options));
  } catch (const InterpreterError& e) {
    return e.text();
  }
  return "";
}

TEST(TaSegmentPolicy, DefaultsAndAcceptedForms) {
  const SegmentPolicy defaults = SegmentPolicy::from_options(lookup_in({}));
  EXPECT_EQ(defaults, (SegmentPolicy{true, 3.0, 1800, false, 0.02}));
  // Flags accept the integer 0 and the double 1.0, the factor accepts an integer, and the floor
  // drops its fraction, 90.7 to 90. Negative zero passes as a threshold since it equals 0.0.
  const Options forms = {{"IntradaySessionReset", std::int64_t{0}},
                         {"IntradaySessionGapFactor", std::int64_t{2}},
                         {"IntradaySessionGapFloorSeconds", 90.7},
                         {"IntradayPriceGapReset", 1.0},
                         {"IntradayPriceGapPct", -0.0}};
  EXPECT_EQ(SegmentPolicy::from_options(lookup_in(forms)), (SegmentPolicy{false, 2.0, 90, true, 0.0}));
  // The fraction is cut toward zero before the sign matters: -0.9 becomes 0 and is accepted, while
  // the integer -1 is refused in the Errors test.
  EXPECT_EQ(SegmentPolicy::from_options(lookup_in({{"IntradaySessionGapFloorSeconds", -0.9}}))
                .gap_floor_seconds,
            0);
}

TEST(TaSegmentPolicy, Errors) {
  const std::pair<Options, std::string> cases[] = {
      {{{"IntradaySessionReset", std::int64_t{2}}},
       "Invalid arguments for function IntradaySessionReset: Expected boolean option value"},
      {{{"IntradaySessionReset", 0.5}},
       "Invalid arguments for function IntradaySessionReset: Expected boolean option value"},
      {{{"IntradaySessionReset", OtherOptionValue{}}},
       "Invalid arguments for function IntradaySessionReset: Expected boolean option value"},
      {{{"IntradaySessionGapFactor", 0.0}},
       "Invalid arguments for function IntradaySessionGapFactor: Expected a positive finite number"},
      {{{"IntradaySessionGapFactor", kNaN}},
       "Invalid arguments for function IntradaySessionGapFactor: Expected a positive finite number"},
      {{{"IntradaySessionGapFloorSeconds", std::int64_t{-1}}},
       "Invalid arguments for function IntradaySessionGapFloorSeconds: Expected a non-negative number"},
      {{{"IntradayPriceGapPct", -0.01}},
       "Invalid arguments for function IntradayPriceGapPct: Expected a non-negative finite number"},
      // Kind errors come before range errors, whatever the option order.
      {{{"IntradayPriceGapPct", OtherOptionValue{}}, {"IntradaySessionGapFactor", 0.0}},
       "Invalid arguments for function IntradayPriceGapPct: Expected numeric option value"},
  };
  for (const auto& [options, message] : cases) EXPECT_EQ(policy_error(options), message);
}

TEST(TaSegmentPolicy, LookbackDays) {
  EXPECT_EQ(lookback_days_from_options(lookup_in({})), 0u);
  EXPECT_EQ(lookback_days_from_options(lookup_in({{"IntradayLookbackDays", 2.0}})), 2u);
  EXPECT_EQ(lookback_days_from_options(lookup_in({{"IntradayLookbackDays", std::int64_t{3}}})), 3u);
  // A double must hold a whole number: 2.0 passes as 2 while 2.5 fails. A boolean is not taken as
  // 1.
  for (const OptionValue& bad :
       {OptionValue{2.5}, OptionValue{std::int64_t{-1}}, OptionValue{kNaN}, OptionValue{true}}) {
    EXPECT_THROW(lookback_days_from_options(lookup_in({{"IntradayLookbackDays", bad}})),
                 InterpreterError);
  }
}

// --- The component an evaluation context holds ----------------------------------------

TEST(TaSessionSegmentation, InvalidOptionIsReportedWhenSetAndChangesNothing) {
  const Dates dates = new_york_minutes(3);
  const SessionBars bars{i64(dates), f64(std::vector<double>(dates.size(), 1.0)),
                         f64(std::vector<double>(dates.size(), 1.0)), std::nullopt,
                         BarSize::Kind::Minute1};
  SessionSegmentation segmentation;
  segmentation.refresh(&bars, "America/New_York");
  const auto before = segmentation.layout();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->starts().size(), 3u);

  try {
    segmentation.set_option("IntradaySessionGapFactor", 0.0, &bars, "America/New_York");
    FAIL() << "an invalid gap factor was accepted";
  } catch (const InterpreterError& e) {
    EXPECT_EQ(e.text(),
              "Invalid arguments for function IntradaySessionGapFactor: Expected a positive finite number");
  }
  EXPECT_EQ(segmentation.layout(), before);
  // A rejected value must not be stored; if it were, the refresh below would meet it again and
  // throw.
  EXPECT_FALSE(segmentation.option("IntradaySessionGapFactor"));
  // A later change of the bars is not failed by the rejected value.
  EXPECT_NO_THROW(segmentation.refresh(&bars, "America/New_York"));
  EXPECT_THROW(segmentation.set_option("IntradayLookbackDays", 1.5, &bars, "UTC"), InterpreterError);

  segmentation.set_option("IntradayLookbackDays", std::int64_t{2}, &bars, "America/New_York");
  ASSERT_TRUE(segmentation.layout());
  EXPECT_EQ(segmentation.layout()->lookback_days(), 2u);
  segmentation.set_option("IntradaySessionReset", false, &bars, "America/New_York");
  EXPECT_FALSE(segmentation.layout());
  // Reset is turned back on so that the absent layout below is due to the null bars; otherwise the
  // disabled reset would explain it as well.
  segmentation.set_option("IntradaySessionReset", true, &bars, "America/New_York");
  segmentation.refresh(nullptr, std::nullopt);
  EXPECT_FALSE(segmentation.layout());
}

}  // namespace
}  // namespace zir::ta
