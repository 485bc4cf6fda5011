/*
 * Feeds short scripts to the static option readers and checks the number that comes back without
 * running the script. A script goes in either parsed, through parse_ok and a collect function, or
 * as text, where source that does not parse counts as 0. Constants met on the way are kept in a
 * ConstantTable, so a variable used as an option value resolves only if its constant was recorded
 * before the call.
 */
#include "zir/analysis/static_options.h"

#include <gtest/gtest.h>

#include "parse_support.h"

namespace zir {
namespace {

using testing::parse_ok;

constexpr BarSize kFiveMinuteBars{BarSize::Kind::Minute5};
constexpr BarSize kDailyBars{BarSize::Kind::Daily};

// Option and function names match in any case, and the value is cut to whole days. Of several
// settings the largest wins: 3 then 2 gives 3, and an if with 5 and an else with 6 gives 6.
// Products such as 2 * 3 are not folded and leave the answer at 0.
TEST(IntradayLookbackDays, Table) {
  struct Case {
    const char* script;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"SetOption(\"intradaylookbackdays\", 7.9);", 7},
      {"SetOption(\"IntradayLookbackDays\", 0.5);", 0},
      {"SETOPTION(\"IntradayLookbackDays\", 3); SetOption(\"IntradayLookbackDays\", 2);", 3},
      {"SetOption(\"IntradayLookbackDays\", -4);", 0},
      {"SetOption(\"IntradayLookbackDays\");", 0},
      {"SetOption(\"OtherOption\", 5);", 0},
      {"n = 6; SetOption(\"IntradayLookbackDays\", n);", 6},
      {"n = Param(\"days\", 4, 1, 10, 1); SetOption(\"IntradayLookbackDays\", n);", 4},
      {"SetOption(\"IntradayLookbackDays\", 2 * 3);", 0},
      {"if (Close > Open) { SetOption(\"IntradayLookbackDays\", 5); } else SetOption(\"IntradayLookbackDays\", 6);", 6},
      {"{ { SetOption(\"IntradayLookbackDays\", 4); } }", 4},
      // Branch constants are not seen after the branch.
      {"if (Close > Open) { n = 9; } SetOption(\"IntradayLookbackDays\", n);", 0},
      // Not seen: loops, function bodies, nested expressions.
      {"function f() { SetOption(\"IntradayLookbackDays\", 5); }", 0},
      {"for (i = 0; i < 1; i++) { SetOption(\"IntradayLookbackDays\", 5); }", 0},
      {"x = SetOption(\"IntradayLookbackDays\", 5);", 0},
      {"SetOption(\"IntradayLookbackDays\", 1e300);", 4294967295u},  // saturates instead of wrapping
  };
  // Both entry points run on every row, so the parsed form and the text form cannot drift apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(collect_intraday_lookback_days(parse_ok(c.script)), c.expected);
    EXPECT_EQ(script_intraday_lookback_days(c.script), c.expected);
  }
  EXPECT_EQ(script_intraday_lookback_days("x = ;"), 0u);
}

TEST(IntradayWarmupDays, ExplicitSettingWinsOverTheEstimate) {
  // 7.9 is cut to 7 and beats the estimate of 3 that MA 200 would give on these bars.
  EXPECT_EQ(script_intraday_warmup_days("SetOption(\"IntradayLookbackDays\", 7.9); x = MA(Close, 200);", kFiveMinuteBars), 7u);
  // 0.5 days is no setting: the estimate from MA 200 on 5-minute bars applies.
  EXPECT_EQ(script_intraday_warmup_days("SetOption(\"IntradayLookbackDays\", 0.5); x = MA(Close, 200);", kFiveMinuteBars),
            3u);
  // The call sits in a function body, so it is not seen, and no indicator gives an estimate
  // either.
  EXPECT_EQ(script_intraday_warmup_days("function f() { SetOption(\"IntradayLookbackDays\", 5); }", kFiveMinuteBars), 0u);
  EXPECT_EQ(script_intraday_warmup_days("x = MA(Close, 200);", kDailyBars), 0u);
  // The estimate is 0 on daily bars, but an explicit setting still counts there.
  EXPECT_EQ(script_intraday_warmup_days("SetOption(\"IntradayLookbackDays\", 4);", kDailyBars), 4u);
  EXPECT_EQ(script_intraday_warmup_days("x = MA(Close 200);", kFiveMinuteBars), 0u);
}

// The largest setting wins here too, in whichever order the calls stand. Unlike the day count, the
// fraction is kept, so 1.5 stays 1.5.
TEST(MaxDailyLossPercent, Table) {
  struct Case {
    const char* script;
    double expected;
  };
  const Case cases[] = {
      {"SetOption(\"MaxDailyLossPercent\", 2); SetOption(\"MaxDailyLossPercent\", 3);", 3},
      {"SetOption(\"MaxDailyLossPercent\", 3); SetOption(\"maxdailylosspercent\", 2);", 3},
      {"SetOption(\"MaxDailyLossPercent\", -1);", 0},
      {"SetOption(\"MaxDailyLossPercent\", 1.5);", 1.5},
      {"x = 1;", 0},
      {"SetOption(\"MaxDailyLossPercent\", 2", 0},  // syntax error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(script_max_daily_loss_percent(c.script), c.expected);
  }
}

// The result is optional, so a setting of 0 or -1 stays distinct from no setting at all, which is
// empty.
TEST(StaticSetOptionNumber, CountsZeroAndNegativeValues) {
  // One table serves all the calls below, so their order matters: "x = 2;" stores the constant
  // that the last call reads.
  ConstantTable table;
  EXPECT_EQ(collect_static_set_option_number(parse_ok("SetOption(\"MaxDailyLossPercent\", -1);"), table), -1.0);
  EXPECT_EQ(collect_static_set_option_number(parse_ok("SetOption(\"MaxDailyLossPercent\", 0);"), table), 0.0);
  EXPECT_FALSE(collect_static_set_option_number(parse_ok("x = 2;"), table).has_value());
  // The caller's table is threaded through and updated.
  EXPECT_EQ(table.find("x"), 2.0);
  EXPECT_EQ(collect_static_set_option_number(parse_ok("SetOption(\"MaxDailyLossPercent\", x);"), table), 2.0);
}

}  // namespace
}  // namespace zir
