// The market-data liveness watchdog on a clock the test moves: which
// notices open, extend or re-anchor an incident, what closes it, and how
// silence escalates.
#include <gtest/gtest.h>

#include "twslink_fixture.h"

namespace {

using namespace twslink_test;
using twslink::IbtwsProbe;
using std::chrono::seconds;

// TWS sends 2103 when a market data farm connection breaks and 2104 when it is good again. Here
// either can open an incident, since an all-clear implies that there was an interruption.
constexpr int kBroken = 2103;
constexpr int kOk = 2104;

// The values do not matter to these tests. What counts is the id and the clock reading at which
// the bar arrives.
void bar(Harness& h, int id) { h.bridge->realtimeBar(id, 1, 1, 1, 1, 1, {}, {}, 1); }

// Returns copies of the matching messages, so at(0) on an event that was not published throws and
// fails the test instead of reading past the end.
std::vector<Json> stream_events(Harness& h, const char* event) {
  std::vector<Json> out;
  for (const auto& p : h.on("ibtws:stream")) {
    if (p.json()["event"] == event) out.push_back(p.json());
  }
  return out;
}

// Neither notice may publish anything without a subscription, because there is no stream whose
// silence would mean trouble.
TEST(TwslinkWatchdog, NoSubscriptionNoIncident) {
  Harness h;
  h.bridge->error(-1, kBroken, "broken", "");
  h.bridge->error(-1, kOk, "ok", "");
  EXPECT_FALSE(IbtwsProbe::incidentOpen(*h.bridge));
  EXPECT_TRUE(h.on("ibtws:stream").empty());
}

TEST(TwslinkWatchdog, AnAllClearOpensOnlyWithRecentData) {
  // The limit is inclusive: data 120 seconds old still counts as recent, 121 does not. The empty
  // age stands for a subscription that has not yet received a bar.
  const struct {
    std::optional<int> data_age_s;
    bool opens;
  } cases[] = {{120, true}, {121, false}, {std::nullopt, false}};
  // Each case needs its own harness, because an incident left open by one would hide whether the
  // next opened its own.
  for (const auto& c : cases) {
    Harness h;
    IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
    if (c.data_age_s) {
      bar(h, 1);
      h.clock.advance(seconds(*c.data_age_s));
    }
    h.bridge->error(-1, kOk, "ok", "");
    EXPECT_EQ(IbtwsProbe::incidentOpen(*h.bridge), c.opens);
  }
}

// Data 121 seconds old at the notice was already idle, so the silence proves nothing about the
// session. Escalation then goes resubscribe, wait, manual, without the reconnect.
TEST(TwslinkWatchdog, IdleBeforeTheNoticeWaitsInsteadOfReconnecting) {
  Harness h;
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
  bar(h, 1);
  h.clock.advance(seconds(121));
  h.bridge->error(-1, kBroken, "broken", "");
  ASSERT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
  EXPECT_FALSE(IbtwsProbe::liveBeforeNotice(*h.bridge));
  const Json opened = stream_events(h, "marketDataIncident").at(0);
  EXPECT_EQ(opened["errorCode"], kBroken);
  EXPECT_DOUBLE_EQ(opened["lastMarketDataAgeSec"].get<double>(), 121.0);
  EXPECT_EQ(opened["realtimeBars"], 1);

  // The first deadline is 20 seconds after the notice, so a check at 19 must stay quiet and one at
  // exactly 20 must act.
  h.clock.advance(seconds(19));
  h.bridge->checkMarketDataLiveness();
  EXPECT_TRUE(stream_events(h, "marketDataStalled").empty());
  h.clock.advance(seconds(1));  // exactly at the deadline
  h.bridge->checkMarketDataLiveness();
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();
  h.clock.advance(seconds(300));
  h.bridge->checkMarketDataLiveness();
  const auto stalls = stream_events(h, "marketDataStalled");
  // Stage 2 does not appear here: it follows a reconnect, while the wait at stage 1 leads directly
  // to stage 3.
  ASSERT_EQ(stalls.size(), 3u);
  EXPECT_EQ(stalls[0]["action"], "resubscribe");
  EXPECT_EQ(stalls[0]["stage"], 0);
  // Silence is counted from the last bar, not from the notice: 121 seconds before it plus 20 after
  // it.
  EXPECT_DOUBLE_EQ(stalls[0]["silentSec"].get<double>(), 141.0);
  EXPECT_EQ(stalls[1]["action"], "wait");
  EXPECT_EQ(stalls[1]["stage"], 1);
  EXPECT_EQ(stalls[2]["action"], "manual");
  EXPECT_EQ(stalls[2]["stage"], 3);
  EXPECT_EQ(IbtwsProbe::stage(*h.bridge), 3);
  EXPECT_TRUE(h.out.has("Market data stream stalled: no quotes for 141s after the farm notice; re-requesting 1 "
                        "realtime-bar and 0 tick-by-tick subscription(s)\n"));
}

TEST(TwslinkWatchdog, WithOnlyTickByTickTheFirstTickCloses) {
  Harness h;
  IbtwsProbe::addTickByTickSub(*h.bridge, 4);
  h.bridge->error(-1, kBroken, "broken", "");
  ASSERT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
  // An age of -1 means that no market data has arrived yet, which keeps it distinct from 0, data
  // at this very moment.
  EXPECT_DOUBLE_EQ(stream_events(h, "marketDataIncident").at(0)["lastMarketDataAgeSec"].get<double>(), -1.0);
  h.clock.advance(seconds(3));
  h.bridge->tickByTickMidPoint(4, 1, 1.0);
  EXPECT_FALSE(IbtwsProbe::incidentOpen(*h.bridge));
  const auto recovered = stream_events(h, "marketDataRecovered");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0]["reason"], "quotes resumed 3s after the notice at recovery stage 0");
  // The recovery is published before the data that brought it.
  const auto all = h.all();
  // A listener that reads the topics in order therefore learns that the stream is live before it
  // sees the tick.
  EXPECT_EQ(all[all.size() - 2].topic, "ibtws:stream");
  EXPECT_EQ(all.back().topic, "ibtws:ticks:by_tick");
}

TEST(TwslinkWatchdog, NoSubscriptionsLeftClosesAtTheNextDecision) {
  Harness h;
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
  bar(h, 1);
  h.bridge->error(-1, kBroken, "broken", "");
  // Removing the subscription does not close the incident by itself. The check at the deadline
  // finds nothing left to re-request and closes it there.
  IbtwsProbe::realTimeBarsSubs(*h.bridge).clear();
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();
  EXPECT_EQ(stream_events(h, "marketDataRecovered").at(0)["reason"], "no live subscriptions remain to recover");
}

TEST(TwslinkWatchdog, ARepeatedNoticeExtendsOnlyBeforeTheLastStage) {
  Harness h;
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 2);
  bar(h, 1);
  bar(h, 2);
  h.clock.advance(seconds(1));
  const auto opened_at = h.clock.now();
  h.bridge->error(-1, kBroken, "broken", "");
  h.clock.advance(seconds(10));
  h.bridge->error(-1, kBroken, "broken", "");
  // The second notice, 10 seconds in, restarts the 20 second wait from its own time: 10 + 20 = 30
  // after the opening. It extends the open incident and publishes no second one.
  EXPECT_EQ(IbtwsProbe::deadline(*h.bridge), opened_at + seconds(30));
  EXPECT_EQ(stream_events(h, "marketDataIncident").size(), 1u);
  // One watched stream delivering is not enough.
  bar(h, 1);
  EXPECT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
  bar(h, 2);
  EXPECT_FALSE(IbtwsProbe::incidentOpen(*h.bridge));
}

TEST(TwslinkWatchdog, AfterTheLinkIsLostNothingAdvancesUntilItIsBack) {
  // TWS reports a restored link as 1101 when the data subscriptions were lost and as 1102 when
  // they were kept. A good farm notice must end the pause as well.
  for (const int back : {1101, 1102, kOk}) {
    Harness h;
    IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
    bar(h, 1);
    h.bridge->error(-1, 1100, "Connectivity between IB and TWS has been lost.", "");
    ASSERT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
    EXPECT_TRUE(IbtwsProbe::paused(*h.bridge));
    // A hundred seconds is well past the 20 second deadline, so only the pause can explain why no
    // stall is published. The bar that follows must not close the incident either.
    h.clock.advance(seconds(100));
    h.bridge->checkMarketDataLiveness();
    bar(h, 1);
    EXPECT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
    EXPECT_TRUE(stream_events(h, "marketDataStalled").empty());
    h.bridge->error(-1, back, "restored", "");
    EXPECT_FALSE(IbtwsProbe::paused(*h.bridge));
    h.clock.advance(seconds(1));
    // The same kind of bar that was ignored during the pause closes the incident once the link is
    // back.
    bar(h, 1);
    EXPECT_FALSE(IbtwsProbe::incidentOpen(*h.bridge)) << back;
  }
}

// The bar comes one second before the notice, so the stream was live and its silence justifies
// restarting the session. The subscription goes through the real command path, so the fake server
// can count the requests.
TEST(TwslinkWatchdog, LiveBeforeTheNoticeEscalatesToAReconnectThatReplays) {
  Harness h(R"({"next_valid_id": 10})");
  ASSERT_TRUE(h.connect());
  h.queue(realtime_bars(5));
  h.bridge->dispatchNextCommand();
  bar(h, 5);
  h.clock.advance(seconds(1));
  h.bridge->error(-1, kBroken, "broken", "");
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();  // stage 0: cancel and request again
  // The counts are running totals for the whole test: the original request is the first
  // reqRealTimeBars, this re-request the second and the replay after the reconnect the third.
  ASSERT_TRUE(h.fake.wait_for_requests("cancelRealTimeBars", 1));
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 2));
  EXPECT_TRUE(h.out.has("Re-subscribing live market data: realtimeBars=1 tickByTick=0 (cancelling first)\n"));
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();  // stage 1: restart the session
  EXPECT_FALSE(h.bridge->isConnected());
  EXPECT_EQ(IbtwsProbe::stage(*h.bridge), 2);
  EXPECT_EQ(stream_events(h, "marketDataStalled").back()["action"], "reconnect");
  EXPECT_TRUE(h.out.has("Connection Closed\n"));
  ASSERT_TRUE(h.connect());
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 3));  // replayed by the new session
  // A new session has nothing to cancel, so this line lacks the "(cancelling first)" of the
  // re-request within the old session.
  EXPECT_TRUE(h.out.has("Re-subscribing live market data: realtimeBars=1 tickByTick=0\n"));
  h.clock.advance(seconds(30));
  bar(h, 5);
  const auto recovered = stream_events(h, "marketDataRecovered");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0]["stage"], 2);
  // The incident survives the reconnect with its start time: 20 + 20 + 30 = 70 seconds since the
  // notice.
  EXPECT_EQ(recovered[0]["reason"], "quotes resumed 70s after the notice at recovery stage 2");
}

TEST(TwslinkWatchdog, TheWedgedSessionAsksForManualAction) {
  Harness h;
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 1);
  bar(h, 1);
  h.clock.advance(seconds(1));
  h.bridge->error(-1, kBroken, "broken", "");
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();
  h.clock.advance(seconds(20));
  h.bridge->checkMarketDataLiveness();  // reconnect (the client is not connected here)
  // After the reconnect the wait is 45 seconds instead of 20. At 44 there are still only two stall
  // events, and one second later the third asks for manual action.
  h.clock.advance(seconds(44));
  h.bridge->checkMarketDataLiveness();
  EXPECT_EQ(stream_events(h, "marketDataStalled").size(), 2u);
  h.clock.advance(seconds(1));
  h.bridge->checkMarketDataLiveness();
  const auto stalls = stream_events(h, "marketDataStalled");
  ASSERT_EQ(stalls.size(), 3u);
  EXPECT_EQ(stalls[2]["action"], "manual");
  // The event carries the stage at which the deadline ran out, here 2 after the reconnect, whereas
  // the idle path reports manual action at stage 3.
  EXPECT_EQ(stalls[2]["stage"], 2);
  EXPECT_TRUE(h.out.has("after an API reconnect; TWS/Gateway market data looks wedged (account updates still flow). "
                        "Restart TWS/Gateway to recover.\n"));
}

}  // namespace
