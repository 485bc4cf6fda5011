// `zir ta` refuses parameter values its indicator cannot compute with,
// instead of printing a series of nulls or numbers that diverge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using zir_tool_test::zir;

const std::string kMarket = std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/market";

// Each case puts its indicator words between "ta" and the shared data and ticker options, so the
// value in those words is what separates it from a command that would run.
TEST(ZirTaParameters, UnusableValuesAreAUsageError) {
  const struct {
    std::vector<std::string> indicator;
    std::string says;
  } cases[] = {
      {{"rsi", "1"}, "rsi period must be a whole number from 2 to 100000"},
      {{"macd", "1", "1", "1"}, "macd fast period must be a whole number from 2 to 100000"},
      {{"bbands", "20", "nan"}, "bbands width must be a number from -3e+37 to 3e+37"},
      {{"ama", "-1"}, "ama factor must be a number from 0 to 1 (outside it the average diverges), not -1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ta"};
    args.insert(args.end(), c.indicator.begin(), c.indicator.end());
    args.insert(args.end(), {"--data", kMarket, "--ticker", "TEST"});
    const auto run = zir(args);
    EXPECT_EQ(run.exit_code, 2) << c.indicator[0];
    EXPECT_EQ(run.out, "");
    // rfind with position 0 matches only at the start of the text, so each entry in says is a
    // prefix and the message may go on after it.
    EXPECT_EQ(run.err.rfind("zir ta: " + c.says, 0), 0u) << run.err;
  }
  // A factor of 0.5 lies inside the 0 to 1 range that -1 misses, so the same command must now
  // print its series.
  const auto fine = zir({"ta", "ama", "0.5", "--data", kMarket, "--ticker", "TEST"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  EXPECT_EQ(fine.out.rfind("{\"ama\":[", 0), 0u) << fine.out;
}

}  // namespace
