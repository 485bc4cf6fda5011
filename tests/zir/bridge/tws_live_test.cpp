// TWS live bars against the in-process fake bridge: what a subscription
// sends, how its reader folds 5-second bars and trades into slices, the
// errors that end it, unsubscription and the restore on a restarted bridge.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixtures.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"

namespace zir::bridge_test {
namespace {

// The bridge's clock stands at 14:30 of a past day, so no bar closes by the
// clock while a test runs.
json live_script() {
  // Each ReqCurrentTime gets this same text, so a provider's clock starts at 14:30:00 whenever a
  // subscription asks for it. Other commands are acknowledged without a publication.
  return {{"bridge", "tws"},
          {"rules", {{{"on", {{"type", "ReqCurrentTime"}}},
                      {"publish", {{{"topic", "ibtws:sync"}, {"text", "2023-03-15T14:30:00Z"}}}}}}}};
}

// Defaults to one-minute bars of AAPL, so a test names just what differs.
DataRequest live_request(Ticker ticker = stock("AAPL"), BarSize size = BarSize::Kind::Minute1) {
  DataRequest request;
  request.ticker = std::move(ticker);
  request.bar_size = size;
  return request;
}

// Derives the other prices from the close: a close of 10 gives open 10, high 11 and low 9. Folding
// two such bars therefore has a predictable high and low.
std::string realtime_bar(std::int32_t req_id, std::int64_t time, double close, std::int64_t volume) {
  return json({{"reqId", req_id}, {"time", time}, {"open", close}, {"high", close + 1}, {"low", close - 1},
               {"close", close}, {"volume", volume}})
      .dump();
}

// The start of a minute in epoch seconds. Offsets below 60 stay in the 14:30 bar and an offset of
// 60 opens the 14:31 bar.
const std::int64_t k1430 = unix_seconds(make_utc(2023, 3, 15, 14, 30));

// Takes each price separately, for bars in which a single price is unusable.
std::string priced_bar(std::int32_t req_id, std::int64_t time, double open, double high, double low, double close,
                       std::int64_t volume) {
  return json({{"reqId", req_id},
               {"time", time},
               {"open", open},
               {"high", high},
               {"low", low},
               {"close", close},
               {"volume", volume}})
      .dump();
}

// A trade with tick type Last. The size is signed so that a test can pass -1 for an unknown one.
std::string last_trade(std::int32_t req_id, std::int64_t time, double price, std::int64_t size) {
  return json({{"reqId", req_id}, {"tickType", "Last"}, {"time", time}, {"price", price}, {"size", size}}).dump();
}

class TwsLive : public BridgeTest {
 protected:
  // The command of `type` the bridge received last.
  static json last_command(const quenlor::testing::FakeBridge& bridge, const std::string& type) {
    // Overwritten on each match, so the latest command wins; it stays null when none matched,
    // which callers can test with is_object(). The is_object() check in the loop is needed because
    // undecodable frames are logged as null, and value() throws on those.
    json found;
    for (const json& command : command_log(bridge)) {
      if (command.is_object() && command.value("type", std::string()) == type) found = command;
    }
    return found;
  }
};

// Two bars fall into the 14:30 minute and a third opens 14:31. Each accepted bar yields one slice:
// the first shows close 10, the second the summed volume 100 + 50 = 150, and the third carries the
// finished bar together with the new working one.
TEST_F(TwsLive, RealTimeBarsFoldIntoBarsOfTheRequestedSize) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  // The command is already logged when subscribe returns, so no extra wait is needed before
  // reading the request id.
  const json command = last_command(*bridge, "ReqRealTimeBars");
  ASSERT_TRUE(command.is_object());
  EXPECT_EQ(command["realtime_bars"], json({{"what_to_show", "TRADES"}}));  // bar size 5 and RTH false not stored
  const std::int32_t req_id = command["req_id"].get<std::int32_t>();
  EXPECT_EQ(subscription.key.req_id, req_id);

  // This bar and the broken JSON after it must yield no slice. If either did, the first slice read
  // below would not show close 10.
  bridge->publish("ibtws:bars:realtime", realtime_bar(req_id + 1, k1430, 99, 1));  // another request
  bridge->publish("ibtws:bars:realtime", "{not json");
  bridge->publish("ibtws:bars:realtime", realtime_bar(req_id, k1430, 10, 100));
  bridge->publish("ibtws:bars:realtime", realtime_bar(req_id, k1430 + 5, 12, 50));
  bridge->publish("ibtws:bars:realtime", realtime_bar(req_id, k1430 + 60, 11, 7));
  const Ticker aapl = stock("AAPL");
  LiveSynchronizer& feed = *subscription.synchronizer;
  const std::optional<TimeSlice> first = feed.next_slice();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->bars.empty());
  EXPECT_EQ(first->working_bars.at(aapl).c, 10);
  EXPECT_TRUE(first->metadata.is_default());
  const std::optional<TimeSlice> second = feed.next_slice();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->working_bars.at(aapl).v, 150);
  const std::optional<TimeSlice> third = feed.next_slice();
  ASSERT_TRUE(third.has_value());
  // Folded from both bars: the open is the first one's 10, the high the second one's 12 + 1 = 13,
  // the close the second one's 12. The 14:31 bar supplies none of these values; it just triggers
  // the close.
  const Bar closed = third->bars.at(aapl);
  EXPECT_EQ(closed.t, make_utc(2023, 3, 15, 14, 30));
  EXPECT_EQ(closed.o, 10);
  EXPECT_EQ(closed.h, 13);
  EXPECT_EQ(closed.c, 12);
  EXPECT_EQ(closed.v, 150);
  EXPECT_EQ(third->working_bars.at(aapl).t, make_utc(2023, 3, 15, 14, 31));
  EXPECT_EQ(feed.status_view()->current().state, LiveFeedStatus::State::Ready);

  // Sends the cancel under the subscription's request id, drops the request from the provider's
  // count and ends the reader. A reader ended this way makes next_slice return an empty optional,
  // whereas a rejected feed makes it throw.
  provider->unsubscribe(subscription.key);
  EXPECT_EQ(last_command(*bridge, "CancelRealTimeBars"), json({{"type", "CancelRealTimeBars"}, {"req_id", req_id}}));
  EXPECT_EQ(provider->live_request_count(), 0u);
  EXPECT_FALSE(feed.next_slice().has_value());  // the reader has ended
}

// Error 2104 must leave the feed running, which the bar published after it proves. Error 200 for
// this request id is fatal, and next_slice then throws with the id, the text and the code.
TEST_F(TwsLive, InformationalErrorsAreIgnoredARejectionEndsTheFeed) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  const std::int32_t id = subscription.key.req_id;
  // Addresses the error to this subscription through reqId.
  const auto error = [&](std::int64_t code, const std::string& text) {
    return json({{"event", "error"}, {"reqId", id}, {"errorCode", code}, {"error", text}}).dump();
  };
  bridge->publish("ibtws:error", error(2104, "Market data farm connection is OK"));
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, k1430, 10, 1));
  ASSERT_TRUE(subscription.synchronizer->next_slice().has_value());
  bridge->publish("ibtws:error", error(200, "No security definition has been found"));
  EXPECT_EQ(thrown_text([&] { subscription.synchronizer->next_slice(); }),
            "Live feed unavailable: TWS live request " + std::to_string(id) +
                " rejected: No security definition has been found (error 200)");
  // Unsubscribing must still work after the feed has failed, so that the request can be released.
  provider->unsubscribe(subscription.key);
}

// Covers two refusals: no connection, and a ticker that is a bare symbol without contract data.
// The second comes before any command, even the current-time request, and leaves no live request
// registered.
TEST_F(TwsLive, SubscriptionsThatCannotStartLeaveNothingBehind) {
  TWSDataProvider offline(cache_.path());
  EXPECT_EQ(thrown_text([&] { offline.subscribe(live_request()); }),
            "Runtime error: TWS provider is not connected; live subscribe requires the sidecar");
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  EXPECT_EQ(thrown_text([&] { provider->subscribe(live_request(Ticker::symbol("AAPL"))); }),
            "Runtime error: TWS live feed requires an IB contract ticker");
  EXPECT_EQ(provider->live_request_count(), 0u);
  // An empty list shows that the ticker is checked ahead of the clock request that a valid
  // subscription makes.
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{});
}

// Equal requests still get separate request ids and readers, so cancelling the first must not stop
// bars addressed to the second.
TEST_F(TwsLive, TwoSubscriptionsOfOneTickerAreIndependent) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  const LiveSubscription a = provider->subscribe(live_request());
  const LiveSubscription b = provider->subscribe(live_request());
  EXPECT_NE(a.key.req_id, b.key.req_id);
  EXPECT_EQ(provider->live_request_count(), 2u);
  provider->unsubscribe(a.key);
  bridge->publish("ibtws:bars:realtime", realtime_bar(b.key.req_id, k1430, 10, 1));
  ASSERT_TRUE(b.synchronizer->next_slice().has_value());
  // Current time was asked once: the second subscription used the fresh clock.
  const std::vector<std::string> types = command_types(*bridge);
  EXPECT_EQ(std::count(types.begin(), types.end(), "ReqCurrentTime"), 1);
}

// Compares the two sources on one provider. Native bars are forced through
// subscribe_with_live_source although the provider is set to tick-by-tick; the ordinary subscribe
// that follows obeys the setting.
TEST_F(TwsLive, NativeFiveSecondBarsAndTickByTickTrades) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  provider->set_live_source(TwsLiveSource::TickByTick);
  const Ticker aapl = stock("AAPL");

  // Native bars: real-time bars whatever the configured source, each its own bar.
  const LiveSubscription native = provider->subscribe_with_live_source(live_request(), true);
  EXPECT_TRUE(last_command(*bridge, "ReqRealTimeBars").is_object());
  // A native bar is complete on arrival, so it appears in bars under its own time, 14:30:05, and
  // nothing is left as a working bar.
  bridge->publish("ibtws:bars:realtime", realtime_bar(native.key.req_id, k1430 + 5, 10, 3));
  const std::optional<TimeSlice> bar_slice = native.synchronizer->next_slice();
  ASSERT_TRUE(bar_slice.has_value());
  EXPECT_EQ(bar_slice->bars.at(aapl).t, make_utc(2023, 3, 15, 14, 30, 5));
  EXPECT_TRUE(bar_slice->working_bars.empty());

  const LiveSubscription ticks = provider->subscribe(live_request());
  const std::int32_t id = ticks.key.req_id;
  EXPECT_EQ(last_command(*bridge, "ReqTickByTickData")["tick_by_tick"], json({{"tick_type", "Last"}}));
  // Leaves the price field out when no price is given, which differs from sending a zero or
  // negative one. The size is fixed at 2.
  const auto tick = [&](const std::string& type, std::optional<double> price, std::int64_t time) {
    json event = {{"reqId", id}, {"tickType", type}, {"time", time}, {"size", 2}};
    if (price) event["price"] = *price;
    return event.dump();
  };
  // A quote and a trade without a price produce no slice. The third tick, of type AllLast, counts
  // as a trade although the command asked for Last, so the first slice read is the one at
  // 14:30:01.
  bridge->publish("ibtws:ticks:by_tick", tick("BidAsk", 9.0, k1430));
  bridge->publish("ibtws:ticks:by_tick", tick("Last", std::nullopt, k1430));
  bridge->publish("ibtws:ticks:by_tick", tick("AllLast", 10.5, k1430 + 1));
  const std::optional<TimeSlice> trade = ticks.synchronizer->next_slice();
  ASSERT_TRUE(trade.has_value());
  EXPECT_EQ(trade->timestamp, make_utc(2023, 3, 15, 14, 30, 1));
  EXPECT_EQ(trade->working_bars.at(aapl).c, 10.5);
  EXPECT_EQ(trade->working_bars.at(aapl).v, 2);
  provider->unsubscribe(ticks.key);
  EXPECT_EQ(last_command(*bridge, "CancelTickByTickData"), json({{"type", "CancelTickByTickData"}, {"req_id", id}}));
  provider->unsubscribe(native.key);
}

// Runs twice, without and with trades of a second ticker, and expects the same result. A reader
// that checks the clock just when its topic falls silent would pass the first run and fail the
// second.
TEST_F(TwsLive, AQuietTickersBarClosesByTheClockWhileAnotherTrades) {
  // Trades of every subscription come on one topic: another ticker's do not
  // keep a quiet one's finished bar open until its own next trade.
  for (const bool other_trades : {false, true}) {
    const auto bridge = start_bridge(live_script());
    const auto provider = connected_provider(*bridge);
    provider->set_live_source(TwsLiveSource::TickByTick);
    const LiveSubscription quiet = provider->subscribe(live_request());
    const LiveSubscription busy = provider->subscribe(live_request(stock("MSFT", 272093)));
    // The request id is a parameter because both subscriptions publish on the same topic.
    const auto trade = [](std::int32_t id, double price, std::int64_t time) {
      return json({{"reqId", id}, {"tickType", "Last"}, {"time", time}, {"size", 1}, {"price", price}}).dump();
    };
    // One trade in the 14:29 minute; the provider's clock is past 14:30.
    bridge->publish("ibtws:ticks:by_tick", trade(quiet.key.req_id, 10, k1430 - 50));
    // The trade is stamped 14:29:10, 50 seconds before 14:30, so it opens the 14:29 bar. Reading
    // its working slice first means the next slice has to be the closing one.
    ASSERT_TRUE(next_within(*quiet.synchronizer, 10s).has_value()) << other_trades;  // the working bar
    // Publishes a trade each 50 ms until told to stop. The integer division i / 20 advances the
    // stamp by one second per 20 trades, which keeps it in step with real time. When other_trades
    // is false the loop condition fails at once and the thread ends.
    std::jthread trading([&](std::stop_token stop) {
      for (std::int64_t i = 0; other_trades && !stop.stop_requested(); ++i) {
        bridge->publish("ibtws:ticks:by_tick", trade(busy.key.req_id, 20, k1430 + i / 20));
        std::this_thread::sleep_for(50ms);
      }
    });
    // Bounded at 10 s, so a bar that never closes fails the test instead of hanging it.
    const std::optional<TimeSlice> closed = next_within(*quiet.synchronizer, 10s);
    // Requested before the assertions. Should one of them leave the test early, the jthread joins
    // in its destructor while the bridge, declared earlier, still exists.
    trading.request_stop();
    ASSERT_TRUE(closed.has_value()) << other_trades;
    EXPECT_EQ(closed->bars.at(stock("AAPL")).t, make_utc(2023, 3, 15, 14, 29)) << other_trades;
    EXPECT_TRUE(closed->working_bars.empty()) << other_trades;
    // Assigning an empty jthread joins the old one, so no trade is still being published while the
    // subscriptions are cancelled.
    trading = {};
    provider->unsubscribe(quiet.key);
    provider->unsubscribe(busy.key);
  }
}

// IB writes volume -1 on real-time bars whose volume it does not know (FX,
// indices) and -1 or 0 for a missing price: an unknown volume counts as
// none, and a bar or trade without a usable price is no input at all.
TEST_F(TwsLive, UnknownVolumesCountAsNoneAndUnusablePricesAreDropped) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  const Ticker aapl = stock("AAPL");

  const LiveSubscription bars = provider->subscribe(live_request());
  const std::int32_t id = bars.key.req_id;
  // Volume -1 becomes 0, but the prices are good and the bar still opens the working bar.
  bridge->publish("ibtws:bars:realtime", priced_bar(id, k1430, 10, 11, 9, 10, -1));
  // Each of the next three bars has one unusable price and the same time as the valid bar that
  // follows them. Had one been folded in, it would have produced a slice of its own or added its
  // volume of 3.
  bridge->publish("ibtws:bars:realtime", priced_bar(id, k1430 + 5, 0, 11, 9, 10, 3));    // no open
  bridge->publish("ibtws:bars:realtime", priced_bar(id, k1430 + 5, 10, 11, -1, 10, 3));  // negative low
  bridge->publish("ibtws:bars:realtime", priced_bar(id, k1430 + 5, 10, 11, 9, 0, 3));    // no close
  bridge->publish("ibtws:bars:realtime", priced_bar(id, k1430 + 5, 10, 12, 8, 11, 4));
  const std::optional<TimeSlice> unknown_volume = next_within(*bars.synchronizer, 10s);
  ASSERT_TRUE(unknown_volume.has_value());
  EXPECT_EQ(unknown_volume->working_bars.at(aapl).v, 0);
  // Only the valid bar reached the fold: the low is the smaller of 9 and 8, and the volume is 0 +
  // 4 = 4.
  const std::optional<TimeSlice> next = next_within(*bars.synchronizer, 10s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->working_bars.at(aapl).c, 11);
  EXPECT_EQ(next->working_bars.at(aapl).l, 8);
  EXPECT_EQ(next->working_bars.at(aapl).v, 4);
  provider->unsubscribe(bars.key);

  provider->set_live_source(TwsLiveSource::TickByTick);
  const LiveSubscription ticks = provider->subscribe(live_request());
  const std::int32_t tick_id = ticks.key.req_id;
  // The same rules for trades: size -1 counts as 0, and the prices 0 and -1 remove the two trades
  // after it.
  bridge->publish("ibtws:ticks:by_tick", last_trade(tick_id, k1430, 10, -1));
  bridge->publish("ibtws:ticks:by_tick", last_trade(tick_id, k1430 + 1, 0, 5));
  bridge->publish("ibtws:ticks:by_tick", last_trade(tick_id, k1430 + 1, -1, 5));
  bridge->publish("ibtws:ticks:by_tick", last_trade(tick_id, k1430 + 2, 11, 2));
  const std::optional<TimeSlice> first_trade = next_within(*ticks.synchronizer, 10s);
  ASSERT_TRUE(first_trade.has_value());
  EXPECT_EQ(first_trade->working_bars.at(aapl).v, 0);
  // The trade at 11 follows directly on the one at 10, so the low stays 10 and the volume is 0 + 2
  // = 2. A dropped trade would have pulled the low to 0 or below.
  const std::optional<TimeSlice> second_trade = next_within(*ticks.synchronizer, 10s);
  ASSERT_TRUE(second_trade.has_value());
  EXPECT_EQ(second_trade->timestamp, make_utc(2023, 3, 15, 14, 30, 2));
  EXPECT_EQ(second_trade->working_bars.at(aapl).l, 10);
  EXPECT_EQ(second_trade->working_bars.at(aapl).v, 2);
  provider->unsubscribe(ticks.key);
}

// A bar or trade stamped hours ahead of the clock (a garbled message) would
// open a bar in the future and leave every real input after it late; it is
// dropped, while input a little ahead still counts. The bridge's clock
// stands in the past, as a provider clock does that lagged while the
// machine slept: input of the present is not ahead of the wall clock.
TEST_F(TwsLive, InputStampedFarAheadOfTheClockIsDropped) {
  const auto bridge = start_bridge(live_script());
  const auto provider = connected_provider(*bridge);
  const Ticker aapl = stock("AAPL");
  // Far ahead of both the bridge's clock and the wall clock, on whatever day the test runs.
  const std::int64_t k2200 = unix_seconds(make_utc(2200, 1, 1, 0, 0));
  // Cut down to whole seconds, because messages carry whole seconds and the stamp is compared
  // exactly below.
  const std::int64_t wall_now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();

  const LiveSubscription bars = provider->subscribe(live_request());
  const std::int32_t id = bars.key.req_id;
  // The bad bars go first on purpose. If one were accepted, the real bars would be late against it
  // and the first slice would not be 14:30.
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, k2200, 50, 1));
  // Three hours past the wall clock is too far, while the bar below at 14:30 plus 50 minutes,
  // 15:20, is still accepted against a clock standing at 14:30.
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, wall_now + 3 * 3600, 50, 1));
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, k1430, 10, 1));
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, k1430 + 50 * 60, 12, 1));  // the clock runs a little behind
  // Far ahead of the bridge's clock of 2023 but level with the wall clock, so it must be accepted.
  // The limit therefore has to be measured from the later of the two clocks.
  bridge->publish("ibtws:bars:realtime", realtime_bar(id, wall_now, 13, 1));
  const std::optional<TimeSlice> first = next_within(*bars.synchronizer, 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->timestamp, make_utc(2023, 3, 15, 14, 30));
  EXPECT_EQ(first->working_bars.at(aapl).t, make_utc(2023, 3, 15, 14, 30));
  EXPECT_EQ(first->working_bars.at(aapl).c, 10);
  // The three accepted bars fall into different minutes, so their slices are told apart by
  // working-bar time: 14:30, then 15:20, then the present.
  const std::optional<TimeSlice> ahead = next_within(*bars.synchronizer, 10s);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(ahead->working_bars.at(aapl).t, make_utc(2023, 3, 15, 15, 20));
  const std::optional<TimeSlice> present = next_within(*bars.synchronizer, 10s);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(unix_seconds(present->timestamp), wall_now);
  provider->unsubscribe(bars.key);

  provider->set_live_source(TwsLiveSource::TickByTick);
  const LiveSubscription ticks = provider->subscribe(live_request());
  // The trade path applies the same limit: the stamp of 2200 is dropped and the trade at 14:30:01
  // gives the first slice.
  bridge->publish("ibtws:ticks:by_tick", last_trade(ticks.key.req_id, k2200, 50, 1));
  bridge->publish("ibtws:ticks:by_tick", last_trade(ticks.key.req_id, k1430 + 1, 10, 1));
  const std::optional<TimeSlice> trade = next_within(*ticks.synchronizer, 10s);
  ASSERT_TRUE(trade.has_value());
  EXPECT_EQ(trade->timestamp, make_utc(2023, 3, 15, 14, 30, 1));
  EXPECT_EQ(trade->working_bars.at(aapl).c, 10);
  provider->unsubscribe(ticks.key);
}

// A subscription remembers the connection generation it was last sent under, and restore renews
// those older than the current one. Connecting alone does not renew anything; the caller has to
// ask for the restore.
TEST_F(TwsLive, RestoreRenewsOlderGenerationsOnly) {
  const auto first = start_bridge(live_script());
  const auto provider = connected_provider(*first);
  const LiveSubscription subscription = provider->subscribe(live_request());
  EXPECT_EQ(provider->restore_live_subscriptions(), 0u);  // nothing older than the connection

  // The bridge restarts elsewhere.
  const auto second = start_bridge(live_script());
  provider->with_connection("127.0.0.1", second->pub_port(), second->cmd_port());
  // One subscription is renewed, under its old request id, so the key the caller holds stays
  // valid. The renewal moves it to the current generation, which is why a second restore finds
  // nothing to do.
  EXPECT_EQ(provider->restore_live_subscriptions(), 1u);
  EXPECT_EQ(last_command(*second, "ReqRealTimeBars")["req_id"].get<std::int32_t>(), subscription.key.req_id);
  EXPECT_EQ(provider->restore_live_subscriptions(), 0u);
  // The reader now listens to the new bridge.
  second->publish("ibtws:bars:realtime", realtime_bar(subscription.key.req_id, k1430, 10, 1));
  // Reads from the synchronizer handed out before the restart: callers keep it, and the reader
  // behind it switches to the new endpoint.
  ASSERT_TRUE(subscription.synchronizer->next_slice().has_value());

  // A renewal that fails is tried again by the next restore.
  const auto third = start_bridge({{"bridge", "tws"}, {"rules", {{{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 1},
                                                                  {"ack", "ERR:BUSY"}}}}});
  // This bridge refuses the first ReqRealTimeBars and, with times set to 1, lets the next one
  // through.
  provider->with_connection("127.0.0.1", third->pub_port(), third->cmd_port());
  // The refusal reaches the caller. The subscription must keep its old generation at this point,
  // or the restore below would skip it and return 0.
  EXPECT_EQ(thrown_text([&] { provider->restore_live_subscriptions(); }),
            "Runtime error: TWS command rejected by sidecar: ERR:BUSY");
  EXPECT_EQ(provider->restore_live_subscriptions(), 1u);
  provider->unsubscribe(subscription.key);
}

}  // namespace
}  // namespace zir::bridge_test
