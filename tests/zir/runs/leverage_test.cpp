// The leverage block: the margin options a leverage means, as script text.
#include "zir/runs/leverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zir/error/interpreter_error.h"

namespace {

// Stands between the script and the options in each full result below, and begins with line breaks
// so that the block never continues the script's last line.
const std::string kHeader = "\n\n// Quenlor stock/ETF leverage (entry sizing; not daily rebalancing).\n";

// Gives either the script text or the error's text, so success and failure can be compared in the
// same way. "S;" plays the script, which must come back unchanged in front of the block.
std::string outcome(double leverage, std::optional<double> rate, double long_margin, double short_margin) {
  try {
    return zir::apply_leverage_with_maintenance("S;", leverage, rate, long_margin, short_margin);
  } catch (const zir::InterpreterError& error) {
    return error.text();
  }
}

TEST(LeverageBlock, WritesTheMarginOptionsInTheirShortestForm) {
  // With leverage 3 the account margin is 100 / 3 and the short margin 100 more than that. Without
  // a rate no MarginRate line is written.
  EXPECT_EQ(outcome(3, std::nullopt, 25, 130),
            "S;" + kHeader +
                "SetOption(\"AccountMargin\", 33.333333333333336);\n"
                "SetOption(\"PositionSizeMultiplier\", 3);\n"
                "SetOption(\"ShortMargin\", 133.33333333333334);\n"
                "SetOption(\"LongMaintenanceMargin\", 25);\n"
                "SetOption(\"ShortMaintenanceMargin\", 130);\n");
  // Leverage 0.5 would give 100 / 0.5 = 200, but the account margin stops at 100, and the short
  // margin is 100 + 100. A rate of 0 is still a rate and gets its line, unlike a missing one.
  EXPECT_EQ(outcome(0.5, 0.0, 100, 0),
            "S;" + kHeader +
                "SetOption(\"AccountMargin\", 100);\n"
                "SetOption(\"PositionSizeMultiplier\", 0.5);\n"
                "SetOption(\"ShortMargin\", 200);\n"
                "SetOption(\"LongMaintenanceMargin\", 100);\n"
                "SetOption(\"ShortMaintenanceMargin\", 0);\n"
                "SetOption(\"MarginRate\", 0);\n");
  // 100.0001 is just above the refused 100, so the call must not throw.
  EXPECT_EQ(zir::apply_leverage_with_maintenance("", 2, 1e-7, 25, 100.0001).substr(0, 2), "\n\n");
  // The small rate is written out in digits, not as 1e-07.
  EXPECT_NE(zir::apply_leverage_with_maintenance("", 2, 1e-7, 25, 130).find("SetOption(\"MarginRate\", 0.0000001);\n"),
            std::string::npos);
}

TEST(LeverageBlock, ChecksMaintenanceThenLeverageThenRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double leverage;
    std::optional<double> rate;
    double long_margin;
    double short_margin;
    const char* error;
  };
  // The short margin must be 0 or above 100, the long one from 0 to 100. The row with leverage 0
  // and a NaN margin breaks two rules and reports the margin, which shows that it is checked
  // first.
  const Case cases[] = {
      {2, std::nullopt, 25, 100, "Runtime error: Invalid long/short maintenance margin"},
      {2, std::nullopt, 25, 50, "Runtime error: Invalid long/short maintenance margin"},
      {2, std::nullopt, 100.5, 130, "Runtime error: Invalid long/short maintenance margin"},
      {2, std::nullopt, -1, 130, "Runtime error: Invalid long/short maintenance margin"},
      {0, std::nullopt, nan, 130, "Runtime error: Invalid long/short maintenance margin"},
      {0, std::nullopt, 25, 130, "Runtime error: Leverage must be positive and finite"},
      {inf, std::nullopt, 25, 130, "Runtime error: Leverage must be positive and finite"},
      {nan, std::nullopt, 25, 130, "Runtime error: Leverage must be positive and finite"},
      {2, -0.1, 25, 130, "Runtime error: Margin rate must be nonnegative and finite"},
      {2, inf, 25, 130, "Runtime error: Margin rate must be nonnegative and finite"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.leverage, c.rate, c.long_margin, c.short_margin), c.error);
  // The smallest positive double still counts as positive and finite, and -0.0 passes as zero for
  // both the rate and the short margin. Only the absence of an error is checked.
  EXPECT_EQ(outcome(std::numeric_limits<double>::denorm_min(), -0.0, 25, -0.0).rfind("Runtime", 0), std::string::npos);
}

}  // namespace
