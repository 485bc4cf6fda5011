// The sessions of a daily replay: schedules timed by the bundle's bar
// evidence, their scheduled edges, and the slice of each edge.
#include <gtest/gtest.h>

#include <set>

#include "app/app_test_support.h"
#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/replay_edges.h"
#include "app/live/supervisor/replay_schedules.h"
#include "interest_fixtures.h"
#include "support/captured_log.h"

namespace {

using namespace interest_testing;

// The full IB contract matters: it is this kind of ticker that gets NativeMoc as its closing
// realization.
const zir::Ticker kIbSpy{zir::IbContract{"SPY", 756733, "STK", "ARCA", "USD", std::nullopt}};

// The bar is stamped with midnight UTC of its trading date, not with a market time. The edge tests
// rely on that stamp, and tell bars apart by the close.
zir::ReplayCanonicalSessionBar canonical(const zir::Ticker& ticker, zir::SessionKey session, double close = 101) {
  return {ticker, session, zir::Bar{100, 102, 98, close, 1000, zir::UtcDateTime(std::chrono::sys_days(session.trading_date))},
          zir::SourceBarKind::CanonicalSessionBar};
}

// The bundle of `ticker` with a canonical daily bar for each session.
zir::ReplaySealedBundle daily_bundle(const zir::Ticker& ticker, std::vector<zir::SessionKey> sessions,
                                     std::vector<zir::SourceBarEvent> bars) {
  zir::ReplaySealedBundle bundle = bundle_of(std::move(bars));
  bundle.manifest.symbols = {ticker};
  // The canonical bars name the sessions that need a schedule, and the source bars are the
  // evidence for their times. Giving one without the other produces the failures tested below.
  for (const zir::SessionKey& s : sessions) bundle.canonical_session_bars.push_back(canonical(ticker, s));
  return bundle;
}

TEST(ReplaySchedules, ObservationsTimeTheSession) {
  const zir::SessionKey monday = nyse("2024-03-04");
  // The observations span 14:30 to 20:55, and their earliest start and latest end become the
  // session's bounds. The canonical source bar would reach from 14:00 to 21:00 but is ignored
  // while observations exist.
  const zir::ReplaySealedBundle bundle = daily_bundle(
      kIbSpy, {monday},
      {observation(kIbSpy, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T15:00:00Z")),
       observation(kIbSpy, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T20:55:00Z")),
       source_bar(kIbSpy, instant("2024-03-04T14:00:00Z"), 25200s, true, zir::SourceBarKind::CanonicalSessionBar)});
  CapturedLog log(quenlor::log::Level::warn);
  const ReplaySessionSchedules schedules = replay_daily_session_schedules(bundle, kIbSpy);
  ASSERT_EQ(schedules.size(), 1u);
  const zir::AuctionSchedule& s = schedules.at(monday);
  EXPECT_EQ(s.session_open, instant("2024-03-04T14:30:00Z"));
  EXPECT_EQ(s.session_close, instant("2024-03-04T20:55:00Z"));
  // Two minutes of grace after the observed close of 20:55.
  EXPECT_EQ(s.canonical_close_at, instant("2024-03-04T20:57:00Z"));
  EXPECT_EQ(s.realization, zir::AuctionRealization::NativeMoc);
  // The fallback warning must be absent, because sub-daily evidence was found.
  EXPECT_FALSE(log.has("canonical daily-bar bounds"));
}

TEST(ReplaySchedules, CanonicalBarsTimeASessionWithoutObservations) {
  // No observations at all, so the canonical source bars set the bounds: 14:30 plus 23400 s, or
  // six and a half hours, is 21:00.
  const zir::ReplaySealedBundle bundle = daily_bundle(
      kIbSpy, {nyse("2024-03-04"), nyse("2024-03-05")},
      {source_bar(kIbSpy, instant("2024-03-04T14:30:00Z"), 23400s, true, zir::SourceBarKind::CanonicalSessionBar),
       source_bar(kIbSpy, instant("2024-03-05T14:30:00Z"), 23400s, true, zir::SourceBarKind::CanonicalSessionBar)});
  CapturedLog log(quenlor::log::Level::warn);
  const ReplaySessionSchedules schedules = replay_daily_session_schedules(bundle, kIbSpy);
  EXPECT_EQ(schedules.size(), 2u);
  EXPECT_EQ(schedules.at(nyse("2024-03-05")).session_close, instant("2024-03-05T21:00:00Z"));
  const auto warnings =
      log.containing("replay schedule using canonical daily-bar bounds because sub-daily observations are missing");
  ASSERT_EQ(warnings.size(), 2u);  // once per session
  // The warnings follow the order of the sessions, and each names the one it is about.
  EXPECT_NE(warnings[0].find("session=2024-03-04"), std::string::npos);
  EXPECT_NE(warnings[1].find("session=2024-03-05"), std::string::npos);
}

TEST(ReplaySchedules, SessionsThatCannotBeTimed) {
  struct Case {
    const char* name;
    std::vector<zir::SourceBarEvent> bars;
    std::string failure;
  };
  // The bundle holds a canonical bar for 4 March in each case, so that session must be timed or
  // refused. One instant gives an open equal to the close, a session of no length. Bars of another
  // day or another ticker do not count as evidence.
  const Case cases[] = {
      {"observations of one instant",
       {observation(kIbSpy, instant("2024-03-04T15:00:00Z"), instant("2024-03-04T15:00:00Z"))},
       "replay session 2024-03-04 resolved non-positive schedule bounds"},
      {"no bars of the session",
       {observation(kIbSpy, instant("2024-03-05T14:30:00Z"), instant("2024-03-05T15:00:00Z"))},
       "replay bundle has no session timing evidence for session 2024-03-04"},
      {"bars of another ticker", {observation(kSym, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T15:00:00Z"))},
       "replay bundle has no session timing evidence for session 2024-03-04"},
  };
  for (const Case& c : cases) {
    const zir::ReplaySealedBundle bundle = daily_bundle(kIbSpy, {nyse("2024-03-04")}, c.bars);
    EXPECT_EQ(replay_testing::failure([&] { (void)replay_daily_session_schedules(bundle, kIbSpy); }), c.failure)
        << c.name;
  }
  zir::ReplaySealedBundle zoneless = daily_bundle(
      kIbSpy, {nyse("2024-03-04")}, {observation(kIbSpy, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T15:00:00Z"))});
  // The bars are the right ones, but without a known time zone they cannot be assigned to a
  // trading date, so the failure is the same as with no evidence.
  zoneless.manifest.timezone = "Nowhere/Else";
  EXPECT_EQ(replay_testing::failure([&] { (void)replay_daily_session_schedules(zoneless, kIbSpy); }),
            "replay bundle has no session timing evidence for session 2024-03-04");
}

TEST(ReplaySchedules, EdgesPerSession) {
  const zir::Ticker tencent{zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::nullopt}};
  const zir::SessionKey first{zir::VenueKey::Hkex, date("2024-03-05")};
  const zir::SessionKey second{zir::VenueKey::Hkex, date("2024-03-04")};  // listed first, dated earlier
  // The sessions are handed over with the later date first, to show that the edges come out by
  // date and not in the order of the bundle.
  zir::ReplaySealedBundle bundle = daily_bundle(
      tencent, {first, second},
      {observation(tencent, instant("2024-03-04T01:30:00Z"), instant("2024-03-04T08:00:00Z")),
       observation(tencent, instant("2024-03-05T01:30:00Z"), instant("2024-03-05T08:00:00Z"))});
  bundle.manifest.timezone = "Asia/Hong_Kong";
  const ReplaySessionSchedules schedules = replay_daily_session_schedules(bundle, tencent);
  const zir::AuctionSchedule& monday = schedules.at(second);
  EXPECT_EQ(monday.realization, zir::AuctionRealization::HkAuction);
  EXPECT_EQ(monday.canonical_close_at, instant("2024-03-04T08:12:00Z")) << "close + 600 s + the 2 min grace";

  const std::vector<zir::ReplayScheduledSessionEdge> edges = replay_scheduled_session_edges(schedules);
  // Four edges for each of the two sessions, the fourth being the auction submission that Hong
  // Kong has.
  ASSERT_EQ(edges.size(), 8u);
  // The expected order within a session, which repeats for the second one through i % 4. Ordinals
  // do not restart: they run from 0 to 7 across both sessions.
  const zir::SessionEdge order[] = {zir::SessionEdge::OpenReconcile, zir::SessionEdge::PreCloseDecision,
                                    zir::SessionEdge::CanonicalClose, zir::SessionEdge::AuctionSubmit};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].ordinal, i);
    EXPECT_EQ(edges[i].edge, order[i % 4]) << i;
    EXPECT_EQ(edges[i].session, i < 4 ? second : first) << i;
  }
  // The submission time is optional in the schedule and present for this venue; the US session
  // below gets no such edge.
  EXPECT_EQ(edges[3].at, *monday.auction_submit_at);
  EXPECT_EQ(edges[2].at, monday.canonical_close_at);

  const std::vector<zir::ReplayScheduledSessionEdge> us = replay_scheduled_session_edges(nyse_sessions({"2024-03-04"}));
  ASSERT_EQ(us.size(), 3u) << "no auction submission on a US venue";
  EXPECT_EQ(us.back().edge, zir::SessionEdge::CanonicalClose);
}

// ---- edge slices

struct EdgeFixture {
  // Two consecutive NYSE sessions, so the first has a next session and the second has none.
  ReplaySessionSchedules schedules = nyse_sessions({"2024-03-04", "2024-03-05"});
  zir::ReplaySealedBundle bundle = [] {
    zir::ReplaySealedBundle b = bundle_of({});
    b.manifest.symbols = {kSym, kOther};
    // SYM has a canonical bar on both days with different closes, and the other ticker only on 5
    // March, which makes it the missing one on 4 March.
    b.canonical_session_bars = {canonical(kSym, nyse("2024-03-04"), 101), canonical(kSym, nyse("2024-03-05"), 103),
                                canonical(kOther, nyse("2024-03-05"), 50)};
    return b;
  }();
  // Bars seen so far, by session and ticker. It starts empty, and tests that need observed bars
  // fill it before calling at().
  ReplayObservedSessionBars observed;

  // Builds the slice at the time the schedule gives the edge. An auction submission falls through
  // to the opening time, since US sessions have no submission time; the test that uses it does not
  // look at the timestamp.
  ReplayEdgeSlice at(zir::SessionEdge edge, const char* day = "2024-03-04") const {
    const zir::SessionKey key = nyse(day);
    const zir::AuctionSchedule& s = schedules.at(key);
    const UtcDateTime when = edge == zir::SessionEdge::PreCloseDecision ? s.pre_close_decision_at
                             : edge == zir::SessionEdge::CanonicalClose ? s.canonical_close_at
                                                                        : s.open_reconcile_at;
    return build_replay_edge_slice({0, when, key, edge}, schedules, observed, bundle);
  }
};

TEST(ReplayEdges, APreCloseDecisionOnTheSessionSoFar) {
  EdgeFixture f;
  const zir::AuctionSchedule& monday = f.schedules.at(nyse("2024-03-04"));
  // With nothing observed the decision still gets its slice. It has no bars, and its quality
  // record names both symbols of the manifest as missing.
  const ReplayEdgeSlice empty = f.at(zir::SessionEdge::PreCloseDecision);
  EXPECT_TRUE(empty.slice.bars.empty());
  // A decision before the close leaves the auctions alone, so there is nothing to settle.
  EXPECT_FALSE(empty.settle.has_value());
  const zir::LiveSliceMetadata& meta = empty.slice.metadata;
  EXPECT_EQ(meta.source_bar_kind, zir::SourceBarKind::PreClosePreviewBar);
  EXPECT_EQ(meta.auction_phase, std::nullopt);
  EXPECT_EQ(meta.next_session, std::nullopt);
  EXPECT_EQ(meta.realization, zir::AuctionRealization::NativeMoc);
  // The deadline for acknowledging orders is the one by which the native close must be submitted.
  EXPECT_EQ(meta.ack_deadline, monday.native_close->submit_deadline);
  ASSERT_TRUE(meta.quality.has_value());
  EXPECT_EQ(*meta.quality, (zir::BarQualityMetadata{monday.pre_close_decision_at, monday.session_close, {},
                                                     {kSym, kOther}, false, true,
                                                     zir::DataQualityState::LiveCompleteSoFar}));
  EXPECT_EQ(empty.slice.timestamp, monday.pre_close_decision_at);

  // Observed bars take the time of their canonical bar where there is one.
  const zir::Bar sym{100, 101, 99, 100.5, 10, instant("2024-03-04T20:00:00Z")};
  const zir::Bar other{50, 51, 49, 50.5, 10, instant("2024-03-04T20:00:00Z")};
  f.observed[nyse("2024-03-04")] = {{kSym, sym}, {kOther, other}};
  const ReplayEdgeSlice seen = f.at(zir::SessionEdge::PreCloseDecision);
  // The observed bar of 20:00 is moved to the canonical bar's midnight stamp, but only its time
  // changes. The close stays at the observed 100.5; taking the canonical 101 would show the
  // decision a price from after its own time.
  EXPECT_EQ(seen.slice.bars.at(kSym).t, instant("2024-03-04T00:00:00Z"));
  EXPECT_EQ(seen.slice.bars.at(kSym).c, 100.5);
  EXPECT_EQ(seen.slice.bars.at(kOther).t, other.t) << "no canonical bar of this session";
  EXPECT_TRUE(seen.slice.metadata.quality->missing_tickers.empty());
  EXPECT_TRUE(seen.slice.metadata.quality->opening_bar_seen);
}

TEST(ReplayEdges, TheCanonicalCloseSettlesTheClosingAuction) {
  const EdgeFixture f;
  const ReplayEdgeSlice monday = f.at(zir::SessionEdge::CanonicalClose);
  EXPECT_EQ(monday.settle, zir::AuctionPhase::Closing);
  // The bars now come from the canonical ones, without any observed bars. The other ticker has
  // none on this day, so it is left out here and listed as missing in the quality record.
  ASSERT_EQ(monday.slice.bars.size(), 1u);
  EXPECT_EQ(monday.slice.bars.at(kSym).c, 101);
  const zir::LiveSliceMetadata& meta = monday.slice.metadata;
  EXPECT_EQ(meta.auction_phase, std::nullopt) << "the closing auction is named at its submission";
  EXPECT_EQ(meta.source_bar_kind, zir::SourceBarKind::CanonicalSessionBar);
  EXPECT_EQ(meta.next_session, nyse("2024-03-05"));
  const zir::UtcDateTime close = f.schedules.at(nyse("2024-03-04")).canonical_close_at;
  EXPECT_EQ(*meta.quality,
            (zir::BarQualityMetadata{close, close, {}, {kOther}, true, false, zir::DataQualityState::CanonicalFinal}));
  EXPECT_EQ(f.at(zir::SessionEdge::CanonicalClose, "2024-03-05").slice.metadata.next_session, std::nullopt)
      << "after the last session";
}

TEST(ReplayEdges, ControlEdgesCarryNoBars) {
  EdgeFixture f;
  // An observed bar is present on purpose: the empty slices below show that control edges leave it
  // out, not that there was nothing to send.
  f.observed[nyse("2024-03-04")] = {{kSym, zir::Bar{100, 101, 99, 100.5, 10, instant("2024-03-04T20:00:00Z")}}};
  struct Case {
    zir::SessionEdge edge;
    zir::AuctionPhase phase;
    std::optional<zir::AuctionPhase> settle;
  };
  // Submitting names the closing auction but settles nothing yet; that waits for the canonical
  // close. The opening reconciliation names its auction and settles it at the same edge.
  for (const Case& c : {Case{zir::SessionEdge::AuctionSubmit, zir::AuctionPhase::Closing, std::nullopt},
                        Case{zir::SessionEdge::OpenReconcile, zir::AuctionPhase::Opening, zir::AuctionPhase::Opening}}) {
    const ReplayEdgeSlice slice = f.at(c.edge);
    EXPECT_TRUE(slice.slice.bars.empty());
    EXPECT_EQ(slice.slice.metadata.auction_phase, c.phase);
    EXPECT_EQ(slice.slice.metadata.source_bar_kind, zir::SourceBarKind::Control);
    EXPECT_EQ(slice.slice.metadata.quality, std::nullopt);
    EXPECT_EQ(slice.slice.metadata.session, nyse("2024-03-04"));
    EXPECT_EQ(slice.settle, c.settle);
  }
}

// A session without a schedule is an error, not an empty slice. The date is a day after the
// fixture's last session.
TEST(ReplayEdges, AnEdgeWithoutASchedule) {
  const EdgeFixture f;
  EXPECT_EQ(replay_testing::failure([&] {
              (void)build_replay_edge_slice({0, instant("2024-03-06T21:00:00Z"), nyse("2024-03-06"),
                                             zir::SessionEdge::CanonicalClose},
                                            f.schedules, f.observed, f.bundle);
            }),
            "replay has no resolved schedule for session 2024-03-06");
}

TEST(ReplayEdges, TheNextSession) {
  ReplaySessionSchedules schedules = nyse_sessions({"2024-03-04", "2024-03-06"});
  const zir::SessionKey hk{zir::VenueKey::Hkex, date("2024-03-06")};
  // A second venue on the same date, to show that the search goes by trading date and not by the
  // next key in the map.
  schedules.emplace(hk, schedule_of(hk, instant("2024-03-06T01:30:00Z"), instant("2024-03-06T08:00:00Z")));
  schedules.emplace(nyse("2024-03-08"), schedule_of(nyse("2024-03-08"), instant("2024-03-08T14:30:00Z"),
                                                    instant("2024-03-08T21:00:00Z")));
  const auto next = replay_next_session(schedules, date("2024-03-04"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->trading_date, date("2024-03-06")) << "either venue of the next date, never a later date";
  // From 6 March the answer skips the other venue's session of that same day and goes on to 8
  // March.
  EXPECT_EQ(replay_next_session(schedules, date("2024-03-06")), nyse("2024-03-08"));
  EXPECT_EQ(replay_next_session(schedules, date("2024-03-08")), std::nullopt);
}

// ---- playing an edge

// A loop that records what the edge asks of it.
class RecordingHost final : public ReplayEdgeHost {
 public:
  std::set<std::pair<std::string, zir::AuctionPhase>> working;  // (ticker, phase) with working orders
  // Calls are noted in the order they arrive, since that order is what the test checks.
  std::vector<std::string> calls;
  // Copies of the slices, so they can be examined after the edge has finished with the shared
  // ones.
  std::vector<zir::TimeSlice> driven;

  bool has_working_auction_order(const zir::Ticker& ticker, zir::AuctionPhase phase) override {
    return working.contains({ticker.to_string(), phase});
  }
  // The update goes back empty. The expected "record SYM" therefore shows that the ticker is added
  // by the code playing the edge before it records the update.
  boost::asio::awaitable<zir::BrokerExecutionUpdate> finalize_auction(zir::Ticker ticker, zir::AuctionPhase phase) override {
    calls.push_back(std::string("settle ") + (phase == zir::AuctionPhase::Opening ? "opening " : "closing ") +
                    ticker.to_string());
    co_return zir::BrokerExecutionUpdate{};
  }
  boost::asio::awaitable<void> record_runtime(zir::BrokerExecutionUpdate update) override {
    // An update without tickers would be noted as "record " with no name, and the comparison would
    // fail.
    calls.push_back("record " + (update.tickers.empty() ? std::string() : *update.tickers.begin()));
    co_return;
  }
  void book_updated() override { calls.push_back("book updated"); }
  boost::asio::awaitable<void> drive(std::shared_ptr<zir::TimeSlice> slice) override {
    calls.push_back("drive");
    driven.push_back(*slice);
    co_return;
  }
  void clear_forming_bars() override { calls.push_back("clear forming bars"); }
  boost::asio::awaitable<void> refresh_chart() override {
    calls.push_back("refresh chart");
    co_return;
  }
  boost::asio::awaitable<void> advance_and_sync(zir::UtcDateTime at) override {
    calls.push_back("advance and sync " + zir::format_rfc3339_utc(at));
    co_return;
  }
};

TEST(ReplayEdges, PlayingAnEdge) {
  const EdgeFixture f;
  const zir::AuctionSchedule& monday = f.schedules.at(nyse("2024-03-04"));
  struct Case {
    zir::SessionEdge edge;
    zir::UtcDateTime at;
    std::vector<std::string> calls;
  };
  const std::string close_at = zir::format_rfc3339_utc(monday.canonical_close_at);
  const std::string open_at = zir::format_rfc3339_utc(monday.open_reconcile_at);
  // At the close the forming bars go first, then the auction is settled, recorded and announced,
  // and only then does the slice run, so the strategy sees the settled book. The chart refresh
  // follows the slice, and the clock moves last. The opening leaves out the forming bars and the
  // refresh. The last two edges borrow the opening time, because what matters is that the given
  // time is the one advanced to.
  const Case cases[] = {
      {zir::SessionEdge::CanonicalClose, monday.canonical_close_at,
       {"clear forming bars", "settle closing SYM", "record SYM", "book updated", "drive", "refresh chart",
        "advance and sync " + close_at}},
      {zir::SessionEdge::OpenReconcile, monday.open_reconcile_at,
       {"settle opening NICK", "record NICK", "book updated", "drive", "advance and sync " + open_at}},
      {zir::SessionEdge::AuctionSubmit, monday.open_reconcile_at, {"drive", "advance and sync " + open_at}},
      {zir::SessionEdge::PreCloseDecision, monday.open_reconcile_at, {"drive", "advance and sync " + open_at}},
  };
  quenlor::app::AppRuntime runtime(1, 1);
  for (const Case& c : cases) {
    // A fresh host for each case, so the calls of one edge do not run into the next.
    RecordingHost host;
    // Working orders of both auctions: each edge settles only its own.
    host.working = {{"SYM", zir::AuctionPhase::Closing}, {"NICK", zir::AuctionPhase::Opening}};
    runtime.block_on(play_replay_session_edge(host, {3, c.at, nyse("2024-03-04"), c.edge}, f.schedules, f.observed,
                                              f.bundle));
    EXPECT_EQ(host.calls, c.calls) << zir::format_rfc3339_utc(c.at);
    // Whatever was settled, the strategy is driven once for an edge, with a slice that carries the
    // edge's name.
    ASSERT_EQ(host.driven.size(), 1u);
    EXPECT_EQ(host.driven[0].metadata.edge, c.edge);
  }
  RecordingHost host;
  EXPECT_EQ(replay_testing::failure([&] {
              runtime.block_on(play_replay_session_edge(host, {0, monday.canonical_close_at, nyse("2024-03-07"),
                                                                zir::SessionEdge::CanonicalClose},
                                                        f.schedules, f.observed, f.bundle));
            }),
            "replay has no resolved schedule for session 2024-03-07");
  // Clearing the forming bars is the first call of a close, so an empty list shows that the
  // schedule was looked up before even that.
  EXPECT_TRUE(host.calls.empty()) << "nothing happens before the schedule is found";
}

// ---- the forming daily chart

struct FormingChart {
  // A daily chart of two symbols that shows SYM. NICK belongs to the chart but is neither shown
  // nor cached, which the tests use as a case with nothing to send.
  std::shared_ptr<GrafynChart> chart = std::make_shared<GrafynChart>(
      std::vector<GrafynSymbol>{{kSym, "SYM"}, {kOther, "NICK"}}, "replay", "Buy = 0;", "SYM", GrafynChartScript{},
      zir::BarSize::Kind::Daily, true);
  // The forming state is kept under this run id outside the chart, so the destructor has to clear
  // it or the next test would start with the bars of this one.
  const std::string run = "forming-1-replay-1";

  // Caches one finished row, for 1 March, so a forming row for 4 March has something to be
  // appended to.
  FormingChart() {
    quenlor::codec::JsonValue payload = quenlor::codec::JsonValue::object();
    payload["data"] = quenlor::codec::JsonValue::array();
    quenlor::codec::JsonValue row = quenlor::codec::JsonValue::object();
    row["Date"] = "20240301";
    row["Close"] = 99.0;
    payload["data"].push_back(row);
    chart->payload_cache["SYM"] = payload;
  }
  ~FormingChart() { clear_forming_run(run); }
};

// A forming bar of the session of 4 March (20:00 UTC is 15:00 in New York).
const zir::Bar kForming{100, 102, 99, 101.5, 4200, instant("2024-03-04T20:00:00Z")};

TEST(ReplayFormingChart, TheShownSymbolsRowsGainTheFormingDay) {
  FormingChart f;
  // The zone turns the bar's instant into a chart date: 20:00 UTC is the afternoon of 4 March in
  // New York, so the new row is dated 20240304 and follows the cached one.
  const auto updated = update_replay_forming_daily_chart_cache(f.run, *f.chart, {{kSym, kForming}}, "America/New_York");
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->first, "SYM");
  const quenlor::codec::JsonValue& rows = updated->second["data"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["Date"], "20240304");
  EXPECT_EQ(rows[1]["Close"], 101.5);
  // The mark tells a day still in progress from a finished row.
  EXPECT_EQ(rows[1]["Forming"], true);
  EXPECT_EQ(f.chart->payload_cache.at("SYM"), updated->second) << "the cache holds the forming day";

  // The same bar again changes nothing; a symbol not shown, or without a
  // cached payload, gives nothing to send.
  EXPECT_EQ(update_replay_forming_daily_chart_cache(f.run, *f.chart, {{kSym, kForming}}, "America/New_York"),
            std::nullopt);
  EXPECT_EQ(update_replay_forming_daily_chart_cache(f.run, *f.chart, {{kOther, kForming}}, "America/New_York"),
            std::nullopt);
  // A ticker that is not among the chart's symbols at all; it is passed over without an error.
  const zir::Ticker stranger = zir::Ticker::symbol("QQQ");
  EXPECT_EQ(update_replay_forming_daily_chart_cache(f.run, *f.chart, {{stranger, kForming}}, "America/New_York"),
            std::nullopt);
}

TEST(ReplayFormingChart, FailuresOfTheChart) {
  FormingChart f;
  // No bars are given, yet the unknown zone is still refused, so the zone is checked before there
  // is work to do.
  EXPECT_EQ(replay_testing::failure([&] {
              (void)update_replay_forming_daily_chart_cache(f.run, *f.chart, {}, "Nowhere/Else");
            }),
            "invalid replay bundle timezone Nowhere/Else");
  // The cached payload is broken by turning its rows into an object. The update then fails and
  // does not put a new array in its place.
  f.chart->payload_cache["SYM"]["data"] = quenlor::codec::JsonValue::object();
  EXPECT_EQ(replay_testing::failure([&] {
              (void)update_replay_forming_daily_chart_cache(f.run, *f.chart, {{kSym, kForming}}, "America/New_York");
            }),
            "Grafyn payload has no data array");
}

TEST(ReplayFormingChart, TheUpdatedChartIsSentOnce) {
  FormingChart f;
  app_testing::TestApp app;
  emit_replay_forming_daily_chart(app.app, f.run, *f.chart, {{kSym, kForming}}, "America/New_York");
  // The same bar a second time leaves the cached rows unchanged, so no second event goes out.
  emit_replay_forming_daily_chart(app.app, f.run, *f.chart, {{kSym, kForming}}, "America/New_York");
  const auto sent = app.sink->named("grafyn:series");
  ASSERT_EQ(sent.size(), 1u);
  // The keys are collected in the order of the payload, which fixes the layout of the event and
  // not just its content.
  std::vector<std::string> keys;
  for (auto it = sent[0].payload.begin(); it != sent[0].payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "symbol", "provider", "timeframe", "live", "price"}));
  EXPECT_EQ(sent[0].payload["sessionId"], f.run);
  EXPECT_EQ(sent[0].payload["provider"], "replay");
  EXPECT_EQ(sent[0].payload["live"], false);
  // The whole series is sent, the cached day together with the forming one, and not just the row
  // that changed.
  EXPECT_EQ(sent[0].payload["price"]["data"].size(), 2u);
}

}  // namespace
