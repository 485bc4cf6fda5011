// Strategy dashboards cached from a finished backtest's request and result,
// for a user signed in against fake-hosted with a private home: the ids,
// the datasets, the cache, the saved report, and which results become
// live-eligibility evidence (only the application's own runs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../app_test_support.h"
#include "app/account/account_commands.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_cache.h"
#include "app/charts/strategy_dashboard.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/live/eligibility/eligibility_prepare.h"
#include "app/script_runs/runtime_identity.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/keyring/keyring.h"
#include "support/captured_log.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace strategy_cache_test {

using codec::JsonValue;
namespace fs = std::filesystem;

// Runs finished backtests through the dashboard cache inside a real application object, with a
// signed-in or signed-out user, and checks what comes out in three places: the in-memory
// dashboards and datasets, the saved report, and the evidence files under the home folder. The
// fixture builds the services, the app and its state; each test then shapes a request and a
// result, calls cache, and looks up what was stored by recomputing the dashboard id. Signing in
// comes first wherever a report or evidence is expected, because both fail without it, while a
// plain dashboard is cached either way.
JsonValue j(const char* text) { return JsonValue::parse(text); }

// The cache call, the expected ids and the eligibility arguments all use this one text, so they
// hash the same script.
constexpr const char* kScript = "Buy = Cross(C, MA(C, 5));\nSell = Cross(MA(C, 5), C);";

// Every metric the baseline reads, and two the summary shows.
JsonValue complete_result() {
  // Tests depend on this shape. AllPercent and Label are the eighth and ninth metrics and are read
  // back by index 7 and 8, and the five dates pair with five equity values. The dates carry a time
  // of day because plain days are not accepted.
  return j(R"({
    "metrics":{"AllQty":4,"AllAvgProfitLossPercent":1.5,"WinnersPercent":50,"MaxSystemDrawdownPercent":-7.5,
               "WinnersAvgProfitPercent":4,"LosersAvgLossPercent":-1,"StandardError":2.5,"AllPercent":12.3456,
               "Label":"x"},
    "equity_curve":{"dates":["2024-01-02T00:00:00Z","2024-01-03T00:00:00Z","2024-01-04T00:00:00Z",
                             "2024-01-05T00:00:00Z","2024-01-08T00:00:00Z"],
                    "equity":[100000,101000,100500,102000,103000]},
    "trades":[{"Symbol":"ACME","Trade":"Long","Profit":12.5}]})");
}

JsonValue request() {
  // The provider, timeframe, capital and tickers must agree with the constants in id_of, or the
  // expected ids no longer match the cached ones.
  return j(R"({"provider":"vesko","timeframe":"1d","dateRange":{"start":"2024-01-01","end":"2024-12-31"},
               "initialCapital":100000,"tickers":["ACME","BOLT"]})");
}

// Members are built in the order declared and destroyed in reverse, so the order matters: home has
// to exist before home_env reads its path, and the hosted settings are exported before any service
// is created.
struct StrategyCache : ::testing::Test {
  testing::FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder root;
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
  std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // The account commands are installed before the app is built from the registry, and the auth
  // object needs the finished app, so the state is managed last. The keychain callback hands out
  // the fixture's own in-memory store, which keeps the test away from the system's keyring.
  StrategyCache() {
    AccountOptions options;
    options.keychain = [this] { return keychain; };
    options.home = home.path();
    install_account(*services, *commands, options);
    t = std::make_unique<app_testing::TestApp>(services, commands, root.path());
    state->auth = services->make_auth(t->app);
    t->app.manage(state);
  }
  // Two steps in a fixed order: the code must be requested for the address before it can be
  // verified.
  void sign_in() {
    t->ok("auth_send_otp_email", {{"email", "ann@example.com"}});
    t->ok("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
  }

  // Blocks until the coroutine has finished, so a test can inspect caches and files right after
  // the call. The request and result are taken by value, which lets a test reuse its own copies.
  // An empty return means that no dashboard was made.
  std::optional<std::string> cache(JsonValue req, JsonValue result, EvidenceOrigin origin = EvidenceOrigin::ApplicationRun,
                                   std::vector<std::string> tickers = {"ACME", "BOLT"},
                                   std::optional<JsonValue> baseline = std::nullopt) {
    return t->app.runtime().block_on(cache_strategy_dashboard_from_backtest_request(
        kScript, std::move(tickers), std::move(baseline), t->app, std::move(req), std::move(result), origin));
  }
  RunCaches& caches() { return *app_run_caches(t->app); }
  // The dashboard id of a request as the cache keys it.
  static std::string id_of(const JsonValue& req) {
    const JsonValue& range = req["dateRange"];
    return backtest_margin_runtime_id(compute_runtime_id(kScript, "vesko", "1d", range["start"].get<std::string>(),
                                                         range["end"].get<std::string>(), 100000, {"ACME", "BOLT"}),
                                      req);
  }
  // A dataset that is not cached comes back as JSON null, not as an error.
  JsonValue dataset(const std::string& id, StrategyDataset which) {
    auto value = caches().dataset(strategy_dataset_id(id, which));
    return value ? *value : JsonValue();
  }
  fs::path evidence_dir() const { return home.path() / ".quenlor" / "zir_data" / "backtests"; }
  std::size_t evidence_files() const {
    // The folder does not exist until evidence is first written, and a directory iterator throws
    // on a missing path.
    if (!fs::exists(evidence_dir())) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(evidence_dir())) n += e.path().extension() == ".json";
    return n;
  }
};

TEST_F(StrategyCache, NothingWithoutTickersOrUsableInputs) {
  // Signed in so that the missing evidence below is due to the inputs and not to a missing key.
  sign_in();
  EXPECT_FALSE(cache(request(), complete_result(), EvidenceOrigin::ApplicationRun, {}));
  struct Case {
    const char* what;
    JsonValue request;
    JsonValue result;
  };
  JsonValue plain_days = complete_result();
  plain_days["equity_curve"]["dates"] = j(R"(["2024-01-02","2024-01-03"])");
  JsonValue outside = complete_result();
  outside["equity_curve"]["dates"] = j(R"(["2023-01-02T00:00:00Z","2023-01-03T00:00:00Z"])");
  JsonValue array_metrics = complete_result();
  array_metrics["metrics"] = JsonValue::array();
  JsonValue no_series = complete_result();
  no_series.erase("equity_curve");
  JsonValue bad_start = request();
  bad_start["dateRange"]["start"] = "01/01/2024";
  const Case cases[] = {
      {"plain-day series dates", request(), plain_days},
      {"no date inside the range", request(), outside},
      {"metrics not an object", request(), array_metrics},
      {"no series", request(), no_series},
      {"an unreadable start", bad_start, complete_result()},
  };
  for (const Case& c : cases) EXPECT_FALSE(cache(c.request, c.result)) << c.what;
  EXPECT_EQ(caches().datasets().size(), 0u) << "nothing was stored";
  EXPECT_EQ(evidence_files(), 0u);
}

TEST_F(StrategyCache, TheDashboardAndItsDatasetsAreKeyedByTheDashboardId) {
  sign_in();
  JsonValue result = complete_result();
  // Five dates but three values: 1 is taken as it is, " 2 " is trimmed and read as 2, "n/a"
  // becomes 0, and that 0 then fills the last two dates.
  result["equity_curve"]["equity"] = j(R"([1, " 2 ", "n/a"])");
  const std::optional<std::string> text = cache(request(), result);
  ASSERT_TRUE(text);
  const std::string id = id_of(request());
  const JsonValue dashboard = JsonValue::parse(*text);
  EXPECT_EQ(dashboard["config"]["id"], id);
  EXPECT_EQ(*caches().dashboard(id), *text);

  std::vector<double> equity;
  const JsonValue curve = dataset(id, StrategyDataset::Equity);
  for (const auto& row : curve["data"]) equity.push_back(row["Equity"].get<double>());
  EXPECT_EQ(equity, (std::vector<double>{1, 2, 0, 0, 0})) << "texts read, then the last value repeated";
  const JsonValue metrics = dataset(id, StrategyDataset::Metrics);
  // One row for each metric of the result, in the result's own order. Numbers are written with
  // four decimals, and a value that is not a number, such as Label, shows as a dash.
  ASSERT_EQ(metrics["data"].size(), 9u);
  EXPECT_EQ(metrics["data"][7], j(R"({"Metric":"AllPercent","Value":"12.3456","Benchmark":""})"));
  EXPECT_EQ(metrics["data"][8]["Value"], "-");
  const JsonValue trades = dataset(id, StrategyDataset::Trades);
  EXPECT_EQ(trades["data"], complete_result()["trades"]) << "the rows as the backtest produced them";
  EXPECT_EQ(trades["metadata"]["timeframe"], "1d");
  EXPECT_EQ(dataset(id, StrategyDataset::DailyPnlDistribution)["data"].size(), 80u);
}

TEST_F(StrategyCache, ShortEquityIsExtendedAndPortfolioStandsInForTheCurve) {
  JsonValue result = complete_result();
  result["portfolio"] = result["equity_curve"];
  result["portfolio"]["equity"] = j("[1,2,3]");
  result.erase("equity_curve");
  // No sign-in is needed here, since the request names no report and an agent's result writes no
  // evidence.
  ASSERT_TRUE(cache(request(), result, EvidenceOrigin::AgentReported));
  std::vector<double> equity;
  const JsonValue curve = dataset(id_of(request()), StrategyDataset::Equity);
  for (const auto& row : curve["data"]) equity.push_back(row["Equity"].get<double>());
  EXPECT_EQ(equity, (std::vector<double>{1, 2, 3, 3, 3}));
}

TEST_F(StrategyCache, TheResultsExecutionSettingsWinForTheIdsAndTheSavedArguments) {
  sign_in();
  JsonValue req = request();
  req["leverage"] = 1;
  req["report_id"] = "r1";
  req["report_scope"] = j(R"({"workspace":"w","project":"p"})");
  JsonValue result = complete_result();
  // The request asks for leverage 1 but the run reports 2. The reported value has to reach both
  // the id and the saved arguments, or the dashboard would be filed under settings that were not
  // the ones run.
  result["execution_config"] = j(R"({"leverage":2,"unrelated":true})");
  const std::optional<std::string> text = cache(req, result);
  ASSERT_TRUE(text);
  JsonValue effective = req;
  effective["leverage"] = 2;
  const std::string id = id_of(effective);
  // Shows that leverage takes part in the id; without this the next check could pass with either
  // value.
  EXPECT_NE(id, id_of(req));
  EXPECT_EQ(JsonValue::parse(*text)["config"]["id"], id);
  EXPECT_EQ(JsonValue::parse(*text)["saved_report"], j(R"({"id":"r1","scope":{"workspace":"w","project":"p"}})"));

  // The report is found by its id together with its workspace and project, the same pair the
  // request gave as its scope.
  const StrategyReportSnapshot saved = load_strategy_report(*state, "r1", {"w", "p"});
  EXPECT_EQ(saved.runtime_id, id);
  EXPECT_EQ(saved.arguments["leverage"], 2);
  EXPECT_EQ(saved.dashboard, JsonValue::parse(*text));
  EXPECT_EQ(saved.datasets.size(), 6u);
  EXPECT_EQ(saved.datasets.at(strategy_dataset_id(id, StrategyDataset::Trades))["data"], result["trades"]);
}

TEST_F(StrategyCache, ASecondRequestIsAnsweredFromTheCacheUnlessItNamesAReport) {
  sign_in();
  const std::optional<std::string> first = cache(request(), complete_result());
  ASSERT_TRUE(first);
  ASSERT_GT(evidence_files(), 0u);
  // Removing the files makes a second write visible: any file found afterwards must come from the
  // second call.
  fs::remove_all(evidence_dir());
  JsonValue other = complete_result();
  // A changed metric tells a cached answer from a rebuilt one: 12.3456 means the first result was
  // kept, 99.0000 that the second was used.
  other["metrics"]["AllPercent"] = 99;
  EXPECT_EQ(cache(request(), other), first) << "the cached text";
  EXPECT_EQ(evidence_files(), 0u) << "no evidence written again";
  EXPECT_EQ(dataset(id_of(request()), StrategyDataset::Metrics)["data"][7]["Value"], "12.3456");

  JsonValue numbered = request();
  numbered["report_id"] = 7;  // no report is saved, but the cache is not asked
  ASSERT_TRUE(cache(numbered, other));
  EXPECT_EQ(dataset(id_of(numbered), StrategyDataset::Metrics)["data"][7]["Value"], "99.0000");
  EXPECT_FALSE(JsonValue::parse(*caches().dashboard(id_of(numbered))).contains("saved_report"));
}

TEST_F(StrategyCache, AFailedSaveLeavesBothCachesAlone) {
  CapturedLog log;
  JsonValue req = request();
  req["report_id"] = "r1";
  req["report_scope"] = j(R"({"workspace":"w","project":"p"})");
  // The report is saved before anything is cached, so a failed save gives no dashboard and leaves
  // no datasets or evidence that lack their report.
  EXPECT_FALSE(cache(req, complete_result())) << "nobody is signed in";
  EXPECT_TRUE(log.has("Could not preserve original strategy report"));
  EXPECT_EQ(caches().datasets().size(), 0u);
  EXPECT_EQ(caches().dashboards().size(), 0u);
  EXPECT_EQ(evidence_files(), 0u);

  JsonValue unreadable = req;
  // The scope is now text instead of an object. Signing in removes the first cause of failure, so
  // this one is down to the scope alone.
  unreadable["report_scope"] = "w/p";
  sign_in();
  EXPECT_FALSE(cache(unreadable, complete_result())) << "a report needs a readable scope";
  EXPECT_EQ(caches().datasets().size(), 0u);
}

// The same backtest over the last days, so that its window is fresh
// enough for Live.
std::pair<JsonValue, JsonValue> recent_backtest() {
  // Today is read once, so all the days derived from it agree even if midnight passes during the
  // test.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const auto day_text = [&](int back) {
    return zir::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                       std::chrono::sys_time<std::chrono::days>(today - std::chrono::days(back))))
        .substr(0, 10);
  };
  JsonValue req = request();
  req["dateRange"] = {{"start", day_text(20)}, {"end", day_text(0)}};
  JsonValue result = complete_result();
  result["equity_curve"]["dates"] = JsonValue::array();
  // Counts back from 10 to 6 days ago, which gives five ascending dates, one for each equity value
  // and all inside the 20-day range.
  for (int back = 10; back > 5; --back) result["equity_curve"]["dates"].push_back(day_text(back) + "T00:00:00Z");
  return {req, result};
}

TEST_F(StrategyCache, OnlyTheApplicationsOwnRunsAreEvidence) {
  sign_in();
  CapturedLog log;
  const auto [recent, result] = recent_backtest();
  ASSERT_TRUE(cache(recent, result, EvidenceOrigin::AgentReported));
  EXPECT_EQ(evidence_files(), 0u) << "an agent's result is never evidence";
  EXPECT_TRUE(log.has("agent-reported backtest result is not live-eligibility evidence"));
  const std::string id = id_of(recent);
  // The agent's metrics are cached for display but are absent from the separate evidence lookup,
  // and that lookup is what keeps them from counting towards eligibility.
  EXPECT_TRUE(caches().dataset(strategy_dataset_id(id, StrategyDataset::Metrics)));
  EXPECT_FALSE(caches().evidence_dataset(strategy_dataset_id(id, StrategyDataset::Metrics)));

  EligibilityPrepareArgs args{kScript, JsonValue{{"dataSourceConfig", recent}}};
  // Returns either the prepared JSON or the exception's text, so success and refusal can be
  // compared as strings.
  const auto prepare = [&](bool revalidate) {
    EligibilityPrepareArgs a = args;
    a.allow_revalidation = revalidate;
    try {
      return t->app.runtime().block_on(live_eligibility_prepare(t->app, *state, a)).dump();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(prepare(false),
            "No exact backend backtest is cached for this script, universe, timeframe, date range, and initial "
            "capital; run the backtest again before enabling Live");
  EXPECT_EQ(prepare(true),
            "Exact backend revalidation failed for this evolved strategy: exact revalidation backtest is not "
            "available in this build");

  JsonValue again = recent;
  // A report id that is not text saves no report but still bypasses the cache. Without it the
  // agent's dashboard would be returned and no evidence written.
  again["report_id"] = 1;  // rebuilt, this time as the application's own run
  ASSERT_TRUE(cache(again, result));
  EXPECT_GT(evidence_files(), 0u);
  EXPECT_TRUE(log.has("persisted backend-owned live eligibility evidence"));
  // With the files gone, the next prepare can succeed only from the evidence held in memory.
  fs::remove_all(evidence_dir());
  const std::string prepared = prepare(false);
  // A refusal is plain prose and not valid JSON, so this check separates it from a result and
  // prints it on failure.
  ASSERT_TRUE(JsonValue::accept(prepared)) << prepared;
  EXPECT_TRUE(JsonValue::parse(prepared).contains("backtestRef")) << prepared << ": the cached exact backtest counts";
  EXPECT_GT(evidence_files(), 0u) << "and its evidence is published again";
}

TEST_F(StrategyCache, EvidenceNeedsEveryBaselineMetric) {
  sign_in();
  CapturedLog log;
  JsonValue result = complete_result();
  result["metrics"].erase("AllQty");
  // The dashboard is still returned: missing evidence costs a warning that names the metric, not
  // the whole call.
  ASSERT_TRUE(cache(request(), result));
  EXPECT_EQ(evidence_files(), 0u);
  EXPECT_TRUE(log.has("backtest completed but live eligibility evidence could not be persisted"));
  EXPECT_TRUE(log.has("AllQty"));
}

TEST_F(StrategyCache, WithoutAMasterKeyTheEvidenceWarningSaysWhy) {
  CapturedLog log;
  // Nobody has signed in, so there is no key for the evidence, yet the dashboard is made because
  // no report was asked for.
  ASSERT_TRUE(cache(request(), complete_result()));
  EXPECT_EQ(evidence_files(), 0u);
  const auto warned = log.containing("backtest completed but live eligibility evidence could not be persisted");
  ASSERT_FALSE(warned.empty());
  EXPECT_NE(warned.front().find("trusted baseline key unavailable"), std::string::npos) << warned.front();
}

TEST_F(StrategyCache, ABaselineRequestIsPublishedToo) {
  sign_in();
  JsonValue req = request();
  req["backtest_arguments"] = j(R"({"tickers":["ACME","BOLT"],"start_date":"2024-01-01","end_date":"2024-12-31",
                                     "timeframe":"1d","provider":"vesko","initial_capital":100000})");
  // The last argument is the request without its exact arguments. Evidence is published for both
  // forms, so a later lookup by either id finds a file.
  ASSERT_TRUE(cache(req, complete_result(), EvidenceOrigin::ApplicationRun, {"ACME", "BOLT"}, request()));
  const std::string baseline_id = id_of(request());
  const fs::path artifact = evidence_dir() / (baseline_id + ".json");
  EXPECT_TRUE(fs::exists(artifact)) << "the request as it was before its exact arguments";
  EXPECT_TRUE(fs::exists(evidence_dir() / (id_of(req) + ".json")));
  for (const auto& e : fs::directory_iterator(evidence_dir())) {
    if (e.path().extension() != ".json") continue;
    // Each evidence file is named after its id, so the stem leads back to the cached metrics of
    // any further publication.
    const std::string ref = e.path().stem().string();
    EXPECT_TRUE(ref == baseline_id || ref == id_of(req) || caches().evidence_dataset("ds-" + ref + "-metrics"))
        << ref << ": every publication's metrics are cached";
  }
}

}  // namespace strategy_cache_test
}  // namespace quenlor::app
