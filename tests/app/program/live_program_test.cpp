// `quenlor live swing resolve` and `quenlor live splits` through the built
// program: the sample symbol index, the built-in exchange hours (the
// trading-hours service is away) and a loopback chart-data server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/tool_run.h"

namespace {

using Json = nlohmann::ordered_json;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using test_support::run_tool;
using test_support::ScopedEnv;

// Every test here runs the program against loopback addresses only, set through environment
// variables before its body starts. Member order matters: the last two variables are built from
// chart.base_url(), so the server has to be constructed before them, and it is destroyed after
// them.
struct LiveProgram : ::testing::Test {
  ScopedEnv hours{"QUENLOR_DATA_URL", "http://127.0.0.1:1"};
  ScopedEnv index{"QUENLOR_SYMBOL_INDEX_FILE", std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json"};
  FakeHttpServer chart;
  ScopedEnv primary{"QUENLOR_CHART_DATA_PRIMARY_URL", chart.base_url()};
  // Primary and fallback are one server, so request_count() sums what both hosts were asked, and a
  // ticker without a route fails on both.
  ScopedEnv fallback{"QUENLOR_CHART_DATA_FALLBACK_URL", chart.base_url()};
};

TEST_F(LiveProgram, SwingResolvePrintsTheSessionAndRefusesMixedVenues) {
  // 02:00 UTC is 10:00 in Hong Kong, so the instant lies on the Friday's own trading date. The
  // auction input start of 01:00 UTC is 09:00 there.
  const auto hk = run_tool(QUENLOR_PROGRAM, {"live", "swing", "resolve", "--tickers", "8801.HK", "--provider", "futu",
                                             "--at", "2026-03-06T02:00:00Z"});
  ASSERT_EQ(hk.exit_code, 0) << hk.err;
  const Json out = Json::parse(hk.out);
  EXPECT_EQ(out["session"], Json::parse(R"({"venue":"hkex","trading_date":"2026-03-06"})"));
  EXPECT_EQ(out["realization"], "hk_auction");
  EXPECT_EQ(out["next_session"]["trading_date"], "2026-03-09") << "the Monday after a Friday";
  EXPECT_EQ(out["schedule"]["opening_auction"]["input_start"], "2026-03-06T01:00:00Z");
  // One nanosecond before the --at instant: the instant itself stays outside the watermark.
  EXPECT_EQ(out["watermark"], "2026-03-06T01:59:59.999999999Z");

  const auto mixed = run_tool(QUENLOR_PROGRAM, {"live", "swing", "resolve", "--tickers", "SYM,8801.HK", "--provider",
                                                "futu", "--at", "2026-03-06T02:00:00Z"});
  // A well-formed request that is refused ends with 1; a command line lacking a required option
  // ends with 2.
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_NE(mixed.err.find("quenlor live swing: daily swing live does not support cross-exchange/session ticker "
                           "universes; arm one venue per run"),
            std::string::npos)
      << mixed.err;
  EXPECT_EQ(run_tool(QUENLOR_PROGRAM, {"live", "swing", "resolve", "--tickers", "SYM"}).exit_code, 2) << "no --at";
}

TEST_F(LiveProgram, SplitsListActionsAndRestoreBars) {
  // A 4-for-1 split dated 2020-08-31 13:30 UTC, which falls between the two daily bars written
  // further down. SYM is the only ticker with a route.
  chart.route("GET", "/v8/finance/chart/SYM",
              FakeReply{.status = 200,
                        .body = R"({"chart":{"result":[{"events":{"splits":{"1598880600":{"date":1598880600,)"
                                R"("numerator":4,"denominator":1}}}}]}})"});
  const auto listed = run_tool(QUENLOR_PROGRAM, {"live", "splits", "--tickers", "SYM,ES=F",
                                                 "--from", "2020-01-01T00:00:00Z", "--to", "2021-01-01T00:00:00Z"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const Json actions = Json::parse(listed.out)["actions"];
  ASSERT_EQ(actions.size(), 1u) << "the futures ticker asks for nothing";
  EXPECT_EQ(actions[0]["factor"], 4.0);
  // Two tickers but one request, which also shows that the second host is not asked once the first
  // has answered.
  EXPECT_EQ(chart.request_count(), 1u);

  const std::string bars_file = ::testing::TempDir() + "live_program_bars.json";
  {
    std::FILE* f = std::fopen(bars_file.c_str(), "w");
    std::fputs(R"([{"o":100,"h":110,"l":90,"c":105,"v":7,"t":"2020-08-28T00:00:00Z"},)"
               R"({"o":25,"h":27,"l":24,"c":26,"v":9,"t":"2020-08-31T00:00:00Z"}])",
               f);
    // The file is closed before the program starts, since buffered text might otherwise not be on
    // disk when the child reads it.
    std::fclose(f);
  }
  const auto restored =
      run_tool(QUENLOR_PROGRAM, {"live", "splits", "--tickers", "SYM", "--from", "2020-01-01T00:00:00Z", "--to",
                                 "2021-01-01T00:00:00Z", "--restore", bars_file, "--point", "2020-08-28",
                                 "--bar-size", "1d", "--zone", "America/New_York"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const Json bars = Json::parse(restored.out)["bars"];
  // The bar before the split gets its price multiplied back by the factor, 105 * 4 = 420, while
  // its volume stays 7. The bar of the split day already has the new price and keeps its 26.
  EXPECT_EQ(bars[0]["c"], 420.0);
  EXPECT_EQ(bars[0]["v"], 7);
  EXPECT_EQ(bars[1]["c"], 26.0);

  // NONE has no route, so the attempts end in the server's 404 and the message names the ticker,
  // the number of attempts and the last status.
  const auto refused = run_tool(QUENLOR_PROGRAM, {"live", "splits", "--tickers", "NONE", "--from",
                                                  "2020-01-01T00:00:00Z", "--to", "2021-01-01T00:00:00Z"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("quenlor live splits: failed to load split history for NONE after 3 attempts against "
                             "both Yahoo hosts: HTTP 404 Not Found"),
            std::string::npos)
      << refused.err;
}

}  // namespace
