// `zir ta` end to end: one indicator over a ticker's bars, computed the way a
// script run computes it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "zir/context/zir_context.h"
#include "zir/history/csv_data_provider.h"
#include "zir/market/utc_time.h"

namespace {

using test_support::ToolRun;

const std::string kSessions = std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/sessions";

// The closes as a script run over the ticker sees them, through the context
// that `zir run` uses, and the indicator over them.
std::vector<double> rsi_as_a_run_computes_it(const std::string& ticker, zir::BarSize bar_size, std::uint64_t period) {
  zir::ZirContext context(std::make_shared<zir::CsvDataProvider>(kSessions));
  context.data().set_current_ticker(zir::Ticker::symbol(ticker), zir::UtcDateTime::min(), zir::UtcDateTime::max(),
                             bar_size);
  return context.data().ta().rsi(context.data().current_data()->close, period).to_f64_vector();
}

// Five-minute bars from 18:00 to 03:00 New York time: the date changes at
// 19:00 in UTC and at midnight in New York, so a session cut in the wrong
// zone restarts the indicator five hours early.
TEST(ZirTa, IntradaySessionsAreCutAsInAScriptRun) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"ta", "rsi", "14", "--data", kSessions, "--ticker", "NIGHT", "--bar-size", "5_mins"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json tool = nlohmann::json::parse(run.out)["rsi"];

  const std::vector<double> expected = rsi_as_a_run_computes_it("NIGHT", zir::BarSize(zir::BarSize::Kind::Minute5), 14);
  ASSERT_EQ(tool.size(), expected.size());
  std::size_t finite = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(tool[i].is_null()) << "bar " << i;
    } else {
      ++finite;
      ASSERT_TRUE(tool[i].is_number()) << "bar " << i;
      EXPECT_DOUBLE_EQ(tool[i].get<double>(), expected[i]) << "bar " << i;
    }
  }
  EXPECT_GT(finite, 50u) << "the fixture must give the indicator enough bars in each session";
}

TEST(ZirTa, RefusesAnOptionGivenTwice) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ta", "rsi", "14", "--data", kSessions, "--ticker", "NIGHT", "--ticker", "DAY"},
        std::vector<std::string>{"ta", "rsi", "--data", kSessions, "--data", "/nowhere", "--ticker", "NIGHT"},
        std::vector<std::string>{"ta", "rsi", "--data", kSessions, "--ticker", "NIGHT", "--bar-size", "5_mins",
                                 "--bar-size", "1_day"}}) {
    const ToolRun run = test_support::run_tool(ZIR_TOOL, args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("zir ta: option --"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("given twice"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
