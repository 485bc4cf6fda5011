/*
 * Tests the path from a bridge output line to a published TWS status. A line is classified into an
 * optional event, the event is applied to a TwsHealth record, and a snapshot of that record gives
 * the status, its detail and whether historical data can be had. These steps are tested singly
 * first; process_ibtws_line then runs them together against a test application. The epoch returned
 * by start() ties lines to one session, and a line that carries another epoch must change nothing.
 */
#include "app/status/tws_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/status/status_events.h"
#include "app/app_test_support.h"

namespace {

using namespace quenlor::app;
using app_testing::JsonValue;

// Flattens an event into one string, so a table row can state the expected type and its fields
// together. An empty stall detail leaves a trailing space, which one row below expects.
std::string describe(const std::optional<IbtwsFarmEvent>& event) {
  if (!event) return "nothing";
  // The visitor names std::string as its return type because std::visit needs the same type from
  // each alternative, and some branches return literals.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HistoricalDown>) return "HistoricalDown " + std::to_string(e.request_id);
        if constexpr (std::is_same_v<E, HistoricalOk>) return "HistoricalOk " + std::to_string(e.request_id);
        if constexpr (std::is_same_v<E, FarmBroken>) {
          return "FarmBroken " + e.farm + " " + std::string(tws_farm_kind_name(e.kind));
        }
        if constexpr (std::is_same_v<E, FarmOk>) return "FarmOk " + e.farm;
        if constexpr (std::is_same_v<E, IbConnectivityLost>) return "IbConnectivityLost";
        if constexpr (std::is_same_v<E, IbConnectivityRestored>) return "IbConnectivityRestored";
        if constexpr (std::is_same_v<E, StreamStalled>) return "StreamStalled " + e.detail;
        // Reached by whatever alternative is not matched above, so a type added to the variant
        // needs its own branch or it will be reported as StreamRecovered.
        return "StreamRecovered";
      },
      *event);
}

// For farm lines the code picks the event and kind: 2105 is a broken Historical farm, 2103
// MarketData, 2157 SecDef. The farm name is the text after the message's colon, or the whole
// message when it has none, as in "farm ok". These lines need Id -1; the same kind of message with
// Id 7 gives nothing. Code 165 works the other way: it keeps the request id, and the message text
// decides between down and ok.
TEST(ClassifyIbtwsLine, ReadsWhatALineSaysAboutHealth) {
  struct Case {
    const char* line;
    const char* event;
  };
  // Request lines count as a success only when data came: bars=0 or count=0 gives nothing,
  // bars=300 gives HistoricalOk, and ticks also need done=1. Fields that are absent or not
  // numeric, a negative ReqId, and a code of 99999999999, which does not fit in 32 bits, yield no
  // event. A leading bracketed time and surrounding blanks are tolerated.
  const Case cases[] = {
      {"[12:00:01] Error. Id: -1, Code: 2105, Msg: HMDS data farm connection is broken:ushmds",
       "FarmBroken ushmds Historical"},
      {"Error. Id: -1, Code: 2106, Msg: HMDS data farm connection is OK:ushmds", "FarmOk ushmds"},
      {"Error. Id: -1, Code: 2103, Msg: Market data farm connection is broken:usfarm", "FarmBroken usfarm MarketData"},
      {"Error. Id: -1, Code: 2157, Msg: Sec-def data farm connection is broken:secdefil",
       "FarmBroken secdefil SecDef"},
      {"Error. Id: -1, Code: 2158, Msg: Sec-def data farm connection is OK:secdefil", "FarmOk secdefil"},
      {"Error. Id: -1, Code: 2104, Msg: farm ok", "FarmOk farm ok"},
      {"Error. Id: 7, Code: 2104, Msg: Market data farm connection is OK:usfarm", "nothing"},
      {"Error. Id: -1, Code: 1100, Msg: Connectivity between IB and TWS has been lost.", "IbConnectivityLost"},
      {"Error. Id: -1, Code: 1101, Msg: restored, data lost", "IbConnectivityRestored"},
      {"Error. Id: -1, Code: 1102, Msg: restored, data maintained", "IbConnectivityRestored"},
      {"Error. Id: 12, Code: 165, Msg: HMDS server disconnect occurred", "HistoricalDown 12"},
      {"Error. Id: 12, Code: 165, Msg: HMDS server connection was successful", "HistoricalOk 12"},
      {"Error. Id: 12, Code: 165, Msg: HMDS server disconnect occurred: no permission", "nothing"},
      {"Error. Id: x, Code: 2105, Msg: broken:a", "nothing"},
      {"Error. Id: -1, Code: 99999999999, Msg: broken:a", "nothing"},
      {"Error. Id: -1, Msg: broken:a", "nothing"},
      {"Error. Id: -1, Code: 2105", "nothing"},
      {"Error. Id: -1, Code: 2110, Msg: other:a", "nothing"},
      {"HistoricalDataEnd. ReqId: 12 bars=0", "nothing"},
      {"HistoricalDataEnd. ReqId: 12 bars=300", "HistoricalOk 12"},
      {"HistoricalDataEnd. ReqId: -2 bars=300", "nothing"},
      {"HistoricalDataEnd. ReqId: 12 bars=x", "nothing"},
      {"Historical ticks. ReqId: 5 count=10 done=0", "nothing"},
      {"Historical ticks. ReqId: 5 count=10 done=1", "HistoricalOk 5"},
      {"Historical last ticks. ReqId: 6 count=1 done=1", "HistoricalOk 6"},
      {"Historical bid/ask ticks. ReqId: 7 count=0 done=1", "nothing"},
      {"Historical ticks. ReqId: 5 count=10", "nothing"},
      {"  Market data stream stalled: no quotes for AAPL  ", "StreamStalled no quotes for AAPL"},
      {"Market data stream stalled", "StreamStalled "},
      {"[t] Market data stream recovered after 3s", "StreamRecovered"},
      {"TWS publish: topic=ibtws:sync", "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(classify_ibtws_line(c.line)), c.event) << c.line;
}

TEST(ClassifyIbtwsLine, TellsConnectedAndReconnectingLinesAndPublishKinds) {
  EXPECT_TRUE(line_indicates_ibtws_connected("x TWS publish: topic=ibtws:sync payload"));
  EXPECT_TRUE(line_indicates_ibtws_connected("Account download finished: DU1"));
  // A publish line is not enough by itself: the sync topic shows a connection, the orders topic
  // does not.
  EXPECT_FALSE(line_indicates_ibtws_connected("TWS publish: topic=ibtws:orders:x"));
  for (const char* line : {"Connection Closed", "Disconnected from TWS; attempting to reconnect", "Cannot connect to x",
                           "Sleeping 5 seconds"}) {
    EXPECT_TRUE(line_indicates_ibtws_reconnecting(line)) << line;
  }
  // The word alone must not match; the accepted line above has a duration after it.
  EXPECT_FALSE(line_indicates_ibtws_reconnecting("Sleeping"));
  struct Case {
    const char* line;
    const char* kind;
  };
  // The part after "ibtws:" selects the kind. An ibtws topic without a kind of its own, such as
  // positions, falls back to "data", while a topic of another prefix has no kind.
  const Case cases[] = {
      {"TWS publish: topic=ibtws:acct:updates", "account"}, {"TWS publish: topic=ibtws:ticks:AAPL x", "ticks"},
      {"TWS publish: topic=ibtws:bars:AAPL", "bars"},       {"TWS publish: topic=ibtws:orders:1", "orders"},
      {"TWS publish: topic=ibtws:exec:1", "executions"},    {"TWS publish: topic=ibtws:sync", "sync"},
      {"TWS publish: topic=ibtws:positions", "data"},      {"TWS publish: topic=other:x", "none"},
      {"no marker", "none"},
  };
  // The text "none" in a row stands for an empty optional.
  for (const Case& c : cases) EXPECT_EQ(ibtws_publish_activity_kind(c.line).value_or("none"), c.kind) << c.line;
  // Quotes matter for GetKL: with them it is "bars", without them it falls to the general "data".
  // The leading words match in lower case too.
  const Case futu[] = {
      {"Publishing Futu response for \"GetKL\"", "bars"}, {"Publishing Futu response for GetKL", "data"},
      {"publishing futu response ticker", "quotes"},      {"Publishing Futu response orderbook", "quotes"},
      {"Publishing Futu response fill", "orders"},        {"Publishing Futu response AccList", "account"},
      {"Publishing something else", "none"},
  };
  for (const Case& c : futu) EXPECT_EQ(futu_publish_activity_kind(c.line).value_or("none"), c.kind) << c.line;
}

TEST(TwsHealthSnapshot, StatusAndHistoricalAvailability) {
  struct Case {
    const char* name;
    TwsHealthSnapshot snapshot;
    const char* status;
    std::optional<std::string> detail;
    bool historical;
  };
  TwsHealthSnapshot connected;
  connected.state = TwsBridgeState::Connected;
  // The stall is set as well to show the precedence: lost connectivity supplies the detail and the
  // stall text is not mentioned.
  TwsHealthSnapshot lost = connected;
  lost.ib_connectivity_lost = true;
  lost.stream_stall = "x";
  // Two problems at once. The stall supplies the detail, while the broken Historical farm still
  // makes historical data unavailable.
  TwsHealthSnapshot stalled = connected;
  stalled.stream_stall = "no quotes";
  stalled.broken_farms["a"] = TwsFarmKind::Historical;
  // Neither farm is of the Historical kind, so historical data stays available although the status
  // is degraded. They are inserted as usfarm, eufarm, and the detail must list them by name:
  // "eufarm, usfarm".
  TwsHealthSnapshot farms = connected;
  farms.broken_farms["usfarm"] = TwsFarmKind::MarketData;
  farms.broken_farms["eufarm"] = TwsFarmKind::SecDef;
  TwsHealthSnapshot hmds = connected;
  hmds.broken_farms["ushmds"] = TwsFarmKind::Historical;
  // Connecting and Reconnecting share the status text and detail but differ in historical
  // availability: true on a first connection attempt, false while a lost one is being regained.
  TwsHealthSnapshot connecting;
  connecting.state = TwsBridgeState::Connecting;
  TwsHealthSnapshot reconnecting;
  reconnecting.state = TwsBridgeState::Reconnecting;
  // Copied from the snapshot with a broken farm, to show that a disconnected bridge reports no
  // detail about farms.
  TwsHealthSnapshot off = hmds;
  off.state = TwsBridgeState::Disconnected;
  const Case cases[] = {
      {"disconnected", off, "disconnected", std::nullopt, false},
      {"lost", lost, "degraded", "IB\u2194TWS connectivity lost", false},
      {"stalled", stalled, "degraded", "Market data stream stalled: no quotes", false},
      {"farms", farms, "degraded", "Data farm(s) broken: eufarm, usfarm", true},
      {"hmds", hmds, "degraded", "Data farm(s) broken: ushmds", false},
      {"connected", connected, "connected", std::nullopt, true},
      {"connecting", connecting, "connecting", "Waiting for TWS/Gateway round trip", true},
      {"reconnecting", reconnecting, "connecting", "Waiting for TWS/Gateway round trip", false},
  };
  for (const Case& c : cases) {
    const TwsStatus s = c.snapshot.status();
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.detail, c.detail) << c.name;
    EXPECT_EQ(c.snapshot.historical_available(), c.historical) << c.name;
  }
}

TEST(TwsHealth, EpochsEndSessionsAndOnlyCurrentLinesCount) {
  TwsHealth health;
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Disconnected);
  EXPECT_FALSE(health.observe(0, FarmOk{"x"}));  // disconnected
  const std::uint64_t first = health.start();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  // An epoch that is not the current one cannot end the session, so a late stop for an older
  // process leaves its successor running.
  EXPECT_FALSE(health.stop(first + 7));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  EXPECT_TRUE(health.stop(first));
  // Both stop() and start() raise the epoch: 1 while running, 2 once stopped, 3 after the next
  // start. A line still arriving with 1 therefore matches neither the stopped state nor the new
  // session.
  EXPECT_EQ(health.snapshot().epoch, first + 1);
  EXPECT_EQ(health.start(), first + 2);
  EXPECT_FALSE(health.observe(first, FarmBroken{"a", TwsFarmKind::MarketData}));  // a line of the ended process
  EXPECT_TRUE(health.snapshot().broken_farms.empty());
}

// For the current epoch, the result of observe() tells whether the record changed, so repeating an
// event must give false.
TEST(TwsHealth, ObservesFarmsRequestsAndConnectivity) {
  TwsHealth health;
  const std::uint64_t epoch = health.start();
  // An ok for a request that never failed changes nothing, not even the state.
  EXPECT_FALSE(health.observe(epoch, HistoricalOk{12}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  // A farm message implies that the bridge is talking to TWS, so an accepted event also moves
  // Connecting to Connected, even when it reports a problem.
  EXPECT_TRUE(health.observe(epoch, FarmBroken{"ushmds", TwsFarmKind::Historical}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  EXPECT_FALSE(health.observe(epoch, FarmBroken{"ushmds", TwsFarmKind::Historical}));  // the same again
  // Farms are keyed by name and the later kind replaces the earlier one, so the single ok that
  // follows clears the entry.
  EXPECT_TRUE(health.observe(epoch, FarmBroken{"ushmds", TwsFarmKind::MarketData}));   // another kind
  EXPECT_TRUE(health.observe(epoch, FarmOk{"ushmds"}));
  EXPECT_FALSE(health.observe(epoch, FarmOk{"ushmds"}));
  EXPECT_TRUE(health.observe(epoch, HistoricalDown{3}));
  EXPECT_TRUE(health.observe(epoch, HistoricalDown{4}));
  auto s = health.snapshot();
  EXPECT_EQ(s.failed_historical_requests, (std::set<std::int64_t>{3, 4}));
  // Failed requests also appear as one Historical entry under a service name, which is how they
  // reach the status and historical_available().
  EXPECT_EQ(s.broken_farms.at(std::string(kHistoricalDataService)), TwsFarmKind::Historical);
  EXPECT_FALSE(s.historical_available());
  // One success shows that the service answers again, so request 3 is cleared along with 4, and
  // the service entry goes too.
  EXPECT_TRUE(health.observe(epoch, HistoricalOk{4}));
  s = health.snapshot();
  EXPECT_TRUE(s.failed_historical_requests.empty());
  EXPECT_TRUE(s.broken_farms.empty());
  EXPECT_TRUE(health.observe(epoch, IbConnectivityLost{}));
  EXPECT_TRUE(health.observe(epoch, IbConnectivityRestored{}));
  EXPECT_TRUE(health.observe(epoch, StreamStalled{"a"}));
  // Still stalled, but the detail is different, and that counts as a change.
  EXPECT_TRUE(health.observe(epoch, StreamStalled{"b"}));
  EXPECT_TRUE(health.observe(epoch, StreamRecovered{}));
  EXPECT_FALSE(health.observe(epoch, StreamRecovered{}));
}

TEST(TwsHealth, ReconnectingAndConnectedLinesMoveTheState) {
  TwsHealth health;
  const std::uint64_t epoch = health.start();
  health.mark_connected(epoch);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  // The number is ahead of the running session, so the call is ignored and the state stays
  // Connected.
  health.mark_reconnecting(epoch + 1);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  health.mark_reconnecting(epoch);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Reconnecting);
  health.mark_connected(epoch);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  health.stop(epoch);
  // After stop() this is the current epoch, so it is not the number that holds the call back: a
  // stopped record must not become connected without a start().
  health.mark_connected(epoch + 1);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Disconnected);
}

TEST(TwsHealth, ACopyIsTheSameRecordAndWatchersSeeChanges) {
  app_testing::TestApp t;
  TwsHealth health;
  TwsHealth copy = health;
  // Subscribed before the change is made, because the coroutine below may begin only after start()
  // has run and must still see that change.
  auto watch = health.subscribe();
  // use_future turns the coroutine's result into a future, so the test thread can block on it
  // while the runtime does the waiting.
  auto seen = boost::asio::co_spawn(t.app.runtime().executor(), watch.changed(), boost::asio::use_future);
  // Started through the copy but observed through the original's watch and snapshot, which works
  // only if both share one record.
  const std::uint64_t epoch = copy.start();
  const TwsHealthSnapshot got = seen.get();
  EXPECT_EQ(got.epoch, epoch);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  // A change nobody accepted (an old epoch) wakes nobody.
  auto next = boost::asio::co_spawn(t.app.runtime().executor(), watch.changed(), boost::asio::use_future);
  EXPECT_FALSE(copy.observe(epoch + 5, FarmOk{"a"}));
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Completes the wait left pending by the refused event; a refused change that had woken it would
  // have delivered a snapshot without farms.
  copy.observe(epoch, FarmBroken{"a", TwsFarmKind::SecDef});
  EXPECT_EQ(next.get().broken_farms.size(), 1u);
}

// One twslink output line, as the bridge monitor handles it.
TEST(ProcessIbtwsLine, UpdatesHealthEmitsStatusAndPulses) {
  app_testing::TestApp t;
  TwsHealth health;
  const std::uint64_t epoch = health.start();
  process_ibtws_line(t.app, health, epoch,
                     "[12:00:01] Error. Id: -1, Code: 2105, Msg: HMDS data farm connection is broken:ushmds");
  auto status = t.sink->named("app-status:tws");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].payload, JsonValue::parse(R"({"status":"degraded","detail":"Data farm(s) broken: ushmds"})"));
  EXPECT_FALSE(health.snapshot().historical_available());

  // This line only changes the state. The farm stays broken, so the ok below has both to clear it
  // and to bring the state back to Connected.
  process_ibtws_line(t.app, health, epoch, "Sleeping 5 seconds");
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Reconnecting);
  process_ibtws_line(t.app, health, epoch, "Error. Id: -1, Code: 2106, Msg: HMDS data farm connection is OK:ushmds");
  // The absence of a detail shows that no broken farm is left, and "connected" that the state has
  // left Reconnecting, which would read "connecting".
  EXPECT_EQ(t.sink->named("app-status:tws").back().payload, JsonValue::parse(R"({"status":"connected"})"));
  // Back to Reconnecting, so that the move to Connected made by the publish line can be told apart
  // from the earlier one.
  process_ibtws_line(t.app, health, epoch, "Sleeping 5 seconds");
  // Read before the line is processed, so the measured time cannot come out shorter than the pulse
  // itself.
  const auto before = std::chrono::steady_clock::now();
  process_ibtws_line(t.app, health, epoch, "TWS publish: topic=ibtws:sync {}");
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  // The end of the pulse arrives later from the runtime, so this polls for up to 200 times 10 ms,
  // two seconds. On a timeout it returns what is there and lets the size assertion report it.
  const auto activity = [&] {
    for (int i = 0; i < 200; ++i) {
      auto a = t.sink->named("app-status:tws:activity");
      if (a.size() == 2) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t.sink->named("app-status:tws:activity");
  }();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].payload, JsonValue::parse(R"({"stage":"begin","kind":"sync"})"));
  EXPECT_EQ(activity[1].payload, JsonValue::parse(R"({"stage":"end","kind":"sync"})"));
  EXPECT_GE(activity[1].at - before, std::chrono::milliseconds(650));

  // A line of another session changes nothing and emits nothing.
  const std::size_t count = t.sink->events().size();
  // The line would set the lost connectivity flag and degrade the status if its epoch were
  // current.
  process_ibtws_line(t.app, health, epoch + 1, "Error. Id: -1, Code: 1100, Msg: lost");
  EXPECT_EQ(t.sink->events().size(), count);
  EXPECT_FALSE(health.snapshot().ib_connectivity_lost);
}

}  // namespace
