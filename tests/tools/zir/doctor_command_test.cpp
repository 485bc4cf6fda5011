// `zir doctor` end to end: the ways a call is refused before any script is
// read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using zir_tool_test::zir;

// Calls zir doctor with bad command lines and checks that each one exits with 2, prints nothing to
// stdout and starts stderr with the line that names the problem.
const std::string kDoctorStrategy = std::string(QUENLOR_SOURCE_DIR) + "/data/strategies/ma_crossover.zir";

TEST(ZirDoctor, UsageErrorsNameTheProblem) {
  // An option alone does not stand in for FILE: --stop-loss without a file still gives missing
  // FILE, while --pretty is named even though a file follows.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"doctor"}, "zir doctor: missing FILE\n"},
      {{"doctor", "--stop-loss"}, "zir doctor: missing FILE\n"},
      {{"doctor", "--pretty", kDoctorStrategy}, "zir doctor: unexpected argument '--pretty'\n"},
      {{"doctor", kDoctorStrategy, "other.zir"},
       "zir doctor: one FILE only, not '" + kDoctorStrategy + "' and 'other.zir'\n"},
  };
  for (const auto& c : cases) {
    const auto run = zir(c.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.substr(0, c.first_line.size()), c.first_line) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
