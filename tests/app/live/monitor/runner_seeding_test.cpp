// What a live runner is given before it starts: the series its script reads
// through Foreign(), fetched once per symbol and never for the session's
// own, and its split schedule from a loopback chart-data server.
#include <gtest/gtest.h>

#include "app/live/monitor/monitor_fixtures.h"
#include "app/live/monitor/seeding/runner_seeding.h"
#include "app/shell/runtime.h"
#include "support/captured_log.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "zir/liverun/live_runner.h"

namespace quenlor::app {
namespace runner_seeding_test {

using namespace monitor_testing;

const zir::UtcDateTime kStart = zir::make_utc(2024, 1, 2);
const zir::UtcDateTime kEnd = zir::make_utc(2024, 3, 1);

// Only the script and the provider vary between tests; the session is fixed to AAPL on daily bars
// from kStart to kEnd. The values are positional, so their order has to match the member order of
// ReferenceSeeding.
ReferenceSeeding seeding(std::string script, std::shared_ptr<zir::DataProvider> provider) {
  return ReferenceSeeding{std::move(script), {zir::Ticker::symbol("AAPL")}, {"AAPL"}, std::move(provider), "vesko",
                          kStart,            kEnd,                         zir::BarSize::Kind::Daily, true,
                          "Grafyn monitor S1"};
}

TEST(RunnerSeeding, EachForeignSymbolIsFetchedOnceAndNeverTheSessionsOwn) {
  AppRuntime runtime(2, 2);
  auto provider = std::make_shared<ScriptedProvider>(false);
  provider->bars["MSFT"] = minute_bars(kStart, 3);
  provider->bars["SPY"] = minute_bars(kStart, 4);
  zir::LiveRunner runner({zir::Ticker::symbol("AAPL")}, std::string(), zir::BarSize::Kind::Daily,
                         zir::ExecutionMode::PaperLive);
  // Five references name three symbols. MSFT appears in lower case, padded with spaces and with a
  // different price field, so one fetch for it requires the symbol to be normalised and the field
  // ignored when duplicates are dropped. SPY appears only through SetForeign, which must count as
  // a reference too.
  const std::string script =
      R"(a = Foreign("msft", "C"); b = Foreign(" MSFT ", "C"); c = Foreign("msft", "O"); d = Foreign("aapl", "C");
         SetForeign("spy"); Buy = C > 0; Sell = C < 0;)";
  CapturedLog log;
  // Blocking until the seeding task completes means the fetch counts and log lines below are final
  // when read.
  runtime.block_on(seed_runner_reference_series(runtime.blocking(), runner, seeding(script, provider)));
  EXPECT_EQ(provider->fetches("MSFT"), 1);
  EXPECT_EQ(provider->fetches("SPY"), 1);
  EXPECT_EQ(provider->fetches("AAPL"), 0) << "the session's own symbol is served already";
  // One line each for MSFT and SPY; AAPL adds none.
  EXPECT_EQ(log.containing("seeded a script reference series").size(), 2u);
}

TEST(RunnerSeeding, AFailedReferenceFetchIsLoggedAndTheOthersGoOn) {
  AppRuntime runtime(2, 2);
  auto provider = std::make_shared<ScriptedProvider>(false);
  // Only MSFT is scripted to fail; SPY has bars, so its fetch shows that one error does not end
  // the seeding.
  provider->errors["MSFT"] = "service down";
  provider->bars["SPY"] = minute_bars(kStart, 2);
  zir::LiveRunner runner({zir::Ticker::symbol("AAPL")}, std::string(), zir::BarSize::Kind::Daily,
                         zir::ExecutionMode::PaperLive);
  CapturedLog log(log::Level::warn);
  runtime.block_on(seed_runner_reference_series(
      runtime.blocking(), runner, seeding(R"(a = Foreign("MSFT", "C"); b = Foreign("SPY", "C");)", provider)));
  EXPECT_EQ(log.containing("reference series unavailable; the strategy's Foreign() reads will fail").size(), 1u);
  EXPECT_EQ(provider->fetches("SPY"), 1);
}

TEST(RunnerSeeding, TheSplitScheduleComesFromTheChartDataAndItsFailureIsAWarning) {
  AppRuntime runtime(2, 2);
  testing::FakeHttpServer chart;
  // AAPL is the only symbol given a route, which the NOPE case at the end relies on.
  chart.route("GET", "/v8/finance/chart/AAPL",
              testing::FakeReply{.status = 200,
                                 .body = R"({"chart":{"result":[{"events":{"splits":{"1598832000":{"date":1598880600,
                                     "numerator":4,"denominator":1,"splitRatio":"4:1"}}}}],"error":null}})"});
  // Primary and fallback both point at the loopback server, so neither address leads outside the
  // test, and both stay set for the second runner as well.
  test_support::ScopedEnv primary("QUENLOR_CHART_DATA_PRIMARY_URL", chart.url(""));
  test_support::ScopedEnv fallback("QUENLOR_CHART_DATA_FALLBACK_URL", chart.url(""));
  zir::LiveRunner runner({zir::Ticker::symbol("AAPL")}, std::string(), zir::BarSize::Kind::Daily,
                         zir::ExecutionMode::PaperLive);
  // The split is stamped 31 August 2020, after the 1 June end passed here, so it is only covered
  // because the requested window reaches beyond that end.
  runtime.block_on(seed_runner_corporate_actions(runtime.blocking(), runner, {zir::Ticker::symbol("AAPL")},
                                                 zir::make_utc(2020, 1, 1), zir::make_utc(2020, 6, 1), "live run R1"));
  // A fatal assertion, because the next line indexes element 0.
  ASSERT_EQ(runner.corporate_actions().size(), 1u);
  // Numerator 4 over denominator 1 gives 4.0.
  EXPECT_DOUBLE_EQ(runner.corporate_actions()[0].factor, 4.0);
  const auto query = chart.requests().at(0).query;
  bool until_a_year_on = false;
  // 1 June 2020 is 1590969600; adding 366 days of 86400 seconds gives 1622592000.
  for (const auto& [key, value] : query) until_a_year_on = until_a_year_on || (key == "period2" && value == "1622592000");
  EXPECT_TRUE(until_a_year_on) << "the window runs to its base plus 366 days";

  zir::LiveRunner without({zir::Ticker::symbol("NOPE")}, std::string(), zir::BarSize::Kind::Daily,
                          zir::ExecutionMode::PaperLive);
  // Capturing starts after the AAPL seeding, so the count below covers the NOPE run alone.
  CapturedLog log(log::Level::warn);
  runtime.block_on(seed_runner_corporate_actions(runtime.blocking(), without, {zir::Ticker::symbol("NOPE")},
                                                 zir::make_utc(2020, 1, 1), zir::make_utc(2020, 6, 1), "live run R2"));
  // A failed lookup leaves the schedule empty and block_on still returns, so the failure surfaces
  // as one warning.
  EXPECT_TRUE(without.corporate_actions().empty());
  EXPECT_EQ(log.containing("corporate-action schedule unavailable").size(), 1u);
}

}  // namespace runner_seeding_test
}  // namespace quenlor::app
