#pragma once
// Shared by the tests of futulink's loops run in process: commands from
// their text form, a publish queue whose messages the test takes, a client
// connected to an in-process fake gateway, and the shared state around it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "futu_opend/api/init.h"
#include "futu_opend/opend_fixtures.h"
#include "futulink/cmd/loop.h"
#include "futulink/publish.h"
#include "futulink/shared_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/fake_opend/fake_opend.h"

namespace futulink_test {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A Futu command buffer from flatc's text form.
inline std::string command(std::string_view text) { return quenlor::testing::command_from_text("futu", text); }
// A command of `type` ("GetTicker") with `req_id`; `rest` continues the
// object after them (",\"securities\":[...]").
inline std::string typed_command(std::string_view type, int req_id, std::string_view rest = "") {
  return command(R"({"type_":")" + std::string(type) + R"(","req_id":)" + std::to_string(req_id) + std::string(rest) +
                 "}");
}

struct Published {
  std::string topic;
  Json payload;
};

// A publish queue the test reads instead of a ZeroMQ thread.
class Capture {
 public:
  explicit Capture(std::size_t capacity = futulink::PublishQueue::kCapacity)
      : queue_(std::make_shared<futulink::PublishQueue>(capacity)) {}

  futulink::PublishSender sender() const { return futulink::PublishSender(queue_); }
  const std::shared_ptr<futulink::PublishQueue>& queue() const { return queue_; }

  // Everything queued so far, in order.
  std::vector<Published> take() {
    while (std::optional<futulink::PubMsg> message = queue_->try_pop()) {
      taken_.push_back({message->topic, Json::parse(message->payload)});
    }
    return taken_;
  }
  // Waits until `count` messages have been queued in all.
  std::vector<Published> wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (take().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return taken_;
  }
  std::vector<Published> on(std::string_view topic) {
    std::vector<Published> out;
    for (const Published& p : take()) {
      if (p.topic == topic) out.push_back(p);
    }
    return out;
  }

 private:
  std::shared_ptr<futulink::PublishQueue> queue_;
  std::vector<Published> taken_;
};

inline futulink::SubRegistryHandle sub_registry() {
  return std::make_shared<futulink::Guarded<futulink::SubRegistry>>(futulink::SubRegistry{});
}
inline futulink::BracketRegistryHandle bracket_registry(
    futulink::LiveBracketRegistry registry = futulink::LiveBracketRegistry::in_memory()) {
  return std::make_shared<futulink::Guarded<futulink::LiveBracketRegistry>>(std::move(registry));
}
inline futulink::TimedRegistryHandle timed_registry(
    futulink::TimedOrderRegistry registry = futulink::TimedOrderRegistry::in_memory()) {
  return std::make_shared<futulink::Guarded<futulink::TimedOrderRegistry>>(std::move(registry));
}

// A handshaken client of the fake gateway on `port`.
inline boost::asio::awaitable<futu_opend::FutuClient> handshaken_client(
    std::uint16_t port, futu_opend::ClientOptions options = {.request_timeout = std::chrono::seconds(5)}) {
  auto [client, pushes] = co_await opend_test::client_to(port, options);
  auto init = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
  EXPECT_TRUE(init.ok());
  co_return client;
}

// The command loop's parts around `client`, with a channel the test may use.
struct LoopState {
  Capture capture;
  futulink::CommandSender commands;
  futulink::cmd::CmdLoopParts parts;

  explicit LoopState(futu_opend::FutuClient client) {
    auto [tx, rx] = quenlor::async::make_channel<std::string>(futulink::kCommandChannelCapacity);
    commands = std::move(tx);
    parts = futulink::cmd::CmdLoopParts{capture.sender(), std::move(rx),
                                        std::make_shared<futulink::SharedClient>(std::move(client)),
                                        sub_registry(), bracket_registry(), timed_registry()};
  }
};

// Runs each command through the loop's per-command path against the fake
// gateway `opend` and returns what was published.
inline std::vector<Published> run_commands(const quenlor::testing::FakeOpend& opend,
                                           const std::vector<std::string>& commands,
                                           futulink::SubRegistryHandle subscriptions = sub_registry(),
                                           std::chrono::milliseconds request_timeout = std::chrono::seconds(5)) {
  return opend_test::run_async([&]() -> boost::asio::awaitable<std::vector<Published>> {
    LoopState state(co_await handshaken_client(opend.port(), {.request_timeout = request_timeout}));
    state.parts.subscriptions = subscriptions;
    for (const std::string& bytes : commands) co_await futulink::cmd::run_command(state.parts, bytes);
    co_return state.capture.take();
  });
}

}  // namespace futulink_test
