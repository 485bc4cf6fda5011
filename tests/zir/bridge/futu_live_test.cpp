// Futu live k-lines against the in-process fake bridge, on a manual
// monotonic clock: the clock reading a subscription reuses, what SubQuote
// asks for, how pushes become slices, closing a bar by the provider's
// clock, and the withdrawal of a quote stream (its minimum age, streams
// shared by several requests).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "futu_fixtures.h"
#include "zir/live/clock.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"

namespace zir::bridge_test {
namespace futu_live_test {

// The gateway's clock stands at 16:00 of a past day.
const UtcDateTime k1600 = make_utc(2024, 3, 8, 16, 0);

// The gateway reports 16:00 each time it is asked, so a provider's clock stands at 16:00 plus what
// the manual clock has advanced since the reading. SubQuote has no rule here: a subscription
// succeeds without a scripted reply. The parameter lets a test make the withdrawal fail.
json live_script(const json& unsub_reply = futu_envelope("UnsubQuote", nullptr)) {
  return futu_script({futu_rule("GetGlobalState", futu_envelope("GetGlobalState", {{"s2c", {{"time", unix_seconds(k1600)}}}})),
                      futu_rule("UnsubQuote", unsub_reply)});
}

// Start and end dates stay unset, as a live subscription here is described by its ticker and bar
// size.
DataRequest live_request(Ticker ticker = hk(), BarSize size = BarSize::Kind::Minute1) {
  DataRequest request;
  request.ticker = std::move(ticker);
  request.bar_size = size;
  return request;
}

// A push of one-minute k-lines for a security.
std::string kl_push(UtcDateTime time, double close, const json& security = {{"code", "00700"}, {"market", 1}},
                    int kl_type = 1) {
  // Open equals close, with the high one above and the low one below: a close of 12 gives high 13
  // and low 11. Pushes use camelCase keys and a numeric market, where commands and history replies
  // use snake_case and commands name the market "HK".
  return json({{"ok", true},
               {"data",
                {{"s2c",
                  {{"security", security},
                   {"klType", kl_type},
                   {"klList",
                    {{{"openPrice", close}, {"highPrice", close + 1}, {"lowPrice", close - 1}, {"closePrice", close},
                      {"volume", 10}, {"timestamp", unix_seconds(time)}}}}}}}}})
      .dump();
}

// A push of one k-line element for the subscribed security.
std::string kline_push(const json& kline) {
  return json({{"ok", true},
               {"data",
                {{"s2c",
                  {{"security", {{"code", "00700"}, {"market", 1}}},
                   {"klType", 1},
                   {"klList", json::array({kline})}}}}}})
      .dump();
}

// Unlike kl_push, each price is set by itself, so a test can spoil one and leave the others good.
json kline(UtcDateTime time, double open, double high, double low, double close, const json& volume) {
  return {{"openPrice", open},   {"highPrice", high}, {"lowPrice", low},
          {"closePrice", close}, {"volume", volume},  {"timestamp", unix_seconds(time)}};
}

class FutuLive : public FutuTest {
 protected:
  // Shared with the provider and moved by the tests alone, so ages and bar closes do not depend on
  // how fast a test runs.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();

  std::unique_ptr<FutuDataProvider> live_provider(const quenlor::testing::FakeBridge& bridge) {
    auto provider = futu_provider(bridge);
    // Set before the first subscription, since the gateway time reading and the subscription's age
    // are both measured on this clock.
    provider->set_monotonic_clock(clock_);
    return provider;
  }
};

TEST_F(FutuLive, SubscriptionsReuseAClockReadingUpTo29Seconds) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const LiveSubscription first = provider->subscribe(live_request());
  clock_->advance(29900ms);
  const LiveSubscription second = provider->subscribe(live_request());
  clock_->advance(200ms);
  const LiveSubscription third = provider->subscribe(live_request());
  // At 29.9 s the reading is reused, at 30.1 s it is fetched again. Its age counts from the
  // reading and not from its last use: the third subscription comes just 200 ms after the second.
  // GetGlobalState precedes the SubQuote that needs it.
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"GetGlobalState", "SubQuote", "SubQuote", "GetGlobalState",
                                                           "SubQuote"}));
  // Index 1 is the first SubQuote, after the clock request at index 0.
  const json sub = command_log(*bridge).at(1);
  EXPECT_EQ(sub, json({{"type_", "SubQuote"},
                       {"req_id", first.key.req_id},
                       {"sub_quote", {{"securities", {{{"market", "HK"}, {"code", "00700"}}}}, {"sub_types", {11}}}}}));
  EXPECT_NE(first.key.req_id, second.key.req_id);
  EXPECT_EQ(first.ticker, hk());
  // Equal requests are not merged: each has its own key and counts separately, even on a shared
  // stream.
  EXPECT_EQ(provider->live_request_count(), 3u);
}

TEST_F(FutuLive, SixtyMinutesSubscribesOneMinuteKlinesAndFoldsThem) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request(hk(), BarSize::minutes(60)));
  EXPECT_EQ(last_futu_command(*bridge, "SubQuote")["sub_quote"]["sub_types"], json({11}));
  // Pushes that are not this subscription's give nothing.
  bridge->publish("futu:quote:kl", kl_push(k1600, 99, {{"code", "00700"}, {"market", 11}}));
  // Right security but another klType, so it belongs to a different stream of the same stock.
  bridge->publish("futu:quote:kl", kl_push(k1600, 98, {{"code", "00700"}, {"market", 1}}, 2));
  bridge->publish("futu:quote:kl", "{not json");
  // This topic begins with the real one, so matching by prefix alone would let the push in.
  bridge->publish("futu:quote:klx", kl_push(k1600, 97));
  // The first two k-lines fall into the hour from 16:00. The third, at 17:00, belongs to the next
  // hour and so finishes the first bar.
  bridge->publish("futu:quote:kl", kl_push(k1600, 10));
  bridge->publish("futu:quote:kl", kl_push(k1600 + 1min, 12));
  bridge->publish("futu:quote:kl", kl_push(k1600 + 60min, 11));
  LiveSynchronizer& feed = *subscription.synchronizer;
  EXPECT_TRUE(feed.wait_until_ready());
  const std::optional<TimeSlice> first = feed.next_slice();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->bars.empty());
  // A close of 10 shows that none of the stray pushes, with closes 97 to 99, made a slice.
  EXPECT_EQ(first->working_bars.at(hk()).c, 10);
  EXPECT_EQ(first->timestamp, k1600);
  EXPECT_TRUE(first->metadata.is_default());
  const std::optional<TimeSlice> second = feed.next_slice();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->working_bars.at(hk()).h, 13);
  const std::optional<TimeSlice> third = feed.next_slice();
  ASSERT_TRUE(third.has_value());
  // The folded bar keeps the open of the first minute and the close of the second, and adds the
  // volumes: 10 + 10 = 20. The same slice already carries the 17:00 bar as the working one.
  const Bar closed = third->bars.at(hk());
  EXPECT_EQ(closed.t, k1600);
  EXPECT_EQ(closed.o, 10);
  EXPECT_EQ(closed.c, 12);
  EXPECT_EQ(closed.v, 20);
  EXPECT_EQ(third->working_bars.at(hk()).t, k1600 + 60min);
  EXPECT_EQ(feed.status_view()->current().state, LiveFeedStatus::State::Ready);
}

TEST_F(FutuLive, TheFeedsOwnBarsComeUnchanged) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  // The second argument asks for the feed's own bars: daily k-lines are subscribed directly
  // instead of being built from one-minute ones.
  const LiveSubscription subscription = provider->subscribe_with_live_source(live_request(hk(), BarSize::Kind::Daily), true);
  EXPECT_EQ(last_futu_command(*bridge, "SubQuote")["sub_quote"]["sub_types"], json({6}));
  bridge->publish("futu:quote:kl", kl_push(k1600, 10, {{"code", "00700"}, {"market", 1}}, 2));
  bridge->publish("futu:quote:kl", kl_push(k1600 + 1min, 11, {{"code", "00700"}, {"market", 1}}, 2));
  // Both pushes fall on the same day, yet each comes out under bars at once, with no folding and
  // no working bar.
  for (const double close : {10.0, 11.0}) {
    const std::optional<TimeSlice> slice = subscription.synchronizer->next_slice();
    ASSERT_TRUE(slice.has_value());
    EXPECT_EQ(slice->bars.at(hk()).c, close);
    EXPECT_TRUE(slice->working_bars.empty());
  }
}

TEST_F(FutuLive, AQuietFeedClosesItsBarByTheProvidersClock) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  bridge->publish("futu:quote:kl", kl_push(k1600, 10));
  // Taken before the clock moves, so that the 16:00 bar is already open when its minute runs out.
  ASSERT_TRUE(subscription.synchronizer->next_slice().has_value());
  clock_->advance(61s);  // the provider's clock passes 16:01
  // No push follows, so this slice can come from the clock alone: 16:00 plus 61 s is 16:01:01,
  // past the end of the one-minute bar.
  const std::optional<TimeSlice> closed = subscription.synchronizer->next_slice();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->bars.at(hk()).t, k1600);
  EXPECT_TRUE(closed->working_bars.empty());
  // The slice is stamped with the bar's 16:00, not with the clock time at which it closed.
  EXPECT_EQ(closed->timestamp, k1600);
}

TEST_F(FutuLive, AQuietFeedsBarClosesByTheClockWhileAnotherSecurityPushes) {
  // Every security's k-lines come on one topic: another's pushes do not
  // keep a quiet feed's finished bar open until its own next push.
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  bridge->publish("futu:quote:kl", kl_push(k1600, 10));
  ASSERT_TRUE(subscription.synchronizer->next_slice().has_value());
  std::atomic<bool> closed_seen{false};
  // Declared after the bridge and the flag it uses, so its destructor, which requests a stop and
  // joins, runs while both still exist, also when an assertion leaves the test early.
  std::jthread pushing([&](std::stop_token stop) {
    while (!stop.stop_requested() && !closed_seen.load()) {
      // Another stock at price 20: if it were mixed into the 00700 bar, the close of 10 checked
      // below would change.
      bridge->publish("futu:quote:kl", kl_push(k1600, 20, {{"code", "00005"}, {"market", 1}}));
      std::this_thread::sleep_for(50ms);
    }
  });
  clock_->advance(61s);  // the provider's clock passes 16:01
  const std::optional<TimeSlice> closed = next_within(*subscription.synchronizer, 10s);
  // Ends the pushing before the assertions, whatever the wait returned.
  closed_seen = true;
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->bars.at(hk()).t, k1600);
  EXPECT_EQ(closed->bars.at(hk()).c, 10);
  EXPECT_TRUE(closed->working_bars.empty());
}

// A k-line without a usable price (0, negative) is no input at all; a
// negative volume is an unknown one and counts as none. Each case is
// followed by a good k-line, which must be the next slice.
TEST_F(FutuLive, UnusableKlineValuesNeverReachABar) {
  struct Case {
    const char* what;
    json kline;
    bool taken;
    std::int64_t volume;
  };
  // Each refused case spoils a single price, so one bad value is enough to drop the k-line. The
  // volume column matters just where the k-line is taken.
  const std::vector<Case> cases = {
      {"zero open", kline(k1600, 0, 11, 9, 10, 5), false, 0},
      {"negative low", kline(k1600, 10, 11, -1, 10, 5), false, 0},
      {"zero close", kline(k1600, 10, 11, 9, 0, 5), false, 0},
      {"negative high", kline(k1600, 10, -11, 9, 10, 5), false, 0},
      {"negative volume", kline(k1600, 10, 11, 9, 10, -5), true, 0},
      {"usable", kline(k1600, 10, 11, 9, 10, 5), true, 5},
  };
  for (const Case& c : cases) {
    // A new provider per case starts without a working bar, so nothing carries over from the
    // previous k-line.
    const auto bridge = start_bridge(live_script());
    const auto provider = live_provider(*bridge);
    const LiveSubscription subscription = provider->subscribe(live_request());
    bridge->publish("futu:quote:kl", kline_push(c.kline));
    // The marker at 16:01 has open 20 and volume 7. If the k-line before it was dropped, these are
    // the first values seen; if it was taken, its own close of 10 comes first.
    bridge->publish("futu:quote:kl", kline_push(kline(k1600 + 1min, 20, 21, 19, 20, 7)));
    const std::optional<TimeSlice> first = next_within(*subscription.synchronizer, 10s);
    ASSERT_TRUE(first.has_value()) << c.what;
    if (c.taken) {
      EXPECT_EQ(first->working_bars.at(hk()).c, 10) << c.what;
      EXPECT_EQ(first->working_bars.at(hk()).v, c.volume) << c.what;
    } else {
      EXPECT_EQ(first->working_bars.at(hk()).o, 20) << c.what;
      EXPECT_EQ(first->working_bars.at(hk()).v, 7) << c.what;
    }
  }
}

// A k-line stamped hours ahead of the clock (a garbled push) would open a
// bar in the future and leave every real push after it late; it is dropped
// with one warning, while a k-line a little ahead counts. The gateway's
// clock stands in the past, as a provider clock does that lagged while the
// machine slept: a k-line of the present is not ahead of the wall clock.
TEST_F(FutuLive, KlinesStampedFarAheadOfTheClockAreDropped) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  // Cut to whole seconds because a push carries its time in seconds; otherwise the timestamp
  // compared at the end could not match.
  const UtcDateTime wall_now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const LogCapture log;
  bridge->publish("futu:quote:kl", kl_push(make_utc(2200, 1, 1), 50));
  // Three hours past the wall clock is too far, while the 16:50 k-line below, 50 minutes past the
  // provider's 16:00, is accepted.
  bridge->publish("futu:quote:kl", kl_push(wall_now + 3h, 50));
  bridge->publish("futu:quote:kl", kl_push(k1600, 10));
  bridge->publish("futu:quote:kl", kl_push(k1600 + 50min, 12));
  // Far ahead of the provider's clock but level with the wall clock, so it counts: a k-line is
  // dropped when it is far ahead of both.
  bridge->publish("futu:quote:kl", kl_push(wall_now, 13));
  const std::optional<TimeSlice> first = next_within(*subscription.synchronizer, 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->timestamp, k1600);
  EXPECT_EQ(first->working_bars.at(hk()).c, 10);
  const std::optional<TimeSlice> ahead = next_within(*subscription.synchronizer, 10s);
  ASSERT_TRUE(ahead.has_value());
  // The 16:50 k-line finishes the 16:00 minute and opens its own bar in one slice.
  EXPECT_EQ(ahead->bars.at(hk()).t, k1600);
  EXPECT_EQ(ahead->working_bars.at(hk()).t, k1600 + 50min);
  const std::optional<TimeSlice> present = next_within(*subscription.synchronizer, 10s);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->timestamp, wall_now);
  // Two k-lines were dropped, in 2200 and three hours ahead, but the warning is logged once.
  EXPECT_EQ(log.matching("ahead of the provider clock").size(), 1u);
}

TEST_F(FutuLive, SubscriptionsThatCannotStartLeaveNothingBehind) {
  FutuDataProvider offline(cache_.path());
  EXPECT_EQ(thrown_text([&] { offline.subscribe(live_request()); }),
            "Runtime error: Futu provider is not connected; live subscribe requires the sidecar");

  // The time sits directly under data here instead of inside s2c, and both layouts are read. The
  // ack on SubQuote makes the sidecar refuse the command itself.
  const auto bridge = start_bridge(futu_script(
      {futu_rule("GetGlobalState", futu_envelope("GetGlobalState", {{"time", unix_seconds(k1600)}})),
       {{"on", {{"type_", "SubQuote"}}}, {"ack", "ERR:NO_QUOTA"}}}));
  const auto provider = live_provider(*bridge);
  EXPECT_EQ(thrown_text([&] { provider->subscribe(live_request(Ticker::symbol("00700"))); }),
            "Runtime error: Invalid ticker type for Futu provider");
  EXPECT_EQ(futu_types(*bridge), std::vector<std::string>{"GetGlobalState"});  // after the clock, before SubQuote
  EXPECT_EQ(thrown_text([&] { provider->subscribe(live_request()); }),
            "Runtime error: Futu command rejected by sidecar: ERR:NO_QUOTA");
  // A refused SubQuote must not leave its request counted, or its stream would look as if it were
  // still in use.
  EXPECT_EQ(provider->live_request_count(), 0u);
}

TEST_F(FutuLive, UnsubscribingWaitsForTheGatewaysMinimumAge) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  // Taken just before subscribing; the manual clock stands still in between, so this is exactly
  // the subscription's start.
  const MonotonicClock::Instant subscribed = clock_->now();
  const LiveSubscription subscription = provider->subscribe(live_request());
  clock_->advance(10500ms);
  const LogCapture log;
  // The call blocks until the stream is 60 s old, so it runs on another thread while the test
  // moves the clock.
  std::future<void> done = std::async(std::launch::async, [&] { provider->unsubscribe(subscription.key); });
  // Waits until the provider sleeps towards the 60 s mark. Without this the checks below could run
  // before unsubscribe had begun.
  ASSERT_TRUE(clock_->await_sleeper(subscribed + 60s));
  // The request is gone as soon as the wait starts, although the gateway has not been told yet.
  EXPECT_EQ(provider->live_request_count(), 0u);
  EXPECT_TRUE(last_futu_command(*bridge, "UnsubQuote").is_null());
  const std::vector<std::string> delayed = log.matching("delaying Futu unsubscribe until OpenD minimum subscription age");
  ASSERT_EQ(delayed.size(), 1u);
  // The stream is 10.5 s old, so 60 - 10.5 = 49.5 s remain.
  EXPECT_NE(delayed[0].find("delay_ms=49500"), std::string::npos) << delayed[0];
  clock_->advance(49500ms);
  done.get();
  // The withdrawal repeats the req_id, securities and sub_types of the SubQuote it ends.
  EXPECT_EQ(last_futu_command(*bridge, "UnsubQuote"),
            json({{"type_", "UnsubQuote"},
                  {"req_id", subscription.key.req_id},
                  {"sub_quote", {{"securities", {{{"market", "HK"}, {"code", "00700"}}}}, {"sub_types", {11}}}}}));
  EXPECT_FALSE(subscription.synchronizer->next_slice().has_value());  // the reader has ended

  // An old subscription goes at once; an unknown key sends nothing.
  const LiveSubscription old = provider->subscribe(live_request(us()));
  clock_->advance(75s);
  provider->unsubscribe(old.key);
  provider->unsubscribe(old.key);
  const std::vector<std::string> types = futu_types(*bridge);
  // One for the first subscription and one for the old one; the repeated unsubscribe found no key.
  EXPECT_EQ(std::count(types.begin(), types.end(), "UnsubQuote"), 2);
}

TEST_F(FutuLive, AStreamSharedByTwoRequestsStaysUntilTheLastGoes) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  // Both use the one-minute stream of 00700, while the daily request below has a stream of its
  // own.
  const LiveSubscription a = provider->subscribe(live_request());
  const LiveSubscription b = provider->subscribe(live_request());
  const LiveSubscription daily = provider->subscribe(live_request(hk(), BarSize::Kind::Daily));
  // Past the 60 s minimum, so the withdrawals below go out without a wait that nobody would end.
  clock_->advance(61s);
  provider->unsubscribe(a.key);
  EXPECT_TRUE(last_futu_command(*bridge, "UnsubQuote").is_null());
  EXPECT_FALSE(a.synchronizer->next_slice().has_value());  // its reader stopped all the same
  bridge->publish("futu:quote:kl", kl_push(k1600 + 5min, 10));
  ASSERT_TRUE(b.synchronizer->next_slice().has_value());
  provider->unsubscribe(b.key);
  // The stream is withdrawn under the id of its last user, b, not of a, which left first.
  EXPECT_EQ(last_futu_command(*bridge, "UnsubQuote")["req_id"], b.key.req_id);
  provider->unsubscribe(daily.key);
  EXPECT_EQ(last_futu_command(*bridge, "UnsubQuote")["sub_quote"]["sub_types"], json({6}));
}

TEST_F(FutuLive, ANewSubscriptionDuringTheWaitKeepsTheStream) {
  const auto bridge = start_bridge(live_script());
  const auto provider = live_provider(*bridge);
  const MonotonicClock::Instant subscribed = clock_->now();
  const LiveSubscription first = provider->subscribe(live_request());
  std::future<void> done = std::async(std::launch::async, [&] { provider->unsubscribe(first.key); });
  // The second subscription has to arrive while the first is already waiting; sooner, and this
  // would be the plain shared stream of the test above.
  ASSERT_TRUE(clock_->await_sleeper(subscribed + 60s));
  const LiveSubscription second = provider->subscribe(live_request());
  clock_->advance(60s);
  done.get();
  // Whether the stream is still used is judged after the wait. Judged before it, the withdrawal
  // would cut off the second subscription.
  EXPECT_TRUE(last_futu_command(*bridge, "UnsubQuote").is_null());
  EXPECT_EQ(provider->live_request_count(), 1u);
}

TEST_F(FutuLive, AFailedWithdrawal) {
  // The reply reports failure, and the error text comes from retMsg inside its data.
  const auto bridge = start_bridge(
      live_script({{"type", "UnsubQuote"}, {"req_id", "${req_id}"}, {"ok", false}, {"error", ""}, {"data", {{"retMsg", "gone"}}}}));
  const auto provider = live_provider(*bridge);
  const LiveSubscription subscription = provider->subscribe(live_request());
  // An age of exactly 60 s is enough. This matters because unsubscribe runs on the test's own
  // thread, where a wait on the manual clock would have nobody to end it.
  clock_->advance(60s);
  EXPECT_EQ(thrown_text([&] { provider->unsubscribe(subscription.key); }), "Runtime error: Futu UnsubQuote failed: gone");
  // The request is removed even though the gateway refused the withdrawal.
  EXPECT_EQ(provider->live_request_count(), 0u);
}

}  // namespace futu_live_test
}  // namespace zir::bridge_test
