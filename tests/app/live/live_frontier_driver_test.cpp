// The live frontier step: a slice without a frontier does nothing, a
// handler without broker commands fails before anything runs, a frontier
// without a handler carries no execution report, and the event goes out
// even when the view refuses it.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app_test_support.h"
#include "app/live/script_runs/live_frontier_driver.h"
#include "app/shell/app_error.h"
#include "support/captured_log.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/liverun/live_runner.h"

namespace quenlor::app {
namespace live_frontier_driver_test {

using zir::Bar;
using zir::Ticker;

const Ticker kA = Ticker::symbol("AAA");
// All bar times are whole days after this moment, so day(i) and bar_at(i) agree on the time for
// the same index.
const zir::UtcDateTime kFirst = zir::make_utc(2024, 1, 1, 14, 30);

zir::UtcDateTime day(std::size_t i) { return kFirst + std::chrono::hours(24) * static_cast<std::int64_t>(i); }

// The close swings between 46 and 54 in a cycle of 17 bars, so prices vary but stay positive. The
// result depends on the index alone, which lets a test recompute the bar it expects.
Bar bar_at(std::size_t i) {
  const double close = 50 + 4 * std::sin(static_cast<double>(i % 17) / 17 * 6.283185307179586);
  return Bar{close - 0.2, close + 0.5, close - 0.6, close, 1000, day(i)};
}

// Seeds bars 0 to 29, so the next live bar is index 30. Closes are above zero throughout, so the
// script's buy condition holds on each bar and its sell condition on none.
zir::LiveRunner warm_runner() {
  zir::LiveRunner runner({kA}, std::string("Buy = C > 0; Sell = C < 0;"), zir::BarSize::Kind::Daily,
                         zir::ExecutionMode::PaperLive);
  std::vector<Bar> history;
  for (std::size_t i = 0; i < 30; ++i) history.push_back(bar_at(i));
  runner.seed_warmup(kA, std::move(history));
  return runner;
}

zir::TimeSlice slice_with_bar(std::size_t i) {
  zir::TimeSlice slice;
  slice.timestamp = day(i);
  slice.bars.emplace(kA, bar_at(i));
  return slice;
}

TEST(LiveFrontierDriver, NoFrontierNoEvent) {
  zir::LiveRunner runner = warm_runner();
  zir::TimeSlice empty;
  // The slice has a time but no bars; a timestamp alone does not make a frontier.
  empty.timestamp = day(30);
  LiveFrontierStep step{&runner, "r"};
  EXPECT_EQ(drive_live_frontier(step, empty), std::nullopt);
}

TEST(LiveFrontierDriver, AHandlerWithoutBrokerCommandsFails) {
  zir::LiveRunner runner = warm_runner();
  zir::LiveExecutionConfig config;
  config.run_id = "r";
  auto handler = zir::LiveExecutionHandler::create(config, zir::RiskLimits{});
  // The handler is set below while the brokerage is left unset. That combination must be refused
  // with an AppError, not run without sending orders.
  LiveFrontierStep step{&runner, "r"};
  step.handler = &handler;
  try {
    drive_live_frontier(step, slice_with_bar(30));
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "live execution requested but provider does not implement broker commands");
  }
}

// The selected trust below the warning threshold is one warning per
// frontier; at or above it, none.
TEST(LiveFrontierDriver, TrustBelowTheWarningThresholdWarnsOnce) {
  // A drawdown of 0.141 gives a penalty of 0.41 and a trust of 0.59, below the 0.6 set in
  // warn_below. 0.13 gives a penalty of 0.3 and a trust of 0.7, so no warning.
  const struct {
    double drawdown;  // over the baseline's 0.1, a penalty of (d - 0.1) / 0.1
    std::size_t warnings;
  } cases[] = {{0.141, 1}, {0.13, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawdown);
    zir::LiveRunner runner = warm_runner();
    zir::LiveExecutionConfig config;
    config.run_id = "r";
    config.execution_mode = zir::ExecutionMode::PaperLive;
    config.allocated_capital = 1000;
    zir::RiskLimits limits;
    limits.allocated_capital = 1000;
    limits.max_loss = 500;
    auto handler = zir::LiveExecutionHandler::create(config, limits);
    // Five equal returns of 0.05, well above the baseline mean of 0.01, leave the drawdown to
    // lower the trust. Their number is the closed_trades=5 looked for in the log line.
    handler.return_ledger.stats = zir::LiveTradeStats{{0.05, 0.05, 0.05, 0.05, 0.05}, c.drawdown};
    zir::ConfidenceValidator validator;
    validator.baseline = zir::StrategyBaseline{"2y", 0.01, 0.02, 0.55, 0.1, 40};
    zir::SimulatedBrokerage broker(std::nullopt, 100000);
    // The step keeps plain pointers to the locals above, so those must outlive the call that
    // drives it.
    LiveFrontierStep step{&runner, "r"};
    step.handler = &handler;
    step.brokerage = &broker;
    step.validator = &validator;
    step.warn_below = 0.6;
    // Capturing has to begin before the step runs, or its warning would be missed.
    CapturedLog log(quenlor::log::Level::warn);
    ASSERT_TRUE(drive_live_frontier(step, slice_with_bar(30)).has_value());
    const auto warned = log.containing("live confidence test=ci_mean");
    // Must be an ASSERT: the first element is read next, and a wrong count would otherwise index
    // an empty list.
    ASSERT_EQ(warned.size(), c.warnings);
    if (c.warnings) {
      EXPECT_NE(warned[0].find("trust=0.590 reason=warn_threshold closed_trades=5"), std::string::npos) << warned[0];
    }
  }
}

TEST(LiveFrontierDriver, WithoutAHandlerTheEventCarriesNoExecution) {
  zir::LiveRunner runner = warm_runner();
  LiveFrontierStep step{&runner, "r"};
  const auto event = drive_live_frontier(step, slice_with_bar(30));
  ASSERT_TRUE(event.has_value());
  const auto json = to_json(*event);
  EXPECT_FALSE(json.contains("execution"));
  EXPECT_EQ(json["runId"], "r");
  EXPECT_EQ(json["frontier"], zir::format_rfc3339_utc(day(30)));
  ASSERT_EQ(json["tickers"].size(), 1u);
  EXPECT_EQ(json["tickers"][0]["ticker"], "AAA");
  EXPECT_EQ(json["tickers"][0]["close"], bar_at(30).c);
  // The 30 warmup bars plus the one in this slice.
  EXPECT_EQ(json["tickers"][0]["accumulatedBars"], 31u);

  app_testing::TestApp t;
  t.sink->refuse(true);
  emit_live_frontier(t.app, *event);  // logged, not thrown
  t.sink->refuse(false);
  emit_live_frontier(t.app, *event);
  const auto sent = t.sink->named("zir-live-frontier");
  // Two emits but one delivery: the event refused first is dropped, neither queued nor sent again
  // once the sink accepts.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, json);
}

}  // namespace live_frontier_driver_test
}  // namespace quenlor::app
