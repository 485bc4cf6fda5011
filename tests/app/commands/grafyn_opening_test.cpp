// Opening a strategy's live chart session, up to the hand-over to the
// chart monitor: how the chart configuration is read (dates, bar size,
// script, tickers, the regular-trading-hours switch), which provider serves
// the runtime and which the history, and the chart's own script. A signed-in
// user with an empty watchlist store, the sample symbol index, and bridges
// made usable by a child process and two ports with providers that never
// connect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/app_test_support.h"
#include "app/commands/strategy/grafyn.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/keyring/keyring.h"
#include "common/process/process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/instruments/reference_tables.h"
#include "zir/scripts/scripts.h"

namespace {

using Json = nlohmann::ordered_json;
using quenlor::app::AppState;
using quenlor::app::strategy::GrafynOpening;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Members are built in the order they are declared, and that order matters. The temporary folder
// comes first because HOME and the auth manager's home lie inside it, and the pool comes before
// the manager that is given a pointer to it. The constructor body then ties the state, the session
// and the app together, so a test body starts signed in with no bridge and no watchlists.
class GrafynOpeningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 1);
    // The variable alone may come too late for an index already loaded in this process, so the
    // index is read again from the file just named.
    zir::reload_local_symbol_index();
  }

  // The user is signed in at two places that have to agree: the state carries the id and a master
  // key, the auth manager carries the session. Both say "user-1".
  GrafynOpeningTest() {
    state_->auth = auth_;
    state_->active_user_id.write(std::string("user-1"));
    state_->master_key.write(quenlor::app::MasterKey::generate());
    *state_->zir_scripts.try_lock().value() = std::make_unique<zir::Scripts>();
    // The app shares ownership of the state, so what a test later changes through state_ is what
    // the app sees as well.
    t_.app.manage(state_);
    // The edit is work for the app's runtime. Blocking on it makes sure the session is in place
    // before the test body runs.
    t_.app.runtime().block_on(auth_->edit([this](quenlor::app::AuthSessionInner& inner) {
      inner.user_id = "user-1";
      inner.email = "ann@example.com";
      inner.access_token = "tok";
      inner.refresh_token = "refresh";
      // One hour ahead by the manager's own clock, so the access token has not expired when an
      // opening asks for it.
      inner.expires_at = auth_->now() + 3600;
    }));
  }

  // A bridge that counts as usable: a child, two distinct ports; with its
  // data provider in place when `provider`.
  void bridge(bool tws, bool provider) {
    // The program ends at once, so nothing here may count on a running bridge. What the state
    // gains is a child handle and two port numbers.
    quenlor::process::SpawnRequest request{.program = "true"};
    request.stdout_stream = quenlor::process::Stdio::null();
    request.stderr_stream = quenlor::process::Stdio::null();
    // A reference to the slot in the state, not a copy, so that the assignment through the lock
    // below fills the state itself.
    auto& child = tws ? state_->tws_child : state_->futu_child;
    **child.try_lock() = quenlor::process::spawn(request);
    **(tws ? state_->tws_pub_port : state_->futu_pub_port).try_lock() = std::uint16_t{5001};
    **(tws ? state_->tws_cmd_port : state_->futu_cmd_port).try_lock() = std::uint16_t{5002};
    // Stopping here leaves the provider slot as it was. With a child and ports but no provider the
    // bridge is still tried, and the attempt ends in "provider not available", which the fallback
    // test counts on.
    if (!provider) return;
    if (tws) {
      **state_->tws_provider.try_lock() = std::make_shared<zir::TWSDataProvider>(folder_ / "tws-cache");
    } else {
      **state_->futu_provider.try_lock() = std::make_shared<zir::FutuDataProvider>(folder_ / "futu-cache");
    }
  }

  // Runs the whole preparation to its end on the app's runtime. A refusal leaves block_on as an
  // AppError exception, which refused() turns into text.
  GrafynOpening open(const Json& params, const std::string& source = "Buy = C > O;\nSell = C < O;\n") {
    return t_.app.runtime().block_on(
        quenlor::app::strategy::prepare_grafyn_opening(t_.app, *state_, source, quenlor::codec::JsonValue(params)));
  }
  std::string refused(const Json& params, const std::string& source = "Buy = C > O;\nSell = C < O;\n") {
    try {
      open(params, source);
    } catch (const quenlor::app::AppError& e) {
      // Only AppError is a refusal. An exception of another type passes through and fails the test
      // instead of being compared as a message.
      return e.what();
    }
    // This text equals none of the expected messages, so a case that opens by mistake shows up as
    // a readable mismatch.
    return "opened";
  }
  // Keeps the order of the pairs and drops the ticker half, so a test can compare plain symbols.
  static std::vector<std::string> symbols_of(const GrafynOpening& opening) {
    std::vector<std::string> out;
    for (const auto& [ticker, symbol] : opening.pairs) out.push_back(symbol);
    return out;
  }

  TempFolder folder_;
  ScopedEnv home_{"HOME", folder_.path().string()};
  app_testing::TestApp t_;
  // A single worker thread. The manager's options take a bare pointer to the pool, so the pool has
  // to exist before auth_ is initialized.
  std::shared_ptr<quenlor::async::BlockingPool> pool_ = std::make_shared<quenlor::async::BlockingPool>(1);
  // The lambda runs while the members are being initialized. It may use folder_ and pool_,
  // declared above it, but not state_, which does not exist yet.
  std::shared_ptr<quenlor::app::AuthManager> auth_ = [this] {
    quenlor::app::AuthManager::Options options;
    options.pool = pool_.get();
    // Credentials stay in memory, so the tests neither read nor change the keychain of the machine
    // they run on.
    options.keychain = std::make_shared<quenlor::keyring::MemoryKeyringStore>();
    options.home = folder_ / "auth-home";
    return std::make_shared<quenlor::app::AuthManager>(std::move(options));
  }();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

// A case proves order by carrying more than one problem: the bad start comes with a bad end, and
// the bad bar size with no tickers at all. The message shows which step spoke first.
TEST_F(GrafynOpeningTest, RefusalsInTheOrderOfTheSteps) {
  struct Case {
    const char* name;
    Json params;
    std::string source;
    std::string error;
  };
  const std::string script = "Buy = C > O;\n";
  // The messages also show how values are cleaned before use: "2H" is reported as "2h" and " Nope
  // " as "nope". A date with slashes has invalid characters, whereas 2024-02-30 is well formed but
  // names no real day, hence "out of range".
  const Case cases[] = {
      {"a null configuration and no financial watchlist", Json{{"dataSourceConfig", nullptr}}, script,
       "No tickers found (provide tickers[] or watchlistId)"},
      {"a bad start before a bad end",
       Json{{"tickers", {"ACME"}}, {"dateRange", {{"start", "2024/03/05"}, {"end", "soon"}}}}, script,
       "Invalid date '2024/03/05': input contains invalid characters"},
      {"a bad end", Json{{"tickers", {"ACME"}}, {"dateRange", {{"end", "2024-02-30"}}}}, script,
       "Invalid date '2024-02-30': input is out of range"},
      {"the bar size before the tickers", Json{{"dataSourceConfig", {{"timeframe", "2H"}}}}, script,
       "Invalid timeframe '2h'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly"},
      {"an empty script reference", Json{{"tickers", {"ACME"}}}, "script:",
       "script reference is empty (expected script:<name>)"},
      {"an unknown script", Json{{"tickers", {"ACME"}}}, "script: nowhere/Nothing",
       "ZIR script not found: nowhere/Nothing"},
      {"an unknown provider", Json{{"tickers", {"ACME"}}, {"provider", " Nope "}}, script,
       "Unsupported provider: nope"},
      {"intraday bars without a bridge", Json{{"tickers", {"ACME"}}, {"timeframe", "5m"}}, script,
       "Intraday bar sizes require IB TWS or Futu OpenD to be connected"},
      {"TWS asked for without its provider", Json{{"tickers", {"ACME"}}, {"provider", "TWS"}}, script,
       "No available data provider can serve every strategy ticker: tws: TWS provider not available"},
      {"a symbol TWS cannot resolve", Json{{"tickers", {"NOPE"}}, {"provider", "tws"}}, script,
       "No available data provider can serve every strategy ticker: tws: Symbol 'NOPE' not found in index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.params, c.source), c.error);
  }
}

TEST_F(GrafynOpeningTest, ParamsServeAsTheConfigurationAndTheDefaultsApply) {
  // Taken before the opening, so an end that is set to the current time while opening cannot be
  // smaller.
  const auto before = std::chrono::system_clock::now();
  const GrafynOpening opening = open(Json{{"tickers", {" $ACME ", "ACME", 7}}, {"timeframe", 60}});
  // " $ACME " loses its blanks and dollar sign and becomes ACME, the second ACME is a repeat, and
  // the number 7 is no ticker. One symbol is left of three entries.
  EXPECT_EQ(symbols_of(opening), (std::vector<std::string>{"ACME"}));
  EXPECT_EQ(opening.bar_size, zir::BarSize(zir::BarSize::Kind::Daily)) << "a number is no timeframe";
  EXPECT_EQ(opening.history_start, zir::make_utc(2000, 1, 1));
  EXPECT_GE(opening.end, before) << "an end in the past becomes now";
  EXPECT_EQ(opening.runtime_provider_name, "vesko");
  EXPECT_EQ(opening.history_provider_name, "vesko");
  ASSERT_NE(opening.runtime_provider, nullptr);
  // The pointers are compared, not just the names: history and runtime share one provider object
  // here.
  EXPECT_EQ(opening.history_provider, opening.runtime_provider) << "one provider serves both";
  EXPECT_EQ(opening.active_symbol, "ACME");
  EXPECT_TRUE(opening.use_rth);
  EXPECT_EQ(opening.workspace, "");
  EXPECT_EQ(opening.chart_script.sections, (std::vector<std::string>{"charts/Candles1"}));
  EXPECT_TRUE(opening.chart_script.indicators.is_null());
  EXPECT_EQ(opening.strategy_script, "Buy = C > O;\nSell = C < O;\n");

  // An RFC 3339 start is kept in UTC; an end in the future stays.
  const GrafynOpening dated = open(Json{{"dataSourceConfig",
                                         {{"tickers", {"ACME", "BOLT"}},
                                          {"timeframe", "weekly"},
                                          {"dateRange", {{"start", "2024-03-05T10:00:00+08:00"}, {"end", "2200-01-01"}}}}},
                                        {"activeSymbol", " bolt "},
                                        {"workspace", "desk"},
                                        {"project", 4}});
  // 10:00 at +08:00 is 02:00 UTC on the same day, so the hour is kept and not cut to the date.
  EXPECT_EQ(dated.history_start, zir::make_utc(2024, 3, 5, 2));
  EXPECT_EQ(dated.end, zir::make_utc(2200, 1, 1));
  EXPECT_EQ(dated.bar_size, zir::BarSize(zir::BarSize::Kind::Weekly));
  // The requested " bolt " is trimmed and put in capitals, and it wins over ACME, the first
  // ticker.
  EXPECT_EQ(dated.active_symbol, "BOLT");
  EXPECT_EQ(dated.workspace, "desk");
  // A project that is not text counts as absent and leaves the empty text; the opening is not
  // refused for it.
  EXPECT_EQ(dated.project, "");
  EXPECT_EQ(dated.history_provider, dated.runtime_provider);

  // Only "script:" exactly names a library script.
  EXPECT_EQ(open(Json{{"tickers", {"ACME"}}}, "Script:x").strategy_script, "Script:x");
  // The blank after "script:" is dropped before the lookup, and the strategy script is then the
  // library's text, not the reference.
  EXPECT_NE(open(Json{{"tickers", {"ACME"}}}, "script: systems/BuyAndHoldETF").strategy_script.find("Buy"),
            std::string::npos);
}

// Without a boolean switch the tickers decide, and one futures contract is enough to turn regular
// hours off for the whole chart. A boolean in the request overrides that default either way.
TEST_F(GrafynOpeningTest, TheRegularTradingHoursSwitch) {
  struct Case {
    const char* name;
    Json params;
    bool use_rth;
  };
  // The futures cases are chosen so that a wrong reading changes the result. Reading the text
  // "true" as a switch would give true instead of false. With useRth true and use_rth false, both
  // the default and the later spelling would give false, so true can only come from useRth.
  const Case cases[] = {
      {"a stock, nothing said", Json{{"tickers", {"ACME"}}}, true},
      {"a futures contract among the tickers", Json{{"tickers", {"ACME", "ES=F"}}}, false},
      {"a text is no switch", Json{{"tickers", {"ES=F"}}, {"useRTH", "true"}}, false},
      {"the first spelling present decides", Json{{"tickers", {"ES=F"}}, {"useRth", true}, {"use_rth", false}}, true},
      {"switched off for a stock", Json{{"tickers", {"ACME"}}, {"use_rth", false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open(c.params).use_rth, c.use_rth);
  }
}

TEST_F(GrafynOpeningTest, LiveDailyChartsOfAHongKongSymbolTryFutuFirstAndTakeHistoryApart) {
  bridge(true, false);
  bridge(false, false);
  // Both bridges usable, neither provider there: the attempts in order.
  EXPECT_EQ(refused(Json{{"tickers", {"8801.HK"}}}),
            "No available data provider can serve every strategy ticker: futu: Futu provider not available; start "
            "Futu OpenD first; tws: TWS provider not available");
  // The second call for each bridge replaces its child and ports and now adds the provider, so the
  // same request succeeds.
  bridge(true, true);
  bridge(false, true);
  // No timeframe is given, so the bars are daily. Futu comes before TWS for this symbol, although
  // both could be tried.
  const GrafynOpening opening = open(Json{{"tickers", {"8801.HK"}}});
  EXPECT_EQ(opening.runtime_provider_name, "futu");
  EXPECT_EQ(opening.history_provider_name, "vesko");
  ASSERT_NE(opening.history_provider, nullptr);
  EXPECT_NE(opening.history_provider, opening.runtime_provider) << "the history provider is built apart";
  ASSERT_EQ(opening.pairs.size(), 1u);
  EXPECT_EQ(opening.pairs[0].second, "8801.HK");
  ASSERT_EQ(opening.history_tickers.size(), 1u);
  EXPECT_EQ(opening.history_tickers[0].to_string(), "8801.HK") << "the data service's plain ticker";

  // Weekly bars want no live data: the data service serves both.
  const GrafynOpening weekly = open(Json{{"tickers", {"8801.HK"}}, {"timeframe", "weekly"}});
  // Both bridges are still in place, so it is the bar size that moves the runtime to the data
  // service, not a missing bridge.
  EXPECT_EQ(weekly.runtime_provider_name, "vesko");
  EXPECT_EQ(weekly.history_provider, weekly.runtime_provider);
  // Daily TWS bars asked for by name take their history from TWS too.
  const GrafynOpening tws = open(Json{{"tickers", {"ACME"}}, {"provider", "tws"}});
  EXPECT_EQ(tws.runtime_provider_name, "tws");
  EXPECT_EQ(tws.history_provider_name, "tws");
  // One TWS object serves both parts, in contrast to the Futu opening above, whose history has a
  // provider of its own.
  EXPECT_EQ(tws.history_provider, tws.runtime_provider);
}

TEST_F(GrafynOpeningTest, TheChartScript) {
  // Of these entries only MA1 can become a section. The numeric id, the pane that is not a list
  // and the id the library does not know are passed over without refusing the opening.
  const Json indicators = {{"price", {{{"id", "MA1"}, {"instanceKey", "k1"}, {"params", {{"Periods", 20}}}}, Json{{"id", 5}}}},
                           {"other", "not a list"},
                           {"volume", {{{"id", "Unknown3"}, {"instanceKey", "k2"}, {"params", Json::object()}}}}};
  const GrafynOpening line = open(Json{{"tickers", {"ACME"}}, {"series", "Line"}, {"indicators", indicators}});
  EXPECT_EQ(line.chart_script.sections,
            (std::vector<std::string>{"charts/Line1", "indicators/Moving_Average/MA1"}));
  EXPECT_EQ(line.chart_script.indicators, indicators) << "kept as sent";
  EXPECT_NE(line.chart_script.script.find("_SECTION_BEGIN(\"charts/Line1\");"), std::string::npos);
  // The series name is matched with its case: "line" is not "Line" and falls back to candles.
  EXPECT_EQ(open(Json{{"tickers", {"ACME"}}, {"series", "line"}}).chart_script.sections,
            (std::vector<std::string>{"charts/Candles1"}));
  // Indicators that are no object give no instances but are kept.
  EXPECT_EQ(open(Json{{"tickers", {"ACME"}}, {"indicators", 3}}).chart_script.indicators, Json(3));

  // Without the library: an empty script, and a library script cannot be
  // named.
  state_->zir_scripts.try_lock().value()->reset();
  // The same indicators as above are sent, yet without the library they are not even kept: the
  // chart script stays empty as a whole.
  const GrafynOpening bare = open(Json{{"tickers", {"ACME"}}, {"indicators", indicators}});
  EXPECT_EQ(bare.chart_script.script, "");
  EXPECT_TRUE(bare.chart_script.sections.empty());
  EXPECT_TRUE(bare.chart_script.indicators.is_null());
  EXPECT_EQ(refused(Json{{"tickers", {"ACME"}}}, "script:charts/Candles"), "ZIR scripts not initialized");
}

}  // namespace
