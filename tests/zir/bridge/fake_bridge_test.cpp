// The fake bridge's own script rules, as the bridge tests of later work
// rely on them: placeholders, order ids, delays, raw frames and the
// timeline.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixtures.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_link.h"

namespace zir::bridge_test {
namespace {

// A subscription reaches the publisher only once ZeroMQ's threads have
// carried it there, which under ThreadSanitizer takes a few hundred
// milliseconds: the timeline starts late enough for it to be heard.
#if defined(__SANITIZE_THREAD__)
constexpr int kTimelineStartMs = 1500;
#else
constexpr int kTimelineStartMs = 100;
#endif

TEST_F(BridgeTest, FakeBridgeScriptRules) {
  json script = json::parse(R"({
    "bridge": "tws", "first_order_id": 17,
    "rules": [
      {"on": {"type": "CancelRealTimeBars", "req_id": 5}, "ack_delay_ms": 300,
       "publish": [
         {"topic": "t:a", "json": {"req": "${req_id}", "order": "${order_id}", "again": "${order_id}",
                                   "label": "id ${req_id}"}},
         {"frames": [{"text": "t:raw"}, {"hex": "00ff"}, {"json": {"n": 1}}]}]},
      {"on": {"type": "CancelRealTimeBars"}, "publish": [{"topic": "t:a", "json": {"order": "${order_id}"}}]}],
    "timeline": [{"topic": "t:clock", "text": "tick", "repeat": 2, "every_ms": 50}]})");
  script["timeline"][0]["at_ms"] = kTimelineStartMs;
  const auto bridge = start_bridge(script);
  const auto provider = connected_provider(*bridge);
  TwsBridgeLink& link = provider->link();
  bridge::ZmqStatus status;
  bridge::Socket subscriber = bridge::open_subscriber(link.endpoint().pub_endpoint(), {"t:"}, 1000ms, status);
  ASSERT_TRUE(status.ok());
  const auto next = [&] {
    std::vector<std::string> frames;
    status = subscriber.receive_message_until(frames, std::chrono::steady_clock::now() + 3s);
    return frames;
  };
  // The timeline runs from the start, whoever listens.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(next(), (std::vector<std::string>{"t:clock", "tick"}));
  EXPECT_EQ(next(), (std::vector<std::string>{"t:clock", "tick"}));

  const auto started = std::chrono::steady_clock::now();
  link.send_tws_cmd_ack(build_plain_command(TwsCmdType::CancelRealTimeBars, 5), 2000);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);  // the acknowledgement waited
  // One order id per command, the next from first_order_id; a string that
  // is only a numeric placeholder became a number.
  EXPECT_EQ(json::parse(next().at(1)), json({{"req", 5}, {"order", 17}, {"again", 17}, {"label", "id 5"}}));
  EXPECT_EQ(next(), (std::vector<std::string>{"t:raw", std::string("\0\xff", 2), "{\"n\":1}"}));
  // Another request id falls to the second rule; a command's own order id is its own.
  link.send_tws_cmd_ack(build_plain_command(TwsCmdType::CancelRealTimeBars, 6), 2000);
  EXPECT_EQ(json::parse(next().at(1)), json({{"order", 18}}));
  link.send_tws_cmd_ack(build_plain_command(TwsCmdType::CancelRealTimeBars, 6, 99), 2000);
  EXPECT_EQ(json::parse(next().at(1)), json({{"order", 99}}));
}

}  // namespace
}  // namespace zir::bridge_test
