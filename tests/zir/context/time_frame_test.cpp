/*
 * Checks switching a loaded ticker to another bar size and back. switch_time_frame() saves the
 * current state on a stack, fetches the target bars and lays them against the end of the run's own
 * bars, so columns keep the run's length; restore_time_frame() takes the latest state off again. A
 * switch that fails after the state was saved still needs its restore. The last test checks
 * right_align_tensor_to_length(), the padding by itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

class TimeFrames : public ::testing::Test {
 protected:
  TimeFrames() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {
    provider_->add("A", series(300), BarSize::Kind::Daily);
    // Each bar size has its own price base, 500 for weekly and 900 for monthly, so a close tells
    // which bars are in place. The counts matter too: 60 and 20 fit into the 300 daily bars, the
    // 400 minute bars do not.
    provider_->add("A", series(60, 1'704'153'600, 7 * 86'400, 500, BarSize::Kind::Weekly), BarSize::Kind::Weekly);
    provider_->add("A", series(20, 1'704'153'600, 30 * 86'400, 900, BarSize::Kind::Monthly), BarSize::Kind::Monthly);
    provider_->add("A", series(400, 1'704'153'600, 60, 1, BarSize::Kind::Minute1), BarSize::Kind::Minute1);
    context_.data().set_current_ticker(Ticker::symbol("A"), run_start(), run_end(), BarSize::Kind::Daily);
  }

  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

TEST_F(TimeFrames, SwitchingToTheOwnBarSizeAndRestoringChangesNothing) {
  const auto bars = context_.data().current_data();
  context_.data().switch_time_frame(BarSize::Kind::Daily);
  // A switch to the size already in use saves nothing, so the restore that follows finds an empty
  // stack and must not disturb the bars.
  EXPECT_TRUE(context_.data().time_frame_stack().empty());
  context_.data().restore_time_frame();
  context_.data().restore_time_frame();  // nothing to restore: no error
  EXPECT_EQ(context_.data().current_data(), bars);
}

TEST_F(TimeFrames, LongerBarsSitAtTheEndOfTheRunsOwnBars) {
  const Array daily_dates = context_.data().current_data()->dates;
  context_.data().switch_time_frame(BarSize::Kind::Weekly);
  const BarColumns& bars = *context_.data().current_data();
  const std::vector<double> close = bars.close.to_f64_vector();
  ASSERT_EQ(close.size(), 300u);
  // 300 - 60 = 240 leading places have no weekly bar and are NaN; the 60 weekly closes, 500 to
  // 559, fill the rest. They sit on consecutive daily rows, so the match is by position and not by
  // date.
  for (std::size_t i = 0; i < 240; ++i) ASSERT_TRUE(std::isnan(close[i])) << i;
  for (std::size_t i = 240; i < 300; ++i) ASSERT_EQ(close[i], 500.0 + static_cast<double>(i - 240)) << i;
  const std::vector<std::int64_t> volume = bars.volume.to_i64_vector();
  // Volume is an integer column and cannot hold NaN, so its filler is 0.
  EXPECT_EQ(volume[239], 0);
  EXPECT_EQ(volume[240], 100);
  // The stamps are still the run's daily ones, in the very same buffer, although bar_size now says
  // weekly.
  EXPECT_EQ(bars.dates.raw_data(), daily_dates.raw_data());
  EXPECT_EQ(bars.bar_size, BarSize(BarSize::Kind::Weekly));
  EXPECT_EQ(context_.data().current_request()->bar_size, BarSize(BarSize::Kind::Weekly));
}

TEST_F(TimeFrames, MoreTargetBarsThanRunBarsCannotBeSqueezed) {
  EXPECT_EQ(error_text([&] { context_.data().switch_time_frame(BarSize::Kind::Minute1); }),
            "Runtime error: Cannot squeeze a tensor into a shorter base length");
  // The state was saved before the squeeze was refused, so the caller still owes a restore after
  // this error.
  EXPECT_EQ(context_.data().time_frame_stack().size(), 1u);
}

TEST_F(TimeFrames, NestedSwitchesUnwindToTheRunsOwnState) {
  const auto bars = context_.data().current_data();
  // A copy, because the switches below change the context's own request.
  const DataRequest request = *context_.data().current_request();
  context_.data().switch_time_frame(BarSize::Kind::Weekly);
  context_.data().switch_time_frame(BarSize::Kind::Monthly);
  EXPECT_EQ(context_.data().time_frame_stack().size(), 2u);
  context_.data().restore_time_frame();
  EXPECT_EQ(context_.data().current_data()->bar_size, BarSize(BarSize::Kind::Weekly));
  context_.data().restore_time_frame();
  // The same pointer as at the start: the restore puts the saved columns back and does not load or
  // build them again.
  EXPECT_EQ(context_.data().current_data(), bars);
  EXPECT_EQ(context_.data().current_request(), std::optional<DataRequest>(request));
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("A")));
  // The target bars stay cached: switching again fetches nothing.
  const std::size_t calls = provider_->calls();
  context_.data().switch_time_frame(BarSize::Kind::Weekly);
  EXPECT_EQ(provider_->calls(), calls);
}

TEST_F(TimeFrames, AFailedFetchIsUndoneByTheRestore) {
  // Set after the fixture has loaded the daily bars, so only the hourly fetch runs into it.
  provider_->fail("A", "no hourly bars");
  const auto bars = context_.data().current_data();
  EXPECT_EQ(error_text([&] { context_.data().switch_time_frame(BarSize::Kind::Hour1); }), "Runtime error: no hourly bars");
  context_.data().restore_time_frame();
  EXPECT_EQ(context_.data().current_data(), bars);
  EXPECT_EQ(context_.data().current_request()->bar_size, BarSize(BarSize::Kind::Daily));
}

TEST_F(TimeFrames, FetchingTheLongerBarsIsNotAPrimaryFetchOfTheRun) {
  // One context of a two-ticker run: its own ticker is in place, the other
  // ticker's bars are not. The weekly bars fetched for TimeFrameSet must not
  // count as the second ticker of the run.
  testing::ProgressLog log;
  context_.data().set_progress_callback(log.callback());
  context_.data().begin_primary_fetch_progress(testing::symbols({"A", "B"}));
  // The fixture loaded A before progress was being counted, so its completion is reported by hand.
  context_.data().report_fetch_complete(Ticker::symbol("A"));
  const std::size_t calls = provider_->calls();
  context_.data().switch_time_frame(BarSize::Kind::Weekly);
  // Without a real fetch the checks below would pass for nothing. Had it been counted, completed
  // would stand at 2 of 2 with B still to come.
  ASSERT_EQ(provider_->calls(), calls + 1);  // the weekly bars were fetched, not cached
  EXPECT_EQ(context_.data().fetch_progress()->completed->load(), 1u);
  EXPECT_EQ(log.count("Interpreter inference"), 0u);
  EXPECT_EQ(log.reports().size(), 2u);  // 0/2 and 1/2
}

TEST_F(TimeFrames, WithoutARequestNothingHappens) {
  ZirContext bare;
  bare.data().install_current_data(testing::five_bars(), "X");
  bare.data().switch_time_frame(BarSize::Kind::Weekly);
  EXPECT_TRUE(bare.data().time_frame_stack().empty());
}

TEST(RightAlign, FillersByElementType) {
  struct Case {
    Array column;
    std::size_t n;
    const char* expected;
  };
  // The filler is NaN for doubles and 0 for integers, and an equal length adds none. The F32
  // column and the two-dimensional one would both fit the length asked for, so only their type and
  // shape can be the reason for refusal.
  const Case cases[] = {
      {Array::from_list<double>({1, 2}), 4, "Array[f64; [4]](NaN, NaN, 1, 2)"},
      {Array::from_list<std::int64_t>({1, 2}), 3, "Array[i64; [3]](0, 1, 2)"},
      {Array::from_list<std::uint8_t>({1}), 2, "Array[u8; [2]](0, 1)"},
      {Array::from_list<double>({1, 2}), 2, "Array[f64; [2]](1, 2)"},
      {Array::from_list<float>({1}), 2, "Runtime error: Unsupported tensor dtype for time frame squeeze: F32"},
      {Array::from_list<double>({1, 2, 3}), 2, "Runtime error: Cannot squeeze a tensor into a shorter base length"},
      {Array::zeros(Shape{1, 2}, DType::F64), 4, "Runtime error: Time frame squeeze only supports 1D tensors"},
  };
  for (const Case& c : cases) {
    std::string got;
    // Result and error text go into one string, so a single table can hold both kinds of case. Any
    // exception of another type escapes and fails the test.
    try {
      got = right_align_tensor_to_length(c.column, c.n).debug_string();
    } catch (const InterpreterError& error) {
      got = error.text();
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace zir
