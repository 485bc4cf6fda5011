// The preparation of Live evidence for the views: cheapest evidence first,
// an artifact published from cached metrics, revalidation one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/app_test_support.h"
#include "app/live/eligibility/eligibility_prepare.h"
#include "app/live/supervisor/live_session_start.h"
#include "app/live/supervisor/session_registry.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/quiet_chart_data.h"

namespace quenlor::app {
namespace eligibility_prepare_test {

using codec::JsonValue;

// The reference in `cache_key` is derived from this text, and `args` sends the same text, so both
// must keep using this constant for the cache lookup to hit.
constexpr const char* kScript = "Buy = C > O; Sell = C < O;";

// Only the trade count varies. The other five rows clear the default rules (expectancy 1.2% is
// above zero, drawdown 18.5% is under the 50% ceiling), so 42 trades gives an eligible verdict and
// 3 gives exactly one reason.
JsonValue metrics(int trades) {
  return JsonValue::parse(R"({"data":[{"Metric":"AllQty","Value":)" + std::to_string(trades) + R"(},
      {"Metric":"AllAvgProfitLossPercent","Value":1.2},{"Metric":"WinnersPercent","Value":55},
      {"Metric":"MaxSystemDrawdownPercent","Value":-18.5},{"Metric":"WinnersAvgProfitPercent","Value":4},
      {"Metric":"LosersAvgLossPercent","Value":-2.5}]})");
}

// The first ten characters of an RFC 3339 UTC timestamp are its date, YYYY-MM-DD.
std::string today_minus(int days) {
  const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  return zir::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)).substr(0, 10);
}

// Member order matters: `home` must exist before `home_env` reads its path, and HOME is redirected
// before the application is built. The seams capture `this`, so each prepare call has to finish
// while the fixture is alive.
struct Prepare : ::testing::Test {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::QuietChartData chart_data;
  app_testing::TestApp t;
  AppState state;
  std::shared_ptr<const MasterKey> master = MasterKey::generate();
  std::mutex mutex;
  std::map<std::string, JsonValue> cache;  // under `mutex`
  std::atomic<int> lookups{0};
  std::atomic<int> backtests{0};
  JsonValue params = JsonValue::object();

  Prepare() {
    state.active_user_id.write(std::string("u1"));
    state.master_key.write(master);
    JsonValue cfg = JsonValue::parse(R"({"provider":"vesko","timeframe":"1d","tickers":["AAPL"]})");
    // The end date is computed once and kept in `params`, so every key derived later agrees with
    // it even if UTC midnight passes during the test.
    cfg["dateRange"] = {{"start", "2024-01-01"}, {"end", today_minus(1)}};
    params["dataSourceConfig"] = cfg;
  }

  // Builds the key under which `live_eligibility_prepare` looks for the metrics; a different
  // script, config or ticker list would turn a seeded entry into a miss. It must not lock `mutex`,
  // because `run_backtest` calls it while holding that non-recursive lock.
  std::string cache_key() {
    const JsonValue config = eligibility_backtest_config(params["dataSourceConfig"]);
    return "ds-" + eligibility_backtest_ref(kScript, config, {"AAPL"}).reference + "-metrics";
  }

  // Stands in for the metrics cache and the backtest runner, counting the calls to each. With
  // `backtest_publishes` false, the backtest completes normally but stores nothing.
  EligibilitySeams seams(bool backtest_publishes = true) {
    EligibilitySeams s;
    s.cached_metrics = [this](std::string key) -> boost::asio::awaitable<std::optional<JsonValue>> {
      ++lookups;
      std::lock_guard held(mutex);
      const auto found = cache.find(key);
      if (found == cache.end()) co_return std::nullopt;
      co_return found->second;
    };
    s.run_backtest = [this, backtest_publishes](std::string,
                                                JsonValue run_params) -> boost::asio::awaitable<void> {
      ++backtests;
      EXPECT_TRUE(run_params.contains("dataSourceConfig"));
      // The wait keeps one backtest in flight long enough for a second request to overlap it. It
      // comes before the lock is taken, so the coroutine never suspends while holding `mutex`.
      co_await session_sleep(std::chrono::milliseconds(50));
      if (backtest_publishes) {
        std::lock_guard held(mutex);
        cache[cache_key()] = metrics(42);
      }
    };
    return s;
  }

  // Runs the coroutine to its end on the application's runtime. A thrown error becomes `{false,
  // text}`, so tests can compare refusals as plain strings.
  std::pair<bool, JsonValue> prepare(EligibilityPrepareArgs args, EligibilitySeams s) {
    try {
      return {true, t.app.runtime().block_on(live_eligibility_prepare(t.app, state, std::move(args), std::move(s)))};
    } catch (const std::exception& e) {
      return {false, JsonValue(e.what())};
    }
  }
  EligibilityPrepareArgs args(bool revalidate = false) {
    EligibilityPrepareArgs a;
    a.script_source = kScript;
    a.params = params;
    a.allow_revalidation = revalidate;
    return a;
  }
};

TEST_F(Prepare, NoEvidenceAndNoRevalidation) {
  const auto [ok, reply] = prepare(args(), seams());
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply,
            "No exact backend backtest is cached for this script, universe, timeframe, date range, and initial capital; "
            "run the backtest again before enabling Live");
  EXPECT_EQ(backtests, 0);
  // Allowing revalidation with default-constructed seams changes the refusal: it now reports that
  // the revalidation failed, followed by the reason it was unavailable.
  const auto [ok2, reply2] = prepare(args(true), EligibilitySeams{});
  EXPECT_FALSE(ok2);
  EXPECT_EQ(reply2, "Exact backend revalidation failed for this evolved strategy: " +
                        std::string(kRevalidationUnavailable));
  JsonValue empty = JsonValue::parse(R"({"tickers":[]})");
  EligibilityPrepareArgs no_tickers = args();
  no_tickers.params = empty;
  EXPECT_EQ(prepare(no_tickers, seams()).second, "No tickers found for eligibility evidence");
  // The sign-out comes last because it changes the fixture's shared state. The same arguments that
  // first gave the missing-cache message now stop at the key.
  state.active_user_id.write(std::nullopt);
  EXPECT_EQ(prepare(args(), seams()).second, "trusted baseline key unavailable: not authenticated");
}

TEST_F(Prepare, CachedMetricsPublishAnArtifactThatLaterCallsReuse) {
  {
    std::lock_guard held(mutex);
    cache[cache_key()] = metrics(42);
  }
  const auto [ok, reply] = prepare(args(), seams());
  ASSERT_TRUE(ok) << reply;
  std::vector<std::string> keys;
  // The keys are gathered in iteration order and compared as a list, so a reordered reply fails as
  // well as a missing or extra field.
  for (const auto& item : reply.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"baseline", "backtestRef", "confidenceBaselinePath", "generatedAt",
                                            "identity", "eligible", "reasons"}));
  EXPECT_EQ(reply["eligible"], true);
  EXPECT_EQ(reply["baseline"]["n_trades"], 42);
  const std::filesystem::path path = reply["confidenceBaselinePath"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(trusted_baseline_mac_path(path))) << "published with its MAC";
  // Taking a snapshot keeps the test independent of how many lookups the first call needed; only
  // an increase during the second call matters.
  const int looked = lookups;
  CapturedLog log;
  const auto [ok2, again] = prepare(args(), seams());
  ASSERT_TRUE(ok2);
  EXPECT_EQ(lookups, looked) << "a fresh artifact answers without the cache";
  EXPECT_EQ(log.containing("live eligibility reused persisted backend backtest evidence").size(), 1u);
  // An equal timestamp shows that the second reply came from the stored artifact and not from a
  // newly generated one.
  EXPECT_EQ(again["generatedAt"], reply["generatedAt"]);

  // The start then takes that evidence as its provenance.
  JsonValue cfg = params["dataSourceConfig"];
  cfg["backtestRef"] = again["backtestRef"];
  cfg["confidenceBaselinePath"] = again["confidenceBaselinePath"];
  // The key must come from the same master key that `state` held during publication, otherwise the
  // artifact's MAC would not verify.
  const TrustedBaselineKeySource key = [this] { return trusted_baseline_key(*master); };
  EXPECT_EQ(prove_live_eligibility(key, cfg, kScript, {"AAPL"}).n_trades, 42u);
}

TEST_F(Prepare, AnIneligibleStrategyStillGetsItsEvidence) {
  {
    std::lock_guard held(mutex);
    cache[cache_key()] = metrics(3);
  }
  // Success of the preparation and eligibility are separate results: three trades give `ok` true,
  // `eligible` false, and an artifact on disk all the same.
  const auto [ok, reply] = prepare(args(), seams());
  ASSERT_TRUE(ok) << reply;
  EXPECT_EQ(reply["eligible"], false);
  EXPECT_EQ(reply["reasons"], JsonValue::array({"only 3 backtest trades (need >= 10)"}));
  EXPECT_TRUE(std::filesystem::exists(reply["confidenceBaselinePath"].get<std::string>()));
}

TEST_F(Prepare, ConcurrentRevalidationsRunOneBacktest) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto one = [this]() -> boost::asio::awaitable<JsonValue> {
    co_return co_await live_eligibility_prepare(t.app, state, args(true), seams());
  };
  // `f` is a parameter, so the coroutine frame owns a copy of the closure that both calls run from
  // until they finish. The `&&` operator waits for both replies.
  const auto [a, b] = t.app.runtime().block_on(
      [](decltype(one) f) -> boost::asio::awaitable<std::tuple<JsonValue, JsonValue>> {
        co_return co_await (f() && f());
      }(one));
  // Both requests start without evidence, yet the second must end up using what the first one's
  // backtest produced.
  EXPECT_EQ(backtests, 1);
  EXPECT_EQ(a["backtestRef"], b["backtestRef"]);
  EXPECT_EQ(a["eligible"], true);
  EXPECT_EQ(b["eligible"], true);

  // A backtest that leaves nothing behind.
  {
    std::lock_guard held(mutex);
    cache.clear();
  }
  // The cached metrics and the published artifacts both have to go, since either would answer the
  // request without a backtest.
  std::filesystem::remove_all(trusted_backtest_root());
  const auto [ok, reply] = prepare(args(true), seams(false));
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "Exact backend revalidation completed but its backtest metrics were not cached");
}

}  // namespace eligibility_prepare_test
}  // namespace quenlor::app

namespace quenlor::app {
namespace eligibility_prepare_test {

// The gate as a Live start runs it, signed in, with the evidence the
// preparation published.
TEST_F(Prepare, ALiveStartDemandsEligibleEvidence) {
  JsonValue cfg = params["dataSourceConfig"];
  cfg["executionMode"] = "live";
  cfg["account"] = "DU1";
  cfg["runId"] = "live-1";
  // Turns the outcome of a start into text, so that each refusal can be compared whole.
  const auto start = [&](const JsonValue& c) -> std::string {
    try {
      (void)t.app.runtime().block_on(live_session_start(t.app, state, kScript, c));
      return "started";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(start(cfg), "strategy is not live-eligible: Live requires a non-empty backtestRef");
  {
    std::lock_guard held(mutex);
    cache[cache_key()] = metrics(3);
  }
  const auto [ok, evidence] = prepare(args(), seams());
  ASSERT_TRUE(ok) << evidence;
  cfg["backtestRef"] = evidence["backtestRef"];
  cfg["confidenceBaselinePath"] = evidence["confidenceBaselinePath"];
  // Holding a valid reference and artifact is not enough: the start applies the rules to the
  // stored baseline, and 3 trades is below the minimum of 10.
  EXPECT_EQ(start(cfg), "strategy is not live-eligible: only 3 backtest trades (need >= 10)");
  state.active_user_id.write(std::nullopt);
  // With the same config as before, the missing key is now reported instead of the trade count, so
  // the evidence is not judged without a signed-in user.
  EXPECT_EQ(start(cfg), "strategy is not live-eligible: trusted baseline key unavailable: not authenticated");
}

}  // namespace eligibility_prepare_test
}  // namespace quenlor::app
