// The strategy views' rows through the dispatcher, for a user signed in
// against fake-hosted, whose data service serves the tree's daily bars
// (ACME, BOLT): how each row decodes its arguments, the formula runs'
// settings as the rows hand them on, the exploration, the cached dashboards
// and chart images, the chart and indicator queries, and the dashboard
// stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <nlohmann/json.hpp>

#include "../../app_test_support.h"
#include "app/account/account_commands.h"
#include "app/charts/chart_commands.h"
#include "app/charts/chart_data.h"
#include "app/charts/run_caches.h"
#include "app/charts/samples.h"
#include "app/commands/strategy/strategy_rows.h"
#include "app/dashboard_store/store_commands.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/live/script_runs/live_run.h"
#include "app/script_runs/commands/run_commands.h"
#include "app/script_runs/mcp_backtest/mcp_backtest.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_identity.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/store.h"
#include "common/keyring/keyring.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace strategy_rows_test {

using codec::JsonValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// Replaces each occurrence of `from`. The search goes on behind the inserted text, so a
// replacement that contains `from` is not replaced again. For "{R}-{R}" and "rt-1" the first hit
// is at 0, the search resumes at 4 and finds the second at 5. `from` must not be empty, since an
// empty text is found at any position and the loop would not end.
std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// text, not an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Has both a Buy and a Sell rule, so the same formula serves the backtest, the scan and the
// portfolio chart.
constexpr const char* kCross = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);";
// Adds a single column, so an exploration's table has just Close besides Date and Ticker.
constexpr const char* kCloses = "AddColumn(C, \"Close\", 1.2);";
constexpr const char* kReferenceText = "script reference is empty (expected script:<name>)";

// These dates are also the default arguments of run_id below. Changing one without the other makes
// the expected ids miss.
const JsonValue kRange = j(R"({"start":"2024-10-01","end":"2024-12-31"})");

// Takes its own copy and replaces a "dateRange" that may already be there, so a shared value is
// not changed for the caller.
JsonValue with_range(JsonValue params) {
  params["dateRange"] = kRange;
  return params;
}

// The id a run of `script` over `symbols` in kRange gets.
std::string run_id(const std::string& script, std::vector<std::string> symbols, const char* start = "2024-10-01",
                   const char* end = "2024-12-31", double capital = 100000) {
  // "vesko" and "1d" are what a request gets that names neither provider nor timeframe. The order
  // of the symbols and repeats among them do not change the id, which the tests use by passing
  // them in different orders.
  return compute_runtime_id(script, "vesko", "1d", start, end, capital, std::move(symbols));
}

// The commands are registered first, then the app is built from them, then the state is given its
// auth manager and handed to the app. Requests go through the dispatcher, while `state` and
// caches() let a test arrange or check what lies behind it. Nobody is signed in at the start; a
// test that needs a user calls sign_in() itself.
struct StrategyRows : ::testing::Test {
  testing::FakeHosted hosted;
  // The settings that lead to the fake service are held as members, so they stay in force as long
  // as the fixture and are set before the constructor body builds the app.
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
  std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
  // A pointer, because the app can only be built in the constructor body, after the command rows
  // have been installed.
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  StrategyRows() {
    AccountOptions options;
    // The factory hands out the one store of this fixture each time it is asked, so what is
    // written through one handle can be read through another.
    options.keychain = [this] { return keychain; };
    options.home = home.path();
    install_account(*services, *commands, options);
    install_dashboard_store(*commands);
    install_chart_commands(*commands);
    install_script_run_commands(*services, *commands);
    install_mcp_backtest_command(*commands);
    install_live_run_command(*commands);
    strategy::install_strategy_rows(*commands);
    // Comes after the installs, so the app starts with its services and commands complete.
    t = std::make_unique<app_testing::TestApp>(services, commands);
    // The auth manager is made for a given app, so this has to wait until the app exists. The
    // state is handed to the app last, when auth and scripts are in it.
    state->auth = services->make_auth(t->app);
    **state->zir_scripts.try_lock() = std::make_unique<zir::Scripts>();
    t->app.manage(state);
  }
  // Signing in takes two steps in this order: a code is requested for the address, then the code
  // the fake service accepts is sent back.
  void sign_in() {
    t->ok("auth_send_otp_email", {{"email", "ann@example.com"}});
    t->ok("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
  }
  // The folder is named after the user's id, so this path holds only for the user that sign_in()
  // brings in.
  fs::path user_dir() const { return t->root / "data" / "users" / "user-1"; }
  // The app's own caches, not a copy. Tests count their entries and also plant some, to tell a
  // cached answer from a fresh run.
  RunCaches& caches() { return *app_run_caches(t->app); }

  JsonValue ok(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->ok(command, std::move(args));
  }
  std::string error(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->error(command, std::move(args));
  }
  // The JSON text a row answers, parsed; it must come as a JSON string.
  JsonValue text_of(const std::string& command, JsonValue args) {
    // Calls invoke directly to see both the outcome and the raw reply. If the call fails or the
    // reply is no string, the failure is recorded with the reply and null is returned, so that a
    // reply of another kind is not parsed.
    const auto [good, reply] = t->invoke(command, std::move(args));
    EXPECT_TRUE(good && reply.is_string()) << command << ": " << reply.dump();
    return good && reply.is_string() ? JsonValue::parse(reply.get<std::string>()) : JsonValue();
  }
  // Without a dashboard the key is left out of the arguments altogether; sending it as null is a
  // case of its own, tried in a separate call.
  JsonValue explore(const std::string& script, JsonValue params, std::optional<std::string> dashboard = std::nullopt) {
    JsonValue args{{"scriptSource", script}, {"params", std::move(params)}};
    if (dashboard) args["dashboardId"] = *dashboard;
    return text_of("run_zir_explore", std::move(args));
  }
  // Reads back the table an exploration stored. The dataset id, "ds-" plus the run's id plus
  // "-explore", is what finds it, so an exploration with that id must have run before.
  JsonValue table(const std::string& runtime_id) {
    return text_of("get_chart_data", {{"chartId", "explorer-" + runtime_id + "-1"},
                                      {"formData", JsonValue::object()},
                                      {"dataSourceId", "ds-" + runtime_id + "-explore"}});
  }
  void write_watchlists(const char* document) { watchlists::write_watchlists_json(t->app, j(document)); }
};

// The custom list stands first on purpose: getting ACME and not BOLT shows that the type decides,
// not the position. " ACME " and "ACME" must end up as one ticker.
constexpr const char* kWatchlists = R"({"watchlists":[
  {"id":"w0","type":"custom","items":[{"data":{"symbol":"BOLT"}}]},
  {"id":"w1","type":"financial","items":[{"data":{"symbol":" ACME "}},{"data":{"symbol":"ACME"}}]}]})";

// Nobody is signed in, so these messages also show that arguments are decoded before the session
// matters. Where several arguments are missing or wrong, as with a numeric scriptSource beside a
// numeric dashboardId, the expected text names the first one the row decodes. "ScriptSource" shows
// that keys are matched with their case.
TEST_F(StrategyRows, EachRowDecodesItsArgumentsInTheTablesOrder) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;  // the whole text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"run_zir_backtest", "{}",
       "invalid args `scriptSource` for command `run_zir_backtest`: command run_zir_backtest missing required key "
       "scriptSource"},
      {"run_zir_backtest", R"({"ScriptSource":"x","params":{}})",
       "invalid args `scriptSource` for command `run_zir_backtest`: command run_zir_backtest missing required key "
       "scriptSource"},
      {"run_zir_scan", R"({"scriptSource":"x"})",
       "invalid args `params` for command `run_zir_scan`: command run_zir_scan missing required key params"},
      {"run_zir_backtest_via_mcp", R"({"params":{}})",
       "invalid args `scriptSource` for command `run_zir_backtest_via_mcp`: command run_zir_backtest_via_mcp missing "
       "required key scriptSource"},
      {"run_zir_live", R"({"scriptSource":"x"})",
       "invalid args `params` for command `run_zir_live`: command run_zir_live missing required key params"},
      {"get_portfolio_chart_data", R"({"params":{}})",
       "invalid args `scriptSource` for command `get_portfolio_chart_data`: command get_portfolio_chart_data missing "
       "required key scriptSource"},
      {"run_zir_explore", R"({"scriptSource":"x","params":{},"dashboardId":5})",
       "invalid args `dashboardId` for command `run_zir_explore`: ..."},
      {"run_zir_explore", R"({"scriptSource":7,"dashboardId":5})",
       "invalid args `scriptSource` for command `run_zir_explore`: ..."},
      {"get_strategy_dashboard_from_cache", R"({"params":{}})",
       "invalid args `scriptSource` for command `get_strategy_dashboard_from_cache`: command "
       "get_strategy_dashboard_from_cache missing required key scriptSource"},
      {"save_strategy_chart_image", R"({"runtimeId":"r","dataUrl":""})",
       "invalid args `imageKey` for command `save_strategy_chart_image`: command save_strategy_chart_image missing "
       "required key imageKey"},
      {"dashboard_datasets_available", R"({"datasetIds":"ds-x"})",
       "invalid args `datasetIds` for command `dashboard_datasets_available`: ..."},
      {"dashboard_datasets_available", R"({"datasetIds":["a",1]})",
       "invalid args `datasetIds` for command `dashboard_datasets_available`: ..."},
      {"get_dashboard_data", R"({"dashboardId":"x"})",
       "invalid args `dashboardType` for command `get_dashboard_data`: command get_dashboard_data missing required "
       "key dashboardType"},
      {"get_chart_data", R"({"chartId":"x","formData":[]})", "invalid args `formData` for command `get_chart_data`: ..."},
      {"dashboard_write", "{}",
       "invalid args `data` for command `dashboard_write`: command dashboard_write missing required key data"},
      {"dashboard_history_append", R"({"dashboardId":"d"})",
       "invalid args `snapshot` for command `dashboard_history_append`: command dashboard_history_append missing "
       "required key snapshot"},
      {"dashboard_history_append", R"({"dashboardId":"d","snapshot":{"as_of":"x"},"sourceRunId":3})",
       "invalid args `sourceRunId` for command `dashboard_history_append`: ..."},
  };
  for (const Case& c : cases) {
    const std::string text = error(c.command, j(c.args));
    const std::string_view want(c.text);
    // The three dots are a mark of this table and no part of the message. They are cut off for the
    // comparison of the start, and the text must be longer than what remains, so that a reason
    // really follows the colon.
    if (want.ends_with("...")) {
      EXPECT_THAT(text, StartsWith(std::string(want.substr(0, want.size() - 3)))) << c.command << " " << c.args;
      EXPECT_GT(text.size(), want.size() - 3) << "with the reader's reason: " << c.command;
    } else {
      EXPECT_EQ(text, want) << c.command << " " << c.args;
    }
  }
  // No dataset was stored by the refused calls.
  EXPECT_EQ(caches().datasets().size(), 0u);
}

TEST_F(StrategyRows, NullParamsReachTheRunsAndTextResultsComeAsJsonStrings) {
  sign_in();
  // null is a value: the body runs, finds no tickers in it and no watchlist.
  for (const char* command : {"run_zir_backtest", "run_zir_scan", "run_zir_explore", "get_portfolio_chart_data"}) {
    EXPECT_EQ(error(command, {{"scriptSource", kCross}, {"params", nullptr}}), std::string(kNoTickersText)) << command;
  }
  // The keys "state" and "appState" name values the dispatcher supplies itself. Sent by the caller
  // they are ignored, and a null dashboardId counts as no dashboard.
  const JsonValue reply = ok("run_zir_explore", {{"scriptSource", kCloses},
                                                 {"params", with_range({{"tickers", {"ACME"}}})},
                                                 {"dashboardId", nullptr},
                                                 {"state", 1},
                                                 {"appState", "ignored"}});
  ASSERT_TRUE(reply.is_string()) << reply.dump();
  EXPECT_EQ(JsonValue::parse(reply.get<std::string>())["config"]["id"], run_id(kCloses, {"ACME"}));
  // Not each row answers with JSON inside a string: this one gives a plain boolean, and saving an
  // image gives null.
  EXPECT_TRUE(ok("dashboard_datasets_available", {{"datasetIds", {"ds-" + run_id(kCloses, {"ACME"}) + "-explore"}}})
                  .is_boolean());
  EXPECT_TRUE(ok("save_strategy_chart_image", {{"runtimeId", "r"}, {"imageKey", "k"}, {"dataUrl", "data:,"}}).is_null());
}

// The app is built like the others but no state is handed to it, so each row fails at the moment
// it asks for the state. The key in the message is the name of the row's own parameter, which
// differs between rows.
TEST(StrategyRowsWithoutState, EveryRowNamesItsStateKey) {
  auto commands = std::make_shared<CommandRegistry>();
  auto services = std::make_shared<AppServices>();
  install_chart_commands(*commands);
  install_script_run_commands(*services, *commands);
  install_mcp_backtest_command(*commands);
  install_live_run_command(*commands);
  strategy::install_strategy_rows(*commands);
  app_testing::TestApp t(services, commands);
  // The arguments sent below are the same for each row. The image row gets none of its own keys
  // and still complains about the state, so it looks for the state before its arguments.
  const std::pair<const char*, const char*> cases[] = {
      {"run_zir_backtest", "appState"},  {"run_zir_scan", "appState"},
      {"run_zir_backtest_via_mcp", "appState"}, {"run_zir_live", "appState"},
      {"get_portfolio_chart_data", "appState"}, {"run_zir_explore", "appState"},
      {"get_strategy_dashboard_from_cache", "appState"}, {"save_strategy_chart_image", "state"},
      {"get_indicator_info", "state"},
  };
  for (const auto& [command, key] : cases) {
    EXPECT_THAT(t.error(command, j(R"({"scriptSource":"x","params":{}})")),
                StartsWith(std::string("state not managed for field `") + key + "` on command `" + command + "`"));
  }
  // The list comes first there; the state only after it.
  EXPECT_THAT(t.error("dashboard_datasets_available", JsonValue::object()),
              StartsWith("invalid args `datasetIds` for command `dashboard_datasets_available`"));
  // An empty list is a valid argument. Decoding therefore goes on to the state and fails there
  // instead.
  EXPECT_THAT(t.error("dashboard_datasets_available", {{"datasetIds", JsonValue::array()}}),
              StartsWith("state not managed for field `state` on command `dashboard_datasets_available`"));
}

TEST_F(StrategyRows, TheRunsReadTheirSettingsFromTheConfiguration) {
  sign_in();
  // The same empty params succeed further down, once the watchlists are written. That makes the
  // missing store the only reason for this refusal.
  EXPECT_EQ(error("run_zir_backtest", {{"scriptSource", kCross}, {"params", JsonValue::object()}}),
            std::string(kNoTickersText))
      << "no watchlist store yet";
  write_watchlists(kWatchlists);

  // {}: the full default range, daily bars of the data service, 100000 and
  // the first financial watchlist.
  const JsonValue dashboard = text_of("run_zir_backtest", {{"scriptSource", kCross}, {"params", JsonValue::object()}});
  // A backtest's id wraps the run id together with the params, while the scans below answer with
  // the bare run id. The expected value comes from the same functions the app offers, so equality
  // tells which settings the row settled on, not whether the hash has a certain value.
  EXPECT_EQ(dashboard["config"]["id"],
            backtest_margin_runtime_id(
                compute_runtime_id(kCross, "vesko", "1d", "2000-01-01", "2024-12-31", 100000, {"ACME"}),
                JsonValue::object()));

  struct Case {
    const char* name;
    JsonValue params;
    std::vector<std::string> symbols;
  };
  // In the first case the outer "tickers" names BOLT and must have no effect once dataSourceConfig
  // is there. In the last, BOLT, ACME, BOLT has to give the id of ACME, BOLT.
  const Case cases[] = {
      {"only dataSourceConfig is read",
       {{"dataSourceConfig", with_range({{"tickers", {"ACME"}}})}, {"tickers", {"BOLT"}}}, {"ACME"}},
      {"trimmed, dollar signs dropped, once", with_range({{"tickers", {" $ACME ", "ACME", ""}}}), {"ACME"}},
      {"another order", with_range({{"tickers", {"BOLT", "ACME", "BOLT"}}}), {"ACME", "BOLT"}},
  };
  for (const Case& c : cases) {
    const JsonValue scanner = text_of("run_zir_scan", {{"scriptSource", kCross}, {"params", c.params}});
    EXPECT_EQ(scanner["config"]["id"], run_id(kCross, c.symbols)) << c.name;
  }
  // The chart id belongs to no run; the dataset id alone finds the signals that the scan of ACME
  // stored.
  const JsonValue signals = text_of(
      "get_chart_data", {{"chartId", "scanner-x-1"},
                         {"formData", JsonValue::object()},
                         {"dataSourceId", "ds-" + run_id(kCross, {"ACME"}) + "-signals"}});
  // Without this check an empty table would pass the loop below without a single comparison.
  ASSERT_FALSE(signals["data"].empty());
  for (const JsonValue& row : signals["data"]) EXPECT_EQ(row["Symbol"], "ACME");
}

TEST_F(StrategyRows, ABacktestTwiceAnswersTheCachedTextAndReferencesAreOnlyForTheirRows) {
  sign_in();
  const JsonValue params = with_range({{"tickers", {"ACME", "BOLT"}}});
  const JsonValue first = ok("run_zir_backtest", {{"scriptSource", kCross}, {"params", params}});
  // Equal replies do not yet prove a cache hit, since a second run would give the same result. The
  // planted dashboard further down settles that.
  EXPECT_EQ(ok("run_zir_backtest", {{"scriptSource", kCross}, {"params", params}}), first);
  EXPECT_EQ(caches().dashboards().size(), 1u);
  // Served from the cache, not run again: what the cache holds is answered.
  const std::string rid = JsonValue::parse(first.get<std::string>())["config"]["id"];
  // The cache is keyed by the id the dashboard carries in its config, so that id is enough to find
  // the entry and overwrite it.
  ASSERT_TRUE(caches().dashboard(rid));
  caches().put_dashboard(rid, R"({"config":{"id":"from the cache"}})");
  EXPECT_EQ(ok("run_zir_backtest", {{"scriptSource", kCross}, {"params", params}}),
            JsonValue(R"({"config":{"id":"from the cache"}})"));

  // The backtest and its counterpart through the tool server both look "script:" up as a
  // reference, and an empty name is refused with the same words.
  EXPECT_EQ(error("run_zir_backtest", {{"scriptSource", "script:"}, {"params", params}}), kReferenceText);
  EXPECT_EQ(error("run_zir_backtest_via_mcp", {{"scriptSource", "script:"}, {"params", params}}), kReferenceText);
  // A saved report's rerun needs its scope before anything runs (no tool
  // server lies beside this test: one started would fail otherwise).
  JsonValue rerun = params;
  // A report id turns the request into the rerun of a saved report. It is refused first for having
  // no scope, then, with a plain text as the scope, for having an invalid one.
  rerun["report_id"] = "r1";
  EXPECT_EQ(error("run_zir_backtest_via_mcp", {{"scriptSource", kCross}, {"params", rerun}}),
            "Saved report scope required");
  rerun["report_scope"] = "not a scope";
  EXPECT_EQ(error("run_zir_backtest_via_mcp", {{"scriptSource", kCross}, {"params", rerun}}),
            "Invalid saved report scope");
  // The scan and the portfolio chart read the same text as a script.
  for (const char* command : {"run_zir_scan", "get_portfolio_chart_data"}) {
    // These rows do not look references up. "script:" reaches the formula parser as it stands and
    // fails there, which is why the message speaks of parsing.
    const std::string text = error(command, {{"scriptSource", "script:"}, {"params", params}});
    EXPECT_NE(text, kReferenceText) << command;
    EXPECT_THAT(text, HasSubstr("parse")) << command;
  }

  // The portfolio chart's own rules choose its price chart's symbol (a
  // universe of two has one too); the row hands the payload on whole.
  const JsonValue two = text_of("get_portfolio_chart_data", {{"scriptSource", kCross}, {"params", params}});
  for (const char* key : {"timeseries", "graph", "trades"}) EXPECT_TRUE(two.contains(key)) << key;
}

// ---- the exploration

TEST_F(StrategyRows, AnExplorationAnswersItsDashboardAndStoresItsTable) {
  sign_in();
  // The tickers come in another order and with a dollar sign, and still have to give the id
  // computed from the plain symbols.
  const JsonValue dashboard = explore(kCloses, with_range({{"tickers", {"BOLT", "$ACME"}}}));
  const std::string rid = run_id(kCloses, {"BOLT", "ACME"});
  // The id is put into the expected JSON below, so its form is checked first: "rt-" and 64
  // lowercase hex digits.
  ASSERT_THAT(rid, ::testing::MatchesRegex("rt-[0-9a-f]{64}"));
  // The template holds {R} wherever the id belongs. Dashboard, position, chart and dataset ids are
  // all derived from that one id, so a single replacement fills them.
  const std::string expected = replaced(R"({"config":{"id":"{R}","dashboard_title":"Explorer Dashboard: {R}",
    "description":null,
    "position_data":{"pos-explorer-{R}-1":{"id":"pos-explorer-{R}-1","type":"CHART",
      "meta":{"chart_id":"explorer-{R}-1","slice_name":"Explore Table"},"row":1,"column":1,"width":12,"height":12}},
    "metadata":null},
    "chart_data":[{"slice_id":"explorer-{R}-1","slice_name":"Explore Table","form_data":{"viz_type":"table",
      "datasource":"ds-{R}-explore","metrics":null,"groupby":null,"query_mode":"raw","all_columns":[],"page_length":20,
      "include_search":true,"table_timestamp_format":"smart_date","show_cell_bars":true,"x_axis":null,
      "color_scheme":null,"series_type":null,"area":null,"opacity":null,"zoomable":null,"show_legend":null,
      "show_value":null,"stack":null,"y_axis_format":null}}],
    "dataset_data":[{"id":"ds-{R}-explore","name":"explore","columns":[]}]})", "{R}", rid);
  // The dumps are compared so that the order of the members counts too. Parsing the expected text
  // first removes the line breaks and blanks it has in the source.
  EXPECT_EQ(dashboard.dump(), JsonValue::parse(expected).dump()) << "members in this order";

  const JsonValue stored = table(rid);
  // The script adds only Close; Date and Ticker come from the exploration itself.
  EXPECT_EQ(stored["colnames"], j(R"(["Close","Date","Ticker"])"));
  EXPECT_EQ(stored["coltypes"], JsonValue::array());
  // One row per ticker, both for the last day of the range.
  ASSERT_EQ(stored["data"].size(), 2u);
  for (const JsonValue& row : stored["data"]) {
    EXPECT_EQ(row["Date"], "2024/12/31");
    // The third argument of AddColumn, the number 1.2, travels with the cell as the text "1.2".
    EXPECT_EQ(row["Close"]["format"], "1.2");
    EXPECT_EQ(row.size(), 3u);
  }
  EXPECT_TRUE(ok("dashboard_datasets_available", {{"datasetIds", {"ds-" + rid + "-explore"}}}).get<bool>());

  // The same exploration again replaces its table.
  explore(kCloses, with_range({{"tickers", {"ACME", "BOLT"}}}));
  // The order of the tickers does not enter the id, so the second run writes to the same dataset
  // and the count stays at one.
  EXPECT_EQ(caches().datasets().size(), 1u);

  // A script without AddColumn is no error. It gets a dashboard like the others, with an empty
  // table behind it.
  const JsonValue nothing = explore("x = 1;", with_range({{"tickers", {"ACME"}}}));
  const std::string empty_id = run_id("x = 1;", {"ACME"});
  EXPECT_EQ(nothing["chart_data"][0]["form_data"]["datasource"], "ds-" + empty_id + "-explore");
  // The empty table was really stored: asking for a "ds-" id that is not there would be refused
  // with an error.
  EXPECT_EQ(table(empty_id), j(R"({"colnames":[],"coltypes":[],"data":[]})"));
}

TEST_F(StrategyRows, AnExplorationReadsItsConfiguration) {
  sign_in();
  write_watchlists(kWatchlists);
  // Three of the cases below must arrive at this id, each by another way of leaving settings to
  // their defaults.
  const std::string defaults = compute_runtime_id(kCloses, "vesko", "1d", "2000-01-01", "2024-12-31", 100000, {"ACME"});
  struct Case {
    const char* name;
    JsonValue params;
    std::string id;
  };
  // With a null dataSourceConfig the outer BOLT is not read, and ACME comes from the financial
  // watchlist. A numeric start is dropped without an error, unlike a malformed text, which is
  // refused further down.
  const Case cases[] = {
      {"params are the configuration", with_range({{"tickers", {"BOLT"}}}), run_id(kCloses, {"BOLT"})},
      {"a null configuration: defaults and the financial watchlist",
       {{"dataSourceConfig", nullptr}, {"tickers", {"BOLT"}}}, defaults},
      {"a numeric start counts as absent", {{"dateRange", {{"start", 20210304}}}}, defaults},
      {"repeats, blanks and dollars", {{"tickers", {"$ACME", " ACME ", ""}}}, defaults},
      {"the capital enters the id", {{"tickers", {"ACME"}}, {"initialEquity", 5000}},
       compute_runtime_id(kCloses, "vesko", "1d", "2000-01-01", "2024-12-31", 5000, {"ACME"})},
  };
  for (const Case& c : cases) EXPECT_EQ(explore(kCloses, c.params)["config"]["id"], c.id) << c.name;

  EXPECT_EQ(error("run_zir_explore", {{"scriptSource", kCloses}, {"params", {{"dateRange", {{"start", "04/03/2021"}}}}}}),
            "Invalid date '04/03/2021': input contains invalid characters");
  EXPECT_EQ(error("run_zir_explore", {{"scriptSource", kCloses}, {"params", {{"timeframe", "fortnight"}}}}),
            "Invalid timeframe 'fortnight'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly");
  {
    // The symbol index is named for these two calls only. The state holds neither provider, so
    // naming one ends in that provider's own message, and there is no fallback to the data
    // service.
    test_support::ScopedEnv index("QUENLOR_SYMBOL_INDEX_FILE",
                                  std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json");
    EXPECT_EQ(error("run_zir_explore", {{"scriptSource", kCloses}, {"params", {{"provider", "TWS"}}}}),
              "TWS provider not available");
    EXPECT_EQ(error("run_zir_explore", {{"scriptSource", kCloses}, {"params", {{"provider", "futu"}}}}),
              "Futu provider not available; start Futu OpenD first");
  }
  EXPECT_THAT(error("run_zir_explore", {{"scriptSource", "AddColumn(C, "}, {"params", {{"tickers", {"ACME"}}}}}),
              HasSubstr("parse"));
  // Five explorations succeeded but three ids came out: BOLT in its short range, the defaults
  // shared by three cases, and the run with a capital of 5000.
  EXPECT_EQ(caches().datasets().size(), 3u) << "one table per run; failures store nothing";
}

TEST_F(StrategyRows, AnExplorationRunsFromTheStartsInstantInUtc) {
  sign_in();
  constexpr const char* kBars = "AddColumn(BarCount, \"Bars\", 1.0);";
  // Counts the bars the run loaded for a given start. The end is fixed, so a different count can
  // only come from the start. The number arrives as text in the cell of the first row, hence stoi.
  auto bars = [&](const char* start) {
    const JsonValue params = {{"tickers", {"ACME"}}, {"dateRange", {{"start", start}, {"end", "2021-03-31"}}}};
    const std::string rid = explore(kBars, params)["config"]["id"];
    return std::stoi(table(rid)["data"][0]["Bars"]["data"].get<std::string>());
  };
  const int from_midnight = bars("2021-03-04");
  EXPECT_EQ(bars("2021-03-04T00:00:00Z"), from_midnight);
  EXPECT_EQ(bars("2021-03-04T02:00:00+02:00"), from_midnight) << "00:00 UTC";
  // 10:00 at +02:00 is 08:00 UTC, later than the daily bar of 4 March, so that bar is left out and
  // the count falls by one. The start two lines up, 02:00 at +02:00, is still midnight UTC and
  // keeps it.
  EXPECT_EQ(bars("2021-03-04T10:00:00+02:00"), from_midnight - 1) << "08:00 UTC: after that day's bar";
}

TEST_F(StrategyRows, AnExplorationTakesTheOlderRowsOfItsDashboardsHistory) {
  sign_in();
  // Four stored rows, each with a purpose: an older one with a column the run does not have, one
  // for a date and ticker the run gives itself, an older one without Close, and one without a
  // date.
  ok("dashboard_history_append",
     {{"dashboardId", "scan-1"},
      {"snapshot", j(R"({"as_of":"2024-12-20","rows":[
         {"Date":"2024/12/20","Ticker":"BOLT","Close":{"data":"1.00"},"Extra":1},
         {"Date":"2024/12/31","Ticker":"ACME","Close":{"data":"stale"}},
         {"Date":"2024/12/20","Ticker":"ACME"},
         {"Ticker":"ACME"}]})")}});
  const JsonValue params = with_range({{"tickers", {"BOLT", "ACME"}}});
  // The dashboard id is trimmed before its history is looked up, so the blanks around scan-1 do no
  // harm.
  const std::string rid = explore(kCloses, params, std::string("  scan-1 "))["config"]["id"];
  const JsonValue rows = table(rid)["data"];
  // Two rows come from this run and four from the history. The stale ACME row gives way to the
  // run's own and the row without a date is dropped, which leaves 2 + 2.
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  // The newest date comes first, and within a date the tickers are in alphabetical order, whatever
  // order they were asked for or stored in.
  const std::pair<const char*, const char*> order[] = {
      {"2024/12/31", "ACME"}, {"2024/12/31", "BOLT"}, {"2024/12/20", "ACME"}, {"2024/12/20", "BOLT"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i]["Date"], order[i].first) << i;
    EXPECT_EQ(rows[i]["Ticker"], order[i].second) << i;
    // Older rows are fitted to this run's columns: Extra is cut away, and a missing Close is
    // filled in as null, so each row has the same three members.
    EXPECT_EQ(rows[i].size(), 3u) << "cut to the columns: " << rows[i].dump();
  }
  EXPECT_NE(rows[0]["Close"]["data"], "stale") << "this run's row wins";
  EXPECT_TRUE(rows[2]["Close"].is_null());

  // Blank, unknown or without a date column: the table as explored.
  EXPECT_EQ(table(explore(kCloses, params, std::string("  "))["config"]["id"])["data"].size(), 2u);
  EXPECT_EQ(table(explore(kCloses, params, std::string("other"))["config"]["id"])["data"].size(), 2u);
}

// ---- cached dashboards and chart images

TEST_F(StrategyRows, TheCachedDashboardIsFoundByItsScriptAndSettings) {
  sign_in();
  const std::string library = zir::Scripts().get("systems/BuyAndHoldETF");
  // The line in the library script that takes the starting capital. It is matched as a whole, with
  // its marker comment, and the assertion below stops the test if the library's text has changed,
  // before the replacement relies on it.
  constexpr std::string_view kLine = "initialEquity = 100000; // __INITIAL_EQUITY__";
  ASSERT_NE(library.find(kLine), std::string::npos);
  std::string with_equity = library;
  // The capital is written into the script before the id is made, with six decimals: 25000 becomes
  // 25000.000000. An id made from the untouched library text would not be found.
  with_equity.replace(with_equity.find(kLine), kLine.size(), "initialEquity = 25000.000000; // __INITIAL_EQUITY__");

  struct Case {
    const char* name;
    std::string script;
    JsonValue params;
    std::string hashed;  // the script text the id is made of
    std::vector<std::string> symbols;
    const char* start;
    double capital;
  };
  // A capital S makes the text a plain script, so the reference itself is hashed. The start "nope"
  // is accepted because the row only looks up an id and runs nothing; an exploration refuses such
  // a date.
  const Case cases[] = {
      {"a library reference with the configuration's equity", "script:  systems/BuyAndHoldETF ",
       {{"tickers", {"ACME"}}, {"initialEquity", 25000}}, with_equity, {"ACME"}, "2000-01-01", 25000},
      {"Script: is text", "Script:systems/BuyAndHoldETF", {{"tickers", {"ACME"}}}, "Script:systems/BuyAndHoldETF",
       {"ACME"}, "2000-01-01", 100000},
      {"a date that is no date only enters the id", kCross, {{"tickers", {"ACME"}}, {"dateRange", {{"start", "nope"}}}},
       kCross, {"ACME"}, "nope", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = backtest_margin_runtime_id(
        compute_runtime_id(c.hashed, "vesko", "1d", c.start, "2024-12-31", c.capital, c.symbols), c.params);
    // The dashboard is planted under the id expected for the case. A hit therefore proves that the
    // row worked out the same id from the script and the settings.
    caches().put_dashboard(id, R"({"config":{"id":"cached"}})");
    const JsonValue reply =
        text_of("get_strategy_dashboard_from_cache", {{"scriptSource", c.script}, {"params", c.params}});
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["runtimeId"], id) << c.name;
    EXPECT_EQ(reply["dashboard"], j(R"({"config":{"id":"cached"}})")) << c.name;
    EXPECT_EQ(reply["datasets"], JsonValue::object()) << "a hit without datasets: " << c.name;
    EXPECT_EQ(reply["images"], JsonValue::object()) << c.name;
  }

  // What a backtest of the same request stored. (The request's own
  // "tickers", as sent, are among the saved arguments the dashboard id
  // covers, so this id follows their order; the run id beneath does not.)
  const JsonValue params = with_range({{"tickers", {"ACME", "BOLT"}}});
  const std::string text = ok("run_zir_backtest", {{"scriptSource", kCross}, {"params", params}});
  const std::string rid = JsonValue::parse(text)["config"]["id"];
  // The repeated BOLT and the changed order disappear in the inner run id. The outer id takes the
  // params just as the backtest received them.
  EXPECT_EQ(rid, backtest_margin_runtime_id(run_id(kCross, {"BOLT", "ACME", "BOLT"}), params));
  // The backtest got its settings directly, and this request wraps them in dataSourceConfig. Both
  // forms must lead to the same id.
  const JsonValue found = text_of("get_strategy_dashboard_from_cache",
                                  {{"scriptSource", kCross}, {"params", {{"dataSourceConfig", params}}}});
  EXPECT_EQ(found["runtimeId"], rid);
  EXPECT_EQ(found["dashboard"], JsonValue::parse(text));
  // The tables the backtest stored come along with its dashboard, whereas the planted dashboards
  // above had none.
  EXPECT_EQ(found["datasets"].size(), 6u);
}

TEST_F(StrategyRows, ChartImagesAreKeptPerRunAndKey) {
  sign_in();
  const JsonValue params = with_range({{"tickers", {"ACME"}}});
  // The images are read back through the cached dashboard at the end, so a real run has to be in
  // the cache first.
  const std::string rid = text_of("run_zir_backtest", {{"scriptSource", kCross}, {"params", params}})["config"]["id"];
  // Uses invoke so that a refusal comes back as a pair to compare, with the message as its second
  // part.
  auto save = [&](const std::string& run, const std::string& key, const std::string& url) {
    return t->invoke("save_strategy_chart_image", {{"runtimeId", run}, {"imageKey", key}, {"dataUrl", url}});
  };
  EXPECT_EQ(save(rid, "equity", ""), std::make_pair(false, JsonValue("data_url is empty")));
  EXPECT_FALSE(caches().images(rid)) << "nothing stored for an empty image";
  EXPECT_EQ(save(rid, "equity", "data:image/png;base64,AAAA"), std::make_pair(true, JsonValue(nullptr)));
  EXPECT_EQ(save(rid, "drawdown", "data:image/png;base64,BBBB").first, true);
  EXPECT_EQ(save(rid, "equity", "data:image/png;base64,CCCC").first, true);
  // One byte over the limit of 8388608, which is 8 x 1024 x 1024, so the case sits right at the
  // edge.
  const auto too_big = save(rid, "huge", std::string(kChartImageMaxBytes + 1, 'x'));
  EXPECT_EQ(too_big, std::make_pair(false, JsonValue("chart image exceeds 8388608 bytes")));

  const JsonValue found = text_of("get_strategy_dashboard_from_cache", {{"scriptSource", kCross}, {"params", params}});
  // Of the five saves so far the empty and the oversized one left nothing behind, and the second
  // equity image took the place of the first. That leaves two.
  EXPECT_EQ(found["images"].size(), 2u) << found["images"].dump();
  EXPECT_EQ(found["images"]["equity"], "data:image/png;base64,CCCC") << "the second under one key replaces the first";
  EXPECT_EQ(found["images"]["drawdown"], "data:image/png;base64,BBBB");

  // Neither the run id nor the key nor the form of the data is checked: only an empty image or one
  // that is too large is refused.
  EXPECT_TRUE(save("", "", "not even a data URL").first) << "stored as it came, under the empty texts";
  ASSERT_TRUE(caches().images(""));
  EXPECT_EQ(*caches().images(""), (ChartImages{{"", "not even a data URL"}}));
}

// The params are empty and there is no watchlist, yet the message speaks of the scope. The check
// for a report thus comes before the settings are read.
TEST_F(StrategyRows, ASavedReportNeedsItsScopeBeforeTheStoreIsTouched) {
  sign_in();
  const JsonValue args = {{"scriptSource", kCross}, {"params", JsonValue::object()}, {"reportId", "r1"},
                          {"reportScope", nullptr}};
  EXPECT_EQ(error("get_strategy_dashboard_from_cache", args), "Saved report scope is required; no backtest was run");
  // The folder for saved reports lies under HOME, which the fixture has pointed at its temporary
  // folder. That it does not exist shows that the store was not opened.
  EXPECT_FALSE(fs::exists(home.path() / ".quenlor" / "users" / "user-1" / "strategy-reports"));
  EXPECT_EQ(caches().datasets().size() + caches().dashboards().size(), 0u);
  JsonValue scoped = args;
  // With a proper scope the lookup goes on, and a report that was never saved gets the general
  // "unavailable" text.
  scoped["reportScope"] = {{"workspace", "w"}, {"project", "p"}};
  EXPECT_EQ(error("get_strategy_dashboard_from_cache", scoped), std::string(kUnavailableReportText));
}

// ---- chart and indicator queries

TEST_F(StrategyRows, ChartDataComesFromTheCachesOrTheSamples) {
  sign_in();
  // A dataset id that starts with "ds-" names the result of a run. If it is not there the caller
  // gets an error with the id, not sample data that could pass for a result.
  EXPECT_EQ(error("get_chart_data", {{"chartId", "explorer-x-1"}, {"formData", JsonValue::object()},
                                     {"dataSourceId", "ds-rt-x"}}),
            "DASHBOARD_DATASET_MISSING:ds-rt-x");
  // The sample depends on the kind of chart and on viz_type, so the expected text is chosen with
  // the same two values that the request below carries.
  const std::string sample(sample_dataset_text(choose_sample_dataset("explorer", "bar")));
  EXPECT_EQ(ok("get_chart_data", {{"chartId", "explorer-x-1"}, {"formData", {{"viz_type", "bar"}}},
                                  {"dataSourceId", "rt-x"}}),
            JsonValue(sample))
      << "a missing id without ds- gets the sample";
  EXPECT_EQ(ok("get_chart_data", {{"chartId", "runtime-ds-x-1"}, {"formData", {{"viz_type", "bar"}}}}),
            JsonValue(std::string(kEmptyChartDataset)))
      << "a runtime chart is never a sample";

  // Kept as raw text, to be compared again at the end after an exploration and a scan have filled
  // the caches.
  const JsonValue before = ok("get_dashboard_data", {{"dashboardType", "explorer"}, {"dashboardId", "d"}});
  EXPECT_EQ(JsonValue::parse(before.get<std::string>())["config"]["dashboard_title"], "Explorer Dashboard: d");

  // Availability: nothing, everything, or one missing.
  EXPECT_FALSE(ok("dashboard_datasets_available", {{"datasetIds", JsonValue::array()}}).get<bool>());
  EXPECT_FALSE(ok("dashboard_datasets_available", {{"datasetIds", {"ds-a"}}}).get<bool>()) << "empty caches";
  const std::string rid = explore(kCloses, with_range({{"tickers", {"ACME"}}}))["config"]["id"];
  const std::string ds = "ds-" + rid + "-explore";
  // The scan's dataset id is taken from its own dashboard, so the check covers datasets of two
  // different runs at once.
  const std::string scan_ds = text_of("run_zir_scan", {{"scriptSource", kCross},
                                                       {"params", with_range({{"tickers", {"ACME"}}})}})
                                  ["dataset_data"][0]["id"];
  EXPECT_TRUE(ok("dashboard_datasets_available", {{"datasetIds", {ds, scan_ds}}}).get<bool>());
  // Ids are matched with their case. "-Explore" is not "-explore", and one missing dataset makes
  // the whole answer false.
  EXPECT_FALSE(ok("dashboard_datasets_available", {{"datasetIds", {ds, "ds-" + rid + "-Explore"}}}).get<bool>());
  EXPECT_EQ(ok("get_dashboard_data", {{"dashboardType", "explorer"}, {"dashboardId", "d"}}), before)
      << "the same sample whatever ran";
}

TEST_F(StrategyRows, TheIndicatorsOfTheLibrary) {
  **state->zir_scripts.try_lock() = nullptr;
  // Nobody is signed in here; the row needs only the library and says so when the library is
  // missing.
  EXPECT_EQ(error("get_indicator_info"), "ZIR scripts not initialized");
  **state->zir_scripts.try_lock() = std::make_unique<zir::Scripts>();
  const JsonValue info = text_of("get_indicator_info", JsonValue::object());
  // Iterates the reply to check that its first three members come in this order, not merely that
  // they exist.
  EXPECT_EQ(std::vector<std::string>({"groups", "params", "param_values"}),
            (std::vector<std::string>{info.begin().key(), std::next(info.begin()).key(),
                                      std::next(info.begin(), 2).key()}));
  // Points into `info`, which stays unchanged to the end of the test, so the pointer remains
  // valid.
  const JsonValue* moving = nullptr;
  for (const JsonValue& group : info["groups"]) {
    // The folder is called Moving_Average in the script keys; the title shows the underscore as a
    // blank.
    if (group["title"] == "Moving Average") moving = &group;
  }
  ASSERT_NE(moving, nullptr) << info["groups"].dump();
  // The groups together must list as many scripts as the library has keys under "indicators/", so
  // none is lost or listed twice without the sums parting.
  std::size_t listed = 0;
  for (const JsonValue& group : info["groups"]) listed += group["data"].size();
  const std::vector<std::string> keys = zir::Scripts().keys();
  EXPECT_EQ(listed, static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [](const std::string& key) {
              return key.starts_with("indicators/");
            })));
  EXPECT_THAT(moving->at("data").get<std::vector<std::string>>(), ::testing::Contains("EMA"));
  const auto params = zir::Scripts().get_script_params("indicators/Moving_Average/EMA");
  // Guards the access to the first parameter below; without parameters the comparison of sizes
  // would also say little.
  ASSERT_FALSE(params.params.empty());
  // The reply files parameters under the bare name EMA, while the library is asked with the full
  // key.
  EXPECT_EQ(info["params"]["EMA"].size(), params.params.size());
  EXPECT_EQ(info["params"]["EMA"][0]["name"], params.params[0].name);
  EXPECT_EQ(info["param_values"]["EMA"].size(), params.defaults.size());
}

// ---- the dashboard stores

TEST_F(StrategyRows, TheDashboardsDocument) {
  // The arguments are complete for each row, so being signed out is the only thing left to refuse.
  const std::pair<const char*, const char*> signed_out[] = {
      {"dashboard_read", "{}"},
      {"dashboard_write", R"({"data":{}})"},
      {"dashboard_history_read", R"({"dashboardId":"d"})"},
      {"dashboard_history_append", R"({"dashboardId":"d","snapshot":{"as_of":"2024-05-01"}})"},
      {"dashboard_history_clear", R"({"dashboardId":"d"})"},
      {"dashboard_history_dates", R"({"dashboardId":"d"})"},
  };
  for (const auto& [command, args] : signed_out) EXPECT_EQ(error(command, j(args)), "not authenticated") << command;
  EXPECT_FALSE(fs::exists(t->root / "data" / "users")) << "signed out, no file is touched";
  sign_in();
  // With no document stored, a read answers an empty set of collections and does not fail.
  EXPECT_EQ(ok("dashboard_read"), j(R"({"collections":{}})"));
  EXPECT_FALSE(fs::exists(user_dir() / "dashboards.enc")) << "a read writes nothing";

  // An older plain document is moved into the encrypted one once.
  std::ofstream(user_dir() / "dashboards.json") << R"({"collections":{"w":{"items":[{"id":"d1"}]}},"v":1})";
  const JsonValue legacy = j(R"({"collections":{"w":{"items":[{"id":"d1"}]}},"v":1})");
  // The first read returns the old document and moves it: the encrypted file appears and the plain
  // one goes. The second read below therefore has only the encrypted file to answer from.
  EXPECT_EQ(ok("dashboard_read"), legacy);
  EXPECT_TRUE(fs::exists(user_dir() / "dashboards.enc"));
  EXPECT_FALSE(fs::exists(user_dir() / "dashboards.json"));
  EXPECT_EQ(ok("dashboard_read"), legacy);

  // The store does not insist on an object: null and a list are accepted too. Each write replaces
  // the whole document, so nothing of the previous one may show in the next read.
  for (const char* stored : {"null", R"([{"id":"a"},2])", R"({"collections":{}})"}) {
    EXPECT_TRUE(ok("dashboard_write", {{"data", j(stored)}}).is_null());
    EXPECT_EQ(ok("dashboard_read"), j(stored)) << "stored as it came: " << stored;
  }
}

TEST_F(StrategyRows, TheDashboardHistory) {
  sign_in();
  // The run id is sent only if the caller gives one, so that absent and empty run ids can be told
  // apart below.
  auto append = [&](const char* id, JsonValue snapshot, std::optional<std::string> run = std::nullopt) {
    JsonValue args{{"dashboardId", id}, {"snapshot", std::move(snapshot)}};
    if (run) args["sourceRunId"] = *run;
    return ok("dashboard_history_append", std::move(args));
  };
  auto dates = [&](const char* id) { return ok("dashboard_history_dates", {{"dashboardId", id}}); };

  append("d", {{"as_of", "2024-05-01"}});
  append("d", {{"as_of", "2024-05-02"}});
  // The reply counts the snapshots kept for the dashboard. The unknown member "title" is dropped
  // on the way in, as the read further down confirms.
  EXPECT_EQ(append("d", {{"as_of", "2024-05-03"}, {"title", "dropped"}}),
            j(R"({"dashboard_id":"d","snapshot_count":3,"skipped":false})"));
  // The dates come back with the newest first, although they were appended with the oldest first.
  EXPECT_EQ(dates("d"), j(R"(["2024-05-03","2024-05-02","2024-05-01"])"));
  EXPECT_EQ(append("d", {{"as_of", "2024-05-02"}, {"rows", {1}}})["snapshot_count"], 3) << "one date replaces";
  const JsonValue snapshots = ok("dashboard_history_read", {{"dashboardId", "d"}})["snapshots"];
  // The snapshot of 3 May was sent without rows and gets an empty list. The one of 2 May follows
  // it and carries the replaced rows.
  EXPECT_EQ(snapshots[0]["rows"], JsonValue::array());
  EXPECT_FALSE(snapshots[0].contains("title"));
  EXPECT_EQ(snapshots[1]["rows"], j("[1]"));

  // The first use of run-1 is stored as the fourth snapshot. Sent again, the same run id is
  // skipped even though the date is new, and the count stays at 4.
  EXPECT_EQ(append("d", {{"as_of", "2024-05-04"}}, "run-1")["skipped"], false);
  EXPECT_EQ(append("d", {{"as_of", "2024-05-09"}}, "run-1"),
            j(R"({"dashboard_id":"d","snapshot_count":4,"skipped":true})"));
  EXPECT_EQ(append("d", {{"as_of", "2024-05-09"}}, "")["skipped"], false) << "an empty run id is never a repeat";

  EXPECT_EQ(append("s", {{"as_of", "2024-05-01"}, {"dashboard_type", "scanner"}})["snapshot_count"], 1);
  // An older scanner snapshot that arrives later does not push out the newer one; the date
  // decides, not the time of arrival.
  EXPECT_EQ(append("s", {{"as_of", "2024-04-01"}, {"dashboard_type", "scanner"}})["snapshot_count"], 1);
  EXPECT_EQ(dates("s"), j(R"(["2024-05-01"])")) << "a scanner keeps its newest";

  // Makes 260 different dates, which is as many as are kept. Months are treated as 28 days long,
  // so each date is real: day 0 gives 2023-01-01 and day 259 gives month 259 / 28 + 1 = 10 and day
  // 259 % 28 + 1 = 8, so 2023-10-08.
  for (int day = 0; day < 260; ++day) {
    char as_of[16];
    std::snprintf(as_of, sizeof as_of, "2023-%02d-%02d", day / 28 + 1, day % 28 + 1);
    append("cap", {{"as_of", as_of}});
  }
  // Newest first, so index 259 is the oldest of the 260.
  EXPECT_EQ(dates("cap")[259], "2023-01-01");
  EXPECT_EQ(append("cap", {{"as_of", "2024-01-01"}}), j(R"({"dashboard_id":"cap","snapshot_count":260,"skipped":false})"));
  EXPECT_EQ(dates("cap")[259], "2023-01-02") << "the 261st drops the oldest";
  // With the history full, a date older than the rest is itself the one to be dropped, so the
  // count and the oldest entry stay as they were.
  EXPECT_EQ(append("cap", {{"as_of", "2000-01-01"}})["snapshot_count"], 260);
  EXPECT_EQ(dates("cap")[259], "2023-01-02") << "older than all: not kept";

  // The id is trimmed before use in append, read and clear, and the reply carries the trimmed
  // form. A tab counts as a blank too.
  EXPECT_EQ(append("  abc  ", {{"as_of", "2024-05-01"}})["dashboard_id"], "abc");
  EXPECT_EQ(ok("dashboard_history_read", {{"dashboardId", "abc"}})["dashboard_id"], "abc");
  EXPECT_EQ(ok("dashboard_history_read", {{"dashboardId", " abc\t"}})["snapshots"].size(), 1u);
  EXPECT_TRUE(ok("dashboard_history_clear", {{"dashboardId", " abc "}}).is_null());
  EXPECT_EQ(dates("abc"), JsonValue::array());

  // An empty text, a number and null are refused with the same words as a date that is not there
  // at all.
  for (const JsonValue& as_of : {JsonValue(""), JsonValue(5), JsonValue(nullptr)}) {
    EXPECT_EQ(error("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", {{"as_of", as_of}}}}),
              "snapshot.as_of is required");
  }
  EXPECT_EQ(error("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", JsonValue::object()}}),
            "snapshot.as_of is required");
}

TEST_F(StrategyRows, AnUnreadableHistoryIsMovedAsideAndStartsAgain) {
  sign_in();
  // Creates a proper history file first, so that the overwriting below hits the file the app
  // really uses.
  ok("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", {{"as_of", "2024-05-01"}}}});
  const fs::path history = user_dir() / "dashboard-history.enc";
  std::ofstream(history, std::ios::binary | std::ios::trunc) << std::string(64, '\x5a');
  // In whole seconds, like the number in the file's name, and taken before the read that moves the
  // file aside.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();

  // The caller gets an empty history and no error, although the file could not be read.
  EXPECT_EQ(ok("dashboard_history_read", {{"dashboardId", "d"}}),
            j(R"({"dashboard_id":"d","snapshots":[]})"));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(user_dir())) {
    if (entry.path().filename().string().starts_with("dashboard-history.unreadable-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  std::smatch secs;
  // The match results point into this text, so it has to be a variable that outlives them.
  const std::string name = aside[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, secs, std::regex(R"(dashboard-history\.unreadable-(\d+)\.enc)"))) << name;
  // The number in the name is the time of the move in seconds since the epoch. Five seconds of
  // leeway allow for a slow machine.
  EXPECT_GE(std::stoll(secs[1]), before);
  EXPECT_LE(std::stoll(secs[1]), before + 5);
  // The bytes are moved, not rewritten, so the unreadable content is still there in full under the
  // new name.
  EXPECT_EQ(file_text(aside[0]), std::string(64, '\x5a'));
  EXPECT_FALSE(fs::exists(history));

  // The count starts at 1 again: the snapshot of 1 May went aside with the old file, and a new
  // file is written in its place.
  EXPECT_EQ(ok("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", {{"as_of", "2024-05-02"}}}})
                ["snapshot_count"],
            1);
  EXPECT_TRUE(fs::exists(history));
}

}  // namespace strategy_rows_test
}  // namespace quenlor::app
