// A replay of a daily chart through the child loop over a real sealed
// bundle: the sessions' edges join the timeline, the forming observations
// draw the forming daily chart and never drive the strategy, and the
// strategy runs on the edges' slices up to each canonical close.
#include <gtest/gtest.h>

#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/grafyn_chart.h"
#include "replay_session_fixtures.h"
#include "support/temp_folder.h"

namespace daily_replay_test {

using namespace replay_session_testing;
using std::chrono::minutes;

const zir::Ticker kSpy = zir::Ticker::symbol("SPY");

zir::SessionKey session(const char* day) { return {zir::VenueKey::Nyse, date(day)}; }

// Two NYSE sessions of SPY: a canonical daily bar each, and forming
// observations every 30 minutes from the 14:30 UTC open to the 21:00 close.
zir::ReplaySealedBundle seal_daily_bundle(const std::filesystem::path& root, const std::string& dataset_id) {
  zir::ReplayBundleDraft draft;
  draft.dataset_id = dataset_id;
  draft.dataset_hash = "00dd";
  draft.symbols = {kSpy};
  draft.timezone = "America/New_York";
  draft.start_session = date("2024-03-04");
  draft.end_session = date("2024-03-05");
  draft.venue = zir::VenueKey::Nyse;
  draft.session_kind = zir::ReplaySessionKind::EodSwing;
  draft.adjustment_mode = "split";
  draft.acquired_at = instant("2024-03-06T12:00:00Z");
  std::uint64_t ordinal = 0;
  for (int day = 0; day < 40; ++day) {
    const auto t = instant("2024-01-01T00:00:00Z") + std::chrono::hours(24 * day);
    draft.warmup.push_back({kSpy, zir::Bar{90.0 + day * 0.1, 91.0 + day * 0.1, 89.0 + day * 0.1, 90.5 + day * 0.1, 1000, t}});
  }
  for (const char* day : {"2024-03-04", "2024-03-05"}) {
    const auto open = instant(std::string(day) + "T14:30:00Z");
    for (int i = 1; i <= 13; ++i) {
      zir::SourceBarEvent bar;
      bar.ticker = kSpy;
      bar.start_time = open;
      bar.duration_secs = 1800 * i;
      bar.bar = zir::Bar{100, 100 + 0.2 * i, 99, 100 + 0.1 * i, 100 * i, open + minutes(30 * i)};
      bar.is_complete = false;
      bar.source_bar_kind = zir::SourceBarKind::IntradayObservation;
      bar.source_ordinal = ordinal++;
      draft.source_bars.push_back(bar);
    }
    zir::SourceBarEvent daily;
    daily.ticker = kSpy;
    daily.start_time = open;
    daily.duration_secs = 23400;
    daily.bar = zir::Bar{100, 102.6, 99, 101.3, 1300, open + minutes(390)};
    daily.is_complete = true;
    daily.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
    daily.source_ordinal = ordinal++;
    draft.source_bars.push_back(daily);
    draft.canonical_session_bars.push_back(
        {kSpy, session(day), zir::Bar{100, 102.6, 99, 101.3, 1300, instant(std::string(day) + "T00:00:00Z")},
         zir::SourceBarKind::CanonicalSessionBar});
  }
  draft.resolved_sessions = {session("2024-03-04"), session("2024-03-05")};
  return zir::ReplayBundleStore(root).seal_revision(std::move(draft));
}

TEST(DailyReplay, SessionEdgesDriveTheStrategyAndObservationsFormTheDay) {
  app_testing::TestApp app;
  test_support::TempFolder files;
  ReplayChildSessionSeed seed = replay_seed("ds-daily");
  seed.run_id = "daily-1-replay-1";
  seed.collateral = JsonValue::object();
  seed.bar_size = zir::BarSize::Kind::Daily;
  seed.ticker_contexts = {{"SPY", kSpy}};
  RegisteredChild child(app.app, seed);

  auto chart = std::make_shared<GrafynChart>(std::vector<GrafynSymbol>{{kSpy, "SPY"}}, "replay", seed.chart_script,
                                             "SPY", GrafynChartScript{}, zir::BarSize::Kind::Daily, true);
  JsonValue payload = JsonValue::object();
  payload["data"] = JsonValue::array();
  chart->payload_cache["SPY"] = payload;

  ReplayLoopInputs in;
  in.app = &app.app;
  in.run_id = seed.run_id;
  in.seed = seed;
  in.bundle = seal_daily_bundle(files.path() / "bundles", "ds-daily");
  in.resolution.store_root = files.path() / "bundles";
  in.shared = child.shared;
  in.controls = &child.receiver;
  in.chart.grafyn = chart;
  in.allocated_capital = 1000;
  in.max_loss = 200;
  in.state_path = files.path() / "runs.json";
  const ReplayLoopOutcome outcome = app.app.runtime().block_on(run_replay_bundle_child_loop(std::move(in)));
  if (child.shared->worker_idle) (void)app.app.runtime().block_on(child.shared->worker_idle->wait());
  ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome)) << std::get<std::string>(outcome);
  EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Completed);

  // 26 observations and three edges a session (no auction submission on
  // the NYSE); the complete daily bars stay out of the timeline.
  JsonValue done;
  for (const auto& e : app.sink->named("live-replay-progress")) {
    if (e.payload.contains("state")) done = e.payload;
  }
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["eventsTotal"], 32);
  EXPECT_EQ(done["marketTime"], "2024-03-05T21:02:00Z") << "the last canonical close";

  // The strategy's last frontier is the last canonical close's slice.
  const std::optional<ZirLiveFrontierEvent> last = app.app.runtime().block_on(
      [](std::shared_ptr<SessionShared> s) -> boost::asio::awaitable<std::optional<ZirLiveFrontierEvent>> {
        auto held = co_await s->last_frontier.lock();
        co_return *held;
      }(child.shared));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->metadata["edge"], "canonical_close");
  EXPECT_EQ(last->metadata["quality"]["state"], "canonical_final");

  // Each forming observation redrew the shown symbol's day.
  std::size_t forming = 0;
  for (const auto& e : app.sink->named("grafyn:series")) {
    if (e.payload["sessionId"] != seed.run_id || !e.payload.contains("price")) continue;
    const JsonValue& rows = e.payload["price"]["data"];
    if (!rows.empty() && rows.back().contains("Forming")) ++forming;
  }
  EXPECT_GE(forming, 2u);
  EXPECT_FALSE(lookup_live_forming_bar("SPY").has_value()) << "a replay's forming bars are its own";
}

}  // namespace daily_replay_test
