// The fake gateway's script: placeholders, rule counts, raw answers, its
// replies without a rule, refused connections and the timeline.
#include <gtest/gtest.h>

#include <string>

#include "futu_opend/api/init.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_get_rt.pb.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futu_opend/proto/trd_sub_acc_push.pb.h"
#include "opend_fixtures.h"
#include "support/fake_opend/fake_opend.h"

namespace {

namespace asio = boost::asio;
namespace pb = futu_opend::pb;
using namespace std::chrono_literals;
using opend_test::run_async;
using quenlor::testing::FakeOpend;

// The code is what varies: the first test's script matches on it to choose a rule.
pb::qot_get_rt::Request rt_request(const std::string& code) {
  pb::qot_get_rt::Request request;
  request.mutable_c2s()->mutable_security()->set_market(1);
  request.mutable_c2s()->mutable_security()->set_code(code);
  return request;
}

// The JSON form of each reply, or the error's text.
template <class Response, class Request>
asio::awaitable<std::string> ask(const futu_opend::FutuClient& client, std::uint32_t proto_id, const Request& request) {
  // A reply with a failing ret_type still comes back as JSON here, since the request itself
  // succeeded. Only failures such as a timeout give the error's text.
  auto reply = co_await client.request<Response>(proto_id, request);
  co_return reply ? futu_opend::json_form_text(*reply) : reply.error().display();
}

// Both requests are identical. The first uses up the rule that is limited to one use, so the
// second falls through to the general rule for the same proto id. A placeholder that fills the
// whole string takes on the value's own type: "${serial}" becomes the number 1 and
// "${req.c2s.security}" the whole object. Inside longer text it is inserted as characters.
TEST(FakeOpend, RulesPlaceholdersAndCounts) {
  FakeOpend fake(R"({"rules":[
    {"on":{"proto_id":3008,"c2s.security.code":"00700"},"times":1,
     "reply":{"ret_type":0,"ret_msg":"serial ${serial} for ${req.c2s.security.code}",
              "s2c":{"security":"${req.c2s.security}","name":"${req.c2s.security.code}",
                     "rt_list":[{"time":"t","minute":"${serial}","is_blank":false}]}}},
    {"on":{"proto_id":3008},"reply":{"ret_type":-1,"err_code":"${now_s}"}}]})");
  const auto replies = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    auto [client, pushes] = co_await opend_test::client_to(fake.port());
    std::vector<std::string> out;
    out.push_back(co_await ask<pb::qot_get_rt::Response>(client, futu_opend::proto_id::kQotGetRT, rt_request("00700")));
    out.push_back(co_await ask<pb::qot_get_rt::Response>(client, futu_opend::proto_id::kQotGetRT, rt_request("00700")));
    client.close();
    co_return out;
  });
  // Fields the script left out appear as null, so this comparison also covers what the fake did
  // not set.
  EXPECT_EQ(replies[0],
            R"({"ret_type":0,"ret_msg":"serial 1 for 00700","err_code":null,"s2c":{"security":{"market":1,"code":"00700"},)"
            R"("name":"00700","rt_list":[{"time":"t","minute":1,"is_blank":false,"price":null,"last_close_price":null,)"
            R"("avg_price":null,"volume":null,"turnover":null,"timestamp":null}]}})");
  EXPECT_NE(replies[1].find(R"("ret_type":-1,)"), std::string::npos) << "the first rule served once: " << replies[1];
  // The time differs on every run, so the test checks only that err_code was filled in, not its
  // value.
  EXPECT_EQ(replies[1].find(R"("err_code":null)"), std::string::npos) << "${now_s} became a number";
}

// Without a rule the two subscription requests succeed with an empty s2c, while another proto id
// is answered with ret_type -1 and a message naming the id.
TEST(FakeOpend, AnswersWithoutARule) {
  FakeOpend fake("{}");
  const auto replies = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    auto [client, pushes] = co_await opend_test::client_to(fake.port());
    std::vector<std::string> out;
    out.push_back(co_await ask<pb::qot_sub::Response>(client, futu_opend::proto_id::kQotSub, pb::qot_sub::Request()));
    out.push_back(co_await ask<pb::trd_sub_acc_push::Response>(client, futu_opend::proto_id::kTrdSubAccPush,
                                                               pb::trd_sub_acc_push::Request()));
    out.push_back(co_await ask<pb::qot_get_rt::Response>(client, futu_opend::proto_id::kQotGetRT, rt_request("1")));
    // A request it cannot decode is still answered, and logged as null.
    auto raw = co_await client.exchange_body(futu_opend::proto_id::kQotGetRT, "\xff");
    out.push_back(raw ? std::to_string(raw->header.serial) : raw.error().display());
    client.close();
    co_return out;
  });
  EXPECT_EQ(replies[0], R"({"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{}})");
  EXPECT_EQ(replies[1], R"({"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{}})");
  EXPECT_EQ(replies[2], R"({"ret_type":-1,"ret_msg":"fake-opend: no rule for proto_id 3008","err_code":null,"s2c":null})");
  // This was the fourth request on the connection, so serial 4 shows that the answer was framed
  // for it.
  EXPECT_EQ(replies[3], "4");
  const auto requests = fake.requests(futu_opend::proto_id::kQotGetRT);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1]["request"].is_null());
}

TEST(FakeOpend, RawAnswers) {
  // reply_hex frames the given body under the request's serial; raw_hex
  // writes bytes as they are (here a frame with serial 77, so a push).
  const std::string pushed = futu_opend::encode_frame(3005, 77, "");
  std::string hex;
  // The unsigned type matters: a negative char shifted right would give a negative index into
  // digits. Each byte becomes two digits, so 0x4d would be "4d".
  for (const unsigned char c : pushed) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // In protobuf 08 is the tag of field 1 as a varint and 7f is 127, which decodes to a ret_type of
  // 127. The space between the two bytes is accepted by the script.
  FakeOpend fake(R"({"rules":[{"on":{"proto_id":3001},"reply_hex":"08 7f"},{"on":{"proto_id":3008},"raw_hex":")" + hex +
                 R"("}]})");
  const auto seen = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    // The second request cannot be answered, because the raw frame carries serial 77 and not its
    // own. The short timeout limits how long the test waits for that.
    auto [client, pushes] = co_await opend_test::client_to(fake.port(), {.request_timeout = 300ms});
    std::vector<std::string> out;
    out.push_back(co_await ask<pb::qot_sub::Response>(client, futu_opend::proto_id::kQotSub, pb::qot_sub::Request()));
    out.push_back(co_await ask<pb::qot_get_rt::Response>(client, futu_opend::proto_id::kQotGetRT, rt_request("1")));
    auto push = co_await pushes.recv();
    out.push_back(push ? std::to_string(push->frame.header.serial) : "none");
    client.close();
    co_return out;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"ret_type":127,"ret_msg":null,"err_code":null,"s2c":null})",
                                            "Timeout: await response", "77"}));
}

// Connections are numbered from 1 and the refused one counts, so the second attempt gets
// connection id 1002 and the third 1003. The item with "conn" set to 3 therefore appears only in
// the last line.
TEST(FakeOpend, RefusedConnectionsAndTheTimelineOfOne) {
  FakeOpend fake(R"({"connections":{"refuse":1},
                     "timeline":[{"proto_id":3005,"at_ms":20,"body":{"ret_type":0}},
                                 {"proto_id":2208,"at_ms":40,"conn":3,"body":{"ret_type":0}}]})");
  const auto seen = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      auto [client, pushes] = co_await opend_test::client_to(fake.port(), {.request_timeout = 1s});
      auto reply = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
      std::string line = reply ? std::to_string(client.conn_id()) : reply.error().display();
      if (reply) {
        // Long enough for both timeline items, due at 20 and 40 ms, to arrive before the queue is
        // drained without waiting.
        co_await opend_test::sleep_for(150ms);
        while (auto push = pushes.try_recv()) line += " " + std::to_string(push->frame.header.proto_id);
      }
      client.close();
      // Waiting for the reader to finish keeps one attempt from overlapping the next.
      co_await client.wait_reader_ended();
      out.push_back(line);
    }
    co_return out;
  });
  ASSERT_EQ(seen.size(), 3u);
  // A refused connection can show up as a failed read or write or as silence until the timeout,
  // depending on when the socket closes, so either text is accepted.
  EXPECT_TRUE(seen[0] == "Timeout: await response" || seen[0].starts_with("IO error")) << seen[0];
  EXPECT_EQ(seen[1], "1002 3005") << "the timeline follows each handshake";
  EXPECT_EQ(seen[2], "1003 3005 2208") << "an item with conn goes to that connection only";
}

}  // namespace
