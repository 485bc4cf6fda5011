// The publish side and the ZeroMQ service: publish_json's text and log
// line, the publish queue's bound, and the command socket's answers with
// and without the launch token, through real sockets on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "futulink/enum_names.h"
#include "futulink/publish.h"
#include "futulink/service.h"
#include "futulink_process.h"
#include "loop_fixtures.h"
#include "support/captured_log.h"
#include "zir/bridge/bridge.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using quenlor::codec::JsonValue;
using ::testing::HasSubstr;

// The launch token of each service below. It is a long run of one letter, so finding it anywhere
// in the log would be no accident.
const std::string kToken(64, 'a');

// Names are put into the written text only. Quote and static data share this path, so the rows mix
// numbers, numbers held as strings, and values that must stay as they are.
TEST(PublishJson, TheTextHasTheEnumerationNamesAndTheValueIsLeftAsItWas) {
  futulink_test::Capture capture;
  const JsonValue value = JsonValue::parse(
      R"({"ok":true,"req_id":3,"type":"GetStaticInfo","data":[{"security":{"market":1,"code":"00700"},"sec_type":3,
          "exch_type":"1","option_type":99},{"market":11,"code":5}]})");
  // A copy to compare with afterwards, since publish_json must not name the enumerations in the
  // caller's value.
  const JsonValue before = value;
  futulink::publish_json(capture.sender(), "futu:sync", value);
  EXPECT_EQ(value, before);
  const auto published = capture.take();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].topic, "futu:sync");
  // Market 1 beside a string code becomes HK with market_id 1, and the string "1" of exch_type is
  // read as a number. The option_type 99 has no name, so it stays and gets no id. In the last
  // object code is the number 5, so its market is not taken for a security's and remains 11. The
  // id keys follow the object's own keys.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"req_id":3,"type":"GetStaticInfo","data":[{"security":{"market":"HK","code":"00700","market_id":1},"sec_type":"Eqty","exch_type":"HK_MainBoard","option_type":99,"sec_type_id":3,"exch_type_id":1},{"market":11,"code":5}]})");
}

TEST(PublishJson, WritingWithNamesIsNamingThenWriting) {
  // The one-pass writer and the in-place naming must agree on every document.
  const std::vector<const char*> documents = {
      R"({"market":1,"code":"A","market_id":99})",
      R"({"code":"A","market":" 21 ","sec_type":"7","exch_type":-1,"option_type":2})",
      R"({"market":3.0,"code":"A"})",
      R"({"market":"HK","code":"A"})",
      R"([{"market":2147483648,"code":"x"},{"market":-2147483649,"code":"x"},{"sec_type":10}])",
      R"({"sec_type":{"sec_type":5},"a":[[{"option_type":1,"option_type_id":0}]]})",
      R"("text")",
      R"({"market":81,"code":"EURUSD","x":null,"y":1.5,"z":[true,false]})",
  };
  // The documents aim at places where two implementations could part: an id key that is already
  // there, a number with spaces around it, 3.0 instead of 3, a market already named, values one
  // past each end of the 32-bit range, enumerations nested in others, and a document that is no
  // object at all.
  for (const char* text : documents) {
    JsonValue named = JsonValue::parse(text);
    futulink::normalize_futu_enums_in_json(named);
    std::string expected;
    quenlor::codec::JsonTextWriter(expected).json_value(named);
    // The text is parsed afresh for this side, because named has already been changed in place.
    // Only agreement is checked here; the expected text itself is fixed by the test above.
    EXPECT_EQ(futulink::published_text(JsonValue::parse(text)), expected) << text;
  }
}

// A field appears in the log line only if it has the kind an envelope gives it, so an odd document
// shortens the line instead of failing the publish.
TEST(PublishJson, LogsTheEnvelopesFieldsWhenTheyHaveTheirKinds) {
  CapturedLog log;
  futulink_test::Capture capture;
  const JsonValue envelope = JsonValue::parse(R"({"ok":false,"req_id":7,"type":"Ping","error":"x y"})");
  // Each field has a wrong kind: ok and req_id are strings, type is a number and error is null.
  // All four must be missing from the line.
  const JsonValue other_kinds = JsonValue::parse(R"({"ok":"yes","req_id":"7","type":3,"error":null})");
  futulink::publish_json(capture.sender(), "futu:sync", envelope);
  futulink::publish_json(capture.sender(), "futu:sync", other_kinds);
  futulink::publish_json(capture.sender(), "futu:quote:kl", JsonValue::parse("[1,2]"));
  const auto lines = log.containing("publishing futu response");
  ASSERT_EQ(lines.size(), 3u);
  // The size logged is that of the text with the names in it, which can be longer than the value
  // as it was passed in.
  const auto bytes = [](const JsonValue& value) { return std::to_string(futulink::published_text(value).size()); };
  // The error text is quoted because it contains a space; the single words are not.
  EXPECT_EQ(lines[0], "publishing futu response topic=futu:sync req_id=7 response_type=Ping ok=false error=\"x y\" bytes=" +
                          bytes(envelope));
  EXPECT_EQ(lines[1], "publishing futu response topic=futu:sync bytes=" + bytes(other_kinds));
  // An array has no envelope fields, and [1,2] is written in five characters.
  EXPECT_EQ(lines[2], "publishing futu response topic=futu:quote:kl bytes=5");
}

// Only quote messages may be lost when the sender falls behind. Trade messages and command answers
// are kept whatever the queue's length.
TEST(PublishQueue, QuoteMessagesBeyondTheBoundAreDroppedOthersAreKept) {
  CapturedLog log(quenlor::log::Level::warn);
  futulink::PublishQueue queue(3);
  // With a bound of 3, the messages 0, 1 and 2 go in, while 3 and 4 are refused and push returns
  // false.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.push({"futu:quote:kl", std::to_string(i)}), i < 3);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue.push({"futu:trade:order", "t"}));
  EXPECT_TRUE(queue.push({"futu:sync", "s"}));
  EXPECT_EQ(queue.dropped(), 2u);
  // Three quotes, five trade messages and one answer: nine in a queue whose bound is three, since
  // the bound counts quotes alone.
  EXPECT_EQ(queue.size(), 9u);
  // One warning a second at most: the first drop reports, the second waits.
  EXPECT_EQ(log.containing("publish queue full; dropped 1 messages").size(), 1u);
  // Taking a quote message makes room for one more.
  EXPECT_EQ(queue.try_pop()->payload, "0");
  // The bound is shared by all quote topics: this rt message takes the place of the kl message
  // just removed, and the next one finds no room.
  EXPECT_TRUE(queue.push({"futu:quote:rt", "3"}));
  EXPECT_FALSE(queue.push({"futu:quote:rt", "4"}));
}

// The end needs both conditions, no sender left and nothing queued, so that messages sent just
// before shutdown still go out.
TEST(PublishQueue, FinishesOnceEverySenderIsGoneAndItIsDrained) {
  auto queue = std::make_shared<futulink::PublishQueue>();
  // Held in an optional so that the test can destroy this sender at a chosen moment.
  std::optional<futulink::PublishSender> sender(std::in_place, queue);
  futulink::PublishSender copy = *sender;
  // Empty but not finished, because a living sender could still add to it.
  EXPECT_FALSE(queue->finished());
  EXPECT_TRUE(copy.send("futu:sync", "{}"));
  sender.reset();
  // Assigning an empty sender releases the last hold on the queue, as the end of its scope would.
  copy = futulink::PublishSender();
  EXPECT_FALSE(queue->finished());  // one message still to send
  (void)queue->try_pop();
  EXPECT_TRUE(queue->finished());
}

// ---- the ZeroMQ service

struct Service {
  // The order of the members matters. publisher is initialised from this queue, so the queue must
  // come first, and service comes last so that it is destroyed before the channel and the
  // publisher it works beside.
  std::shared_ptr<futulink::PublishQueue> publish = std::make_shared<futulink::PublishQueue>();
  futulink::PublishSender publisher{publish};
  futulink::CommandReceiver commands;
  std::unique_ptr<futulink::ZmqService> service;

  explicit Service(std::size_t channel = futulink::kCommandChannelCapacity, std::string bind = "127.0.0.1") {
    auto [tx, rx] = quenlor::async::make_channel<std::string>(channel);
    // The test keeps the receiving end and plays the part of the command loop; the sending end
    // goes to the service.
    commands = std::move(rx);
    const std::uint16_t pub = futulink_test::free_tcp_port();
    // Two separate searches may return the same free port, and the service refuses equal ports, so
    // the second is repeated until they differ.
    std::uint16_t cmd = futulink_test::free_tcp_port();
    while (cmd == pub) cmd = futulink_test::free_tcp_port();
    auto spawned = futulink::spawn_zmq_thread({std::move(bind), pub, cmd, kToken}, std::move(tx), publish);
    EXPECT_TRUE(spawned.ok()) << spawned.error();
    service = std::move(spawned).value();
  }
  zir::bridge::BridgeEndpoint endpoint(std::string token = {}) const {
    return {"127.0.0.1", service->pub_port(), service->cmd_port(), std::move(token)};
  }
  // The acknowledgement of one request of these frames.
  std::string ask(const std::vector<std::string>& frames,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    zir::bridge::ZmqStatus status;
    // A new request socket is opened for each question. A ZeroMQ request socket must receive its
    // answer before it may send again, so one that got no reply could not be used for the next.
    zir::bridge::Socket socket = zir::bridge::Socket::open(zir::bridge::SocketKind::Request, status);
    (void)socket.set_receive_timeout(timeout);
    (void)socket.connect(endpoint().cmd_endpoint());
    // Failures come back as text, so a comparison with the expected acknowledgement shows what
    // went wrong.
    if (!socket.send_message(frames).ok()) return "send failed";
    std::vector<std::string> reply;
    // A time-out and an answer of more than one frame both count as no reply.
    if (!socket.receive_message(reply).ok() || reply.size() != 1) return "no reply";
    return reply[0];
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    opend_test::run_async([&]() -> boost::asio::awaitable<int> {
      // Whatever is queued now; the service keeps its sender, so no end comes.
      for (;;) {
        // The timer is made anew for each message, so draining ends after 100 milliseconds without
        // one, not 100 milliseconds after the start.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(100));
        using namespace boost::asio::experimental::awaitable_operators;
        // The first of the two to complete cancels the other, and the index tells which it was: 0
        // for the channel, 1 for the timer.
        auto next = co_await (commands.recv() || timer.async_wait(boost::asio::use_awaitable));
        if (next.index() == 1 || !std::get<0>(next)) break;
        out.push_back(*std::get<0>(next));
      }
      co_return 0;
    });
    return out;
  }
};

// One frame is a command alone, two are the token and a command. A Ping is taken without the
// token, PlaceOrder and UnlockTrade are not, and a wrong token is refused even for a Ping.
TEST(ZmqService, TheCommandSocketAnswersByTheIntakeRule) {
  Service service;
  const std::string ping = command(R"({"type_":"Ping","req_id":1})");
  const std::string order = command(R"({"type_":"PlaceOrder","req_id":2})");
  const std::string unlock = command(R"({"type_":"UnlockTrade","req_id":3})");
  struct Case {
    std::vector<std::string> frames;
    const char* ack;
  };
  const std::vector<Case> cases = {
      {{ping}, "OK"},
      {{kToken, order}, "OK"},
      {{order}, "ERR:UNAUTHORIZED"},
      {{unlock}, "ERR:UNAUTHORIZED"},
      {{std::string(64, 'b'), ping}, "ERR:UNAUTHORIZED"},
      {{""}, "ERR:EMPTY_CMD"},
      {{"not a command"}, "ERR:INVALID_CMD"},
      {{kToken, ping, ping}, "ERR:INVALID_CMD"},
  };
  // All cases run against one service, so a refusal must not disturb the next request. The message
  // shows the number of frames only.
  for (const Case& c : cases) EXPECT_EQ(service.ask(c.frames), c.ack) << c.frames.size();
  // Only the accepted commands reach the loop, without their token.
  EXPECT_EQ(service.queued(), (std::vector<std::string>{ping, order}));
}

TEST(ZmqService, AFullCommandChannelAnswersBusyAndLogsNoToken) {
  CapturedLog log;
  // Nothing reads the channel until queued() is called, so two accepted commands fill it and the
  // third finds no room.
  Service service(2);
  const std::string ping = command(R"({"req_id":1})");
  EXPECT_EQ(service.ask({kToken, ping}), "OK");
  EXPECT_EQ(service.ask({ping}), "OK");
  EXPECT_EQ(service.ask({ping}), "ERR:BUSY");
  // The command answered with ERR:BUSY was not kept, so the client may send it again without its
  // running twice.
  EXPECT_EQ(service.queued().size(), 2u);
  // Draining has made room, and the same service accepts commands again.
  EXPECT_EQ(service.ask({ping}), "OK");
  // The first request carried the token, so this covers the log lines written for a command that
  // was accepted with it.
  EXPECT_FALSE(log.has(kToken));
  EXPECT_THAT(log.containing("ZMQ command ack sent"), ::testing::Contains(HasSubstr("ack=ERR:BUSY")));
}

TEST(ZmqService, SocketsBindLoopbackUnlessToldAndOtherAddressesAreWarnedOf) {
  CapturedLog log;
  {
    // In a scope of its own, so that this service is gone before the second one starts.
    Service loopback;
    EXPECT_EQ(loopback.ask({command(R"({"req_id":1})")}), "OK");
  }
  // Must come before the second service, because the captured log keeps growing and would then
  // hold the warning.
  EXPECT_FALSE(log.has("not a loopback address"));
  Service everywhere(futulink::kCommandChannelCapacity, "0.0.0.0");
  EXPECT_EQ(everywhere.ask({command(R"({"req_id":2})")}), "OK");
  // One warning covers both sockets.
  EXPECT_THAT(log.containing("not a loopback address"),
              ::testing::ElementsAre(HasSubstr("binding the command and publish sockets to 0.0.0.0")));
}

TEST(ZmqService, AFrameOverSixtyFourMebibytesIsNeverTaken) {
  Service service;
  const std::string ping = command(R"({"req_id":3})");
  std::string oversized = ping;
  // The limit is 67108864 bytes and this frame has 67108865, one too many. It still begins with
  // the bytes of a valid command, so its size is what sets it apart.
  oversized.resize((64u << 20) + 1, '\0');
  // The peer that sends it is cut off: no answer, nothing queued.
  EXPECT_EQ(service.ask({oversized}, std::chrono::milliseconds(1500)), "no reply");
  // The service goes on answering others after it has cut off that peer.
  EXPECT_EQ(service.ask({ping}), "OK");
  // (Sizes, so that a failure does not print 64 MiB.)
  std::vector<std::size_t> sizes;
  for (const std::string& queued : service.queued()) sizes.push_back(queued.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{ping.size()}));
}

// The acknowledgement comes from the socket's side and means only that the command is in the
// channel. The answer itself is published later, once something takes the command out and runs it.
TEST(ZmqService, ACommandAcknowledgedBeforeTheLoopStartsIsServedAfterwards) {
  quenlor::testing::FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": []})");
  Service service;
  EXPECT_EQ(service.ask({command(R"({"type_":"Ping","req_id":21})")}), "OK");
  futulink_test::Capture capture;
  opend_test::run_async([&]() -> boost::asio::awaitable<int> {
    // (A co_await inside the braces of an aggregate is miscompiled by GCC 12.)
    futu_opend::FutuClient client = co_await futulink_test::handshaken_client(opend.port());
    // The receiver is moved out of the service here, with the accepted command still in it. After
    // this, service.queued() has nothing to read from.
    futulink::cmd::CmdLoopParts parts{capture.sender(), std::move(service.commands),
                                      std::make_shared<futulink::SharedClient>(std::move(client)),
                                      futulink_test::sub_registry(), futulink_test::bracket_registry(),
                                      futulink_test::timed_registry()};
    // This returns the command that was acknowledged above, before the client existed. It is run
    // directly, so the test needs no full loop that would have to be stopped.
    auto command = co_await parts.commands.recv();
    co_await futulink::cmd::run_command(parts, *command);
    co_return 0;
  });
  EXPECT_EQ(capture.take().at(0).payload.dump(), R"({"ok":true,"req_id":21,"type":"Ping"})");
}

TEST(ZmqService, PublishedMessagesReachSubscribersByTopicPrefixInOrder) {
  Service service;
  zir::bridge::ZmqStatus status;
  zir::bridge::Socket trade =
      zir::bridge::open_subscriber(service.endpoint().pub_endpoint(), {"futu:trade:"}, std::chrono::seconds(5), status);
  ASSERT_TRUE(status.ok());
  // A ZeroMQ publisher discards messages that no subscriber has asked for yet. The pause gives the
  // subscription time to arrive; without it the first trade message could be lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A foreign topic comes before each trade topic. If the filter let one through, it would take
  // one of the two places read below and the comparison would fail.
  for (const char* topic : {"futu:timed", "futu:trade:order", "futu:quote:kl", "futu:trade:fill"}) {
    futulink::publish_json(service.publisher, topic, JsonValue{{"topic", topic}});
  }
  std::vector<std::string> got;
  // One deadline for both messages together, so a lost message ends the test after five seconds in
  // all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < 2) {
    auto push = zir::bridge::receive_push_until(trade, deadline);
    // Leaving the loop with fewer than two messages lets the comparison below show which ones did
    // arrive.
    if (!push.status.ok()) break;
    got.push_back(push.message->topic + " " + push.message->payload);
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"(futu:trade:order {"topic":"futu:trade:order"})",
                                           R"(futu:trade:fill {"topic":"futu:trade:fill"})"}));
}

// Each error names the socket and its port, so that an operator can tell which setting to change.
TEST(ZmqService, StartUpErrorsNameThePort) {
  auto publish = std::make_shared<futulink::PublishQueue>();
  auto [tx, rx] = quenlor::async::make_channel<std::string>(4);
  const auto same = futulink::spawn_zmq_thread({"127.0.0.1", 8003, 8003, kToken}, tx, publish);
  EXPECT_EQ(same.error(), "ZMQ PUB and command ports must be distinct (both were 8003)");
  // A running service occupies two real ports for the attempts that follow.
  Service first;
  const auto taken =
      futulink::spawn_zmq_thread({"127.0.0.1", first.service->pub_port(), futulink_test::free_tcp_port(), kToken}, tx, publish);
  // The text after the colon is not compared; only the socket and the port are fixed.
  EXPECT_THAT(taken.error(), ::testing::StartsWith("failed to bind PUB socket on " +
                                                   std::to_string(first.service->pub_port()) + ": "));
  // Here the publish port is free and the command port is taken, so the error must name the REP
  // socket instead.
  const auto cmd_taken =
      futulink::spawn_zmq_thread({"127.0.0.1", futulink_test::free_tcp_port(), first.service->cmd_port(), kToken}, tx, publish);
  EXPECT_THAT(cmd_taken.error(), ::testing::StartsWith("failed to bind REP socket on " +
                                                       std::to_string(first.service->cmd_port()) + ": "));
}

}  // namespace
