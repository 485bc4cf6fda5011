// Replay capabilities: the probe ticker, the session windows, the rules per
// source, and the `replay_capabilities` command over the fake trading-hours
// service, stored datasets and provider slots holding providers on fake
// bridges (or empty); the dataset commands through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/live/replay/capabilities.h"
#include "app/live/replay/replay_commands.h"
#include "app/shell/state/app_state.h"
#include "app/app_test_support.h"
#include "replay_fixtures.h"
#include "support/captured_log.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace {

namespace fs = std::filesystem;
using namespace replay_testing;
using quenlor::codec::JsonValue;

// The probe ticker is the first usable one in the list, trimmed, without leading dollar signs and
// in upper case, or SPY when there is none. A Hong Kong venue then adds .HK.
TEST(ReplayProbeTicker, Table) {
  using Tickers = std::optional<std::vector<std::string>>;
  // Some rows traced: the blank entry is skipped and "$aapl" gives AAPL; "700" on SEHK becomes
  // 700.HK without padding; "0700.hk" already has the suffix and does not get a second one;
  // "nasdaq" adds no suffix.
  const std::vector<std::tuple<Tickers, std::optional<std::string>, std::string>> cases = {
      {std::vector<std::string>{" ", "$aapl"}, std::nullopt, "AAPL"},
      {std::nullopt, std::nullopt, "SPY"},
      {std::vector<std::string>{}, std::string("hk"), "SPY.HK"},
      {std::vector<std::string>{"700"}, std::string("SEHK"), "700.HK"},
      {std::vector<std::string>{"0700.hk"}, std::string("hk"), "0700.HK"},
      {std::vector<std::string>{"$$msft "}, std::string("nasdaq"), "MSFT"},
  };
  for (const auto& [tickers, venue, expected] : cases) {
    EXPECT_EQ(zir::to_string(replay_session_probe_ticker(tickers, venue)), expected) << expected;
  }
  // The selected symbol counts here because the ticker list is empty, and the snake-case key is
  // accepted for it.
  const JsonValue selected_snake = {{"tickers", JsonValue::array()}, {"selected_symbol", "MSFT"}};
  EXPECT_EQ(zir::to_string(replay_session_probe_ticker_from_config(&selected_snake)), "MSFT");
  // The camel-case key wins by being present, even with a value that is no string. The 5 is then
  // unusable, and the answer falls to SPY without a look at the other key.
  const JsonValue number_wins = {{"tickers", JsonValue::array()}, {"selectedSymbol", 5}, {"selected_symbol", "MSFT"}};
  EXPECT_EQ(zir::to_string(replay_session_probe_ticker_from_config(&number_wins)), "SPY");
  // The number 7 is skipped like a blank entry, so "qqq" is taken and HKEX adds the suffix.
  const JsonValue listed = {{"tickers", {7, "qqq"}}, {"venue", "HKEX"}};
  EXPECT_EQ(zir::to_string(replay_session_probe_ticker_from_config(&listed)), "QQQ.HK");
  EXPECT_EQ(zir::to_string(replay_session_probe_ticker_from_config(nullptr)), "SPY");
}

TEST(ReplayCapabilityRules, SessionWindows) {
  // 29 February does not exist in 2021 or 2022, so the day is pulled back to the 28th; an ordinary
  // day such as 15 March keeps its number.
  EXPECT_EQ(years_before(date("2024-02-29"), 3), date("2021-02-28"));
  EXPECT_EQ(years_before(date("2024-02-29"), 2), date("2022-02-28"));
  EXPECT_EQ(years_before(date("2024-03-15"), 2), date("2022-03-15"));
  // TWS reaches back three years, and this window is there even when no inventory is passed.
  const auto tws = resolve_tws_capabilities(date("2024-02-29"), nullptr);
  EXPECT_EQ(tws[0].earliest_selectable_session, date("2021-02-28"));
  // Futu minute bars reach back two years and include both end dates, but only while the provider
  // is ready; otherwise there is no coverage at all.
  const auto futu = futu_minute_bar_inventory(date("2024-02-29"), true);
  ASSERT_EQ(futu.coverage.size(), 1u);
  EXPECT_EQ(futu.coverage[0], (ReplaySessionRange{date("2022-02-28"), date("2024-02-29")}));
  EXPECT_TRUE(futu_minute_bar_inventory(date("2024-02-29"), false).coverage.empty());
}

// Keeps the order of the response, since the tests check the ranking of the sources and not just
// their presence.
std::vector<std::string> ids_of(const ReplayCapabilitiesResponse& response) {
  std::vector<std::string> out;
  for (const auto& source : response.sources) out.push_back(source["id"].get<std::string>());
  return out;
}

// Builds the request for all three Futu sources from one readiness flag. Both local sources
// receive the same dataset list, and the source argument picks out the entries that belong to
// each.
ReplayCapabilityRequest futu_request(bool ready, std::vector<ReplayDatasetSummary> datasets = {}) {
  ReplayCapabilityRequest request;
  request.provider = ReplayProvider::Futu;
  request.latest_completed_session = date("2024-03-08");
  request.futu_captured_ticker = futu_inventory_from_datasets(datasets, ReplayDatasetSource::FutuCapturedTicker, ready);
  request.futu_recent_ticker_cache =
      futu_inventory_from_datasets(datasets, ReplayDatasetSource::FutuRecentTickerCache, ready);
  // The minute-bar window is counted back from the latest completed session, so that field has to
  // be set first.
  request.futu_historical_minute_bars = futu_minute_bar_inventory(request.latest_completed_session, ready);
  return request;
}

// This text must match the production message exactly. Each of the three Futu sources gives it
// while the provider is down and no dataset is stored.
constexpr const char* kNoCoverage = "No verified local or provider-backed coverage is available for this Futu replay source";

TEST(ReplayCapabilityRules, FutuDownWithoutDatasets) {
  // The "fallback" text must not show up in the result: with sources present, the error comes from
  // a source's own reason.
  const auto response = capabilities_response(resolve_replay_capabilities(futu_request(false)), "fallback");
  EXPECT_EQ(ids_of(response), (std::vector<std::string>{"captured_ticker", "recent_ticker_cache", "historical_minute_bars"}));
  for (const auto& source : response.sources) EXPECT_EQ(source["unavailableReason"], kNoCoverage);
  EXPECT_EQ(response.earliest_selectable_session, std::nullopt);
  EXPECT_EQ(response.latest_selectable_session, std::nullopt);
  EXPECT_EQ(response.capability_error, kNoCoverage);
  // A missing inventory gives the same reason as an empty one from a provider that is down.
  const auto nothing = resolve_futu_capability(ReplayDatasetSource::FutuCapturedTicker, ReplayFidelity::TradeTicks,
                                               ReplaySuitability::PaperLiveParity, nullptr, "w");
  EXPECT_EQ(nothing.unavailable_reason, kNoCoverage);
  // Only with no sources at all does the text handed in become the capability error.
  EXPECT_EQ(capabilities_response({}, "No Futu replay source is available").capability_error,
            "No Futu replay source is available");
}

TEST(ReplayCapabilityRules, FutuUpWithoutDatasets) {
  const auto response = capabilities_response(resolve_replay_capabilities(futu_request(true)), "fallback");
  // The minute bars were last while Futu was down and are first now. Sources that can be used come
  // before those that can't, and the local two keep their order behind them.
  EXPECT_EQ(ids_of(response), (std::vector<std::string>{"historical_minute_bars", "captured_ticker", "recent_ticker_cache"}));
  EXPECT_EQ(response.sources[0]["fidelity"], "intraday_bars");
  EXPECT_EQ(response.sources[0]["parityQualified"], false);
  EXPECT_EQ(response.sources[0]["boundedCoverage"], false);
  EXPECT_EQ(response.sources[0]["warning"],
            "Intraday-bar replay fully fills stop-market orders without trade-tick slippage");
  // The provider is ready but nothing has been captured, so the reason differs from the one given
  // while Futu is down.
  EXPECT_EQ(response.sources[1]["unavailableReason"],
            "This Futu replay source does not yet cover any selectable session dates");
  EXPECT_EQ(response.sources[1]["boundedCoverage"], true);
  // Two years back from the latest completed session, 8 March 2024. The two sources without
  // coverage add nothing to the overall range.
  EXPECT_EQ(response.earliest_selectable_session, date("2022-03-08"));
  EXPECT_EQ(response.latest_selectable_session, date("2024-03-08"));
  // One usable source is enough to clear the error, although the other two still carry their
  // reasons.
  EXPECT_EQ(response.capability_error, std::nullopt);
}

// Sets only the provider, source and range; the other fields keep their defaults.
ReplayDatasetSummary futu_dataset(const std::string& start, const std::string& end) {
  ReplayDatasetSummary s;
  s.provider = ReplayProvider::Futu;
  s.source = ReplayDatasetSource::FutuCapturedTicker;
  s.range = {date(start), date(end)};
  return s;
}

TEST(ReplayCapabilityRules, FutuCapturedDatasetsWhileFutuIsDown) {
  // Stored datasets make the source usable with Futu down. The later range is passed first on
  // purpose: the result must run from the smallest start to the largest end, 2 January to 8 March,
  // whatever the order and in spite of the gap between them.
  const auto response = capabilities_response(
      resolve_replay_capabilities(futu_request(false, {futu_dataset("2024-03-04", "2024-03-08"),
                                                       futu_dataset("2024-01-02", "2024-01-05")})),
      "fallback");
  EXPECT_EQ(ids_of(response).front(), "captured_ticker");
  EXPECT_EQ(response.sources[0]["earliestSelectableSession"], "2024-01-02");
  EXPECT_EQ(response.sources[0]["latestSelectableSession"], "2024-03-08");
  EXPECT_EQ(response.sources[0]["warning"], "Requires a local captured TICKER stream covering the selected range");
  EXPECT_EQ(response.earliest_selectable_session, date("2024-01-02"));
  EXPECT_EQ(response.latest_selectable_session, date("2024-03-08"));

  // Here the start lies after the end. The resolver refuses such a range with an error instead of
  // swapping the dates or dropping the dataset.
  auto inverted = futu_request(false, {futu_dataset("2024-03-08", "2024-03-04")});
  EXPECT_EQ(failure([&] { (void)resolve_replay_capabilities(inverted); }),
            "replay end_session 2024-03-04 precedes start_session 2024-03-08");
}

TEST(ReplayCapabilityRules, TwsDownAndUp) {
  // The inventory is left at its default readiness, which counts as not connected; the `up`
  // inventory further down has to set the flag.
  ReplaySourceInventory down;
  down.holes = {{date("2024-01-02"), date("2024-01-05")}};
  down.notes = {"note"};
  const auto response = capabilities_response(resolve_tws_capabilities(date("2024-02-29"), &down), "fallback");
  EXPECT_EQ(ids_of(response), (std::vector<std::string>{"historical_trades", "historical_bars"}));
  EXPECT_EQ(response.sources[0]["unavailableReason"],
            "TWS historical trades are unavailable because TWS is not connected");
  EXPECT_EQ(response.sources[0]["warning"], "note");
  EXPECT_EQ(response.sources[1]["unavailableReason"], "TWS historical bars are unavailable because TWS is not connected");
  // Unlike Futu's sources, TWS keeps its three-year window while disconnected, so dates can be
  // shown next to the reason they can't be used.
  EXPECT_EQ(response.sources[1]["earliestSelectableSession"], "2021-02-28");
  EXPECT_EQ(response.earliest_selectable_session, date("2021-02-28"));
  EXPECT_EQ(response.latest_selectable_session, date("2024-02-29"));
  // The one hole appears twice because both TWS sources report it and the response joins their
  // lists without removing duplicates.
  EXPECT_EQ(response.known_holes, (std::vector<std::string>{"2024-01-02..2024-01-05", "2024-01-02..2024-01-05"}));
  // Each source has its own reason, and the first one's is used for the whole response.
  EXPECT_EQ(response.capability_error, "TWS historical trades are unavailable because TWS is not connected");
  const JsonValue json = to_json(response);
  // Comparing the key lists checks the order as well as the names, so a reordered field fails here
  // even though its value is unchanged.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"earliestSelectableSession", "latestSelectableSession", "sources",
                                            "knownHoles", "capabilityError"}));
  std::vector<std::string> option_keys;
  for (const auto& [key, value] : json["sources"][0].items()) option_keys.push_back(key);
  EXPECT_EQ(option_keys, (std::vector<std::string>{"id", "source", "providerSource", "label", "fidelity",
                                                   "parityQualified", "boundedCoverage", "earliestSelectableSession",
                                                   "latestSelectableSession", "warning", "unavailableReason"}));

  ReplaySourceInventory up;
  up.provider_ready = true;
  const auto ready = capabilities_response(resolve_tws_capabilities(date("2024-02-29"), &up), "fallback");
  EXPECT_EQ(ready.capability_error, std::nullopt);
  // A source without a reason holds null here, so the absence of a problem is compared with
  // nullptr and not with an empty string.
  EXPECT_EQ(ready.sources[0]["unavailableReason"], nullptr);
  EXPECT_EQ(ready.sources[0]["label"], "IB Historical Trades");
}

// The application with the replay commands, the application state and a
// fake trading-hours service that knows XNYS up to 2024-02-29.
class ReplayCommands : public ::testing::Test {
 protected:
  // The commands are installed in the registry before the application is built on it. The state is
  // then shared with the application, so a provider that a test puts into a slot is the one the
  // commands see.
  void SetUp() override {
    install_replay_commands(*commands);
    app = std::make_unique<app_testing::TestApp>(nullptr, commands);
    app->app.manage(state);
    // 29 February is the last session the service knows, so it becomes the latest completed one.
    // The expected dates in the tests below are counted from it.
    hosted.merge_state({{"data",
                         {{"trading_hours",
                           {{{"calendar", "XNYS"},
                             {"sessions",
                              {{{"session_date", "2024-02-28"},
                                {"open_utc", "2024-02-28T14:30:00Z"},
                                {"close_utc", "2024-02-28T21:00:00Z"}},
                               {{"session_date", "2024-02-29"},
                                {"open_utc", "2024-02-29T14:30:00Z"},
                                {"close_utc", "2024-02-29T21:00:00Z"}}}}}}}}}});
  }
  // Puts the manifest inside the `request` argument, the shape that the prepare command decodes.
  JsonValue prepare_args(const ReplayDatasetManifest& m) {
    return {{"request", {{"manifest", quenlor::codec::to_json_value(m)}}}};
  }

  quenlor::testing::FakeHosted hosted;
  // Must be declared after `hosted`, which it reads while the members are initialised. Being a
  // member, it sets the environment before SetUp builds the application, and it is destroyed
  // before the fake service.
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  // Built in SetUp and not here, since the commands have to be installed first.
  std::unique_ptr<app_testing::TestApp> app;
  test_support::TempFolder cache;
};

TEST_F(ReplayCommands, TwsWindowFromTheTradingHoursServiceAndTheSlot) {
  // No provider is in the slot yet. The command still answers with dates, taken from the service,
  // and reports the missing connection as an error text inside a successful reply.
  const JsonValue down = app->ok("replay_capabilities", {{"provider", "ib"}, {"tickers", {"spy"}}, {"sessionPolicy", "rth"}});
  EXPECT_EQ(down["earliestSelectableSession"], "2021-02-28");
  EXPECT_EQ(down["latestSelectableSession"], "2024-02-29");
  EXPECT_EQ(down["capabilityError"], "TWS historical trades are unavailable because TWS is not connected");

  // The application keeps a provider in the slot from start-up; without a
  // bridge it is not ready.
  auto tws = std::make_shared<zir::TWSDataProvider>(cache.path() / "tws");
  *state->tws_provider.try_lock().value() = tws;
  // A provider without a connection gives the same answer as an empty slot. The name "tws" is
  // accepted here, as "ib" was before and "TWS" is below.
  EXPECT_EQ(app->ok("replay_capabilities", {{"provider", "tws"}})["capabilityError"],
            "TWS historical trades are unavailable because TWS is not connected");

  // The bridge has to exist before the provider connects, because its two ports are read from it.
  // The provider object is the one made above, so only its connection changes.
  quenlor::testing::FakeBridge bridge(R"({"bridge": "tws", "account": {}})");
  tws->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
  *state->tws_provider.try_lock().value() = tws;
  const JsonValue up = app->ok("replay_capabilities", {{"provider", "TWS"}});
  EXPECT_EQ(up["capabilityError"], nullptr);
  EXPECT_EQ(up["sources"][0]["unavailableReason"], nullptr);
  EXPECT_EQ(up["sources"][1]["warning"], "Intraday-bar replay fully fills stop-market orders without trade-tick slippage");
  *state->tws_provider.try_lock().value() = nullptr;

  // An unknown provider fails the command itself, unlike a known one that is merely disconnected.
  EXPECT_EQ(app->error("replay_capabilities", {{"provider", "schwab"}}), "unsupported replay provider schwab");
}

TEST_F(ReplayCommands, FutuSourcesFromDatasetsAndTheSlot) {
  // The manifest is changed into a Futu capture, since the captured-ticker source counts only
  // datasets of its own kind.
  auto captured = valid_manifest("futu-cap");
  captured.provider = ReplayProvider::Futu;
  captured.source = ReplayDatasetSource::FutuCapturedTicker;
  captured.range = {date("2024-01-02"), date("2024-01-05")};
  (void)app->ok("replay_dataset_prepare", prepare_args(captured));
  // The slot is empty, so the stored dataset is the only coverage and its range is the whole
  // answer.
  const JsonValue down = app->ok("replay_capabilities", {{"provider", "futu"}});
  EXPECT_EQ(down["sources"][0]["id"], "captured_ticker");
  EXPECT_EQ(down["earliestSelectableSession"], "2024-01-02");
  EXPECT_EQ(down["latestSelectableSession"], "2024-01-05");

  // The connection makes the minute bars usable too, so the second query can show how both sources
  // are combined.
  quenlor::testing::FakeBridge bridge(R"({"bridge": "futu"})");
  auto futu = std::make_shared<zir::FutuDataProvider>(cache.path() / "futu");
  futu->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
  *state->futu_provider.try_lock().value() = futu;
  const JsonValue up = app->ok("replay_capabilities", {{"provider", "futu"}, {"tickers", {"spy"}}});
  // The captured dataset stays ahead of the minute bars when both can be used; the minute bars led
  // earlier only because nothing had been captured.
  EXPECT_EQ(up["sources"][0]["id"], "captured_ticker");
  EXPECT_EQ(up["sources"][1]["id"], "historical_minute_bars");
  EXPECT_EQ(up["sources"][1]["earliestSelectableSession"], "2022-02-28");
  // The overall start is the earliest among the sources: 28 February 2022 from the minute bars,
  // two years before the leap day, and not 2 January 2024 from the dataset.
  EXPECT_EQ(up["earliestSelectableSession"], "2022-02-28");
  *state->futu_provider.try_lock().value() = nullptr;
}

TEST_F(ReplayCommands, TradingHoursFailuresFallBackToTheCalendar) {
  struct Fault {
    JsonValue reply;
    const char* warning;
  };
  // One reply fails by its status and the other has a good status but a body that can't be
  // decoded. Each has its own warning, so the log tells them apart.
  const std::vector<Fault> faults = {
      {{{"status", 503}, {"body", "down"}}, "Replay capability trading-hours request returned non-success status"},
      {{{"status", 200}, {"body", "{not json"}}, "Failed to decode replay capability trading hours"},
  };
  for (const auto& fault : faults) {
    // A new capture for each fault, so a warning from the first can't satisfy the check for the
    // second.
    CapturedLog log(quenlor::log::Level::warn);
    // Exactly one reply is scripted for the route, and the single query below uses it up.
    hosted.script({{"routes", {{"GET /data/api/v1/markets/trading-hours", {fault.reply}}}}});
    const JsonValue answer = app->ok("replay_capabilities", {{"provider", "tws"}});
    ASSERT_TRUE(answer["latestSelectableSession"].is_string()) << answer.dump();
    // No exact date is expected, just one that differs from the last session the service lists,
    // which would mean that its data had been used after all.
    EXPECT_NE(answer["latestSelectableSession"], "2024-02-29") << "the built-in calendar's answer";
    EXPECT_TRUE(log.has(fault.warning)) << fault.warning;
  }
  // The scripted replies used up, the service answers again.
  EXPECT_EQ(app->ok("replay_capabilities", {{"provider", "tws"}})["latestSelectableSession"], "2024-02-29");
}

TEST_F(ReplayCommands, DatasetCommandsListGetPrepareDelete) {
  // A store without datasets lists as an empty array and not as an error.
  EXPECT_EQ(app->ok("replay_dataset_list"), JsonValue::array());
  const JsonValue prepared = app->ok("replay_dataset_prepare", prepare_args(valid_manifest("ds")));
  EXPECT_EQ(prepared["created"], true);
  EXPECT_EQ(prepared["manifestPath"], (app->root / "data" / "replay" / "datasets" / "ds" / "manifest.json").string());
  // Preparing the same manifest again succeeds and reports that nothing was created, so a caller
  // may repeat the command.
  EXPECT_EQ(app->ok("replay_dataset_prepare", prepare_args(valid_manifest("ds")))["created"], false);
  EXPECT_EQ(app->ok("replay_dataset_get", {{"datasetId", "ds"}}), quenlor::codec::to_json_value(valid_manifest("ds")));
  const JsonValue listed = app->ok("replay_dataset_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["datasetId"], "ds");

  // `notes` has to be present, even if it has nothing to say. The message names the argument, the
  // command and the field, which shows that the request fails while it is decoded.
  JsonValue bad = prepare_args(valid_manifest("ds"));
  bad["request"]["manifest"].erase("notes");
  EXPECT_EQ(app->error("replay_dataset_prepare", bad),
            "invalid args `request` for command `replay_dataset_prepare`: missing field `notes`");
  // The id is used as a folder name in the manifest path checked above, so a slash would lead to
  // another folder; it is refused before any lookup.
  EXPECT_EQ(app->error("replay_dataset_get", {{"datasetId", "a/b"}}),
            "dataset_id \"a/b\" contains unsupported characters; expected [A-Za-z0-9._-]");
  // The confirmation must equal the id letter for letter, and "DS" is not "ds". The dataset
  // survives this call, as the deletion that follows still finds it.
  EXPECT_EQ(app->error("replay_dataset_delete", {{"datasetId", "ds"}, {"confirmDatasetId", "DS"}}),
            "replay dataset deletion requires exact selected-dataset confirmation");
  EXPECT_EQ(app->ok("replay_dataset_delete", {{"datasetId", "ds"}, {"confirmDatasetId", "ds"}}),
            (JsonValue{{"datasetId", "ds"}, {"deleted", true}}));
  EXPECT_EQ(app->ok("replay_dataset_list"), JsonValue::array());

  // Nothing has asked for market data, so there are no leases, yet the status still lists all four
  // providers.
  const JsonValue status = app->ok("execution_market_data_status");
  EXPECT_EQ(status["leases"], JsonValue::array());
  EXPECT_EQ(status["providers"].size(), 4u);
}

}  // namespace
