// A replay of a daily chart through the child loop over a real sealed
// bundle: the sessions' edges join the timeline, the forming observations
// draw the forming daily chart and never drive the strategy, and the
// strategy runs on the edges' slices up to each canonical close.
#include <gtest/gtest.h>

#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/grafyn_chart.h"
#include "replay_session_fixtures.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"
#include "zir/live_state/run_state_store.h"

namespace daily_replay_test {

using namespace replay_session_testing;
using std::chrono::minutes;

// An IB contract: its closing and opening auctions are the venue's own.
const zir::Ticker kSpy{zir::IbContract{"SPY", 756733, "STK", "ARCA", "USD", std::nullopt}};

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

struct DailyReplay : ::testing::Test {
  app_testing::TestApp app;
  test_support::TempFolder files;
  ReplayChildSessionSeed seed = [] {
    ReplayChildSessionSeed s = replay_seed("ds-daily");
    s.run_id = "daily-1-replay-1";
    s.collateral = JsonValue::object();
    s.bar_size = zir::BarSize::Kind::Daily;
    s.ticker_contexts = {{"SPY", kSpy}};
    return s;
  }();

  ReplayLoopInputs inputs(RegisteredChild& child) {
    ReplayLoopInputs in;
    in.app = &app.app;
    in.run_id = seed.run_id;
    in.seed = seed;
    in.bundle = seal_daily_bundle(files.path() / "bundles", "ds-daily");
    in.resolution.store_root = files.path() / "bundles";
    in.shared = child.shared;
    in.controls = &child.receiver;
    in.allocated_capital = 100000;
    in.max_loss = 20000;
    in.state_path = files.path() / "runs.json";
    return in;
  }
  ReplayLoopOutcome play(RegisteredChild& child, ReplayLoopInputs in) {
    ReplayLoopOutcome outcome = app.app.runtime().block_on(run_replay_bundle_child_loop(std::move(in)));
    if (child.shared->worker_idle) (void)app.app.runtime().block_on(child.shared->worker_idle->wait());
    return outcome;
  }
};

TEST_F(DailyReplay, SessionEdgesDriveTheStrategyAndObservationsFormTheDay) {
  RegisteredChild child(app.app, seed);

  auto chart = std::make_shared<GrafynChart>(std::vector<GrafynSymbol>{{kSpy, "SPY"}}, "replay", seed.chart_script,
                                             "SPY", GrafynChartScript{}, zir::BarSize::Kind::Daily, true);
  JsonValue payload = JsonValue::object();
  payload["data"] = JsonValue::array();
  chart->payload_cache["SPY"] = payload;

  ReplayLoopInputs in = inputs(child);
  in.chart.grafyn = chart;
  const ReplayLoopOutcome outcome = play(child, std::move(in));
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

// A buy at the next open, decided on Monday's canonical close: an opening
// auction order, whose window has no provider here and settles from the
// canonical daily bar's open, filled at Tuesday's open reconciliation.
TEST_F(DailyReplay, AnOpeningAuctionOrderSettlesAtTheNextOpenReconciliation) {
  seed.chart_script = "SetTradeDelays(1, 1, 1, 1);\nBuyPrice = Open;\nBuy = C > O;\nSell = 0;\n";
  seed.honor_script_trade_timing = true;
  RegisteredChild child(app.app, seed);
  CapturedLog log;
  const ReplayLoopOutcome outcome = play(child, inputs(child));
  ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome)) << std::get<std::string>(outcome);
  EXPECT_TRUE(log.has("replay resolved auction order without Time & Sales ticker=SPY auction=Opening "
                      "source=\"Replay EOD Open Fallback\""))
      << "the opening window took the canonical bar's open";
  const auto run = zir::LiveRunStateStore(files.path() / "runs.json").read_run(seed.run_id);
  ASSERT_TRUE(run.has_value());
  ASSERT_FALSE(run->trades.empty());
  EXPECT_EQ(run->trades.front().ticker, kSpy);
  EXPECT_DOUBLE_EQ(run->trades.front().price, 100) << "Tuesday's canonical open";
  EXPECT_GE(app.sink->named("broker-book-updated").size(), 1u);
}

}  // namespace daily_replay_test
