// The TWS transport against the in-process fake bridge: acknowledgements,
// the synchronous exchange, publications and the connection probe.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_link.h"

namespace zir::bridge_test {
namespace {

// Merges the given fields into a rule matched on Ping, so {"ack": "ok"} yields {"on": {"type":
// "Ping"}, "ack": "ok"}. Commands of another type miss the rule and get the fake's ordinary
// acknowledgement, which the withheld-ack test relies on. json::array keeps the one rule inside an
// array, however a compiler reads a one-element brace list.
json ack_rule(const json& ack_field) {
  json rule = {{"on", {{"type", "Ping"}}}};
  rule.update(ack_field);
  return {{"bridge", "tws"}, {"rules", json::array({rule})}};
}

struct AckCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold just letters,
  // digits and underscores.
  std::string name;
  json ack_field;
  std::string error;  // empty: accepted
};

class AckDecoding : public BridgeTest, public ::testing::WithParamInterface<AckCase> {};

// Each case runs against its own bridge. The rejection message repeats the received text after a
// fixed prefix, so the expected error also shows what the link made of the reply.
TEST_P(AckDecoding, AcceptsOnlyATrimmedOk) {
  const auto bridge = start_bridge(ack_rule(GetParam().ack_field));
  const auto provider = connected_provider(*bridge);
  const std::string text = thrown_text([&] { provider->link().send_tws_cmd_ack(build_plain_command(TwsCmdType::Ping), 2000); });
  // thrown_text answers "no error" when the call returns normally, hence the mapping from an empty
  // expectation.
  EXPECT_EQ(text, GetParam().error.empty() ? "no error" : GetParam().error);
  // An accepted acknowledgement counts as the bridge answering.
  EXPECT_EQ(provider->link().activity()->last().has_value(), GetParam().error.empty());
}

// White space around the word is trimmed, so " OK\n" passes, but the comparison keeps case and
// "ok" is refused. An empty reply is a refusal too and leaves the message ending after its colon.
// Bytes that are not UTF-8 are reported as ERR:INVALID_ACK instead of being copied into the error
// text.
INSTANTIATE_TEST_SUITE_P(
    Acks, AckDecoding,
    ::testing::Values(AckCase{"spaced_ok", {{"ack", " OK\n"}}, ""},
                      AckCase{"lower_case", {{"ack", "ok"}}, "Runtime error: TWS command rejected by sidecar: ok"},
                      AckCase{"empty", {{"ack", ""}}, "Runtime error: TWS command rejected by sidecar: "},
                      AckCase{"not_utf8", {{"ack_hex", "ff4f4b"}},
                              "Runtime error: TWS command rejected by sidecar: ERR:INVALID_ACK"},
                      AckCase{"bridge_refusal", {{"ack", "ERR:INVALID_CMD"}},
                              "Runtime error: TWS command rejected by sidecar: ERR:INVALID_CMD"}),
    [](const auto& info) { return info.param.name; });

// Sends three frames through one provider: a plain Ping, an empty frame and three stray bytes. The
// fake logs refused frames as well, as null entries, so the log keeps one entry per frame in
// sending order. That the later frames get their own answers also shows that a rejection leaves
// the command socket usable.
TEST_F(BridgeTest, PingStoresNoFieldAndTheFakeAnswersBadFrames) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  const auto provider = connected_provider(*bridge);
  provider->link().send_tws_cmd_ack(build_plain_command(TwsCmdType::Ping), 2000);
  EXPECT_EQ(thrown_text([&] { provider->link().send_tws_cmd_ack({}, 2000); }),
            "Runtime error: TWS command rejected by sidecar: ERR:EMPTY_CMD");
  const TwsCommand garbage{std::byte{1}, std::byte{2}, std::byte{3}};
  EXPECT_EQ(thrown_text([&] { provider->link().send_tws_cmd_ack(garbage, 2000); }),
            "Runtime error: TWS command rejected by sidecar: ERR:INVALID_CMD");
  const std::vector<json> log = command_log(*bridge);
  // An assertion that stops the test, because the lines below index the log.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], json::object());  // type, req_id and order_id all at their defaults
  EXPECT_TRUE(log[1].is_null());
  EXPECT_TRUE(log[2].is_null());
}

// The same error is expected before the first connection and after clear_connection, so clearing
// must put the link back into its initial state rather than leave a stale socket that would still
// send.
TEST_F(BridgeTest, UnconnectedCommandsOpenNoSocket) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  TWSDataProvider provider(cache_.path());
  const std::string expected = "Runtime error: TWS cmd socket is not initialized (service not connected?)";
  EXPECT_EQ(thrown_text([&] { provider.link().send_tws_cmd_ack(build_plain_command(TwsCmdType::Ping), 500); }),
            expected);
  provider.with_connection("127.0.0.1", bridge->pub_port(), bridge->cmd_port());
  provider.clear_connection();
  EXPECT_EQ(thrown_text([&] { provider.link().send_tws_cmd_ack(build_plain_command(TwsCmdType::Ping), 500); }),
            expected);
  // Waits 200 ms for a single command and expects none, which gives a stray frame time to arrive
  // before the test concludes that nothing was sent.
  EXPECT_FALSE(bridge->wait_for_commands(1, 200ms));
}

// The 300 ms receive time-out surfaces as the system's text for EAGAIN. The same provider then
// sends ReqAccounts, which the Ping rule does not match, so an exchange that timed out must not
// leave the command socket stuck waiting for the old reply.
TEST_F(BridgeTest, AWithheldAckEndsAtTheTimeOut) {
  const auto bridge = start_bridge(ack_rule({{"no_ack", true}}));
  const auto provider = connected_provider(*bridge);
  // The 3 s bound below is ten times the time-out: loose enough for a slow machine, yet tight
  // enough to catch a wait that ignores its limit.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(thrown_text([&] { provider->link().send_tws_cmd_ack(build_plain_command(TwsCmdType::Ping), 300); }),
            "Runtime error: TWS command ACK receive failed: Resource temporarily unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The bridge still serves the next client.
  provider->link().send_tws_cmd_ack(build_plain_command(TwsCmdType::ReqAccounts), 2000);
}

// The acknowledgement comes over the command socket and the real answer as a publication on
// ibtws:sync; run_tws_sync_cmd returns that publication's text. ReqCurrentTime has no rule here,
// so it is acknowledged but nothing is published and the wait runs out after 300 ms.
TEST_F(BridgeTest, SynchronousExchangeTakesTheNextReply) {
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules", {{{"on", {{"type", "ReqAccounts"}}},
                   {"publish", {{{"topic", "ibtws:sync"}, {"json", {{"accounts", {"DU1"}}}}}}}}}}});
  const auto provider = connected_provider(*bridge);
  EXPECT_EQ(json::parse(provider->run_tws_sync_cmd(build_req_accounts_command(), 2000)),
            json({{"accounts", {"DU1"}}}));
  // No reply at all: the wait ends at its time-out.
  EXPECT_EQ(thrown_text([&] { provider->run_tws_sync_cmd(build_req_current_time_command(), 300); }),
            "Runtime error: Operation timed out");
}

// A command port alone is enough to connect, but a synchronous exchange reads its reply from the
// publish port, so port 0 is refused with its own message instead of a time-out.
TEST_F(BridgeTest, SynchronousExchangeNeedsThePublishPort) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  TWSDataProvider provider(cache_.path());
  provider.with_connection("127.0.0.1", 0, bridge->cmd_port());
  EXPECT_EQ(thrown_text([&] { provider.run_tws_sync_cmd(build_req_accounts_command(), 500); }),
            "Runtime error: TWS provider is not connected (pub_port=0)");
}

// Replies on ibtws:sync are told apart by their shape. The 50 ms delay puts the matching reply
// behind the foreign one, so taking the first arrival would fail both reads.
TEST_F(BridgeTest, SynchronousRepliesOfAnotherRequestAreSkipped) {
  // Another client's accounts reply (an object) comes before our current
  // time, and a current time before our accounts.
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules",
        {{{"on", {{"type", "ReqCurrentTime"}}},
          {"publish",
           {{{"topic", "ibtws:sync"}, {"json", {{"accounts", {"DU7"}}}}},
            {{"topic", "ibtws:sync"}, {"text", "2024-03-15T14:30:00Z"}, {"delay_ms", 50}}}}},
         {{"on", {{"type", "ReqAccounts"}}},
          {"publish",
           {{{"topic", "ibtws:sync"}, {"text", "2024-03-15T14:30:01Z"}},
            {{"topic", "ibtws:sync"}, {"json", {{"accounts", {"DU1", "DU2", 7}}}}, {"delay_ms", 50}}}}}}}});
  const auto provider = connected_provider(*bridge);
  EXPECT_EQ(provider->sync_live_time(), make_utc(2024, 3, 15, 14, 30, 0));
  // The script lists "DU1", "DU2" and the number 7; the entry that is not a string is dropped
  // without failing the call.
  EXPECT_EQ(provider->managed_accounts(), (std::vector<std::string>{"DU1", "DU2"}));
}

// Walks the probe from no endpoint, through an empty host, to a real round trip and then an answer
// from memory. The command count proves which of the checks touched the bridge.
TEST_F(BridgeTest, ProbeAnswersFromRecentActivityOrARoundTrip) {
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules", {{{"on", {{"type", "ReqCurrentTime"}}},
                   {"publish", {{{"topic", "ibtws:sync"}, {"text", "${now_iso}"}}}}}}}});
  TWSDataProvider provider(cache_.path());
  EXPECT_FALSE(provider.is_connected());  // no endpoint: no traffic
  // Valid ports do not make up for an empty host: the provider still counts as having no endpoint.
  provider.with_connection("", bridge->pub_port(), bridge->cmd_port());
  EXPECT_FALSE(provider.is_connected());
  provider.with_connection("127.0.0.1", bridge->pub_port(), bridge->cmd_port());
  EXPECT_TRUE(provider.is_connected());
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{"ReqCurrentTime"});
  EXPECT_TRUE(provider.is_connected());  // within 30 s of the answer: no traffic
  EXPECT_EQ(bridge->commands().size(), 1u);
}

// The first probe needs the published time and gets just the acknowledgement, so it answers false.
// That acknowledgement is still recorded as activity, and the second probe answers from it,
// leaving one command in the log.
TEST_F(BridgeTest, AProbeWhoseReplyNeverComesAnswersFalse) {
  const auto bridge = start_bridge({{"bridge", "tws"}});  // acknowledges, publishes nothing
  const auto provider = connected_provider(*bridge);
  EXPECT_FALSE(provider->is_connected());
  // The acknowledgement itself was an answer: the next check trusts it.
  EXPECT_TRUE(provider->is_connected());
  EXPECT_EQ(bridge->commands().size(), 1u);
}

// Each call books the next slot 1.05 s after the previous one and returns the wait without
// sleeping. Three calls in a row therefore give 0, 1.05 and 2.10 s; the tolerance absorbs the time
// that passes between the calls.
TEST_F(BridgeTest, CurrentTimeRequestsAreSpaced) {
  TwsBridgeLink link;
  const double first = std::chrono::duration<double>(link.current_time_request_delay()).count();
  const double second = std::chrono::duration<double>(link.current_time_request_delay()).count();
  const double third = std::chrono::duration<double>(link.current_time_request_delay()).count();
  EXPECT_NEAR(first, 0.0, 0.05);
  EXPECT_NEAR(second, 1.05, 0.05);
  EXPECT_NEAR(third, 2.10, 0.05);
}

TEST_F(BridgeTest, ConnectingRaisesTheGenerationAndClearsTheClock) {
  TWSDataProvider provider(cache_.path());
  // Sets a clock first, so that its absence after connecting shows it was cleared.
  provider.link().set_live_clock(LiveClock::synced(make_utc(2024, 1, 2)));
  // Nothing needs to listen on these ports, since a ZeroMQ connect returns before any peer is
  // reached.
  provider.with_connection("127.0.0.1", 1, 2);
  EXPECT_EQ(provider.connection_generation(), 1u);
  EXPECT_FALSE(provider.link().live_clock().has_value());
  // A failed connect still raises the generation to 2, and it also leaves no command socket, not
  // even the one from the successful connection before it.
  EXPECT_NE(thrown_text([&] { provider.with_connection("not a host", 1, 2); }), "no error");
  EXPECT_EQ(provider.connection_generation(), 2u);
  EXPECT_FALSE(provider.link().has_command_socket());
}

// ZeroMQ matches subscriptions by prefix, and ibtws:orders:open is a prefix of
// ibtws:orders:openEnd, so the end marker has to be recognised by its full topic. It ends the
// collection without appearing among the events. Text that is not JSON is kept as a JSON string.
TEST_F(BridgeTest, CollectingGathersUpToTheEndMarker) {
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules",
        {{{"on", {{"type", "ReqAccounts"}}},
          {"publish",
           {{{"topic", "ibtws:orders:open"}, {"json", {{"orderId", 1}}}},
            {{"topic", "ibtws:orders:open"}, {"text", "not json"}, {"delay_ms", 10}},
            {{"topic", "ibtws:orders:openEnd"}, {"json", json::object()}, {"delay_ms", 20}}}}},
         {{"on", {{"type", "ReqCurrentTime"}}},
          {"publish", {{{"topic", "ibtws:orders:open"}, {"json", {{"orderId", 2}}}}}}}}}});
  const auto provider = connected_provider(*bridge);
  TwsBridgeLink& link = provider->link();
  // The first event is published without delay, so the subscription must be in place before the
  // command goes out or that event would be lost.
  const std::vector<TwsPushEvent> events =
      link.collect_tws_push_events(build_req_accounts_command(), "ibtws:orders:open", "ibtws:orders:openEnd", 2000);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, json({{"orderId", 1}}));
  EXPECT_EQ(events[1].payload, json("not json"));
  // No end marker ever comes.
  EXPECT_EQ(thrown_text([&] {
              // An event does arrive here, but without the end marker the call throws after 500 ms
              // instead of returning a partial list.
              link.collect_tws_push_events(build_req_current_time_command(), "ibtws:orders:open",
                                           "ibtws:orders:openEnd", 500);
            }),
            "Runtime error: Timed out waiting for TWS topic ibtws:orders:open");
  // Without an end topic the first event is the answer.
  const auto single = link.collect_tws_push_events(build_req_current_time_command(), "ibtws:orders:open",
                                                   std::nullopt, 2000);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].payload, json({{"orderId", 2}}));
}

// The deadline has already been reached when the call starts, so it must end with the ordinary
// time-out error rather than block.
TEST_F(BridgeTest, APastDeadlineFailsWithoutWaiting) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  const auto provider = connected_provider(*bridge);
  bridge::Socket subscriber = provider->link().subscribe_tws_push_topic("ibtws:exec:", 1000);
  EXPECT_EQ(thrown_text([&] {
              provider->link().recv_tws_push_event(subscriber, "ibtws:exec:", std::chrono::steady_clock::now());
            }),
            "Runtime error: Timed out waiting for TWS topic ibtws:exec:");
}

// The cap is 64 MiB, or 67108864 bytes, and the second payload is one byte longer. The small
// publication before it proves that the subscription works, so the later time-out can be put down
// to the size.
TEST_F(BridgeTest, AnOversizedPublicationNeverReachesTheReader) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  const auto provider = connected_provider(*bridge);
  TwsBridgeLink& link = provider->link();
  bridge::Socket subscriber = link.subscribe_tws_push_topic("ibtws:acct:updates", 1000);
  bridge->publish("ibtws:acct:updates", "{}");
  EXPECT_EQ(link.recv_tws_push_event(subscriber, "ibtws:acct:updates", std::chrono::steady_clock::now() + 5s).payload,
            json::object());
  // A frame above the cap ends the peer's connection (ZeroMQ does not take
  // such a peer back); the reader's wait ends at its deadline.
  bridge->publish("ibtws:acct:updates", std::string((64u << 20) + 1, 'x'));
  EXPECT_EQ(thrown_text([&] {
              link.recv_tws_push_event(subscriber, "ibtws:acct:updates", std::chrono::steady_clock::now() + 1500ms);
            }),
            "Runtime error: Timed out waiting for TWS topic ibtws:acct:updates");
}

}  // namespace
}  // namespace zir::bridge_test
