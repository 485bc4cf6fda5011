// The application's synchronous TWS exchange against a fake bridge: its
// check before anything is sent, the acknowledgement and the reply, the
// event-log lines, its waits, the command socket after a failure, and the
// turn it shares with the engine's client.
#include "app/bridges/tws/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_test_support.h"
#include "app/bridges/bridge_commands.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/temp_folder.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlor::app::CommandBytes;

// One exchange's result: with `ok` set, `text` is the reply's body, otherwise it is the message of
// the AppError thrown.
struct Outcome {
  bool ok = false;
  std::string text;
};

// Each test gets its own application, state and temporary folder. Nothing is connected until a
// test calls connect(), so a test can also run against a bridge that was never started.
class TwsExchange : public ::testing::Test {
 protected:
  TwsExchange() { app.app.manage(state); }

  // A fake twslink and the state a start leaves behind.
  void connect(const std::string& script) {
    // The fake has to exist first, because the ports written to the state and the command socket
    // opened below are its own.
    bridge = std::make_unique<quenlor::testing::FakeBridge>(script);
    **state->tws_pub_port.try_lock() = bridge->pub_port();
    **state->tws_cmd_port.try_lock() = bridge->cmd_port();
    **state->tws_log_path.try_lock() = log.string();
    auto socket = quenlor::app::open_tws_command_socket(bridge->cmd_port());
    ASSERT_TRUE(socket) << socket.error();
    **state->tws_cmd_socket.try_lock() = std::move(socket).value();
  }

  // Runs the coroutine to its end on the calling thread and turns an AppError into an Outcome.
  // Other exceptions pass through and fail the test.
  Outcome exchange(CommandBytes command, std::optional<std::uint64_t> timeout_ms = std::nullopt) {
    try {
      return {true, app.app.runtime().block_on(
                        quenlor::app::run_tws_sync_cmd(app.app, state, std::move(command), timeout_ms))};
    } catch (const quenlor::app::AppError& e) {
      return {false, e.what()};
    }
  }

  std::vector<std::string> log_lines() {
    // Log records have to be flushed before the file is read, or the latest lines could still be
    // missing.
    EXPECT_TRUE(quenlor::app::flush_logs(5s));
    std::ifstream in(log);
    std::vector<std::string> out;
    // Drops each line's prefix up to the first \"] \", so tests compare the message alone. The
    // whole file is read every time, so lines from earlier exchanges in the same test come first.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  app_testing::TestApp app;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  test_support::TempFolder folder;
  // Built from the folder, which therefore has to be declared above it: members are initialised in
  // the order of their declaration.
  fs::path log = folder.path() / "ibtws.log";
  std::unique_ptr<quenlor::testing::FakeBridge> bridge;
};

// The rule has no `on`, so it answers any command, and no `ack`, for which the fake sends a plain
// OK.
const std::string kAnswers = R"({"rules": [{"publish": [{"topic": "ibtws:sync", "text": "{\"time\":1}"}]}]})";

CommandBytes bytes(std::initializer_list<int> values) {
  CommandBytes out;
  for (const int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST_F(TwsExchange, ABridgeNeverStartedFailsWithoutALogLine) {
  const Outcome outcome = exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqCurrentTime));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "TWS cmd socket is not initialized (service not connected?)");
  // The begin and end events come in a pair even though the exchange failed, so whoever shows the
  // activity is not left with one that never ends.
  const auto activity = app.sink->named("app-status:tws:activity");
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].payload.dump(), R"({"stage":"begin","kind":"sync_cmd"})");
  EXPECT_EQ(activity[1].payload.dump(), R"({"stage":"end","kind":"sync_cmd"})");
}

TEST_F(TwsExchange, ABufferThatFailsTheCheckIsNeverSent) {
  connect(kAnswers);
  // Three bytes cannot hold the root offset, so the check refuses them before a type could be
  // read. The log gets this one line and no REQUEST line.
  const Outcome outcome = exchange(bytes({1, 2, 3}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "range [0, 4) is out of bounds");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"REQUEST_DECODE_ERROR range [0, 4) is out of bounds"});
  // A whole command damaged in one byte: it is long enough to have a readable root and fails
  // deeper in the check. The bridge must see neither buffer.
  CommandBytes unterminated = quenlor::app::tws_search_stocks_command("abc");
  unterminated[unterminated.size() - 1] = std::byte{'x'};  // the zero byte after "abc"
  EXPECT_FALSE(exchange(unterminated).ok);
  EXPECT_TRUE(bridge->commands().empty());
}

// Orders pass only through the live sessions' gates, never as raw bytes.
TEST_F(TwsExchange, CommandsThatMoveMoneyAreRefusedAfterTheCheck) {
  // This bridge would answer any command, so a refusal below cannot come from a missing connection
  // or a missing reply.
  connect(kAnswers);
  for (const auto& [type, name] : std::vector<std::pair<std::int8_t, std::string>>{
           {quenlor::app::tws_cmd_type::kPlaceOrder, "PlaceOrder"},
           {quenlor::app::tws_cmd_type::kCancelOrder, "CancelOrder"},
           {quenlor::app::tws_cmd_type::kReqFuturesMarginPreview, "ReqFuturesMarginPreview"}}) {
    // A command holding just its type passes the buffer check, so what stops it is the rule on its
    // type.
    const Outcome outcome = exchange(quenlor::app::tws_plain_command(type));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "TWS command type " + name +
                                " is not allowed through run_tws_sync_cmd; orders go through live sessions");
  }
  EXPECT_TRUE(bridge->commands().empty());
  for (const std::string& line : log_lines()) EXPECT_EQ(line.rfind("ERROR TWS command type ", 0), 0u) << line;
}

TEST_F(TwsExchange, TheReplyIsTheNextSyncMessageAsPublished) {
  connect(kAnswers);
  const CommandBytes ping = quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kPing);
  const Outcome outcome = exchange(ping);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, R"({"time":1})");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  // Without a given time-out the line says None. The waits are then the defaults, which are not
  // written to the log.
  EXPECT_EQ(lines[0], "REQUEST type=Ping timeout_ms=None " +
                          quenlor::app::preview_bytes(std::span<const std::byte>(ping.data(), ping.size())));
  EXPECT_EQ(lines[1], "ACK OK");
  // The count is of the body's bytes: {\"time\":1} has 10.
  EXPECT_EQ(lines[2], R"(RESPONSE topic=ibtws:sync bytes=10 body={"time":1})");

  flatbuffers::FlatBufferBuilder builder;
  ibcmd::CommandBuilder command(builder);
  // The raw call stores a type the enum does not name; 200 becomes -56 as a signed byte. The
  // exchange sends such a command and logs it as unknown.
  builder.AddElement<std::int8_t>(ibcmd::Command::VT_TYPE, static_cast<std::int8_t>(200), 0);
  builder.Finish(command.Finish());
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  ASSERT_TRUE(exchange(CommandBytes(data, data + builder.GetSize()), 5000).ok);
  // The first exchange left three lines, so index 3 is the second one's REQUEST line.
  EXPECT_EQ(log_lines()[3].rfind("REQUEST type=<UNKNOWN -56> timeout_ms=Some(5000) len=", 0), 0u);
}

TEST_F(TwsExchange, AcknowledgementsAreTrimmedAndAnythingButOkIsARejection) {
  // The first acknowledgement has a space before and a line break after its OK and must still
  // count as OK. The second is a refusal, whose text reaches both the caller and the log.
  connect(R"({"rules": [
    {"on": {"type": "ReqCurrentTime"}, "ack": " OK\n", "publish": [{"topic": "ibtws:sync", "text": "t"}]},
    {"on": {"type": "ReqAccounts"}, "ack": "ERR:INVALID_CMD"}]})");
  EXPECT_EQ(exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqCurrentTime)).text, "t");
  const Outcome rejected = exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqAccounts));
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.text, "TWS command rejected by sidecar: ERR:INVALID_CMD");
  EXPECT_EQ(log_lines().back(), "ERROR TWS command rejected by sidecar: ERR:INVALID_CMD");
}

TEST_F(TwsExchange, WaitsFollowTheTimeOutGiven) {
  struct Case {
    std::optional<std::uint64_t> given;
    std::chrono::milliseconds ack, reply;
  };
  // Without a value the two waits differ, 8 and 15 seconds. A given value sets both: 0 stays 0,
  // and 4294967295 is cut to the ceiling of 300000 ms, five minutes.
  for (const Case& c : std::vector<Case>{{std::nullopt, 8000ms, 15000ms},
                                         {2000, 2000ms, 2000ms},
                                         {0, 0ms, 0ms},
                                         {4294967295ULL, 300000ms, 300000ms}}) {
    const auto waits = quenlor::app::tws_sync_waits(c.given);
    EXPECT_EQ(waits.ack, c.ack);
    EXPECT_EQ(waits.reply, c.reply);
  }
}

// A request socket whose acknowledgement never came refuses the next send:
// the exchange replaces it.
TEST_F(TwsExchange, AnUnansweredCommandTimesOutAndTheNextGoesOnAFreshSocket) {
  // The first rule applies once and holds back the acknowledgement; the second command falls
  // through to the rule that answers.
  connect(R"({"rules": [{"times": 1, "no_ack": true},
                        {"publish": [{"topic": "ibtws:sync", "text": "later"}]}]})");
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqCurrentTime), 2000);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Operation timed out");
  // The lower bound leaves a little room for timer accuracy. The upper one lies well under the
  // default wait of 8 seconds, so it shows that the given 2000 ms was used.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4000ms);
  // The log names the step that failed, while the caller gets the bare time-out text.
  EXPECT_EQ(log_lines().back(), "ERROR recv ack failed: Operation timed out");
  const Outcome next = exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqCurrentTime), 2000);
  EXPECT_TRUE(next.ok) << next.text;
  EXPECT_EQ(next.text, "later");
}

TEST_F(TwsExchange, RepliesAreTakenAsTheyComeWhateverTheirSize) {
  const std::string big(300000, 'x');
  // The three commands cover a reply followed by a late second message, an empty reply, and one of
  // 300000 bytes.
  connect(R"({"rules": [
    {"on": {"type": "ReqCurrentTime"}, "publish": [{"topic": "ibtws:sync", "text": "someone else's"},
                                                   {"topic": "ibtws:sync", "text": "mine", "delay_ms": 50}]},
    {"on": {"type": "ReqAccounts"}, "publish": [{"topic": "ibtws:sync", "text": ""}]},
    {"on": {"type": "SearchStocks"}, "publish": [{"topic": "ibtws:sync", "text": ")" + big + R"("}]}]})");
  // No request id: the first message after the subscription is the reply.
  EXPECT_EQ(exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqCurrentTime)).text,
            "someone else's");
  std::this_thread::sleep_for(200ms);  // the other message passes before the next subscription
  const Outcome empty = exchange(quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kReqAccounts));
  // An empty body is a reply like any other and must not be taken for a missing one.
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(log_lines().back(), "RESPONSE topic=ibtws:sync bytes=0 body=");
  const Outcome large = exchange(quenlor::app::tws_search_stocks_command("x"));
  EXPECT_EQ(large.text, big);
  // Its event-log line is over the log's record limit: only that is lost.
  const auto lines = log_lines();
  // The large reply's RESPONSE line is missing, and the log's own note about the dropped record
  // stands in its place, right after the acknowledgement.
  EXPECT_EQ(lines[lines.size() - 2], "ACK OK");
  EXPECT_EQ(lines.back().rfind("LOG_OVERLOAD dropped 1 newest records", 0), 0u) << lines.back();
}

// The engine's client listens on the same topic: one exchange at a time
// across both, so neither takes the other's reply.
TEST_F(TwsExchange, TheEngineClientWaitsForTheApplicationsExchange) {
  // The application's reply is held back 400 ms while the engine's would come at once. Without a
  // shared turn the application, already listening, would take DU1 as its own reply.
  connect(R"({"rules": [
    {"on": {"type": "SearchStocks"}, "publish": [{"topic": "ibtws:sync", "json": {"accounts": ["XX"]}, "delay_ms": 400}]},
    {"on": {"type": "ReqAccounts"}, "publish": [{"topic": "ibtws:sync", "json": {"accounts": ["DU1"]}}]}]})");
  auto provider = std::make_shared<zir::TWSDataProvider>(folder.path() / "cache");
  provider->with_connection("127.0.0.1", bridge->pub_port(), bridge->cmd_port());
  **state->tws_provider.try_lock() = provider;
  Outcome application;
  std::thread exchanging([&] { application = exchange(quenlor::app::tws_search_stocks_command("AAPL")); });
  // Gives the other thread time to take its turn and send, yet ends well before the reply at 400
  // ms, so the engine's request falls in the middle of the exchange.
  std::this_thread::sleep_for(150ms);
  const std::vector<std::string> accounts = provider->managed_accounts();
  // The other thread writes `application`, so it may be read only after the join.
  exchanging.join();
  EXPECT_EQ(application.text, R"({"accounts":["XX"]})");
  EXPECT_EQ(accounts, std::vector<std::string>{"DU1"});
}

}  // namespace
