// The Futu account request against the fake bridge in process: the
// exchange's steps in the Futu log, its refusals and time-outs, the status
// and follow-up after a reply, and the rewriting of the account ids.
#include "app/bridges/futu/account.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/app_test_support.h"
#include "app/bridges/futu/service.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlor::codec::JsonValue;

// Polls holds every 10 ms on the steady clock until it is true or limit has passed. The condition
// must be cheap and free of side effects, because it may run hundreds of times: the default 5 s
// allows about 500 calls.
bool until_true(const std::function<bool()>& holds, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition that came true during the final 10 ms sleep
  // still counts.
  return holds();
}

// Folds both outcomes into one string, so the table below can hold a rewritten reply and an error
// text in the same column. An exception that is not an AppError passes through and fails the test.
std::string rewritten(const std::string& reply) {
  try {
    return quenlor::app::futu_account_ids_as_strings(reply);
  } catch (const quenlor::app::AppError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(FutuAccountIds, NonNegativeIntegersBecomeTheirDigitsWhereverTheListIs) {
  struct Case {
    std::string reply;
    std::string written;
  };
  // The first ids are 2^53 + 1, which a double cannot hold exactly, and 2^64 - 1, the largest
  // unsigned 64-bit value; as text both keep their digits. Negative numbers, fractions, text, null
  // and list entries that are not objects stay as they were. Lists count under data.s2c and
  // data.s_2c with either spelling, while an object in place of the list, or a list elsewhere, is
  // left alone. Whitespace goes, but 100.0 keeps its fraction, and bad JSON is an error rather
  // than passed on.
  const std::vector<Case> cases = {
      {R"({"data":{"s2c":{"acc_list":[{"acc_id":9007199254740993,"accID":18446744073709551615}]}}})",
       R"({"data":{"s2c":{"acc_list":[{"acc_id":"9007199254740993","accID":"18446744073709551615"}]}}})"},
      {R"({"ok":true,"data":{"s2c":{"acc_list":[{"acc_id":-5},{"acc_id":3.5},{"acc_id":"7"},{"acc_id":null},5,
            {"trd_env":1}]}}})",
       R"({"ok":true,"data":{"s2c":{"acc_list":[{"acc_id":-5},{"acc_id":3.5},{"acc_id":"7"},{"acc_id":null},5,)"
       R"({"trd_env":1}]}}})"},
      {R"({"data":{"s2c":{"acc_list":[{"acc_id":1}]},"s_2c":{"accList":[{"accID":2}]}}})",
       R"({"data":{"s2c":{"acc_list":[{"acc_id":"1"}]},"s_2c":{"accList":[{"accID":"2"}]}}})"},
      {R"({"data":{"s2c":{"accList":[{"acc_id":0}]},"s_2c":{"acc_list":[{"acc_id":3}]}}})",
       R"({"data":{"s2c":{"accList":[{"acc_id":"0"}]},"s_2c":{"acc_list":[{"acc_id":"3"}]}}})"},
      {R"({"data":{"s2c":{"acc_list":{"acc_id":1}},"other":[{"acc_id":1}]},"acc_list":[{"acc_id":1}]})",
       R"({"data":{"s2c":{"acc_list":{"acc_id":1}},"other":[{"acc_id":1}]},"acc_list":[{"acc_id":1}]})"},
      {R"( {"ok": false, "error": "x", "price": 100.0} )", R"({"ok":false,"error":"x","price":100.0})"},
      {"[1, 2]", "[1,2]"},
      {"not json", "error: expected ident at line 1 column 2"},
      {R"({"ok":true} x)", "error: trailing characters at line 1 column 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewritten(c.reply), c.written) << c.reply;
}

class FutuAccount : public ::testing::Test {
 protected:
  // The rehydrate hook is set in the services before the app is built from them. It replaces the
  // real rehydration with a count, so the tests can tell how often a reply set it off.
  FutuAccount() {
    services->live_session_rehydrate = [this](quenlor::app::App&) -> boost::asio::awaitable<JsonValue> {
      ++rehydrated;
      co_return JsonValue::array();
    };
    quenlor::app::install_futu_bridge(*services, *commands);
    app = std::make_unique<app_testing::TestApp>(services, commands);
    app->app.manage(state);
  }

  // The fake as the running futulink, with the log path a start records.
  void bridge(const std::string& script) {
    // The fake comes first, since its ports are what the socket and the state need.
    fake = std::make_unique<quenlor::testing::FakeBridge>(script);
    auto socket = quenlor::app::open_futu_command_socket(fake->cmd_port());
    // A failed ASSERT leaves this helper but not the calling test, which would then run on without
    // a recorded bridge.
    ASSERT_TRUE(socket) << socket.error();
    **state->futu_cmd_socket.try_lock() = std::move(socket).value();
    **state->futu_pub_port.try_lock() = fake->pub_port();
    **state->futu_cmd_port.try_lock() = fake->cmd_port();
    **state->futu_log_path.try_lock() = log.string();
  }
  std::string log_text() {
    // The log has to be flushed before it is read, or lines still queued would be missing from the
    // text.
    EXPECT_TRUE(quenlor::app::flush_logs(5s));
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The activity events in the order they were sent, as "stage kind": a request gives "begin
  // sync_cmd" and then "end sync_cmd".
  std::vector<std::string> activity() {
    std::vector<std::string> out;
    for (const auto& e : app->sink->named("app-status:futu:activity")) {
      out.push_back(e.payload["stage"].get<std::string>() + " " + e.payload["kind"].get<std::string>());
    }
    return out;
  }
  std::size_t connected() {
    std::size_t n = 0;
    // Other statuses are passed over, so a count that stays the same between two requests shows
    // the second did not report the bridge connected.
    for (const auto& e : app->sink->named("app-status:futu")) n += e.payload["status"] == "connected" ? 1 : 0;
    return n;
  }

  test_support::TempFolder folder;
  // Just a path: the fixture creates no file here, which lets a test check that nothing was
  // written. It is built from folder, so it must stay declared after it.
  fs::path log = folder.path() / "futu_opend.log";
  // Atomic because the test thread polls it while the hook may run on another thread.
  std::atomic<int> rehydrated{0};
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
  // Declared last and so destroyed first, before the app and the state that holds a socket to it.
  std::unique_ptr<quenlor::testing::FakeBridge> fake;
};

// Answers GetAccList with one account whose id is a JSON number, 2^53 + 1. The tests see it as
// text, so the change must come from the command and not from the script.
const char* kAccounts = R"({"bridge":"futu","rules":[{"on":{"type_":"GetAccList"},"publish":[
    {"topic":"futu:sync","json":{"type":"GetAccList","req_id":0,"ok":true,
      "data":{"s2c":{"acc_list":[{"acc_id":9007199254740993,"trd_env":1}]}}}}]}]})";

TEST_F(FutuAccount, AReplyComesBackWithItsIdsAsTextAndMarksTheBridgeConnected) {
  bridge(kAccounts);
  const JsonValue reply = app->ok("request_futu_account");
  ASSERT_TRUE(reply.is_string());
  EXPECT_EQ(JsonValue::parse(reply.get<std::string>())["data"]["s2c"]["acc_list"][0]["acc_id"], "9007199254740993");
  EXPECT_EQ(connected(), 1u);
  EXPECT_EQ(activity(), (std::vector<std::string>{"begin sync_cmd", "end sync_cmd"}));
  // Rehydration is not part of the reply, so it may come after the command has returned and has to
  // be waited for.
  ASSERT_TRUE(until_true([&] { return rehydrated.load() == 1; }));
  const auto received = fake->commands();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].command, R"({"type_":"GetAccList"})");
  const std::string text = log_text();
  const auto request = text.find("] REQUEST type=GetAccList timeout_ms=Some(5000) len=");
  // 4f4b is "OK" in hex, the two bytes of the acknowledgement.
  const auto ack = text.find("] ACK len=2 hex=4f4b\n");
  const auto response = text.find("] RESPONSE topic=futu:sync bytes=");
  EXPECT_NE(request, std::string::npos) << text;
  // Comparing positions in the text pins the order of the exchange in the log: the request, its
  // acknowledgement, then the reply.
  EXPECT_LT(request, ack);
  EXPECT_LT(ack, response);
}

TEST_F(FutuAccount, WithoutABridgeItFailsAfterThePauseAndWritesNothing) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->error("request_futu_account"), "Futu service not connected");
  // The failure is not immediate: the command pauses before it gives up, and 80 ms is the least
  // the test accepts.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 80ms);
  // The begin is paired with an end on the failing path too, so the activity does not stay open.
  EXPECT_EQ(activity(), (std::vector<std::string>{"begin sync_cmd", "end sync_cmd"}));
  EXPECT_FALSE(fs::exists(log));
  // After a stop the log path stays: the request is written first.
  **state->futu_log_path.try_lock() = log.string();
  EXPECT_EQ(app->error("request_futu_account"), "Futu service not connected");
  const std::string text = log_text();
  EXPECT_NE(text.find("] REQUEST type=GetAccList timeout_ms=Some(5000) len=20 hex="), std::string::npos) << text;
  // A missing bridge is reported to the caller but adds no ERROR line to the log.
  EXPECT_EQ(text.find("ERROR"), std::string::npos);
  EXPECT_EQ(connected(), 0u);
}

TEST_F(FutuAccount, ARefusedReplyStillMarksTheBridgeConnectedButTextThatIsNotJsonDoesNot) {
  // "times":1 uses the first rule up after one request, so the second request falls through to the
  // rule that publishes text that is not JSON.
  bridge(R"({"bridge":"futu","rules":[
      {"on":{"type_":"GetAccList"},"times":1,"publish":[{"topic":"futu:sync",
        "json":{"type":"GetAccList","req_id":0,"ok":false,"error":"no account"}}]},
      {"on":{"type_":"GetAccList"},"publish":[{"topic":"futu:sync","text":"<html>"}]}]})");
  // A reply with ok false is still a reply: the command succeeds and hands it over, and the caller
  // has to look at ok.
  EXPECT_EQ(JsonValue::parse(app->ok("request_futu_account").get<std::string>())["ok"], false);
  EXPECT_EQ(connected(), 1u);
  EXPECT_EQ(app->error("request_futu_account"), "expected value at line 1 column 1");
  EXPECT_EQ(connected(), 1u);
  ASSERT_TRUE(until_true([&] { return rehydrated.load() == 1; }));
  // Gives a wrongly started second rehydration time to show before the count is checked again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rehydrated.load(), 1);
  EXPECT_NE(log_text().find("] RESPONSE topic=futu:sync bytes=6 body=<html>\n"), std::string::npos);
}

// Replies to other requests come on the same topic (the engine's client
// uses it too): they are passed over.
TEST_F(FutuAccount, AnotherRequestsReplyIsNotTakenForTheAccounts) {
  // The GetFunds reply goes out first and the account reply 50 ms later, so a client that took the
  // first message on the topic would return the wrong type.
  bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"GetAccList"},"publish":[
      {"topic":"futu:sync","json":{"type":"GetFunds","req_id":50123,"ok":true,"data":{"cash":1}}},
      {"topic":"futu:sync","delay_ms":50,"json":{"type":"GetAccList","req_id":0,"ok":true,"data":{}}}]}]})");
  EXPECT_EQ(JsonValue::parse(app->ok("request_futu_account").get<std::string>())["type"], "GetAccList");
}

TEST_F(FutuAccount, ARejectedCommandFailsAtOnceAndAMissingReplyAfterFiveSeconds) {
  // The rule rejects one command. The second request no longer matches it and is acknowledged, but
  // nothing is published, so it runs into the reply time-out.
  bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"GetAccList"},"times":1,"ack":"ERR:BUSY"}]})");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->error("request_futu_account"), "Futu command rejected by sidecar: ERR:BUSY");
  // Well under the 5 s time-out, which shows that no reply is waited for after a rejection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->error("request_futu_account"), "Resource temporarily unavailable");
  // The time-out is 5000 ms; 100 ms of slack allows for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  EXPECT_EQ(connected(), 0u);
  // Two requests, each with a begin and an end, make four.
  EXPECT_EQ(activity().size(), 4u);
  const std::string text = log_text();
  EXPECT_NE(text.find("] ERROR Futu command rejected by sidecar: ERR:BUSY\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] ERROR recv response failed: Resource temporarily unavailable\n"), std::string::npos) << text;
}

TEST_F(FutuAccount, AnUnacknowledgedCommandReleasesTheSocketWithinFiveSeconds) {
  // The first command gets no acknowledgement. A ZeroMQ request socket must receive before it may
  // send again, so the same socket could not carry the second request.
  bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"GetAccList"},"times":1,"no_ack":true},
      {"on":{"type_":"GetAccList"},"publish":[{"topic":"futu:sync","json":{"req_id":0,"ok":true}}]}]})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->error("request_futu_account"), "Resource temporarily unavailable");
  // The 5 s wait for the acknowledgement plus 2 s of slack; a further wait for a reply would go
  // beyond it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 7s);
  EXPECT_NE(log_text().find("] ERROR recv ack failed: Resource temporarily unavailable\n"), std::string::npos);
  // The socket that could send no more was replaced.
  EXPECT_EQ(app->ok("request_futu_account"), R"({"ok":true,"req_id":0})");
}

}  // namespace
