// The bridge object against an in-process fake TWS, the test's thread
// running its message loop: command intake and its answers, dispatch of the
// market-data and history commands, live data, history, error routing.
#include <gtest/gtest.h>

#include <filesystem>

#include "twslink/command_text.h"
#include "twslink_fixture.h"
#include "zir/bridge/command_exchange.h"

namespace {

using namespace twslink_test;
using twslink::IbtwsProbe;
using ibcmd::CmdType;

// One bridge, given a launch token of 32 't' characters, takes every case in turn; each case is a
// whole multipart message and the answer expected for it. A frame before the command is read as
// the token, and a wrong one is refused even for a ping. Without a token a ping passes, while
// placing, cancelling and the margin preview are refused.
TEST(TwslinkIntake, AnswersByTheRules) {
  Harness h("{}", [](twslink::BridgeOptions& o) { o.launch_token = std::string(32, 't'); });
  const std::string ping = command(CmdType::Ping);
  const std::string place = command(CmdType::PlaceOrder, 0, 5);
  const std::string token(32, 't');
  // The cases share one queue, so adding or removing a row that answers OK also changes the queue
  // length checked at the end.
  const struct {
    std::vector<std::string> frames;
    const char* ack;
  } cases[] = {
      {{""}, "ERR:EMPTY_CMD"},
      {{"\x01\x02\x03 random bytes"}, "ERR:INVALID_CMD"},
      {{token, ping, ping}, "ERR:INVALID_CMD"},
      {{ping}, "OK"},
      {{token, ping}, "OK"},
      {{std::string(32, 'x'), ping}, "ERR:UNAUTHORIZED"},
      {{place}, "ERR:UNAUTHORIZED"},
      {{command(CmdType::CancelOrder, 0, 5)}, "ERR:UNAUTHORIZED"},
      {{command(CmdType::ReqFuturesMarginPreview, 3)}, "ERR:UNAUTHORIZED"},
      {{token, place}, "OK"},
      {{command(static_cast<CmdType>(42))}, "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.bridge->handleCmdRequest(c.frames), c.ack);
  EXPECT_TRUE(h.out.has("ZMQ command ack sent: ack=ERR:EMPTY_CMD bytes=0\n"));
  // The size is that of the rejected frame: three control bytes and the 13 characters of " random
  // bytes" make 16.
  EXPECT_TRUE(h.err.has("Command receiver rejected invalid FlatBuffer payload (size=16)\n"));
  // Type 42 is no known command, yet it is well formed and so is accepted here; what becomes of it
  // is settled at dispatch.
  EXPECT_TRUE(h.out.has("TWS command received: type=Unknown bytes="));
  EXPECT_FALSE(h.out.has(token));  // the token is never logged
  // Of the eleven messages four were answered OK: the bare ping, the ping with the token, the
  // order with the token and type 42. Refused messages leave nothing in the queue.
  EXPECT_EQ(h.bridge->queuedCommands(), 4u);
}

// A full queue refuses the newcomer and keeps what it holds, so a command answered OK is not
// pushed out by a later one. Taking one command off makes room for exactly the next.
TEST(TwslinkIntake, AFullQueueAnswersBusy) {
  Harness h;
  const std::string ping = command(CmdType::Ping);
  // Each fill is asserted, because a refusal before the limit would let the BUSY check below pass
  // for the wrong reason.
  for (std::size_t i = 0; i < twslink::IBTWS::kMaxQueuedCommands; ++i) ASSERT_EQ(h.queue(ping), "OK");
  EXPECT_EQ(h.queue(ping), "ERR:BUSY");
  EXPECT_TRUE(h.bridge->dispatchNextCommand());
  EXPECT_EQ(h.queue(ping), "OK");
}

// Commands go through the real socket into the queue while there is no TWS session, and come out
// as requests once there is one. The ids 11, 12 and 13 make their order visible at the fake.
TEST(TwslinkIntake, CommandsWhileTwsIsDownRunInOrderOnceConnected) {
  Harness h;
  // The intake is started by the first connect, even a failed one.
  EXPECT_FALSE(h.bridge->connect("127.0.0.1", 1, 0, 0, 0));
  // The endpoint can be read only once the receiver is up, which happens apart from the connect
  // call; five seconds is the most the test waits.
  ASSERT_TRUE(h.bridge->waitCommandReceiver(std::chrono::seconds(5)));
  const std::string bound = h.bridge->commandEndpoint();
  ASSERT_FALSE(bound.empty());
  // The test does not choose the port, so it is cut from the bound address after the last colon: a
  // text ending in ":5555" gives 5555.
  const zir::bridge::BridgeEndpoint endpoint{
      .host = "127.0.0.1", .cmd_port = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)))};
  // Each exchange waits for its answer before the next is sent, which fixes the order of arrival.
  // OK comes although TWS is down: it means the command was queued, not that it was carried out.
  for (const int id : {11, 12, 13}) {
    const std::string buffer = realtime_bars(id);
    const auto outcome = zir::bridge::exchange_command(endpoint, std::as_bytes(std::span(buffer)),
                                                       std::chrono::milliseconds(3000));
    EXPECT_EQ(outcome.ack, "OK");
  }
  ASSERT_TRUE(h.connect());
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 3));
  // The commands run in the pass before the session's first messages, whose
  // next valid id then replays the three subscriptions.
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 6));
  const auto requests = h.fake.requests("reqRealTimeBars");
  ASSERT_EQ(requests.size(), 6u);
  // Two rounds of the same three ids are expected, 11, 12, 13, 11, 12, 13; index 4, for example,
  // is 11 + 1 = 12. The replay must therefore keep the order of the first round.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(requests[static_cast<std::size_t>(i)]["args"][0], 11 + i % 3);
  // A second connection neither binds again nor starts another intake.
  const std::string publish_endpoint = h.bridge->publishEndpoint();
  h.fake.drop_connections();
  // The bridge learns of the drop while its messages are pumped, so the test waits until it
  // reports itself disconnected before it connects again.
  h.pump_until([&] { return !h.bridge->isConnected(); });
  ASSERT_TRUE(h.connect());
  EXPECT_EQ(h.bridge->publishEndpoint(), publish_endpoint);
  // The log spans both sessions, so a count of one shows that the second connect started no
  // further receiver.
  EXPECT_EQ(h.out.count("ZMQ command receiver ready on port"), 1u);
  // The new session replays the subscriptions.
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 9));
}

// The limit keeps a long queue from holding up the message loop. Of 40 pings the first pass takes
// 32 and the second the remaining 8.
TEST(TwslinkDispatch, AtMost32CommandsAPass) {
  Harness h;
  ASSERT_TRUE(h.connect());
  for (int i = 0; i < 40; ++i) h.queue(command(CmdType::Ping));
  // Clearing comes after the queueing and before the first pass, so the counts below start from
  // zero.
  h.out.clear();
  h.bridge->processMessages();
  EXPECT_EQ(h.out.count("TWS command dispatched: type=Ping"), 32u);
  h.bridge->processMessages();
  // The count is a running total over both passes: 32 + 8 = 40.
  EXPECT_EQ(h.out.count("TWS command dispatched: type=Ping"), 40u);
}

// The harness clock is moved by hand, so the limit is tested to the millisecond without waiting
// for it.
TEST(TwslinkLoop, AMarginPreviewWithoutItsAccountSummaryFailsAfter12Seconds) {
  Harness h;
  ASSERT_TRUE(h.connect());
  // The probe puts the preview in directly, with no command and no summary request before it. Its
  // reqId and side must come back in the failure, beside the error fields.
  IbtwsProbe::addPendingMarginPreview(*h.bridge, 5, Json{{"reqId", 5}, {"side", "BUY"}});
  // One millisecond short of the limit nothing may happen. The next step reaches 12,000 ms
  // exactly, and that already counts as timed out.
  h.clock.advance(std::chrono::milliseconds(11'999));
  h.bridge->processMessages();
  EXPECT_TRUE(h.on("ibtws:margin:preview").empty());
  h.clock.advance(std::chrono::milliseconds(1));
  h.bridge->processMessages();
  const auto failed = h.on("ibtws:margin:preview");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].json(), Json::parse(R"({"error":"account summary timed out before futures margin preview",
                                              "errorCode":-1,"reqId":5,"side":"BUY"})"));
  ASSERT_TRUE(h.fake.wait_for_requests("cancelAccountSummary", 1));
  // The cancel carries the id under which the preview was pending, so the summary is ended at TWS
  // and not merely forgotten by the bridge.
  EXPECT_EQ(h.fake.requests("cancelAccountSummary")[0]["args"][0], 5);
  // Failed once: the payload stays for the preview's later answers.
  EXPECT_TRUE(IbtwsProbe::pendingMarginPreviews(*h.bridge).empty());
  EXPECT_EQ(IbtwsProbe::marginPreviewPayloads(*h.bridge).count(5), 1u);
  // The pending entry is gone, so a pass long after the limit finds nothing to fail a second time.
  h.clock.advance(std::chrono::seconds(30));
  h.bridge->processMessages();
  EXPECT_EQ(h.on("ibtws:margin:preview").size(), 1u);
}

// Neither type needs a session or publishes anything. An unknown type is consumed like any other,
// so it cannot block the commands behind it.
TEST(TwslinkDispatch, PingAndUnknownTypesOnlyLog) {
  Harness h;
  h.queue(command(CmdType::Ping));
  h.queue(command(static_cast<CmdType>(42)));
  EXPECT_TRUE(h.bridge->dispatchNextCommand());
  EXPECT_TRUE(h.bridge->dispatchNextCommand());
  // False means that the queue was empty; the unknown type before it still returned true.
  EXPECT_FALSE(h.bridge->dispatchNextCommand());
  EXPECT_TRUE(h.out.has("TWS command dispatching: type=Ping reqId=0,orderId=0\n"));
  EXPECT_TRUE(h.out.has("TWS command dispatched: type=Ping reqId=0 elapsedMs="));
  EXPECT_TRUE(h.out.has("TWS command dispatching: type=Unknown reqId=0,orderId=0\n"));
  EXPECT_TRUE(h.all().empty());
}

// A request with id 0 draws the next valid id, a request with its own id keeps it, and a repeated
// id replaces the earlier subscription.
TEST(TwslinkDispatch, RealTimeBarsTakeTheirIdByTheRule) {
  Harness h(R"({"next_valid_id": 100})");
  ASSERT_TRUE(h.connect());
  h.queue(realtime_bars(0));
  h.queue(realtime_bars(7));
  h.queue(realtime_bars(7, ContractSpec{.symbol = "MSFT"}));
  // The condition does the work: each call runs one command until the queue is empty.
  while (h.bridge->dispatchNextCommand()) {
  }
  // Of three requests one drew an id, so the counter moved from 100 to 101; the explicit 7 left it
  // alone.
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 101);
  // The reference is held on purpose, so that the check after the cancel sees the same map as it
  // then stands.
  auto& subs = IbtwsProbe::realTimeBarsSubs(*h.bridge);
  // The second request for 7 overwrote the first, which leaves two entries, although all three
  // requests went to TWS.
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs.at(7).contract.symbol, "MSFT");
  EXPECT_EQ(subs.at(100).whatToShow, "TRADES");
  ASSERT_TRUE(h.fake.wait_for_requests("reqRealTimeBars", 3));
  EXPECT_EQ(h.fake.requests("reqRealTimeBars")[0]["args"][0], 100);

  // A cancel with id 0 does nothing; with 7 it forgets the stream.
  IbtwsProbe::lastRealTimeBarAt(*h.bridge)[7] = h.clock.now();
  h.queue(command(CmdType::CancelRealTimeBars, 0));
  h.queue(command(CmdType::CancelRealTimeBars, 7));
  while (h.bridge->dispatchNextCommand()) {
  }
  EXPECT_EQ(subs.count(7), 0u);
  EXPECT_EQ(IbtwsProbe::lastRealTimeBarAt(*h.bridge).count(7), 0u);
  // The cancel with id 0 was queued first and would have reached the fake first, so a count of one
  // after this wait shows that it was not sent.
  ASSERT_TRUE(h.fake.wait_for_requests("cancelRealTimeBars", 1));
  EXPECT_EQ(h.fake.requests("cancelRealTimeBars").size(), 1u);
}

// The tick type is checked first, then the contract, then the number of ticks. The id is drawn
// before that last check, so a request refused for its count has already used one up.
TEST(TwslinkDispatch, TickByTickChecksInOrder) {
  Harness h(R"({"next_valid_id": 50})");
  ASSERT_TRUE(h.connect());
  // The type is compared with its case: "last" is refused where "Last" passes.
  h.queue(tick_by_tick(0, "last"));
  h.queue(tick_by_tick(0, "Last", 0, false, ContractSpec{.currency = ""}));
  // This value and the one in the next request stand on either side of the upper limit: 1001 is
  // refused, 1000 accepted.
  h.queue(tick_by_tick(0, "Last", 1001));
  h.queue(tick_by_tick(0, "Last", 1000, true));
  h.queue(tick_by_tick(9, "BidAsk", 0, true));
  while (h.bridge->dispatchNextCommand()) {
  }
  const auto errors = h.on("ibtws:error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].body, R"({"event":"invalidTickByTickRequest","reason":"Unsupported tickType","tickType":"last"})");
  EXPECT_EQ(errors[1].json()["reason"], "Incomplete contract for tick-by-tick request");
  EXPECT_EQ(errors[1].json()["contract"]["currency"], "");
  // Reason and id together show the order of steps: the two earlier refusals took no id, so this
  // request got 50, the first one.
  EXPECT_EQ(errors[2].body,
            R"({"event":"invalidTickByTickRequest","numberOfTicks":1001,"reason":"numberOfTicks out of range [0,1000]","reqId":50})");
  const auto echoes = h.on("ibtws:ticks:request");
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0].json()["reqId"], 51);  // 50 stayed taken by the refused request
  EXPECT_EQ(echoes[0].json()["ignoreSize"], true);
  EXPECT_EQ(echoes[0].json()["numberOfTicks"], 1000);
  EXPECT_EQ(echoes[1].json()["ignoreSize"], false);  // BidAsk never ignores sizes
  EXPECT_EQ(echoes[1].json()["tickType"], "BidAsk");
  ASSERT_TRUE(h.fake.wait_for_requests("reqTickByTickData", 2));
  // The flag is checked as TWS receives it and not only in the echo: the command asked for true,
  // the request carries false.
  EXPECT_EQ(h.fake.requests("reqTickByTickData")[1]["args"][4], false);

  h.queue(command(CmdType::CancelTickByTickData, 9));
  h.bridge->dispatchNextCommand();
  // The cancel is echoed on the topic that carries the requests, so a listener there sees the
  // stream begin and end.
  EXPECT_EQ(h.on("ibtws:ticks:request").back().body, R"({"event":"cancelTickByTickData","reqId":9})");
  EXPECT_EQ(IbtwsProbe::tickByTickSubs(*h.bridge).count(9), 0u);
}

// Here every check comes before an id is drawn, unlike the tick-by-tick path: after three refusals
// the accepted request still gets 70, the first id.
TEST(TwslinkDispatch, HistoricalTicksChecksInOrder) {
  Harness h(R"({"next_valid_id": 70})");
  ASSERT_TRUE(h.connect());
  h.queue(historical_ticks(0, {.what = "MIDPOINT"}));
  // A start that is absent, with no end given, leaves the request without a time to begin from or
  // to stop at.
  h.queue(historical_ticks(0, {.start = nullptr}));
  h.queue(historical_ticks(0, {.number_of_ticks = 0}));
  // One time is enough. The empty start counts as not set, and the end alone carries the request.
  h.queue(historical_ticks(0, {.start = "", .end = "20250303 16:00:00 US/Eastern"}));
  while (h.bridge->dispatchNextCommand()) {
  }
  const auto errors = h.on("ibtws:error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].json()["reason"], "whatToShow must be TRADES for v1 historical acquisition");
  EXPECT_EQ(errors[1].json()["reason"], "Either start_date_time or end_date_time must be set");
  EXPECT_EQ(errors[2].body,
            R"({"event":"invalidHistoricalTicksRequest","numberOfTicks":0,"reason":"numberOfTicks out of range [1,1000]"})");
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 71);  // refusals take no id
  const auto echoes = h.on("ibtws:ticks:request");
  ASSERT_EQ(echoes.size(), 1u);
  const Json echo = echoes[0].json();
  EXPECT_EQ(echo["whatToShow"], "TRADES");
  EXPECT_EQ(echo["numberOfTicks"], 1000);
  EXPECT_EQ(echo["reqId"], 70);
  EXPECT_EQ(echo["startDateTime"], "");
  // With no rule the fake answers with the empty end: only the end marker.
  ASSERT_TRUE(h.pump_until([&] { return !h.on("ibtws:ticks:historical:70").empty(); }));
  EXPECT_EQ(h.on("ibtws:ticks:historical:70")[0].body,
            R"({"done":true,"event":"historicalTicksEnd","reqId":70,"tickType":"TRADES"})");
  // The end marker also removes the request's entry; one left behind would treat later messages
  // for that id as belonging to it.
  EXPECT_EQ(IbtwsProbe::historicalTicksRequests(*h.bridge).size(), 0u);
}

// An absent end is refused but an empty one is accepted, as TWS takes an empty end to mean now.
// The duration may not be empty. The two refused commands draw no id, so the third gets 5.
TEST(TwslinkDispatch, HistoricalBarsNeedTheirEndAndDuration) {
  Harness h(R"({"next_valid_id": 5})");
  ASSERT_TRUE(h.connect());
  h.queue(historical_bars(0, nullptr));
  h.queue(historical_bars(0, "20250303 16:00:00 US/Eastern", ""));
  h.queue(historical_bars(0, ""));
  while (h.bridge->dispatchNextCommand()) {
  }
  ASSERT_TRUE(h.fake.wait_for_requests("reqHistoricalData", 1));
  const auto requests = h.fake.requests("reqHistoricalData");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["args"][0], 5);
  EXPECT_EQ(requests[0]["args"][2], "");
  EXPECT_EQ(requests[0]["args"][7], 1);
  ASSERT_TRUE(h.pump_until([&] { return !h.on("ibtws:hist:5:").empty(); }));
  // A request that brought no bars still gets its answer, an empty array, so whoever waits for it
  // is not left hanging.
  EXPECT_EQ(h.on("ibtws:hist:5:")[0].body, "[]");
  EXPECT_TRUE(h.out.has("HistoricalDataEnd. ReqId: 5 bars=0"));
}

// Both answers share one topic and come in the order asked, accounts before time.
TEST(TwslinkDispatch, CurrentTimeAndAccountsAnswerOnSync) {
  Harness h(R"({"accounts": ["U1", "U2"]})");
  ASSERT_TRUE(h.connect());
  // The accounts TWS sends of itself after the start, which may come in a
  // later pass than the next valid id, are not the answer looked for.
  ASSERT_TRUE(h.pump_until([&] { return h.on("ibtws:sync").size() == 1; }));
  // The accounts already received would otherwise count toward the two answers awaited below and
  // end the wait early.
  h.forget_publications();
  h.queue(command(CmdType::ReqAccounts));
  h.queue(command(CmdType::ReqCurrentTime));
  ASSERT_TRUE(h.pump_until([&] { return h.on("ibtws:sync").size() == 2; }));
  const auto sync = h.on("ibtws:sync");
  EXPECT_EQ(sync[0].body, R"({"accounts":["U1","U2"]})");
  // The time itself changes from run to run, so its shape is checked: ten characters of date, a T,
  // eight of time and a Z make 20.
  EXPECT_EQ(sync[1].body.size(), 20u);
  EXPECT_EQ(sync[1].body.back(), 'Z');
  // A fixed second checks the conversion itself: 1741003805 is 43,805 seconds after midnight,
  // which is 12 h, 10 min and 5 s in UTC.
  EXPECT_EQ(twslink::utcTimeText(1741003805), "2025-03-03T12:10:05Z");
}

// The callbacks are called directly, without a session. Prices go out as numbers but decimals as
// text, and a decimal that was never set becomes an empty string rather than zero.
TEST(TwslinkLiveData, BarsAndTicksArePublishedAsReceived) {
  Harness h;
  // A bar of an id with no subscription still goes out and is remembered.
  h.bridge->realtimeBar(3, 1700000000, 1.5, 2, 1, 1.75, twslink::api::Decimal{100}, twslink::api::Decimal{}, 4);
  EXPECT_EQ(h.on("ibtws:bars:realtime")[0].body,
            R"({"close":1.75,"count":4,"high":2.0,"low":1.0,"open":1.5,"reqId":3,"time":1700000000,"volume":"100","wap":""})");
  EXPECT_EQ(IbtwsProbe::lastRealTimeBarAt(*h.bridge).count(3), 1u);
  // The numeric type 2 is published as "AllLast", and the pair of flags becomes pastLimit and
  // unreported, in that order.
  h.bridge->tickByTickAllLast(4, 2, 1700000001, 10.5, twslink::api::Decimal{}, {true, false}, "ARCA", "");
  h.bridge->tickByTickMidPoint(5, 1700000002, 10.25);
  const auto ticks = h.on("ibtws:ticks:by_tick");
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].body,
            R"({"exchange":"ARCA","pastLimit":true,"price":10.5,"reqId":4,"size":"","specialConditions":"","tickType":"AllLast","time":1700000001,"unreported":false})");
  EXPECT_EQ(ticks[1].body, R"({"midPoint":10.25,"reqId":5,"tickType":"MidPoint","time":1700000002})");
  // Streaming topics are not previewed in the log; others are, cut at 512 bytes.
  EXPECT_TRUE(h.out.has("TWS publish: topic=ibtws:bars:realtime bytes=108\n"));
  // An order topic is previewed: of the 600 bytes the log shows the first 512 and then three dots.
  h.bridge->publish("ibtws:orders:status", std::string(600, 'x'));
  EXPECT_TRUE(h.out.has("bodyPreview=" + std::string(512, 'x') + "...\n"));
}

TEST(TwslinkLiveData, TextThatIsNotUtf8IsPublishedWithReplacementCharacters) {
  Harness h;
  // The byte FF cannot occur in UTF-8. The literal is split after it because C and A are hex
  // digits and would otherwise be read as part of the escape.
  h.bridge->tickByTickAllLast(4, 1, 1, 1, twslink::api::Decimal{1}, {}, "AR\xff" "CA", "");
  // The replacement character takes three bytes in UTF-8, EF BF BD; the letters on both sides must
  // survive unchanged.
  EXPECT_NE(h.on("ibtws:ticks:by_tick")[0].body.find("AR\xEF\xBF\xBD" "CA"), std::string::npos);
}

// The bars arrive interleaved, as 1, 12, 1, and each end publishes only what its own id collected.
// The colon that closes the topic keeps that of id 1 from being a prefix of that of id 12.
TEST(TwslinkHistory, BarsOfTwoRequestsStayApart) {
  Harness h;
  twslink::api::Bar bar;
  bar.time = "20250303 09:30:00 US/Eastern";
  bar.open = 1;
  bar.close = 2;
  bar.volume = twslink::api::Decimal{10};
  h.bridge->historicalData(1, bar);
  h.bridge->historicalData(12, bar);
  h.bridge->historicalData(1, bar);
  // Request 12 ends first although 1 began first; its end must leave the two bars of 1 in place.
  h.bridge->historicalDataEnd(12, "a", "b");
  h.bridge->historicalDataEnd(1, "a", "b");
  ASSERT_EQ(h.on("ibtws:hist:12:").size(), 1u);
  ASSERT_EQ(h.on("ibtws:hist:1:").size(), 1u);
  EXPECT_EQ(h.on("ibtws:hist:12:")[0].json().size(), 1u);
  EXPECT_EQ(h.on("ibtws:hist:1:")[0].json().size(), 2u);
  EXPECT_EQ(h.on("ibtws:hist:1:")[0].json()[0],
            Json::parse(R"({"Close":2.0,"Count":0,"Date":"20250303 09:30:00 US/Eastern","High":0.0,"Low":0.0,
                            "Open":1.0,"Volume":"10","WAP":""})"));
  EXPECT_TRUE(h.out.has("HistoricalDataEnd. ReqId: 1 bars=2 startDate=a endDate=b\n"));
}

// Each tick is a message of its own and the end is one more, so three ticks make four messages.
TEST(TwslinkHistory, TicksArePublishedPerRequestThenTheEnd) {
  Harness h;
  std::vector<twslink::api::HistoricalTick> three(3);
  for (int i = 0; i < 3; ++i) three[static_cast<std::size_t>(i)].time = 100 + i;
  h.bridge->historicalTicks(8, three, true);
  // An empty last batch has no tick to publish, but its end marker must still go out, or the
  // listener would wait on.
  h.bridge->historicalTicksLast(9, {}, true);
  const auto mid = h.on("ibtws:ticks:historical:8");
  ASSERT_EQ(mid.size(), 4u);
  EXPECT_EQ(mid[0].body, R"({"event":"historicalTicks","price":0.0,"reqId":8,"size":"","tickType":"MIDPOINT","time":100})");
  EXPECT_EQ(mid[3].json()["event"], "historicalTicksEnd");
  ASSERT_EQ(h.on("ibtws:ticks:historical:9").size(), 1u);
  EXPECT_EQ(h.on("ibtws:ticks:historical:9")[0].json()["event"], "historicalTicksEnd");
  EXPECT_TRUE(h.out.has("Historical ticks. ReqId: 8 count=3 done=1 firstTime=100 lastTime=102\n"));
}

// Bars gathered before the loss must not be mixed with those of a later request that uses the same
// id, so both collections are emptied.
TEST(TwslinkHistory, ALostConnectionDropsWhatItsRequestsCollected) {
  Harness h;
  h.bridge->historicalData(1, twslink::api::Bar{});
  IbtwsProbe::historicalTicksRequests(*h.bridge)[2] = {};
  h.bridge->connectionClosed();
  EXPECT_TRUE(IbtwsProbe::historicalBars(*h.bridge).empty());
  EXPECT_TRUE(IbtwsProbe::historicalTicksRequests(*h.bridge).empty());
  // An end that arrives after the loss finds nothing collected and publishes an empty array, not
  // the bar from before.
  h.bridge->historicalDataEnd(1, "", "");
  EXPECT_EQ(h.on("ibtws:hist:1:")[0].body, "[]");
  EXPECT_TRUE(h.out.has("Connection Closed\n"));
}

// The test works in a fresh empty folder, so that a file written under a relative path would be
// found there.
TEST(TwslinkHistory, NewsDocumentsAreNeverWrittenToDisk) {
  const auto folder = std::filesystem::temp_directory_path() / ("twslink_news_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the folder is
  // inspected and removed.
  std::filesystem::current_path(folder);
  {
    // The harness has a scope of its own, so the bridge is gone before the folder is inspected,
    // and a file written during its shutdown would be seen too.
    Harness h;
    // The log gives the decoded size: eight base64 characters with one pad stand for 2 * 3 - 1 = 5
    // bytes.
    h.bridge->newsArticle(4, 1, "aGVsbG8=");
    h.bridge->newsArticle(5, 0, "<p>text</p>");
    EXPECT_TRUE(h.out.has("News Article. Request Id: 4, Article Type: 1\n"));
    EXPECT_TRUE(h.out.has("Binary/pdf article of 5 bytes not saved\n"));
    EXPECT_TRUE(h.out.has("News Article Text (text or html): <p>text</p>\n"));
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}

// The id decides where an error goes: a request's id makes it an answer to that request, -1 makes
// it a notice about the connection. The code then decides whether the watchdog or the order
// records take note.
TEST(TwslinkErrors, RoutedByIdAndCode) {
  Harness h;
  // A subscription that has already received a bar is in place for both watchdog checks, the one
  // that finds no incident and the one at the end that does.
  IbtwsProbe::addRealTimeBarsSub(*h.bridge, 3);
  h.bridge->realtimeBar(3, 1, 1, 1, 1, 1, {}, {}, 1);
  // Not a connection notice: no watchdog reaction.
  h.bridge->error(7, 1100, "Connectivity between IB and TWS has been lost.", "");
  EXPECT_FALSE(IbtwsProbe::incidentOpen(*h.bridge));
  EXPECT_EQ(h.on("ibtws:error")[0].body,
            R"({"error":"Connectivity between IB and TWS has been lost.","errorCode":1100,"event":"error","reqId":7})");
  EXPECT_TRUE(h.out.has("Error. Id: 7, Code: 1100, Msg: Connectivity between IB and TWS has been lost.\n"));
  // A historical-ticks request also hears of its errors on its own topic.
  IbtwsProbe::historicalTicksRequests(*h.bridge)[9] = {};
  h.bridge->error(9, 162, "no data", R"({"reason":"x"})");
  EXPECT_EQ(h.on("ibtws:ticks:historical:9")[0].body,
            R"({"advancedOrderRejectJson":"{\"reason\":\"x\"}","error":"no data","errorCode":162,"event":"historicalTicksError","reqId":9})");
  EXPECT_TRUE(h.out.has("Error. Id: 9, Code: 162, Msg: no data, AdvancedOrderRejectJson: {\"reason\":\"x\"}\n"));
  // An error alone does not end the request; its entry stays.
  EXPECT_EQ(IbtwsProbe::historicalTicksRequests(*h.bridge).count(9), 1u);
  // A rejection is recorded only for an order the bridge placed, by its code.
  IbtwsProbe::submittedOrders(*h.bridge)[20] = Json::object();
  // Each of these two calls meets half the rule: order 20 is the bridge's own but 202 is no
  // rejection, and 201 is a rejection but 21 is not its order. Only 20 with 201 is recorded.
  h.bridge->error(20, 202, "cancelled", "");
  h.bridge->error(21, 201, "rejected", "");
  EXPECT_TRUE(IbtwsProbe::rejectedOrders(*h.bridge).empty());
  h.bridge->error(20, 201, "rejected", "");
  EXPECT_EQ(IbtwsProbe::rejectedOrders(*h.bridge).at(20).code, 201);
  // A farm notice feeds the watchdog.
  h.bridge->error(-1, 2103, "Market data farm connection is broken:usfarm", "");
  EXPECT_TRUE(IbtwsProbe::incidentOpen(*h.bridge));
}

TEST(TwslinkCommandText, DetailsAndNames) {
  // The parsed command points into this buffer and copies nothing, so the buffer must live as long
  // as the command is read.
  const std::string buffer = historical_ticks(4, {.number_of_ticks = 10});
  const auto* parsed = flatbuffers::GetRoot<ibcmd::Command>(buffer.data());
  // Text fields that were not given appear as empty, so the line keeps the same fields in the same
  // order.
  EXPECT_EQ(twslink::commandDetails(parsed),
            "reqId=4,orderId=0,contract={symbol=AAPL,secType=STK,currency=USD,exchange=SMART,primaryExchange=,conId=0},"
            "startDateTime=20250303 09:30:00 US/Eastern,endDateTime=,numberOfTicks=10,whatToShow=,useRth=0,ignoreSize=0");
  // A null command gives a fixed text, so a log line can be written without checking first.
  EXPECT_EQ(twslink::commandDetails(nullptr), "command=<null>");
  EXPECT_EQ(twslink::cmdTypeName(CmdType::ReqFuturesMarginPreview), "ReqFuturesMarginPreview");
  // Values outside the known types, negative ones included, fall back to one name.
  EXPECT_EQ(twslink::cmdTypeName(static_cast<CmdType>(-3)), "Unknown");
  // The two topics share "ibtws:acct:" and still differ, so the whole topic name counts and not
  // just its group.
  EXPECT_TRUE(twslink::isStreamingTopic("ibtws:acct:updates"));
  EXPECT_FALSE(twslink::isStreamingTopic("ibtws:acct:summary"));
}

}  // namespace
