// The time-frame built-ins over a context: switching and restoring, compress
// and expand on the current bars, another bar size's prices matched by
// period, the bounded wait for bars, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "zir/context/evaluation_limits.h"
#include "zir/functions/cross_symbol_support.h"
#include "zir/functions/time_frames/time_frame_handlers.h"

namespace zir {
namespace {

using testing::call_error;
using testing::call_handler;
using testing::call_with_retry;
using testing::context_on;
using testing::FakeProvider;
using testing::values_of;

// Calls the handlers directly on a context, usually one fed by a fake provider, and compares the
// resulting series or the exact error text; the last test takes the same path through a script.
// Both fixtures fill the provider before building a context from it. Tests that delay, fail or
// exhaust the provider do so only after context_on has returned, so the trouble meets the
// handler's own fetch. Daily closes count 1 to 20 from this Monday, so a close equals its day of
// January 2024 and its index is one less. Weeks end on Saturdays, hence the recurring 6, 13 and
// 20.
constexpr std::int64_t kMonday = 1'704'067'200;  // 2024-01-01 00:00 UTC

std::string invalid(const char* function, const std::string& message) {
  // The function name is a parameter because the prefix does not always carry the built-in's name:
  // some refusals below are worded by an inner function such as interval_to_bar_size.
  return std::string("Invalid arguments for function ") + function + ": " + message;
}

// Holds one ticker, D, at two bar sizes whose closes cannot be confused: daily values stay at 20
// or below, weekly ones start at 100. A result therefore shows at once which bars it was read
// from.
class TimeFrameFunctions : public ::testing::Test {
 protected:
  TimeFrameFunctions() : provider_(std::make_shared<FakeProvider>()) {
    provider_->add("D", testing::series(20, kMonday, 86'400, 1), BarSize::Kind::Daily);
    // Starts five days after the Monday, on Saturday the 6th, and steps by seven days, so the bars
    // fall on the 6th, 13th and 20th. Those are the period keys of the daily bars' weeks, and the
    // last one coincides with the last daily bar.
    provider_->add("D", testing::series(3, kMonday + 5 * 86'400, 7 * 86'400, 100, BarSize::Kind::Weekly),
                   BarSize::Kind::Weekly);
  }

  // Kept by the fixture as well as handed to the context, so that a test can change the provider's
  // behaviour after the context exists.
  std::shared_ptr<FakeProvider> provider_;
};

TEST_F(TimeFrameFunctions, SetAndRestore) {
  ZirContext context = context_on(provider_, "D");
  // Taken before the switch, so the comparison after the restore shows that the saved bars
  // themselves came back.
  const auto daily = context.data().current_data();
  EXPECT_EQ(call_handler(context, handle_timeframe_set, {Value(432'001)}).debug_string(), "Integer(0)");
  const std::vector<double> weekly = values_of(context.get_reserved_variable(ReservedVariable::Close));
  // The switched series keeps the length of the daily one: three weekly closes sit at the end of
  // 20 slots, aligned to the right and not spread over their weeks.
  ASSERT_EQ(weekly.size(), 20u);
  EXPECT_EQ(std::vector<double>(weekly.end() - 3, weekly.end()), (std::vector<double>{100, 101, 102}));
  EXPECT_EQ(call_handler(context, handle_timeframe_restore, {}).debug_string(), "Integer(0)");
  EXPECT_EQ(context.data().current_data(), daily);
  EXPECT_EQ(call_handler(context, handle_timeframe_restore, {}).debug_string(), "Integer(0)");  // nothing saved
  EXPECT_EQ(call_error(context, handle_timeframe_restore, {Value(1)}),
            invalid("TimeFrameRestore", "Expected no arguments"));
}

TEST_F(TimeFrameFunctions, SetRefusals) {
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  // The order of the checks shows in the texts: 1 is refused as no multiple of 60, while 0 gets
  // the general message. 5400 is a multiple of 60 but amounts to 1.5 hours, so the hour rule
  // refuses it.
  const Case cases[] = {
      {{}, invalid("TimeFrameSet", "Expected 1 argument: (interval)")},
      {{Value(60), Value(60)}, invalid("TimeFrameSet", "Expected 1 argument: (interval)")},
      {{Value("60")}, invalid("TimeFrameSet", "Interval must be integer")},
      {{Value(90)}, invalid("TimeFrameSet", "Interval must be a multiple of 60 seconds (1 minute)")},
      {{Value(5400)}, invalid("TimeFrameSet", "Interval must be a multiple of 3600 seconds (1 hour)")},
      {{Value(0)}, invalid("TimeFrameSet", "Invalid interval value")},
      {{Value(1)}, invalid("TimeFrameSet", "Interval must be a multiple of 60 seconds (1 minute)")},
      {{Value(22'896'001)}, invalid("TimeFrameSet", "Invalid interval value")},
  };
  ZirContext context = context_on(provider_, "D");
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(context, handle_timeframe_set, c.arguments), c.error);
    // A refused interval must save nothing; otherwise a later restore would undo a switch that
    // never took place.
    EXPECT_TRUE(context.data().time_frame_stack().empty()) << c.error;
  }
  // A whole Double is taken as an Integer by the call's retry.
  EXPECT_EQ(call_with_retry(context, handle_timeframe_set, {Value(86'400.0)}).debug_string(), "Integer(0)");
}

TEST_F(TimeFrameFunctions, ModeOnlyTimeBarsExist) {
  struct Case {
    Value mode;
    std::string error;
  };
  // Type, wholeness and range are told apart: a string, 1.5 and 5 each get their own text. Modes 2
  // and 4 are in range, so they fail with a runtime error and not as invalid arguments.
  const Case cases[] = {
      {Value(0), "(no error)"},
      {Value(2), "Runtime error: TimeFrameMode: Mode 2 (N-tick/N-volume/N-range bars) not yet implemented"},
      {Value(4), "Runtime error: TimeFrameMode: Mode 4 (N-tick/N-volume/N-range bars) not yet implemented"},
      {Value(5), invalid("TimeFrameMode", "Mode must be 0, 1, 2, 3, or 4")},
      {Value(-1), invalid("TimeFrameMode", "Mode must be 0, 1, 2, 3, or 4")},
      {Value(1.5), invalid("TimeFrameMode", "mode must be a whole number, got 1.5")},
      {Value("0"), invalid("TimeFrameMode", "Mode must be integer (0=time, 1=N-tick, 2=N-volume, 3/4=N-range)")},
  };
  // A context without any bars is enough here, since mode 0 succeeds on it.
  ZirContext context;
  for (const Case& c : cases) EXPECT_EQ(call_error(context, handle_timeframe_mode, {c.mode}), c.error);
  EXPECT_EQ(call_error(context, handle_timeframe_mode, {}), invalid("TimeFrameMode", "Expected 1 argument: (mode)"));
}

TEST_F(TimeFrameFunctions, CompressAndExpandOnTheCurrentBars) {
  ZirContext context = context_on(provider_, "D");
  const Value close = context.get_reserved_variable(ReservedVariable::Close);  // 1 .. 20
  const Value weekly = call_handler(context, handle_timeframe_compress, {close, Value(432'001)});
  const std::vector<double> compressed = values_of(weekly);
  ASSERT_EQ(compressed.size(), 20u);
  // The default mode takes each week's last close. The first week has only six bars, Monday the
  // 1st to Saturday the 6th, and the others run Sunday to Saturday, giving 6, 13 and 20 packed at
  // the end.
  EXPECT_EQ(std::vector<double>(compressed.end() - 3, compressed.end()), (std::vector<double>{6, 13, 20}));
  const std::vector<double> sums =
      values_of(call_handler(context, handle_timeframe_compress, {close, Value(432'001), Value(4)}));
  // Mode 4 adds up the period: the last week holds the closes of the 14th to the 20th, 119 in
  // total.
  EXPECT_EQ(sums.back(), 14 + 15 + 16 + 17 + 18 + 19 + 20);
  // Expanded back (expand last by default): each week's close from its
  // Saturday on.
  const std::vector<double> expanded = values_of(call_handler(context, handle_timeframe_expand, {weekly, Value(432'001)}));
  // Index 4 is Friday the 5th, before any week has closed. The 6 appears at index 5, is carried
  // through Friday the 12th at index 11, and gives way to 13 on the next Saturday.
  EXPECT_TRUE(std::isnan(expanded[4]));
  EXPECT_EQ(expanded[5], 6);
  EXPECT_EQ(expanded[11], 6);
  EXPECT_EQ(expanded[12], 13);
  EXPECT_EQ(expanded[19], 20);

  // One row of a batch comes back as one row.
  const Array row = close.get_if<Array>()->reshape(Shape{1, 20});
  EXPECT_EQ(call_handler(context, handle_timeframe_compress, {Value(row), Value(432'001)}).get_if<Array>()->shape(),
            (Shape{1, 20}));
}

TEST_F(TimeFrameFunctions, CompressAndExpandRefusals) {
  ZirContext context = context_on(provider_, "D");
  const Value close = context.get_reserved_variable(ReservedVariable::Close);
  struct Case {
    BuiltinHandler handler;
    std::vector<Value> arguments;
    std::string error;
  };
  // Each row breaks one rule and keeps the arguments before it valid, so the expected text belongs
  // to that rule. The last two rows pass the handler's type checks and are refused further in,
  // which is why their prefix names another function.
  const Case cases[] = {
      {handle_timeframe_compress, {close}, invalid("TimeFrameCompress", "Expected 2-3 arguments: (array, interval, mode = compressLast)")},
      {handle_timeframe_expand, {close}, invalid("TimeFrameExpand", "Expected 2-3 arguments: (array, interval, mode = expandLast)")},
      {handle_timeframe_compress, {Value(1), Value(60)}, invalid("TimeFrameCompress", "First argument must be an array")},
      {handle_timeframe_expand, {close, Value(60.5)}, invalid("TimeFrameExpand", "interval must be a whole number, got 60.5")},
      {handle_timeframe_compress, {close, Value(60), Value("0")}, invalid("TimeFrameCompress", "Mode must be integer")},
      {handle_timeframe_compress, {close, Value(90)},
       invalid("interval_to_bar_size", "Interval must be a multiple of 60 seconds (1 minute)")},
      {handle_timeframe_expand, {close, Value(432'001), Value(5)},
       invalid("expand_array_from_timeframe", "Invalid expansion mode (use 0=expandFirst, 1=expandLast, 2=expandPoint)")},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(context, c.handler, c.arguments), c.error);
  // The arguments are valid this time, so the error can come only from the context having no bars.
  ZirContext bare;
  EXPECT_EQ(call_error(bare, handle_timeframe_compress, {close, Value(60)}), "Runtime error: No current ticker data");
}

// Five-minute bars on three days from 14:30 UTC; the daily bars of the
// middle day are missing from the provider. The first day began before the
// first bar and forms no period.
class GetPrice : public ::testing::Test {
 protected:
  static constexpr std::int64_t kDay1 = 1'704'153'600;  // 2024-01-02

  GetPrice() : provider_(std::make_shared<FakeProvider>()) {
    std::vector<std::int64_t> bars;
    for (int day = 0; day < 3; ++day) {
      // 52,200 seconds is 14:30, so each day has bars at 14:30, 14:35, 14:40 and 14:45. Indices 0
      // to 3 are day 1, 4 to 7 day 2 and 8 to 11 day 3, which the index checks below rely on.
      for (int i = 0; i < 4; ++i) bars.push_back(kDay1 + day * 86'400 + 52'200 + i * 300);
    }
    provider_->add("A", testing::dated_series(bars, 1, BarSize::Kind::Minute5), BarSize::Kind::Minute5);
    // Just two daily bars, 100 for day 1 and 101 for day 3. The gap makes matching by period
    // differ from matching by position, which would hand day 3's bar to the wrong day.
    provider_->add("A", testing::dated_series({kDay1, kDay1 + 2 * 86'400}, 100), BarSize::Kind::Daily);
    // Assigned in the body and not in the initializer list, because the provider must have its
    // bars first.
    context_ = context_on(provider_, "A", BarSize::Kind::Minute5);
  }
  std::vector<double> price(std::vector<Value> arguments) {
    return values_of(call_handler(context_, handle_timeframe_get_price, std::move(arguments)));
  }

  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

TEST_F(GetPrice, EachPeriodTakesTheBarOfItsOwnPeriod) {
  // With the default mode, expandFirst, the value stands from the period's first bar, so all four
  // bars of day 3 show 101.
  const std::vector<double> close = price({Value("C"), Value(86'400)});
  ASSERT_EQ(close.size(), 12u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(std::isnan(close[i])) << i;  // day 1: no period; day 2: no bar
  for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(close[i], 101) << i;          // day 3: its own daily bar
  // One period back: the fetched bar before day 3's, day 1's.
  const std::vector<double> previous = price({Value("C"), Value(86'400), Value(-1)});
  // The shift counts fetched bars, not calendar days: day 3's bar is at index 1, and one back is
  // index 0 with 100, although two days lie between them. Day 2 stays null because it has no bar
  // of its own to shift from.
  EXPECT_EQ(previous[8], 100);
  EXPECT_TRUE(std::isnan(previous[4]));
  // Expand point: only the last bar of the period.
  const std::vector<double> point = price({Value("C"), Value(86'400), Value(0), Value(2)});
  EXPECT_EQ(point[11], 101);
  EXPECT_TRUE(std::isnan(point[10]));
  // Requested with the run's request, the daily size and the split adjustment.
  const DataRequest request = provider_->requests().back();
  EXPECT_EQ(request.bar_size, BarSize(BarSize::Kind::Daily));
  EXPECT_EQ(request.adjust_type, AdjustType::Split);
}

TEST_F(GetPrice, Refusals) {
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  // The price field must be one exact capital letter, so both "c" and "Close" are refused. Only
  // two daily bars are fetched, so a shift of 2 or -2 is out of reach, while -1 is accepted in the
  // test above. "I" is a valid letter and fails only because the bars have no open interest.
  const Case cases[] = {
      {{Value("C")}, invalid("TimeFrameGetPrice", "Expected 2-4 arguments: (pricefield, interval, shift = 0, mode = expandFirst)")},
      {{Value(1), Value(86'400)}, invalid("TimeFrameGetPrice", "Price field must be a string (\"O\", \"H\", \"L\", \"C\", \"V\", \"I\")")},
      {{Value("c"), Value(86'400)}, invalid("TimeFrameGetPrice", "Invalid price field (use \"O\", \"H\", \"L\", \"C\", \"V\", or \"I\")")},
      {{Value("Close"), Value(86'400)}, invalid("TimeFrameGetPrice", "Invalid price field (use \"O\", \"H\", \"L\", \"C\", \"V\", or \"I\")")},
      {{Value("C"), Value("d")}, invalid("TimeFrameGetPrice", "Interval must be integer")},
      {{Value("C"), Value(86'400), Value(0.5)}, invalid("TimeFrameGetPrice", "shift must be a whole number, got 0.5")},
      {{Value("C"), Value(86'400), Value("1")}, invalid("TimeFrameGetPrice", "Shift must be integer")},
      {{Value("C"), Value(86'400), Value(0), Value("1")}, invalid("TimeFrameGetPrice", "Mode must be integer")},
      {{Value("C"), Value(86'400), Value(2)}, invalid("TimeFrameGetPrice", "Shift is larger than the array length")},
      {{Value("C"), Value(86'400), Value(-2)}, invalid("TimeFrameGetPrice", "Shift is larger than the array length")},
      {{Value("I"), Value(86'400)}, "Runtime error: Open interest not available"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(context_, handle_timeframe_get_price, c.arguments), c.error);
  ZirContext bare;
  // The fetch is built from the context's last request, so without one the call fails even though
  // its arguments are valid.
  EXPECT_EQ(call_error(bare, handle_timeframe_get_price, {Value("C"), Value(86'400)}), "Runtime error: No last request");
}

// A provider that does not answer in time ends the wait with a clear error;
// the switch leaves nothing saved.
TEST_F(TimeFrameFunctions, WaitingForBarsIsBounded) {
  ZirContext context = context_on(provider_, "D");
  EvaluationLimits limits;
  limits.max_blocking_wait = std::chrono::milliseconds(50);
  context.set_limits(limits);
  // Eight times the 50 ms limit, so the wait runs out well before the bars could arrive.
  provider_->delay("D", std::chrono::milliseconds(400));
  const auto daily = context.data().current_data();
  EXPECT_EQ(call_error(context, handle_timeframe_set, {Value(432'001)}),
            "Runtime error: TimeFrameSet: no bars of D (1W) arrived within 50 ms (the evaluation limit "
            "max_blocking_wait)");
  // The current bars and the stack must change together or not at all: after the timeout nothing
  // is saved and the daily bars are still current.
  EXPECT_TRUE(context.data().time_frame_stack().empty());
  EXPECT_EQ(context.data().current_data(), daily);
  // Only the start of the message is compared here; it shows that the same limit applies to this
  // built-in and that the text names the caller.
  EXPECT_NE(call_error(context, handle_timeframe_get_price, {Value("C"), Value(432'001)}).find("TimeFrameGetPrice: no bars of D"),
            std::string::npos);
}

TEST_F(TimeFrameFunctions, AProviderErrorIsPassedOnAndSavesNothing) {
  ZirContext context = context_on(provider_, "D");
  provider_->fail("D", "weekly bars are down");
  // The provider's own text arrives unchanged after the runtime prefix, without the function name
  // that a timeout adds.
  EXPECT_EQ(call_error(context, handle_timeframe_set, {Value(432'001)}), "Runtime error: weekly bars are down");
  EXPECT_TRUE(context.data().time_frame_stack().empty());
}

// Running out of memory in the fetch thread is no error of the bars: it is
// carried over to the waiting call and on to the program.
TEST_F(TimeFrameFunctions, RunningOutOfMemoryInTheFetchReachesTheCaller) {
  ZirContext context = context_on(provider_, "D");
  provider_->exhaust("D");
  // Checked as a C++ exception and not through call_error, because std::bad_alloc must pass
  // through with its type intact and not be turned into an error text.
  EXPECT_THROW(call_handler(context, handle_timeframe_set, {Value(432'001)}), std::bad_alloc);
  EXPECT_TRUE(context.data().time_frame_stack().empty());
  EXPECT_THROW(call_handler(context, handle_timeframe_get_price, {Value("C"), Value(432'001)}), std::bad_alloc);
}

TEST_F(TimeFrameFunctions, ThroughAScript) {
  // C is read once between the switch and the restore and once after it, so wc and dc show that
  // the script's price variable follows the current bars. The nested call sums each week and then
  // spreads the sum from the week's first bar.
  const ScriptOutcome outcome = testing::run_with_library(
      "TimeFrameSet(inWeekly); wc = C; TimeFrameRestore(); dc = C;"
      "w = TimeFrameExpand(TimeFrameCompress(C, inWeekly, 4), inWeekly, 0);",
      provider_, "D");
  ASSERT_TRUE(outcome.ok()) << testing::outcome_error(outcome);
  EXPECT_EQ(values_of(*outcome.context.get_variable("wc")).back(), 102);
  EXPECT_EQ(values_of(*outcome.context.get_variable("dc")).back(), 20);
  // Index 6 is the 7th, the first bar of the second week. Its closes 7 to 13 average 10 over seven
  // bars, giving 70, and mode 0 already writes that on the Sunday.
  EXPECT_EQ(values_of(*outcome.context.get_variable("w"))[6], 7 * 10);  // Sunday 7th to Saturday 13th
}

}  // namespace
}  // namespace zir
