// The push supervisor: forwarding, and the reconnection after a lost
// connection with its waits, the subscriptions made again, and the swap of
// the shared client; also the start-up's bounded connection attempts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "futulink/connection.h"
#include "futulink/supervisor.h"
#include "loop_fixtures.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using futulink_test::Json;
using quenlor::testing::FakeOpend;
using ::testing::HasSubstr;

// Log lines with the time they came, from the moment it is made.
class TimedLog {
 public:
  using Clock = std::chrono::steady_clock;
  TimedLog() {
    quenlor::log::setup({.default_level = quenlor::log::Level::info,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard held(mutex_);
                           lines_.push_back({Clock::now(), std::string(line)});
                         }});
  }
  ~TimedLog() { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }
  std::vector<std::pair<Clock::time_point, std::string>> containing(std::string_view text) {
    std::lock_guard held(mutex_);
    std::vector<std::pair<Clock::time_point, std::string>> out;
    for (const auto& line : lines_) {
      if (line.second.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  bool wait_for(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (containing(text).size() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

TEST(Reconnect, WaitsDoubleFromOneSecondUpToThirty) {
  std::vector<std::int64_t> seconds;
  for (std::uint32_t made : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 64u, 4000000000u}) {
    seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(futulink::reconnect_backoff(made)).count());
  }
  EXPECT_EQ(seconds, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
  EXPECT_EQ(futulink::describe_securities({{1, "00700"}, {11, "AAPL"}}), R"([(1, "00700"), (11, "AAPL")])");
  EXPECT_EQ(futulink::describe_securities({}), "[]");
}

// A supervisor on its own threads, over the first connection to `port`.
class Supervised {
  // First, so that it outlives every handle of a connection on it.
  asio::io_context io_;

 public:
  Supervised(std::uint16_t port, futulink::ReconnectWait wait, futulink::SubRegistryHandle subscriptions)
      : work_(io_.get_executor()) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    auto connected = asio::co_spawn(asio::make_strand(io_),
                                    futulink::open_connection({"127.0.0.1", port}, {.request_timeout = 2s}),
                                    asio::use_future)
                         .get();
    EXPECT_TRUE(connected.ok());
    futulink::Connection first = std::move(connected).value();
    client = std::make_shared<futulink::SharedClient>(first.client);
    auto [forward, forwarded_end] = futu_opend::make_push_channel(futulink::kForwardedQuotePushes);
    forwarded = std::move(forwarded_end);
    futulink::spawn_push_supervisor(io_.get_executor(),
                                    futulink::SupervisorParts{.publisher = capture.sender(),
                                                              .address = {"127.0.0.1", port},
                                                              .pushes = std::move(first.pushes),
                                                              .forward = std::move(forward),
                                                              .subscriptions = std::move(subscriptions),
                                                              .brackets = futulink_test::bracket_registry(),
                                                              .timed = futulink_test::timed_registry(),
                                                              .client = client,
                                                              .client_options = {.request_timeout = 2s},
                                                              .wait = [ending = ending_, wait](std::uint32_t made) {
                                                                return *ending ? std::chrono::milliseconds(1h)
                                                                               : wait(made);
                                                              }});
  }
  ~Supervised() {
    // The current connection is closed, so its reader and keep-alive end
    // and the supervisor is left waiting before a reconnection that never
    // comes: nothing is left running that holds the connection.
    *ending_ = true;
    const futu_opend::FutuClient current =
        asio::co_spawn(asio::make_strand(io_), client->current(), asio::use_future).get();
    current.close();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!current.reader_ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    forwarded.close();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // The next forwarded push, or none within the time-out.
  std::optional<futu_opend::PushEvent> next_push(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto push = forwarded.try_recv()) return push;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::uint64_t current_conn_id() {
    return asio::co_spawn(asio::make_strand(io_), client->current(), asio::use_future).get().conn_id();
  }

  futulink_test::Capture capture;
  futulink::SharedClientHandle client;
  futu_opend::PushReceiver forwarded;

 private:
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

futulink::ReconnectWait quick() {
  return [](std::uint32_t) { return std::chrono::milliseconds(50); };
}

TEST(PushSupervisor, ForwardsThenReconnectsResubscribesAndSwapsTheClient) {
  // Connection 1 closes after 800 ms; on connection 2 the gateway pushes at
  // once while the first re-subscription's reply is held back 300 ms.
  FakeOpend opend(R"({"init": {"conn_id": 1001}, "connections": {"close_after_ms": [800]},
      "rules": [{"on": {"proto_id": 3001, "c2s.security_list.0.code": "00700"}, "delay_ms": 300,
                 "reply": {"ret_type": 0, "s2c": {}}},
                {"on": {"proto_id": 3001, "c2s.security_list.0.code": "AAPL"}, "reply": {"ret_type": -1}}],
      "timeline": [{"proto_id": 3005, "at_ms": 100, "conn": 1, "body": {"ret_type": 0}},
                   {"proto_id": 3011, "at_ms": 0, "conn": 2, "body": {"ret_type": 0}}]})");
  auto subscriptions = futulink_test::sub_registry();
  subscriptions->value.record_sub({{11, "AAPL"}}, {4});
  subscriptions->value.record_sub({{1, "00700"}}, {1, 4});
  TimedLog log;
  Supervised supervised(opend.port(), quick(), subscriptions);
  const auto first = supervised.next_push();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->frame.header.proto_id, 3005u);
  const auto second = supervised.next_push();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->frame.header.proto_id, 3011u);
  // The push of connection 2 came during the restore and was handed on only
  // after it: both groups re-subscribed (the refused one too) and the client
  // swapped.
  EXPECT_EQ(log.containing("re-subscribed 1 securities").size(), 2u);
  EXPECT_EQ(supervised.current_conn_id(), 1002u);
  EXPECT_EQ(log.containing("OpenD push stream ended; reconnecting with backoff\u2026").size(), 1u);
  EXPECT_EQ(log.containing("reconnected to opend after 1 attempt(s): conn_id=1002").size(), 1u);
  // One Qot_Sub per group, [1, 4] first, then [4].
  const auto subs = opend.requests(3001);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]["conn"], 2);
  EXPECT_EQ(subs[0]["request"]["c2s"]["security_list"], Json::parse(R"([{"market":1,"code":"00700"}])"));
  EXPECT_EQ(subs[0]["request"]["c2s"]["sub_type_list"], Json::parse("[1,4]"));
  EXPECT_EQ(subs[0]["request"]["c2s"]["is_sub_or_un_sub"], true);
  EXPECT_EQ(subs[0]["request"]["c2s"]["is_reg_or_un_reg_push"], true);
  EXPECT_TRUE(subs[0]["request"]["c2s"]["is_unsub_all"].is_null());
  EXPECT_EQ(subs[1]["request"]["c2s"]["security_list"], Json::parse(R"([{"market":11,"code":"AAPL"}])"));
  EXPECT_EQ(subs[1]["request"]["c2s"]["sub_type_list"], Json::parse("[4]"));
  EXPECT_TRUE(supervised.capture.take().empty());  // the supervisor publishes nothing itself
}

TEST(PushSupervisor, AFailedHandshakeCountsAsAnAttemptAndClosesItsConnection) {
  std::optional<FakeOpend> opend(std::in_place, R"({"init": {"conn_id": 1001}, "rules": []})");
  const std::uint16_t port = opend->port();
  TimedLog log;
  Supervised supervised(port, quick(), futulink_test::sub_registry());
  opend->stop();
  ASSERT_TRUE(log.wait_for("reconnect failed (attempt 2): IO error: ", 1, 5s));
  // The next gateway on the port drops its first connection at once.
  opend.emplace(R"({"init": {"conn_id": 5000}, "connections": {"refuse": 1}, "rules": []})", port);
  ASSERT_TRUE(log.wait_for("reconnected to opend after", 1, 10s));
  EXPECT_GE(log.containing("reconnect InitConnect failed: ").size(), 1u);
  const auto done = log.containing("reconnected to opend after");
  EXPECT_THAT(done[0].second, HasSubstr("conn_id=5001"));
  EXPECT_THAT(done[0].second, ::testing::Not(HasSubstr("after 1 attempt")));
  EXPECT_EQ(supervised.current_conn_id(), 5001u);
  EXPECT_TRUE(opend->requests(3001).empty());  // nothing was subscribed
}

TEST(PushSupervisor, RefusedConnectionsAreTriedAboutOneThreeAndSevenSecondsAfterTheLoss) {
  std::optional<FakeOpend> opend(std::in_place, R"({"init": {"conn_id": 1001}, "rules": []})");
  const std::uint16_t port = opend->port();
  auto subscriptions = futulink_test::sub_registry();
  subscriptions->value.record_sub({{1, "00700"}}, {1});
  TimedLog log;
  Supervised supervised(port, futulink::reconnect_backoff, subscriptions);
  const auto lost = std::chrono::steady_clock::now();
  opend->stop();
  ASSERT_TRUE(log.wait_for("reconnect failed (attempt 3)", 1, 12s));
  opend.emplace(R"({"init": {"conn_id": 2001}, "rules": []})", port);
  ASSERT_TRUE(log.wait_for("reconnected to opend after 4 attempt(s): conn_id=2001", 1, 15s));
  const auto failed = log.containing("reconnect failed (attempt ");
  ASSERT_EQ(failed.size(), 3u);
  const auto seconds_after = [&](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at - lost).count();
  };
  EXPECT_NEAR(seconds_after(failed[0].first), 1.0, 0.6);
  EXPECT_NEAR(seconds_after(failed[1].first), 3.0, 0.6);
  EXPECT_NEAR(seconds_after(failed[2].first), 7.0, 0.6);
  EXPECT_NEAR(seconds_after(log.containing("reconnected to opend after")[0].first), 15.0, 0.8);
  EXPECT_THAT(failed[0].second, HasSubstr("reconnect failed (attempt 1): IO error: Connection refused"));
  // The subscriptions come back on the new connection.
  ASSERT_TRUE(log.wait_for("re-subscribed 1 securities", 1, 5s));
  EXPECT_EQ(opend->requests(3001).size(), 1u);
}

TEST(ConnectWithRetries, GivesUpAfterItsAttemptsOneSecondApart) {
  std::uint16_t port = 0;
  {
    FakeOpend gone(R"({"rules": []})");
    port = gone.port();
  }
  TimedLog log;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = opend_test::run_async([&]() -> asio::awaitable<quenlor::Result<futulink::Connection, std::string>> {
    const futulink::OpendAddress address{"127.0.0.1", port};
    co_return co_await futulink::connect_with_retries(address, 3, {});
  });
  EXPECT_EQ(outcome.error(), "failed to connect after 3 attempts");
  const auto failed = log.containing("connect failed: ");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_NEAR(std::chrono::duration<double>(failed[2].first - failed[0].first).count(), 2.0, 0.4);
  EXPECT_EQ(failed[0].second, "connect failed: Connection refused");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // no wait after the last
  const auto once = opend_test::run_async([&]() -> asio::awaitable<quenlor::Result<futulink::Connection, std::string>> {
    const futulink::OpendAddress address{"127.0.0.1", port};
    co_return co_await futulink::connect_with_retries(address, 0, {});
  });
  EXPECT_EQ(once.error(), "failed to connect after 1 attempts");
  const auto unknown = opend_test::run_async([&]() -> asio::awaitable<quenlor::Result<futulink::Connection, std::string>> {
    const futulink::OpendAddress address{"no-such-host.invalid", port};
    co_return co_await futulink::connect_with_retries(address, 1, {});
  });
  EXPECT_EQ(unknown.error(), "failed to connect after 1 attempts");
}

// A listener whose backlog is full takes no further connection: the SYNs
// are dropped, and without a time limit of our own the connect would wait
// for the system's, minutes.
TEST(ConnectWithRetries, AConnectThatHangsGivesUpAfterItsTimeLimit) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  const std::uint16_t port = ntohs(local.sin_port);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = opend_test::run_async([&]() -> asio::awaitable<quenlor::Result<futulink::Connection, futulink::ConnectFailure>> {
    const futulink::OpendAddress address{"127.0.0.1", port};
    const futu_opend::ClientOptions options{.request_timeout = 300ms};
    co_return co_await futulink::open_connection(address, options, 300ms);
  });
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(filler);
  ::close(listener);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().stage, futulink::ConnectFailure::Stage::Connect);
  EXPECT_EQ(outcome.error().text, "Connection timed out");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(futulink::kConnectTimeoutPerAddress, 10s);
}

TEST(ConnectWithRetries, AGatewayThatNeverAnswersCostsOneRequestTimeOutAndIsClosed) {
  FakeOpend silent(R"({"init": {"no_reply": true}, "rules": []})");
  TimedLog log;
  const auto outcome = opend_test::run_async([&]() -> asio::awaitable<quenlor::Result<futulink::Connection, std::string>> {
    const futulink::OpendAddress address{"127.0.0.1", silent.port()};
    co_return co_await futulink::connect_with_retries(address, 1, {.request_timeout = 300ms});
  });
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(log.containing("InitConnect failed: Timeout: await response").size(), 1u);
  // The connection of the failed handshake is closed from our side.
  EXPECT_TRUE(silent.wait_until([](const std::vector<Json>& entries) {
    for (const Json& entry : entries) {
      if (entry.value("event", "") == "closed") return true;
    }
    return false;
  }, 5s));
}

}  // namespace
