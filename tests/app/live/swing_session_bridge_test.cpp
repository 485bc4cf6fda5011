// A daily swing paper-live session through live_session_start against the
// in-process fake TWS bridge: the bridge's clock stands a few seconds
// before the pre-close decision of Monday 2026-03-02 (the built-in New York
// hours decide; the trading-hours service is away), one-minute history
// from the open is scripted, and the session must bootstrap, report its
// quality, reconcile the open and act on the pre-close edge by the
// bridge's time, not the machine's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "app/live/session_end.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/live_session_start.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/swing_runtime.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/paper_symbol_index.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/quiet_chart_data.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace swing_session_bridge_test {

using codec::JsonValue;
using Json = nlohmann::json;

constexpr const char* kBaseline =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";

// "20260302 09:30:00 US/Eastern" for each minute from the open (14:30 UTC)
// to `end` (exclusive); the history of the minute in progress comes with it,
// as the broker sends its forming bar.
Json minute_history(zir::UtcDateTime end) {
  Json rows = Json::array();
  const zir::UtcDateTime open = zir::make_utc(2026, 3, 2, 14, 30);
  int i = 0;
  for (zir::UtcDateTime t = open; t < end; t += std::chrono::minutes(1), ++i) {
    const int minutes = 9 * 60 + 30 + i;
    char date[64];
    std::snprintf(date, sizeof date, "20260302 %02d:%02d:00 US/Eastern", minutes / 60, minutes % 60);
    const double close = 50 + (i % 7) * 0.1;
    rows.push_back({{"Date", date}, {"Open", close}, {"High", close + 0.5}, {"Low", close - 0.5}, {"Close", close},
                    {"Volume", 100}});
  }
  return rows;
}

TEST(SwingSessionBridge, ADailySessionActsOnThePreCloseEdgeByTheBridgesClock) {
  test_support::TempFolder home_folder;
  test_support::ScopedEnv home("HOME", home_folder.path().string());
  test_support::ScopedEnv hours("QUENLOR_DATA_URL", "http://127.0.0.1:9");
  test_support::ScopedEnv account("ZIR_TWS_ACCOUNT", std::nullopt);
  test_support::ScopedEnv mode("ZIR_TWS_HIST_MODE", std::nullopt);
  test_support::QuietChartData chart_data;
  ASSERT_TRUE(test_support::use_paper_fixture_symbol_index());

  // The edge as the runtime will compute it, a few seconds ahead.
  const std::vector<zir::Ticker> tickers = zir::toolserver::resolve_tickers_for_provider("tws", {"SYM"});
  const zir::UtcDateTime morning = zir::make_utc(2026, 3, 2, 15, 0);
  const zir::UtcDateTime pre_close = resolve_swing_runtime_blocking(tickers, 0, morning, true).schedule.pre_close_decision_at;
  const zir::UtcDateTime provider_time = pre_close - std::chrono::seconds(4);

  const Json script = {
      {"bridge", "tws"},
      {"rules",
       {{{"on", {{"type", "ReqCurrentTime"}}},
         {"publish", {{{"topic", "ibtws:sync"}, {"text", zir::format_rfc3339_utc(provider_time)}}}}},
        {{"on", {{"type", "ReqHistoricalBars"}}},
         {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", minute_history(pre_close)}}}}}}}};
  quenlor::testing::FakeBridge bridge(script.dump());
  test_support::TempFolder cache;
  auto tws = std::make_shared<zir::TWSDataProvider>(cache.path());
  tws->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());

  auto commands = std::make_shared<CommandRegistry>();
  install_live_session_commands(*commands);
  app_testing::TestApp t(nullptr, commands);
  AppState state;
  JsonValue cfg = JsonValue::object();
  cfg["provider"] = "tws";
  cfg["runId"] = "SW1";
  cfg["timeframe"] = "1d";
  cfg["warmupDays"] = 0;
  cfg["tickers"] = JsonValue::array({"SYM"});
  cfg["confidenceBaseline"] = JsonValue::parse(kBaseline);
  const LiveProviderResolver resolver = [tws](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return tws; };
  const JsonValue reply =
      t.app.runtime().block_on(live_session_start(t.app, state, "Buy = C > 0; Sell = C < 0;", cfg, resolver));
  EXPECT_EQ(reply["run_id"], "SW1");

  const auto frontier_with_edge = [&](const char* edge) -> std::optional<JsonValue> {
    for (const auto& e : t.sink->named("zir-live-frontier")) {
      if (e.payload["runId"] == "SW1" && e.payload["metadata"]["edge"] == edge) return e.payload;
    }
    return std::nullopt;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!frontier_with_edge("pre_close_decision") && std::chrono::steady_clock::now() < until) {
    t.sink->wait_for(t.sink->events().size() + 1, std::chrono::milliseconds(200));
  }
  const auto statuses = t.sink->named("zir-live-frontier");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0].payload["metadata"]["source_bar_kind"], "intraday_observation");
  EXPECT_EQ(statuses[0].payload["metadata"]["realization"], "native_moc");
  EXPECT_EQ(statuses[0].payload["metadata"]["quality"]["state"], "live_complete_so_far");
  ASSERT_TRUE(frontier_with_edge("open_reconcile").has_value());
  const auto decided = frontier_with_edge("pre_close_decision");
  ASSERT_TRUE(decided.has_value()) << "no pre-close decision within 30 s";
  EXPECT_EQ((*decided)["metadata"]["source_bar_kind"], "pre_close_preview_bar");
  EXPECT_EQ((*decided)["metadata"]["quality"]["state"], "preview_eligible");
  EXPECT_TRUE((*decided)["metadata"]["quality"]["is_estimate"]);
  ASSERT_EQ((*decided)["tickers"].size(), 1u);
  EXPECT_GE(zir::parse_rfc3339((*decided)["frontier"].get<std::string>()).value(), pre_close)
      << "acted by the bridge's time";

  EXPECT_TRUE(t.ok("live_session_flatten", JsonValue::parse(R"({"runId":"SW1"})")).is_null());
  EXPECT_TRUE(live_testing::await_session_end(t, "SW1"));
  t.app.runtime().block_on(shutdown_all_live_sessions());
}

}  // namespace swing_session_bridge_test
}  // namespace quenlor::app
