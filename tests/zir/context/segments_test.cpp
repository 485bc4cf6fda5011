/*
 * Checks where a new segment begins in 5-minute bars, and when that layout is rebuilt or dropped.
 * A fake provider feeds a ZirContext, loading a ticker or setting an option drives the rebuild,
 * and the tests read the result through ta().segment_layout(), where null means no layout. Setting
 * an option and checking it are separate steps: a bad value raises no error until
 * refresh_ta_segment_layout() is called. The last tests settle which time zone decides where a day
 * ends.
 */
#include <gtest/gtest.h>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

constexpr std::int64_t kMidnightUtc = 1'704'153'600;  // 2024-01-02

class SegmentLayouts : public ::testing::Test {
 protected:
  SegmentLayouts() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {
    // Two New York sessions of 5-minute bars, a night apart.
    std::vector<std::int64_t> dates;
    for (int day = 0; day < 2; ++day) {
      // 14:30 UTC is 09:30 in New York, and twelve bars run to 15:25. Bar 12 is the next day's
      // 14:30, 23 hours 5 minutes later, so the expected starts are 0 and 12.
      for (int i = 0; i < 12; ++i) dates.push_back(kMidnightUtc + day * 86'400 + 14 * 3600 + 30 * 60 + i * 300);
    }
    provider_->add("AAPL", testing::dated_series(dates, 100, BarSize::Kind::Minute5));
    // Five-minute bars from 14:00 to 15:55 UTC: midnight in Tokyo falls at
    // 15:00, in Hong Kong only at 16:00.
    provider_->add("JP.7203", series(24, kMidnightUtc + 14 * 3600, 300, 100, BarSize::Kind::Minute5));
    provider_->add("HK.00700", series(24, kMidnightUtc + 14 * 3600, 300, 100, BarSize::Kind::Minute5));
  }
  void load() { context_.data().set_current_ticker(Ticker::symbol("AAPL"), run_start(), run_end(), BarSize::Kind::Minute5); }
  std::vector<std::size_t> starts() const {
    const ta::SegmentLayout* layout = context_.data().ta().segment_layout();
    if (layout == nullptr) return {};
    return {layout->starts().begin(), layout->starts().end()};
  }

  // Declared before context_ because members are built in declaration order and context_ is
  // constructed from provider_.
  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

TEST_F(SegmentLayouts, FollowTheBarsAndTheSessionOptions) {
  EXPECT_EQ(context_.data().ta().segment_layout(), nullptr);
  load();
  EXPECT_EQ(starts(), (std::vector<std::size_t>{0, 12}));
  context_.set_option("IntradaySessionReset", Value(false));
  EXPECT_EQ(context_.data().ta().segment_layout(), nullptr);
  context_.set_option("IntradaySessionReset", Value(true));
  EXPECT_EQ(starts(), (std::vector<std::size_t>{0, 12}));
  context_.data().clear_current_data();
  EXPECT_EQ(context_.data().ta().segment_layout(), nullptr);
}

TEST_F(SegmentLayouts, AnInvalidOptionKeepsTheOldLayoutAndFailsTheRebuild) {
  load();
  const ta::SegmentLayout* layout = context_.data().ta().segment_layout();
  context_.set_option("IntradaySessionGapFactor", Value(-1.0));
  // The pointer read before the bad value was set still compares equal, so a refused option
  // neither drops nor replaces the layout.
  EXPECT_EQ(context_.data().ta().segment_layout(), layout);
  EXPECT_EQ(error_text([&] { context_.data().refresh_ta_segment_layout(); }),
            "Invalid arguments for function IntradaySessionGapFactor: Expected a positive finite number");
}

TEST_F(SegmentLayouts, LookbackDaysMustBeAWholeNonNegativeNumberEvenWithoutBars) {
  const char* expected = "Invalid arguments for function IntradayLookbackDays: Expected a non-negative integer";
  for (const Value& bad : {Value(2.5), Value(-1)}) {
    ZirContext bare;
    bare.set_option("IntradayLookbackDays", bad);
    EXPECT_EQ(error_text([&] { bare.data().refresh_ta_segment_layout(); }), expected);
  }
  // 3.0 is a double but a whole number, so it is accepted and reads back as 3, where 2.5 above is
  // refused.
  context_.set_option("IntradayLookbackDays", Value(3.0));
  load();
  ASSERT_NE(context_.data().ta().segment_layout(), nullptr);
  EXPECT_EQ(context_.data().ta().segment_layout()->lookback_days(), 3u);
}

TEST_F(SegmentLayouts, RestoredOptionsTakeEffectAtTheNextRebuildNotBefore) {
  load();
  const OptionMap saved = context_.options_snapshot();
  context_.set_option("IntradaySessionReset", Value(false));
  context_.restore_options_snapshot(saved);
  // The restore has put the option back, yet the layout dropped by the false above stays away
  // until the next set_option call, even one for an unrelated name, rebuilds it.
  EXPECT_EQ(context_.data().ta().segment_layout(), nullptr);
  context_.set_option("SomethingElse", Value(1));
  EXPECT_EQ(starts(), (std::vector<std::size_t>{0, 12}));
}

TEST_F(SegmentLayouts, TheRequestsZoneWinsOverTheTickersOwn) {
  const Ticker hong_kong = FutuSecurity{FutuMarket::HK, "00700", std::nullopt};
  const Ticker tokyo = FutuSecurity{FutuMarket::JP, "7203", std::nullopt};
  context_.data().set_current_tickers({hong_kong, tokyo}, run_start(), run_end(), BarSize::Kind::Minute5);
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(hong_kong));
  EXPECT_EQ(context_.data().active_segment_timezone(), std::optional<std::string>("Asia/Tokyo"));
  const ta::SegmentLayout* layout = context_.data().ta().segment_layout();
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(layout->has_row_lists());
  // Row 0 is Hong Kong, yet its second start is bar 12: 14:00 plus 12 times 5 minutes is 15:00
  // UTC, midnight in Tokyo. By its own zone the row would have no midnight within its 24 bars.
  const std::span<const std::size_t> row = layout->row_starts(0);
  EXPECT_EQ(std::vector<std::size_t>(row.begin(), row.end()), (std::vector<std::size_t>{0, 12}));
}

TEST(ActiveSegmentTimezone, FallsBackToTheTickersContractZone) {
  ZirContext context;
  EXPECT_EQ(context.data().active_segment_timezone(), std::nullopt);
  context.data().install_current_data(testing::five_bars(), "NQ=F");
  EXPECT_EQ(context.data().active_segment_timezone(), std::optional<std::string>("US/Eastern"));
  context.data().install_current_data(testing::five_bars(), "AAPL");
  EXPECT_EQ(context.data().active_segment_timezone(), std::nullopt);
}

}  // namespace
}  // namespace zir
