// The handshake, the connection-level messages and the keep-alive task,
// against the in-process fake gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "futu_opend/api/init.h"
#include "futu_opend/messages.h"
#include "futulink/keep_alive.h"
#include "opend_fixtures.h"
#include "support/captured_log.h"
#include "support/fake_opend/fake_opend.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using futu_opend::FutuClient;
using opend_test::run_async;
using quenlor::testing::FakeOpend;

std::chrono::system_clock::time_point utc(std::int64_t seconds, std::int64_t ms = 0) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(ms));
}

TEST(Handshake, SettingsOfEachAttempt) {
  const auto a = futu_opend::api::make_init_connect_config(utc(1718000000));
  const auto b = futu_opend::api::make_init_connect_config(utc(1718000000, 1));
  EXPECT_EQ(a.client_id, "quenlor-1718000000000");
  // The id ends in milliseconds since the epoch: 1718000000 s is 1718000000000, and one
  // millisecond more gives ...001. Attempts in different milliseconds therefore get different ids.
  EXPECT_EQ(b.client_id, "quenlor-1718000000001");
  EXPECT_EQ(a.client_ver, 101);
  EXPECT_TRUE(a.recv_notify);
  const auto request = futu_opend::api::init_connect_request(a);
  EXPECT_EQ(request.c2s().programming_language(), "cpp");
  // These check presence, not value: the two fields must be left out of the request, which is not
  // the same as sending their defaults.
  EXPECT_FALSE(request.c2s().has_packet_enc_algo());
  EXPECT_FALSE(request.c2s().has_push_proto_fmt());
}

TEST(Handshake, KeepAliveCarriesWholeUtcSeconds) {
  EXPECT_EQ(futu_opend::api::keep_alive_request(utc(1704067200)).c2s().time(), 1704067200);
  // The milliseconds are cut off, not rounded: 999 ms past the second still gives the same second.
  EXPECT_EQ(futu_opend::api::keep_alive_request(utc(1704067200, 999)).c2s().time(), 1704067200);
  EXPECT_EQ(futu_opend::api::get_global_state_request().c2s().user_id(), 0u);
}

TEST(Handshake, StoresTheConnectionIdOfEachConnection) {
  FakeOpend fake(R"({"init":{"conn_id":7000,"keep_alive_interval":0}})");
  const auto ids = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto [client, pushes] = co_await opend_test::client_to(fake.port());
      auto reply = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
      // The id is read from the client and not from the reply, which shows that init_connect
      // stored it there. A failure puts its text in the list, so the comparison below prints the
      // reason.
      out.push_back(reply ? std::to_string(client.conn_id()) + "/" + std::to_string(reply->keep_alive_interval())
                          : reply.error().display());
      client.close();
      co_await opend_test::sleep_for(2ms);  // the next attempt in another millisecond
    }
    co_return out;
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"7000/0", "7001/0"}));
  const auto requests = fake.requests(futu_opend::proto_id::kInitConnect);
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = requests[0]["request"]["c2s"]["client_id"];
  const std::string second = requests[1]["request"]["c2s"]["client_id"];
  EXPECT_TRUE(first.starts_with("quenlor-")) << first;
  EXPECT_TRUE(second.starts_with("quenlor-")) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(requests[0]["request"]["c2s"]["recv_notify"], true);
}

TEST(Handshake, RefusedAndEmptyRepliesFailTheAttempt) {
  // Three ways to fail: success without an s2c, an explicit error code, and a reply with no
  // ret_type, which reads as -400. With no message in the reply, the text falls back to "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"init":{"reply":{"ret_type":0}}})", "Protocol error: InitConnect.Response missing s2c on success"},
      {R"({"init":{"reply":{"ret_type":-1,"err_code":5}}})", "Futu API error (retType=-1): unknown"},
      {R"({"init":{"reply":{}}})", "Futu API error (retType=-400): unknown"},
  };
  for (const auto& [script, text] : cases) {
    FakeOpend fake(script);
    const std::string got = run_async([&]() -> asio::awaitable<std::string> {
      auto [client, pushes] = co_await opend_test::client_to(fake.port());
      auto reply = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
      // The suffix makes one string comparison cover two rules: the right error came back, and
      // conn_id is still 0 after the failed attempt.
      const std::string out = reply ? "ok" : reply.error().display() + (client.conn_id() == 0 ? "" : " (id stored)");
      client.close();
      co_return out;
    });
    EXPECT_EQ(got, text) << script;
  }
}

TEST(Handshake, GlobalStateAsksForUserZero) {
  FakeOpend fake("{}");
  const std::string got = run_async([&]() -> asio::awaitable<std::string> {
    auto [client, pushes] = co_await opend_test::client_to(fake.port());
    auto state = co_await futu_opend::api::get_global_state(client);
    client.close();
    // A plausible current time turns into "1" and an implausible one into "0", while an error
    // gives its own text, so the three outcomes can be told apart in the test output.
    co_return state ? std::to_string(state->time() > 1'700'000'000) : state.error().display();
  });
  EXPECT_EQ(got, "1");
  EXPECT_EQ(fake.requests(futu_opend::proto_id::kGetGlobalState).at(0)["request"]["c2s"]["user_id"], 0);
}

TEST(KeepAlive, PeriodIsAtLeastOneSecond) {
  // Zero and negative intervals are raised to one second; without that floor the task would have
  // no pause between its cycles.
  EXPECT_EQ(futulink::keep_alive_period(0), 1s);
  EXPECT_EQ(futulink::keep_alive_period(-5), 1s);
  EXPECT_EQ(futulink::keep_alive_period(10), 10s);
}

// Makes a connection to `fake` with its handshake and runs its keep-alive
// task at the interval the reply names until `stop_after` has passed, or
// `keep_alives` KeepAlives have arrived, or the task ends by itself; true
// when it ended by itself.
bool run_keep_alive(const FakeOpend& fake, std::chrono::milliseconds stop_after, std::size_t keep_alives = 0) {
  return run_async([&]() -> asio::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The request timeout is longer than the scripted closes at 1400 ms, so a KeepAlive left
    // without a reply ends through the closed connection and not through a timeout.
    auto [client, pushes] = co_await opend_test::client_to(fake.port(), {.request_timeout = 5s});
    auto enough = [&]() -> asio::awaitable<void> {
      // The deadline is taken when this coroutine starts to run, after the handshake, so
      // connecting does not use up stop_after.
      const auto deadline = std::chrono::steady_clock::now() + stop_after;
      // With keep_alives at 0 the count is ignored and only the deadline ends the wait; otherwise
      // whichever comes first does.
      while (std::chrono::steady_clock::now() < deadline &&
             (keep_alives == 0 || fake.requests(futu_opend::proto_id::kKeepAlive).size() < keep_alives)) {
        co_await opend_test::sleep_for(10ms);
      }
    };
    auto handshake = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
    EXPECT_TRUE(handshake) << handshake.error().display();
    // EXPECT_TRUE does not leave the coroutine, so a failed handshake still gets here and needs an
    // interval that does not read the missing reply.
    const auto period = futulink::keep_alive_period(handshake ? handshake->keep_alive_interval() : 1);
    // The operator runs both coroutines and cancels the other once one completes. Index 0
    // therefore means that the keep-alive task ended by itself, and index 1 that the wait was over
    // first.
    auto outcome = co_await (futulink::keep_alive_task(client, period) || enough());
    client.close();
    // run_async stops the io_context as soon as this coroutine returns, so the reader is awaited
    // here to let it finish.
    co_await client.wait_reader_ended();
    co_return outcome.index() == 0;
  });
}

TEST(KeepAlive, SendsOneAnIntervalAfterTheStartAndLogsNothingOnSuccess) {
  CapturedLog log;
  FakeOpend fake(R"({"init":{"keep_alive_interval":0}})");  // one a second
  // False means the second KeepAlive arrived, or 10 s passed, while the task was still running;
  // the size check below tells the two apart.
  EXPECT_FALSE(run_keep_alive(fake, 10s, 2));
  const auto requests = fake.requests(futu_opend::proto_id::kKeepAlive);
  ASSERT_GE(requests.size(), 2u);
  const auto connected_at = fake.requests(futu_opend::proto_id::kInitConnect).at(0)["at_ms"].get<std::int64_t>();
  // The time is measured from the arrival of InitConnect at the fake. The bound of 950 leaves 50
  // ms of slack under the one-second period, and the upper bound of 1500 on the gap would catch a
  // skipped cycle.
  const auto first = requests[0]["at_ms"].get<std::int64_t>() - connected_at;
  const auto gap = requests[1]["at_ms"].get<std::int64_t>() - requests[0]["at_ms"].get<std::int64_t>();
  EXPECT_GE(first, 950) << "none at once";
  EXPECT_GE(gap, 950);
  EXPECT_LT(gap, 1500);
  const auto sent = requests[0]["request"]["c2s"]["time"].get<std::int64_t>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The stamp is compared with a clock read after the run, which lasts about two seconds, hence
  // the tolerance of five.
  EXPECT_NEAR(static_cast<double>(sent), static_cast<double>(now.count()), 5.0);
  EXPECT_TRUE(log.containing("keep_alive").empty());
}

TEST(KeepAlive, FailuresAreLoggedAndTheTaskGoesOn) {
  // Both rules answer proto_id 1004, the KeepAlive, with a failure: first an error code, then a
  // success without s2c. The interval of -3 also takes the one-second floor through the whole
  // task.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"init":{"keep_alive_interval":0},"rules":[{"on":{"proto_id":1004},"reply":{"ret_type":-1}}]})",
       "keep_alive failed: Futu API error (retType=-1): unknown"},
      {R"({"init":{"keep_alive_interval":-3},"rules":[{"on":{"proto_id":1004},"reply":{"ret_type":0}}]})",
       "keep_alive failed: Protocol error: KeepAlive.Response missing s2c on success"},
  };
  for (const auto& [script, line] : cases) {
    CapturedLog log;
    FakeOpend fake(script);
    EXPECT_FALSE(run_keep_alive(fake, 10s, 3));
    // The wait ends when the third request arrives, and its reply may not have been handled by
    // then, so only the first two failures can be counted on.
    EXPECT_GE(log.containing(line).size(), 2u) << script;
  }
}

TEST(KeepAlive, EndsOnceTheConnectionIsGone) {
  // Closed between two cycles, and closed while a KeepAlive waits for its
  // reply: either way the task ends at once, with one info line.
  const char* scripts[] = {
      R"({"init":{"keep_alive_interval":1},"connections":{"close_after_ms":[1400]}})",
      R"({"init":{"keep_alive_interval":1},"rules":[{"on":{"proto_id":1004},"no_reply":true}],)"
      R"("connections":{"close_after_ms":[1400]}})",
  };
  // KeepAlives are due about 1 s and 2 s after the handshake, so a close at 1400 ms falls between
  // them. In the first script the request has been answered by then; in the second it is still
  // pending.
  for (const char* script : scripts) {
    CapturedLog log;
    FakeOpend fake(script);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_keep_alive(fake, 4000ms)) << script;
    // The bound lies below both the 4 s stop and the 5 s request timeout, so a task that noticed
    // the close only through one of those would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << script;
    EXPECT_EQ(log.containing("keep_alive stopped: connection closed").size(), 1u) << script;
    EXPECT_TRUE(log.containing("keep_alive failed").empty()) << script;
  }
}

}  // namespace
