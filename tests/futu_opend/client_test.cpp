// The request client and its reader against the scriptable fake gateway,
// and against a raw peer where the bytes on the wire matter.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <boost/asio/detached.hpp>

#include "futu_opend/client.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futu_opend/proto/trd_update_order.pb.h"
#include "futu_opend/wire_decode.h"
#include "opend_fixtures.h"
#include "support/captured_log.h"
#include "support/fake_opend/fake_opend.h"

namespace {

namespace asio = boost::asio;
namespace pb = futu_opend::pb;
using futu_opend::FutuClient;
using futu_opend::Result;
using opend_test::RawPeer;
using opend_test::run_async;
using quenlor::testing::FakeOpend;
using Socket = RawPeer::Socket;

// One subscribe request for market 1 and code "00700". The code matters to the first test, which
// looks for it again in the request the fake logged.
pb::qot_sub::Request sub_request() {
  pb::qot_sub::Request request;
  auto* security = request.mutable_c2s()->add_security_list();
  security->set_market(1);
  security->set_code("00700");
  request.mutable_c2s()->add_sub_type_list(1);
  request.mutable_c2s()->set_is_sub_or_un_sub(true);
  return request;
}

// mutable_s2c() marks the payload as present although it stays empty, so the encoded reply carries
// an s2c even when nothing is in it. The tests also use this body for pushes, with ret_type as the
// mark that tells one frame from another.
std::string sub_reply_body(int ret_type) {
  pb::qot_sub::Response reply;
  reply.set_ret_type(ret_type);
  reply.mutable_s2c();
  return futu_opend::encode_message(reply);
}

// Success here only means that a response came back and was decoded. A non-zero ret_type does not
// make it an error, which is why the tests below can read -1 and 4 straight from the reply.
asio::awaitable<Result<pb::qot_sub::Response>> subscribe(const FutuClient& client) {
  return client.request<pb::qot_sub::Response>(futu_opend::proto_id::kQotSub, sub_request());
}

// The coroutine returns the ret_type values of the first two replies, while the serials themselves
// are read from the fake's log afterwards. Two requests awaited in turn must carry 1 and 2. The
// twenty concurrent ones need only differ, so their order is not checked.
TEST(FutuClient, SerialsCountFromOneAndNeverRepeat) {
  FakeOpend fake("{}");
  const auto serials = run_async([&]() -> asio::awaitable<std::vector<std::uint32_t>> {
    auto [client, pushes] = co_await opend_test::client_to(fake.port());
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 2; ++i) {
      auto reply = co_await subscribe(client);
      EXPECT_TRUE(reply) << reply.error().display();
      if (reply) codes.push_back(static_cast<std::uint32_t>(reply->ret_type()));
    }
    // Twenty at once from one task group: every one answered.
    const auto executor = co_await asio::this_coro::executor;
    // The detached coroutines may still be running when the wait below gives up, so each holds its
    // own share of the counter instead of a reference into this frame.
    auto answered = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i) {
      asio::co_spawn(executor,
                     [client, answered]() -> asio::awaitable<void> {
                       if (auto r = co_await subscribe(client); r && r->ret_type() == 0) ++*answered;
                     },
                     asio::detached);
    }
    // Sleeping gives the executor back so that the spawned requests can make progress. 200 rounds
    // of 10 ms bound the wait to about two seconds if a reply never comes.
    for (int i = 0; i < 200 && *answered < 20; ++i) co_await opend_test::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*answered, 20);
    co_return codes;
  });
  EXPECT_EQ(serials, (std::vector<std::uint32_t>{0, 0}));
  const auto requests = fake.requests(futu_opend::proto_id::kQotSub);
  // Two sequential requests plus twenty concurrent ones. The check is fatal because the lines
  // after it index into the list.
  ASSERT_EQ(requests.size(), 22u);
  EXPECT_EQ(requests[0]["serial"], 1);
  EXPECT_EQ(requests[1]["serial"], 2);
  std::set<std::uint32_t> distinct;
  for (const auto& r : requests) distinct.insert(r["serial"].get<std::uint32_t>());
  EXPECT_EQ(distinct.size(), 22u);
  EXPECT_EQ(requests[0]["request"]["c2s"]["security_list"][0]["code"], "00700");
}

TEST(FutuClient, CutsFramesHoweverTheyArrive) {
  // A reply and a push in one write, then a reply dribbled a byte at a time.
  RawPeer peer([](Socket& socket) {
    const auto first = RawPeer::read_frame(socket);
    // Client serials start at 1, so serial 0 matches no waiting request and the second frame has
    // to come out as a push. With both frames in one write, the reader must keep the bytes left
    // over after the first.
    RawPeer::write(socket, futu_opend::encode_frame(3001, first.header.serial, sub_reply_body(0)) +
                               futu_opend::encode_frame(3005, 0, sub_reply_body(7)));
    const auto second = RawPeer::read_frame(socket);
    // Without this the kernel may merge the single-byte writes, and the reader would no longer
    // meet headers and bodies cut at arbitrary points.
    socket.set_option(asio::ip::tcp::no_delay(true));
    const std::string dribble = futu_opend::encode_frame(3001, second.header.serial, sub_reply_body(-1));
    for (const char c : dribble) {
      RawPeer::write(socket, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // A frame with no body at all, so the header alone must complete it. It is expected below as
    // "2208/0".
    RawPeer::write(socket, futu_opend::encode_frame(2208, 0, ""));
    RawPeer::read_frame(socket);  // until the client goes
  });
  const auto seen = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    auto [client, pushes] = co_await opend_test::client_to(peer.port());
    std::vector<std::string> out;
    auto a = co_await subscribe(client);
    auto b = co_await subscribe(client);
    out.push_back(a ? std::to_string(a->ret_type()) : a.error().display());
    out.push_back(b ? std::to_string(b->ret_type()) : b.error().display());
    // The 3005 push was sent between the two replies but is read only now, so it has to wait in
    // the queue while the second request is in progress.
    for (int i = 0; i < 2; ++i) {
      auto push = co_await pushes.recv();
      out.push_back(push ? std::to_string(push->frame.header.proto_id) + "/" + std::to_string(push->frame.body().size())
                         : "end");
    }
    client.close();
    co_return out;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "-1", "3005/" + std::to_string(sub_reply_body(7).size()), "2208/0"}));
}

TEST(FutuClient, TheSerialAloneDecidesWhatIsAReply) {
  // A frame under a push id but a waiting serial is the reply; a frame
  // under a request id and an unknown serial is a push.
  RawPeer peer([](Socket& socket) {
    const auto request = RawPeer::read_frame(socket);
    // 99 cannot be waiting, since the client's first request has serial 1. It is sent ahead of the
    // real reply, so a client that matched on proto id would return ret_type 3 instead of 4.
    RawPeer::write(socket, futu_opend::encode_frame(3001, 99, sub_reply_body(3)));
    RawPeer::write(socket, futu_opend::encode_frame(3005, request.header.serial, sub_reply_body(4)));
    // Blocks until the client closes, which keeps the connection open while the test is still
    // reading the reply and the push.
    RawPeer::read_frame(socket);
  });
  const auto seen = run_async([&]() -> asio::awaitable<std::pair<int, std::uint32_t>> {
    auto [client, pushes] = co_await opend_test::client_to(peer.port());
    auto reply = co_await subscribe(client);
    auto push = co_await pushes.recv();
    client.close();
    // The fallbacks -999 and 0 differ from the expected 4 and 99, so a missing reply or push fails
    // the checks below instead of passing unnoticed.
    co_return std::pair{reply ? reply->ret_type() : -999, push ? push->frame.header.serial : 0u};
  });
  EXPECT_EQ(seen.first, 4);
  EXPECT_EQ(seen.second, 99u);
}

TEST(FutuClient, NoAnswerTimesOutAndALateReplyIsDropped) {
  // The client gives up after 150 ms and the reply leaves at 400 ms, well inside the 500 ms sleep
  // that follows. With "times" at 1 the second request no longer meets this rule and gets the
  // fake's default success.
  FakeOpend fake(R"({"rules":[{"on":{"proto_id":3001},"times":1,"delay_ms":400,"reply":{"ret_type":0,"s2c":{}}}]})");
  const auto seen = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    auto [client, pushes] =
        co_await opend_test::client_to(fake.port(), {.request_timeout = std::chrono::milliseconds(150)});
    std::vector<std::string> out;
    auto late = co_await subscribe(client);
    out.push_back(late ? "reply" : late.error().display());
    co_await opend_test::sleep_for(std::chrono::milliseconds(500));  // the late reply has come and gone
    out.push_back(pushes.try_recv() ? "pushed" : "not pushed");
    auto next = co_await subscribe(client);  // the connection still serves
    out.push_back(next ? "reply " + std::to_string(next->ret_type()) : next.error().display());
    co_return out;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Timeout: await response", "not pushed", "reply 0"}));
}

TEST(FutuClient, AClosedConnectionEndsTheReaderAndThePushes) {
  CapturedLog log;
  // The rule pushes and closes but never replies. The close comes long before the 300 ms timeout,
  // yet the pending request still ends as a timeout and not as a closed connection.
  FakeOpend fake(R"({"rules":[{"on":{"proto_id":3001},"push":[{"proto_id":3005,"body":{"ret_type":0}}],"close":true,
                   "delay_ms":50}]})");
  const auto seen = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    auto [client, pushes] =
        co_await opend_test::client_to(fake.port(), {.request_timeout = std::chrono::milliseconds(300)});
    std::vector<std::string> out;
    auto reply = co_await subscribe(client);
    out.push_back(reply ? "reply" : reply.error().display());
    auto push = co_await pushes.recv();
    out.push_back(push ? std::to_string(push->frame.header.proto_id) : "end");
    auto end = co_await pushes.recv();
    out.push_back(end ? "more" : "end");
    out.push_back(client.reader_ended() ? "reader ended" : "reader runs");
    auto after = co_await subscribe(client);
    out.push_back(after ? "reply" : after.error().kind() == futu_opend::ErrorKind::Io ? "io" : after.error().display());
    co_return out;
  });
  EXPECT_EQ(seen[0], "Timeout: await response");
  EXPECT_EQ(seen[1], "3005") << "what was queued before the end still arrives";
  EXPECT_EQ(seen[2], "end");
  EXPECT_EQ(seen[3], "reader ended");
  // Writing to a socket whose peer has gone may fail at once, or may succeed and then wait for an
  // answer that never comes. Which one happens is up to the timing, so both are accepted.
  EXPECT_TRUE(seen[4] == "io" || seen[4] == "Timeout: await response") << seen[4];
  EXPECT_EQ(log.containing("futu reader: connection closed").size(), 1u);
}

TEST(FutuClient, BadHeadersEndTheReader) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  std::string too_long = futu_opend::encode_frame(3005, 0, "");
  // Bytes 12 to 15 hold the body length in little-endian order: 01 00 00 04 is 0x04000001, or
  // 67108865, one more than the limit. The explicit count of 4 is needed because the literal
  // contains zero bytes.
  too_long.replace(12, 4, std::string("\x01\x00\x00\x04", 4));
  // In the first case 'G' is 0x47 and 'E' is 0x45, which read as a little-endian number give the
  // 0x4547 in the expected line.
  const Case cases[] = {
      {"magic", "GE" + std::string(42, '\0'), "futu reader: invalid header: header_flag mismatch: expected 0x5446, got 0x4547"},
      {"body limit", too_long, "futu reader: invalid header: body_len 67108865 exceeds the limit of 67108864 bytes"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the count of one from including lines logged by the case
    // before.
    CapturedLog log;
    RawPeer peer([&](Socket& socket) {
      RawPeer::write(socket, c.bytes);
      RawPeer::read_frame(socket);
    });
    const bool ended = run_async([&]() -> asio::awaitable<bool> {
      auto [client, pushes] = co_await opend_test::client_to(peer.port());
      auto push = co_await pushes.recv();
      const bool done = !push && client.reader_ended();
      client.close();
      co_return done;
    });
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(log.containing(c.line).size(), 1u) << c.name;
  }
}

TEST(FutuClient, CloseEndsTheReader) {
  FakeOpend fake("{}");
  const bool ended = run_async([&]() -> asio::awaitable<bool> {
    auto [client, pushes] = co_await opend_test::client_to(fake.port());
    // Closing comes first, then the wait for the reader, then recv(), which must report the end
    // and not block.
    client.close();
    const bool signalled = co_await client.wait_reader_ended();
    auto push = co_await pushes.recv();
    co_return signalled && !push;
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fake.wait_until([](const auto& log) { return !log.empty() && log.back()["event"] == "closed"; }));
}

// With room for two, the 3005 frames a and b are queued while c, d and e are dropped. The 2208 and
// 1003 frames go in although the queue is already full, which gives "abABC-" and three drops.
TEST(FutuClient, OnlyQuotePushesAreDroppedWhenTheQueueIsFull) {
  CapturedLog log;
  RawPeer peer([](Socket& socket) {
    std::string all;
    for (int i = 0; i < 5; ++i) all += futu_opend::encode_frame(3005, 0, std::string(1, char('a' + i)));
    for (int i = 0; i < 3; ++i) all += futu_opend::encode_frame(2208, 0, std::string(1, char('A' + i)));
    all += futu_opend::encode_frame(1003, 0, "");
    RawPeer::write(socket, all);
    RawPeer::read_frame(socket);
  });
  const auto seen = run_async([&]() -> asio::awaitable<std::pair<std::string, std::uint64_t>> {
    auto [client, pushes] = co_await opend_test::client_to(peer.port(), {.push_capacity = 2});
    // The drops show that the quote frames were read, but the frames behind them may still be on
    // their way, hence the extra 20 ms before draining.
    for (int i = 0; i < 100 && pushes.dropped() < 3; ++i) co_await opend_test::sleep_for(std::chrono::milliseconds(5));
    co_await opend_test::sleep_for(std::chrono::milliseconds(20));
    std::string bodies;
    while (auto push = pushes.try_recv()) bodies += push->frame.body().empty() ? "-" : push->frame.body();
    const std::uint64_t dropped = pushes.dropped();
    client.close();
    co_return std::pair{bodies, dropped};
  });
  EXPECT_EQ(seen.first, "abABC-");
  EXPECT_EQ(seen.second, 3u);
  // The line is written at the first drop, when the count is 1. The other two drops follow within
  // the same second and add no line of their own.
  EXPECT_EQ(log.containing("push queue full; dropped 1 quote pushes").size(), 1u) << "one warning a second at most";
}

}  // namespace
