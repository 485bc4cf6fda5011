// The in-process backtest and scan and the cached strategy dashboards, for a
// user signed in against fake-hosted, whose data service serves the tree's
// daily bars (ACME, BOLT, CRUX): settings and script failures, what a run
// stores and answers, the cache, the trace, and the dashboards found again.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "../app_test_support.h"
#include "app/account/account_commands.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_cache.h"
#include "app/charts/strategy_dashboard.h"
#include "app/script_runs/commands/backtest_run.h"
#include "app/script_runs/commands/run_commands.h"
#include "app/script_runs/commands/scan_run.h"
#include "app/script_runs/runtime_identity.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/keyring/keyring.h"
#include "support/captured_log.h"
#include "support/failure_text.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace script_run_commands_test {

using codec::JsonValue;
namespace fs = std::filesystem;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// Buys when the close crosses its ten-bar average one way and sells when it crosses the other way,
// so a year of bars gives signals of both kinds. The exact text is part of the runtime id, so a
// run and its lookup must use the same constant.
constexpr const char* kCross = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);";

// The dates and timeframe here are repeated by hand in the tests that call compute_runtime_id; a
// change must be made in both places or the ids no longer match. The tickers come as JSON text so
// that a test can vary their order and case.
JsonValue params(const char* tickers = R"(["ACME","BOLT"])") {
  JsonValue p = j(R"({"dateRange":{"start":"2020-01-01","end":"2020-12-31"},"timeframe":"1d"})");
  p["tickers"] = JsonValue::parse(tickers);
  return p;
}

// A signed-in app around a fake host. The order of the members matters, as they are built from top
// to bottom: the host before the settings it exports, and the home folder before HOME points to
// it. Destruction runs the other way, so the app goes before the folders and the host it uses.
struct ScriptRunCommands : ::testing::Test {
  testing::FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder root;
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  // Credentials stay in memory, so signing in does not touch the platform's keychain.
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
  std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // The steps depend on each other: the commands are installed before the app is built with them,
  // the auth object needs the app, and the state must be managed before the sign-in, which runs as
  // commands of that app.
  ScriptRunCommands() {
    AccountOptions options;
    // Captures the fixture itself, which outlives the services that may call it.
    options.keychain = [this] { return keychain; };
    options.home = home.path();
    install_account(*services, *commands, options);
    install_script_run_commands(*services, *commands);
    t = std::make_unique<app_testing::TestApp>(services, commands, root.path());
    state->auth = services->make_auth(t->app);
    **state->zir_scripts.try_lock() = std::make_unique<zir::Scripts>();
    t->app.manage(state);
    // Signing in takes both steps, first asking for a code and then confirming it. The runs below
    // need it, since the data service refuses a user who is not signed in.
    t->ok("auth_send_otp_email", {{"email", "ann@example.com"}});
    t->ok("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
  }

  // Blocks until the run is over and returns the dashboard as JSON text. Empty seams leave the
  // engine's own run in place.
  std::string backtest(std::string script, JsonValue p, BacktestRunSeams seams = {}) {
    return t->app.runtime().block_on(run_zir_backtest(t->app, *state, std::move(script), std::move(p), std::move(seams)));
  }
  // Catches any standard exception, not just an AppError, because a seam may throw a
  // runtime_error. A run that succeeds gives "no error", which matches no expected text.
  std::string backtest_failure(std::string script, JsonValue p, BacktestRunSeams seams = {}) {
    try {
      backtest(std::move(script), std::move(p), std::move(seams));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::string scan(std::string script, JsonValue p) {
    return t->app.runtime().block_on(run_zir_scan(t->app, *state, std::move(script), std::move(p)));
  }
  // A report id sends the request to the saved reports; without one the caches are searched by
  // runtime id.
  std::string from_cache(std::string script, JsonValue p, std::optional<std::string> report = std::nullopt,
                         std::optional<StrategyReportScope> scope = std::nullopt) {
    return t->app.runtime().block_on(
        get_strategy_dashboard_from_cache(t->app, *state, std::move(script), std::move(p), report, scope));
  }
  RunCaches& caches() { return *app_run_caches(t->app); }
  // An id that is not stored gives a null value and not an exception, so a test that relies on
  // rows should check them before indexing.
  JsonValue dataset(const std::string& id) {
    auto value = caches().dataset(id);
    return value ? *value : JsonValue();
  }
};

// The engine's run, with what the test wants to see of it.
struct Observed {
  std::string script;
  double initial_equity = 0;
};
// Runs the real engine and notes the script and the starting equity on the way. The returned
// function holds a reference to the record, which must therefore live until the run has ended.
RunBacktest observing(Observed& seen) {
  return [&seen](zir::ZirInterpreter& interpreter, const BacktestCall& call) {
    // This is the text the engine receives, after a "script:" reference has been resolved and any
    // line replaced, not what the caller passed in.
    seen.script = call.script;
    // Read before the run, so it shows what the settings put there and not what the script may
    // assign. It stays 0 if the option was not set.
    if (const zir::Value* v = interpreter.context().get_option("InitialEquity")) seen.initial_equity = v->to_double();
    auto result = zir::run_portfolio_backtest(interpreter, call.script, call.tickers, call.bar_size, call.start, call.end);
    // The engine returns its failure as a value; throwing it lets the run report it like any other
    // error.
    if (!result) throw std::runtime_error(result.error().text());
    return JsonValue::parse(zir::backtest_result_json(result.value()));
  };
}

TEST_F(ScriptRunCommands, SettingsAndScriptsFailInTheirOrder) {
  struct Case {
    const char* script;
    const char* params;
    const char* text;
  };
  // Each row is stopped by one check. The first row has two faults, a bad date and a bad
  // timeframe, and must report the date, which fixes the order in which the settings are read.
  const Case cases[] = {
      {kCross, R"({"dateRange":{"start":"x"},"timeframe":"fortnight"})", "Invalid date 'x': input contains invalid characters"},
      {kCross, R"({"timeframe":"fortnight"})",
       "Invalid timeframe 'fortnight'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly"},
      {kCross, R"({"tickers":[]})", "No tickers found (provide tickers[] or watchlistId)"},
      {"script:   ", R"({"tickers":["ACME"]})", "script reference is empty (expected script:<name>)"},
      {"script:systems/Nope", R"({"tickers":["ACME"]})", "ZIR script not found: systems/Nope"},
      {kCross, R"({"tickers":["ACME"],"commission_per_contract":1})",
       "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point costs "
       "for mixed portfolios"},
      {kCross, R"({"tickers":["ACME"],"provider":"tws"})", "TWS provider not available"},
  };
  // The path is built from the source folder, so the result does not depend on the folder the test
  // is started in.
  test_support::ScopedEnv index("QUENLOR_SYMBOL_INDEX_FILE",
                                std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json");
  for (const Case& c : cases) EXPECT_EQ(backtest_failure(c.script, j(c.params)), c.text) << c.script << c.params;
  // None of the failures may leave a dataset behind that a later lookup could find.
  EXPECT_EQ(caches().datasets().size(), 0u);
}

TEST_F(ScriptRunCommands, ABacktestStoresItsSixDatasetsAndAnswersFromTheCacheThen) {
  // The capture must stand before the run, as the timing lines are checked afterwards, and it asks
  // for debug level so that none is filtered out.
  CapturedLog log(log::Level::debug);
  const std::string text = backtest(kCross, params());
  const JsonValue dashboard = JsonValue::parse(text);
  const std::string id = dashboard["config"]["id"];
  // A backtest's id is made in two steps: the id of script and settings, then the margin step over
  // the same params. "vesko" and 100000 are the defaults, since params() names neither.
  EXPECT_EQ(id, backtest_margin_runtime_id(
                    compute_runtime_id(kCross, "vesko", "1d", "2020-01-01", "2020-12-31", 100000, {"ACME", "BOLT"}),
                    params()));
  EXPECT_EQ(dashboard["chart_data"].size(), 6u);
  for (const char* suffix : {"-summary", "-equity", "-daily-pnl", "-daily-pnl-distribution", "-metrics", "-trades"}) {
    EXPECT_TRUE(caches().dataset("ds-" + id + suffix)) << suffix;
  }
  // Together with the loop above this shows that exactly these six are stored and nothing else.
  EXPECT_EQ(caches().datasets().size(), 6u);
  const JsonValue equity = dataset("ds-" + id + "-equity");
  // A year has roughly 250 trading days, so 200 leaves room for gaps. It is an assertion because
  // the next lines read the first and last row.
  ASSERT_GT(equity["data"].size(), 200u);
  EXPECT_GE(equity["data"][0]["__timestamp"].get<std::int64_t>(), 1577836800000) << "from 2020-01-01";
  // The limit is midnight of 1 January 2021 in milliseconds, not included, so a bar on 31 December
  // still passes.
  EXPECT_LT(equity["data"].back()["__timestamp"].get<std::int64_t>(), 1609459200000) << "to 2020-12-31";
  EXPECT_FALSE(dataset("ds-" + id + "-trades")["data"].empty());
  EXPECT_TRUE(caches().evidence_dataset("ds-" + id + "-metrics")) << "the application's own run";
  EXPECT_TRUE(fs::exists(home.path() / ".quenlor" / "zir_data" / "backtests" / (id + ".json")));
  EXPECT_TRUE(log.has("[timing] interpreter.run_portfolio_backtest(...) took "));
  EXPECT_TRUE(log.has("[timing] run_zir_backtest total took "));
  // Has to be checked before the second run below, which writes this very line.
  EXPECT_FALSE(log.has("[timing] cache hit"));

  // The second call must give the same text, byte for byte, because it returns the stored
  // dashboard.
  EXPECT_EQ(backtest(kCross, params()), text);
  EXPECT_TRUE(log.has("[timing] cache hit for runtime_id; get took "));
  // The computed run writes two rules, one to open and one to close, and the hit only the opening
  // one, which makes three.
  EXPECT_EQ(log.containing("--------------------------------").size(), 3u) << "no closing rule on a hit";
}

TEST_F(ScriptRunCommands, TheBuyAndHoldScriptCarriesTheConfigurationsEquity) {
  struct Case {
    const char* params;
    const char* line;
    double option;
  };
  // The two values come from different keys. The script's line follows initialEquity only, while
  // the engine's option also follows initialCapital: with initialCapital 50000 the option becomes
  // 50000 but the line keeps 100000.
  const Case cases[] = {
      {R"({"tickers":["ACME"],"initialEquity":250000})", "initialEquity = 250000.000000; // __INITIAL_EQUITY__", 250000},
      {R"({"tickers":["ACME"],"initialCapital":50000})", "initialEquity = 100000.000000; // __INITIAL_EQUITY__", 50000},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so a value left from the case before cannot satisfy the check.
    Observed seen;
    JsonValue p = j(c.params);
    p["dateRange"] = j(R"({"start":"2020-01-01","end":"2020-03-31"})");
    backtest("script:systems/BuyAndHoldETF", p, {.backtest = observing(seen)});
    EXPECT_NE(seen.script.find(c.line), std::string::npos) << c.params << "\n" << seen.script;
    EXPECT_EQ(seen.initial_equity, c.option) << c.params;
  }
}

TEST_F(ScriptRunCommands, MetricsThatAreNoObjectStoreNothing) {
  // The engine still runs in full and only its answer is replaced, so the interpreter is in its
  // normal state when the metrics are refused.
  const RunBacktest array_metrics = [](zir::ZirInterpreter& interpreter, const BacktestCall& call) {
    Observed ignored;
    (void)observing(ignored)(interpreter, call);
    return JsonValue::array();
  };
  EXPECT_EQ(backtest_failure(kCross, params(), {.backtest = array_metrics}), "invalid metrics");
  // Both caches are checked because the metrics must be judged before the first store; otherwise
  // half a result would remain under the id.
  EXPECT_EQ(caches().datasets().size(), 0u);
  EXPECT_EQ(caches().dashboards().size(), 0u);
}

TEST_F(ScriptRunCommands, WithoutAnEquitySeriesTheEquityDatasetIsEmpty) {
  const RunBacktest no_equity = [](zir::ZirInterpreter& interpreter, const BacktestCall& call) {
    Observed ignored;
    JsonValue metrics = observing(ignored)(interpreter, call);
    // The run is over at this point, so only the series that is read afterwards is spoiled and the
    // metrics stay good. The equity rows are taken from this variable, not from the metrics.
    interpreter.context().set_variable("~~~Equity", zir::Value("not a series"));
    return metrics;
  };
  const std::string id = JsonValue::parse(backtest(kCross, params(), {.backtest = no_equity}))["config"]["id"];
  // The daily profit is worked out from the equity, so it has no rows either. A value of the wrong
  // type is no error here.
  EXPECT_TRUE(dataset("ds-" + id + "-equity")["data"].empty());
  EXPECT_TRUE(dataset("ds-" + id + "-daily-pnl")["data"].empty());
}

TEST_F(ScriptRunCommands, AScanStoresItsSignalsUnderItsRuntimeId) {
  const std::string text = scan(kCross, params());
  const JsonValue dashboard = JsonValue::parse(text);
  const std::string id = dashboard["config"]["id"];
  // A scan uses the id of script and settings directly, without the margin step of a backtest.
  EXPECT_EQ(id, compute_runtime_id(kCross, "vesko", "1d", "2020-01-01", "2020-12-31", 100000, {"ACME", "BOLT"}));
  EXPECT_EQ(dashboard["config"]["dashboard_title"], "Scanner Dashboard: " + id);
  ASSERT_EQ(dashboard["chart_data"].size(), 1u);
  EXPECT_EQ(dashboard["chart_data"][0]["slice_id"], "scanner-" + id + "-1");
  EXPECT_EQ(dashboard["chart_data"][0]["slice_name"], "Trade Signals");
  EXPECT_EQ(dashboard["config"]["position_data"]["pos-scanner-" + id + "-1"]["width"], 12);
  // The dashboard only names the dataset and leaves its columns empty; the rows are fetched from
  // the cache under the same id.
  EXPECT_EQ(dashboard["dataset_data"][0], JsonValue({{"id", "ds-" + id + "-signals"}, {"name", "signals"}, {"columns", JsonValue::array()}}));
  const JsonValue signals = dataset("ds-" + id + "-signals");
  EXPECT_EQ(signals["colnames"], j(R"(["Symbol","Trade","Date","Close"])"));
  // The types match the column names by position, so a new column needs an entry in both lists.
  EXPECT_EQ(signals["coltypes"], j("[1,1,2,0]"));
  ASSERT_FALSE(signals["data"].empty());
  EXPECT_TRUE(signals["data"][0]["Close"].is_number_float());

  // Tickers are raised and sorted before they are hashed, so this is the same run.
  EXPECT_EQ(JsonValue::parse(scan(kCross, params(R"(["bolt","Acme"])")))["config"]["id"], id)
      << "tickers in another order and case";
  // The repeated scan added no second entry, because it has the same id.
  EXPECT_EQ(caches().datasets().size(), 1u);
}

TEST_F(ScriptRunCommands, AScanWithoutSignalsStillAnswersItsDashboard) {
  // Both signals are constantly zero, so the scan succeeds with nothing to report.
  const JsonValue dashboard = JsonValue::parse(scan("Buy = 0;\nSell = 0;", params()));
  const std::string id = dashboard["config"]["id"];
  // The dataset is stored with an empty array of rows, so a reader need not tell "no signals" from
  // "not run".
  EXPECT_EQ(dataset("ds-" + id + "-signals")["data"], JsonValue::array());
  EXPECT_EQ(dashboard["chart_data"].size(), 1u);
  try {
    JsonValue p = params();
    // The identity trims its dates but the settings reader does not, so the blank is refused
    // before an id is made.
    p["dateRange"]["start"] = " 2020-01-01";
    scan(kCross, p);
    ADD_FAILURE() << "a start with a blank was read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid date ' 2020-01-01': input contains invalid characters");
  }
}

TEST_F(ScriptRunCommands, TheCacheFindsWhatABacktestStored) {
  // A lookup only looks: with nothing stored it fails and does not start a run.
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache(kCross, params()); }), "No cached dashboard found for runtime_id");
  const std::string text = backtest(kCross, params());
  const std::string id = JsonValue::parse(text)["config"]["id"];
  // Stored by the test under the run's id, since a backtest makes no images itself.
  caches().put_image(id, "equity", "data:image/png;base64,AAAA");
  // The same settings, now inside dataSourceConfig, must lead to the same id, as both forms are
  // read through one configuration.
  const JsonValue reply = JsonValue::parse(from_cache(kCross, JsonValue{{"dataSourceConfig", params()}}));
  EXPECT_EQ(reply["runtimeId"], id);
  EXPECT_EQ(reply["dashboard"], JsonValue::parse(text));
  EXPECT_EQ(reply["datasets"].size(), 6u);
  // The reply holds the datasets by their full id, each with the content found in the cache.
  EXPECT_EQ(reply["datasets"]["ds-" + id + "-metrics"], dataset("ds-" + id + "-metrics"));
  EXPECT_EQ(reply["images"], j(R"({"equity":"data:image/png;base64,AAAA"})"));
}

TEST_F(ScriptRunCommands, ACachedDashboardWithoutDatasetsOrImagesAnswersEmptyObjects) {
  // The id is worked out here so that a dashboard can be planted in the cache without running a
  // backtest.
  const std::string id = backtest_margin_runtime_id(
      compute_runtime_id(kCross, "vesko", "1d", "2020-01-01", "2020-12-31", 100000, {"ACME", "BOLT"}), params());
  // The "x" inside differs from the key on purpose of the check: the entry is found by its key,
  // whatever id its content names.
  caches().put_dashboard(id, R"({"config":{"id":"x"}})");
  const JsonValue reply = JsonValue::parse(from_cache(kCross, params()));
  // Empty objects and not null, so a reader can go through them without a special case.
  EXPECT_EQ(reply["datasets"], JsonValue::object());
  EXPECT_EQ(reply["images"], JsonValue::object());
  // Replaces the entry under the same id with broken JSON. Only the start of the message is
  // compared, since the rest is the parser's own text.
  caches().put_dashboard(id, "{oops");
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache(kCross, params()); }).rfind("invalid dashboard cache json: ", 0), 0u);
  // Here the lookup differs from a run: a backtest reports the same kind of reference as empty,
  // while the cache searches for a script with an empty name and does not find it.
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache("script:  ", params()); }), "ZIR script not found: ")
      << "the cache looks the empty name up";
}

TEST_F(ScriptRunCommands, ASavedReportIsRestoredIntoTheCaches) {
  // The report id in the request takes part in the margin step, so this request has another
  // runtime id than plain params().
  JsonValue req = params();
  req["report_id"] = "r1";
  req["report_scope"] = j(R"({"workspace":"w","project":"p"})");
  const std::string id = backtest_margin_runtime_id(
      compute_runtime_id(kCross, "vesko", "1d", "2020-01-01", "2020-12-31", 100000, {"ACME", "BOLT"}), req);
  // The snapshot must carry the runtime id worked out from the request, because that is the key
  // under which its parts are restored and later found.
  StrategyReportSnapshot snapshot;
  snapshot.report_id = "r1";
  snapshot.scope = {"w", "p"};
  snapshot.runtime_id = id;
  snapshot.script_source = kCross;
  snapshot.arguments = JsonValue::object();
  snapshot.result = JsonValue::object();
  snapshot.dashboard = JsonValue{{"config", {{"id", id}}}, {"saved_report", {{"id", "r1"}}}};
  snapshot.datasets.emplace("ds-" + id + "-summary", j(R"({"colnames":[],"coltypes":[],"data":[]})"));
  save_strategy_report(*state, snapshot);

  // A report id alone is not enough. The call stops there and does not fall back to the cache or
  // to a run.
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache(kCross, params(), "r1"); }),
            "Saved report scope is required; no backtest was run");
  // Saving a report does not fill the caches; only opening it does, as the steps below show.
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache(kCross, req); }), "No cached dashboard found for runtime_id")
      << "nothing cached before the report is opened";
  // Opening by report returns the saved dashboard as it is, without the frame of runtimeId,
  // datasets and images that the cache path adds. As a side effect it puts the dashboard and its
  // datasets into the caches.
  const std::string bare = from_cache(kCross, params(), "r1", StrategyReportScope{"w", "p"});
  EXPECT_EQ(JsonValue::parse(bare), snapshot.dashboard) << "the saved dashboard itself";
  EXPECT_TRUE(caches().dataset("ds-" + id + "-summary"));
  // The very request that failed above now succeeds, which shows that the dashboard was restored
  // under the request's runtime id.
  const JsonValue found = JsonValue::parse(from_cache(kCross, req));
  EXPECT_EQ(found["runtimeId"], id) << "then found by the cache path";
  EXPECT_EQ(found["datasets"].size(), 1u);
  // A report that was not saved in this scope gives its own message, not the one for a cache miss.
  EXPECT_EQ(test_support::failure_text_of([&] { from_cache(kCross, params(), "r2", StrategyReportScope{"w", "p"}); }),
            kUnavailableReportText);
}

TEST_F(ScriptRunCommands, TheRowsReadAReportScopeOnlyWithAReportId) {
  // Goes through the command itself, so the names of the arguments and their reading are tested
  // too. The answer is a JSON string that holds the dashboard's text and has to be parsed once
  // more.
  const std::string text = t->ok("run_zir_backtest", {{"scriptSource", kCross}, {"params", params()}}).get<std::string>();
  // The scope has the wrong type here, but without a report id it is not read and the cached
  // dashboard is returned.
  const JsonValue reply = JsonValue::parse(
      t->ok("get_strategy_dashboard_from_cache",
            {{"scriptSource", kCross}, {"params", params()}, {"reportScope", "not a scope"}})
          .get<std::string>());
  EXPECT_EQ(reply["dashboard"], JsonValue::parse(text));
  // The same wrong scope is refused as soon as a report id is present. Comparing the start of the
  // text leaves the details of the message open.
  EXPECT_EQ(t->error("get_strategy_dashboard_from_cache", {{"scriptSource", kCross}, {"params", params()},
                                                           {"reportId", "r1"}, {"reportScope", "not a scope"}})
                .rfind("invalid args `reportScope`", 0),
            0u);
  // Params without a tickers key or a watchlist fail with the same text as an empty list does for
  // a backtest.
  EXPECT_EQ(t->error("run_zir_scan", {{"scriptSource", kCross}, {"params", JsonValue::object()}}),
            "No tickers found (provide tickers[] or watchlistId)");
}

}  // namespace script_run_commands_test
}  // namespace quenlor::app
