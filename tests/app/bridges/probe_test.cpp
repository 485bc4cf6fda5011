// The reachability probe of a twslink launch and the recovery it runs.
#include "app/bridges/tws/probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/app_test_support.h"
#include "app/bridges/tws/recovery.h"
#include "app/live/supervisor/session_registry.h"
#include "support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using quenlor::app::TwsBridgeState;
using quenlor::app::TwsHealth;

// Polls a bridge for its first answer and then recovers the live feeds, with the asking and
// recovering steps given as lambdas that count their calls. A test takes an epoch from the health,
// runs the watcher to its end with block_on, and reads the health snapshot afterwards. The epoch
// ties a probe to one launch, so a later start makes an older probe stale. The last test skips the
// polling, calls the recovery directly and checks the connector flag, the rehydration count and
// the log.
constexpr std::string_view kGaveUp =
    "TWS bridge did not reach TWS within the recovery window; live feeds are restored on the next successful "
    "account request";

class TwsProbe : public ::testing::Test {
 protected:
  TwsProbe() {
    services->live_session_rehydrate = [this](quenlor::app::App&) -> boost::asio::awaitable<quenlor::codec::JsonValue> {
      // Counted before the throw, so a rehydration that fails still shows as one call.
      ++rehydrated;
      if (rehydrate_fails) throw std::runtime_error("no live-run file");
      co_return quenlor::codec::JsonValue::array();
    };
    app = std::make_unique<app_testing::TestApp>(services);
  }
  // The offline flag is set by name through a free function and belongs to no fixture object, so
  // it is put back here for the tests that follow.
  ~TwsProbe() override { quenlor::app::set_connector_offline("tws", false); }

  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::atomic<int> rehydrated{0};
  bool rehydrate_fails = false;
  std::unique_ptr<app_testing::TestApp> app;
  TwsHealth health;
};

TEST_F(TwsProbe, GivesUpAfterItsLastAttemptAndLeavesTheHealth) {
  CapturedLog log;
  const std::uint64_t epoch = health.start();
  std::atomic<int> asked{0};
  bool recovered = false;
  quenlor::app::TwsProbeSteps steps;
  steps.ask = [&] {
    ++asked;
    throw std::runtime_error("Operation timed out");
  };
  steps.recover = [&]() -> boost::asio::awaitable<void> {
    recovered = true;
    co_return;
  };
  // The 360 is the limit of attempts: every ask throws, so the count below ends at exactly 360.
  // The short 5ms keeps that many attempts quick.
  app->app.runtime().block_on(quenlor::app::tws_reachability_watcher(app->app, health, steps, epoch, {5ms, 360}));
  EXPECT_EQ(asked.load(), 360);
  EXPECT_FALSE(recovered);
  EXPECT_TRUE(log.has(kGaveUp));
  // Giving up is not a disconnect: the state stays where start() put it, and a later account
  // request can still move it.
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
}

TEST_F(TwsProbe, TheFirstAnswerMarksTheBridgeConnectedAndRecovers) {
  const std::uint64_t epoch = health.start();
  std::atomic<int> asked{0};
  int recovered = 0;
  quenlor::app::TwsProbeSteps steps;
  steps.ask = [&] {
    // Asks 1 and 2 throw and ask 3 returns. A plain return counts as the answer, so the watcher
    // stops at 3 of its 360 attempts.
    if (++asked < 3) throw std::runtime_error("Operation timed out");
  };
  steps.recover = [&]() -> boost::asio::awaitable<void> {
    ++recovered;
    co_return;
  };
  app->app.runtime().block_on(quenlor::app::tws_reachability_watcher(app->app, health, steps, epoch, {5ms, 360}));
  EXPECT_EQ(asked.load(), 3);
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  const auto statuses = app->sink->named("app-status:tws");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().payload["status"], "connected");
}

TEST_F(TwsProbe, AProbeOfAnEarlierLaunchEndsWithoutAsking) {
  const std::uint64_t epoch = health.start();
  // The second start replaces the epoch held by the probe. The watcher must notice this before its
  // first ask, hence the count of 0.
  health.start();
  std::atomic<int> asked{0};
  quenlor::app::TwsProbeSteps steps;
  steps.ask = [&] { ++asked; };
  steps.recover = []() -> boost::asio::awaitable<void> { co_return; };
  app->app.runtime().block_on(quenlor::app::tws_reachability_watcher(app->app, health, steps, epoch, {5ms, 360}));
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
}

TEST_F(TwsProbe, RecoveryMarksTheConnectorOnlineAndRehydratesUnlessEveryFeedFailed) {
  struct Case {
    const char* name;
    std::function<std::size_t()> restore;
    bool rehydrate_fails;
    bool online;
    int rehydrated;
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
  };
  // The result of restore picks the path: a count above 0 is logged, 0 is passed over in silence,
  // and a throw leaves the connector offline and skips rehydration. A failed rehydration is only
  // logged and does not take the connector offline again.
  const std::vector<Case> cases = {
      {"two of three re-sent", [] { return std::size_t{2}; }, false, true, 1,
       {"TWS live feeds re-subscribed after the bridge reconnected restored=2"}, {}},
      {"nothing to re-send", [] { return std::size_t{0}; }, false, true, 1, {},
       {"re-subscribed after the bridge reconnected"}},
      {"every re-send failed", []() -> std::size_t { throw std::runtime_error("TWS command rejected by sidecar: NO"); },
       false, false, 0,
       {"TWS live feeds could not be re-subscribed after reconnect: TWS command rejected by sidecar: NO"}, {}},
      {"rehydration failed", [] { return std::size_t{1}; }, true, true, 1,
       {"live_session_rehydrate after TWS connect failed: no live-run file"}, {}},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    // Each case begins offline, so an online connector at the end can only come from the recovery.
    quenlor::app::set_connector_offline("tws", true);
    rehydrated = 0;
    rehydrate_fails = c.rehydrate_fails;
    app->app.runtime().block_on(quenlor::app::recover_after_tws_reachable(app->app, c.restore));
    EXPECT_EQ(!quenlor::app::connector_is_offline("tws"), c.online) << c.name;
    EXPECT_EQ(rehydrated.load(), c.rehydrated) << c.name;
    for (const auto& text : c.logged) EXPECT_TRUE(log.has(text)) << c.name << ": " << text;
    for (const auto& text : c.not_logged) EXPECT_FALSE(log.has(text)) << c.name << ": " << text;
  }
}

}  // namespace
