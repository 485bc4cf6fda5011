// The replay child's support records: the replay-local provider, ticker
// contexts and their labels, the per-ticker fetch check, lease owners, the
// auction boundary's text and the playback profile.
#include <gtest/gtest.h>

#include "app/live/supervisor/replay_support.h"
#include "replay_fixtures.h"
#include "support/captured_log.h"
#include "zir/error/interpreter_error.h"

namespace {

using namespace replay_testing;
using std::chrono::seconds;

TEST(ReplayLocalProvider, NoMarketDataOneBroker) {
  auto broker = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 1000.0);
  const ReplayLocalProvider provider(broker);
  // The calls go through the base interface, which is how code that knows only a data provider
  // would reach them.
  const zir::DataProvider& data = provider;
  const auto spy = zir::Ticker::symbol("SPY");
  EXPECT_FALSE(data.has_ticker_data(spy, zir::BarSize::Kind::Minute5));
  EXPECT_FALSE(data.has_ticker_data(zir::Ticker::symbol("QQQ"), zir::BarSize::Kind::Daily));
  // The provider hands out the very broker it was given, so orders and account state are shared
  // with the holder of that pointer.
  EXPECT_EQ(data.as_brokerage(), broker.get());
  EXPECT_EQ(data.as_brokerage(), data.as_brokerage());
  EXPECT_EQ(data.as_live_feed(), nullptr);
  // Lists come back empty and an unknown field comes back as no value, whereas the requests
  // further down for bars, a date range or margins throw.
  EXPECT_TRUE(data.get_watchlist_tickers("w").empty());
  EXPECT_TRUE(data.get_available_indices().empty());
  EXPECT_EQ(data.get_fundamental_field(spy, "pe"), std::nullopt);
  zir::DataRequest request;
  request.ticker = spy;
  EXPECT_EQ(failure([&] { (void)data.get_ticker_data(request); }),
            "Runtime error: replay-local provider does not perform market-data acquisition");
  EXPECT_EQ(failure([&] { (void)data.get_ticker_date_range(spy); }),
            "Runtime error: replay-local provider has no mutable date range");
  EXPECT_EQ(failure([&] { (void)data.futures_margin(spy, std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
}

TEST(ReplayTickerContexts, FromTheChartAndTheirLabels) {
  // Two of the three entries are the same ticker under labels that differ in case and blanks. The
  // contexts keep all three with their labels untouched; the label set trims, puts in upper case
  // and merges them into two.
  const std::vector<std::pair<zir::Ticker, std::string>> chart = {{zir::Ticker::symbol("SPY"), " spy "},
                                                                   {zir::Ticker::symbol("SPY"), "SPY"},
                                                                   {zir::Ticker::symbol("QQQ"), "qqq"}};
  const auto contexts = replay_ticker_contexts(chart);
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_EQ(contexts[0].label, " spy ");
  EXPECT_EQ(replay_context_labels(contexts), (std::set<std::string>{"QQQ", "SPY"}));

  ReplayChildSessionSeed seed = replay_seed();
  // Taken before the reset, so it shows that clearing the replay metadata of one seed leaves the
  // other intact.
  const ReplayChildSessionSeed copy = seed;
  EXPECT_EQ(replay_metadata(copy)->dataset_id, "ds-1");
  seed.descriptor.replay.reset();
  EXPECT_EQ(replay_metadata(seed), nullptr);
  EXPECT_NE(replay_metadata(copy), nullptr) << "a copy is its own value";
}

// The auto parameter keeps the concrete error type. Through a base-class parameter the stored
// exception would be sliced, and its kind could no longer be told.
std::exception_ptr failing(auto error) { return std::make_exception_ptr(error); }

TEST(ReplayTickerFetches, FirstPermanentFailureInContextOrder) {
  const auto transient = failing(
      zir::InterpreterError(zir::InterpreterError::TransientData{zir::TransientDataErrorKind::Pacing, "slow"}));
  // A lost connection arrives as an ordinary runtime_error, so its text is what sets it apart from
  // a permanent failure.
  const auto disconnected = failing(std::runtime_error(std::string(kIbHistoricalDisconnected)));
  const auto a = failing(zir::InterpreterError::runtime("A"));
  const auto b = failing(zir::InterpreterError::runtime("B"));
  // A null entry is a ticker that was fetched without error. It and the transient failure are
  // passed over, and of the two permanent ones the earlier position wins.
  const std::vector<std::exception_ptr> mixed = {nullptr, transient, a, b};
  // Exception pointers are equal when they refer to the same exception object, so this checks more
  // than an equal message.
  EXPECT_EQ(first_permanent_fetch_failure(mixed), a);
  const std::vector<std::exception_ptr> passing = {transient, disconnected};
  EXPECT_EQ(first_permanent_fetch_failure(passing), nullptr);
  EXPECT_EQ(first_permanent_fetch_failure({}), nullptr);
}

TEST(ReplayLeaseOwners, StaleKeysInMapOrder) {
  const zir::ExecutionMarketDataKey key{"tws", zir::Ticker::symbol("SPY")};
  // A key is stale when the map holds it and the set of current ones does not. With o-2 current,
  // o-1 and o-3 remain, in the map's sorted order. A current key unknown to the map, such as o-4,
  // has no effect.
  const std::map<std::string, ReplayLeaseOwner> owners = {
      {"o-1", {key, {"run", 0, "o-1"}}}, {"o-2", {key, {"run", 0, "o-2"}}}, {"o-3", {key, {"run", 0, "o-3"}}}};
  EXPECT_EQ(stale_lease_owner_keys(owners, {"o-2"}), (std::vector<std::string>{"o-1", "o-3"}));
  EXPECT_TRUE(stale_lease_owner_keys(owners, {"o-1", "o-2", "o-3", "o-4"}).empty());
}

TEST(ReplayAuctionBoundaryText, LogForms) {
  EXPECT_EQ(auction_boundary_text(ReplayAuctionBoundary::Closing), "Closing");
  // The optional overload wraps the name in Some(...) and prints None when empty; the plain
  // overload gives the bare name.
  EXPECT_EQ(auction_boundary_text(std::optional(ReplayAuctionBoundary::Opening)), "Some(Opening)");
  EXPECT_EQ(auction_boundary_text(std::optional<ReplayAuctionBoundary>()), "None");
}

TEST(ReplayLoopProfile, OneLinePerThirtySeconds) {
  CapturedLog log;
  // Clock times are passed in, so the test covers half a minute without waiting. Market time is a
  // separate value that appears in the line but does not drive the window.
  const auto start = ReplayLoopProfile::Clock::time_point{} + std::chrono::hours(1);
  const auto market = instant("2024-03-11T14:00:00Z");
  ReplayLoopProfile profile(start);
  for (int i = 0; i < 5; ++i) {
    profile.count_event();
    // Five times 1500 µs makes 7500 µs, logged as trade_ms=7. The sum is cut to whole milliseconds
    // at the end; cutting each part first would give 5.
    profile.add(ReplayLoopProfile::Phase::Trades, std::chrono::microseconds(1500));
    EXPECT_FALSE(profile.after_event("run-1", market, start + seconds(29)));
  }
  EXPECT_TRUE(log.containing("replay playback profile").empty()) << "29 s of events log nothing";
  profile.count_event();
  // Exactly 30 s is enough to log. This sixth event adds no trade time, which is why the line has
  // events=6 but trades=5.
  EXPECT_TRUE(profile.after_event("run-1", market, start + seconds(30)));
  auto lines = log.containing("replay playback profile");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("run_id=run-1 market_time=2024-03-11T14:00:00Z elapsed_ms=30000 events=6 "
                          "strategy_bars=0 strategy_bar_ms=0 forming_charts=0 forming_chart_ms=0 "
                          "execution_bars=0 execution_bar_ms=0 trades=5 trade_ms=7 session_edges=0"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(profile.events(), 0u);
  // The next window starts at the time of the line, so logging at 61 s reports 31000 ms and not
  // 61000.
  EXPECT_EQ(profile.window_start(), start + seconds(30));
  profile.count_event();
  EXPECT_TRUE(profile.after_event("run-1", market, start + seconds(61)));
  lines = log.containing("replay playback profile");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("elapsed_ms=31000 events=1 "), std::string::npos) << lines[1];
}

TEST(ReplayLoopProfile, ResetsEvenWhenInfoIsOff) {
  CapturedLog log(quenlor::log::Level::warn);
  ReplayLoopProfile profile(ReplayLoopProfile::Clock::time_point{});
  profile.count_event();
  // At warn level no line is written, but the counters and the window still start afresh. If they
  // did not, a later line would include events from before it.
  profile.emit("run-1", instant("2024-03-11T14:00:00Z"), ReplayLoopProfile::Clock::time_point{} + seconds(40));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(profile.events(), 0u);
  EXPECT_EQ(profile.window_start(), ReplayLoopProfile::Clock::time_point{} + seconds(40));
}

}  // namespace
