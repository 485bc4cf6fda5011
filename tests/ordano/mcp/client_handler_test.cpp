// The client's answers to a server's own requests and notifications, and
// the table of questions waiting for the user.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "common/async/cancel.h"
#include "mcp_test_support.h"
#include "ordano/mcp/client_handler.h"
#include "ordano/mcp/elicitation.h"
#include "ordano/mcp/mcp_error.h"

namespace {

using namespace ordano;
using namespace std::chrono_literals;
using mcp_testing::run;
using quenlor::codec::JsonValue;
namespace asio = boost::asio;

// Drives the client's request handler and its table of open questions on an io_context the tests
// run by hand, and compares the outcome as plain text. A request comes back from handle_request as
// either a JSON result or an RPC error, which reply_text turns into one string; a notification
// ends in the log or in a progress callback. In the Elicitation tests a sender made by the table
// puts up a question as a coroutine, and resolve hands it the answer. The io_context has to run
// before resolve, so that the question is registered, and again after it, so that the waiting
// coroutine ends.
std::string reply_text(const McpHandlerReply& reply) {
  if (const auto* result = std::get_if<JsonValue>(&reply)) return result->dump();
  const auto& error = std::get<McpRpcError>(reply);
  return "error " + std::to_string(error.code) + ": " + error.message;
}

TEST(ClientHandler, AnswersTheServersRequests) {
  asio::io_context io;
  LoggingClientHandler handler({}, nullptr, nullptr);
  struct Case {
    std::string method;
    std::string answer;
  };
  // -32601 is JSON-RPC's "method not found", and the message is just the method's name. Sampling
  // is an MCP method, yet it is refused in the same way as an unknown one.
  const std::vector<Case> cases = {
      {"ping", "{}"},
      {"roots/list", R"({"roots":[]})"},
      {"sampling/createMessage", "error -32601: sampling/createMessage"},
      {"custom/thing", "error -32601: custom/thing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_text(run(io, handler.handle_request(1, c.method, JsonValue::object()))), c.answer) << c.method;
  }
}

TEST(ClientHandler, ProgressReachesTheSenderUnderTheTokensText) {
  mcp_testing::CapturedLog log(quenlor::log::Level::warn);  // info lines off: progress still goes on
  std::vector<McpProgressUpdate> updates;
  LoggingClientHandler handler({}, nullptr, [&](const McpProgressUpdate& u) { updates.push_back(u); });
  // Tokens may be numbers or strings in JSON, but an update carries text: 7 becomes "7", -3
  // becomes "-3" and "call-1" stays as it is.
  handler.handle_notification("notifications/progress", JsonValue::parse(R"({"progressToken":7,"progress":0.5})"));
  handler.handle_notification("notifications/progress",
                              JsonValue::parse(R"({"progressToken":-3,"progress":1,"total":4,"message":"m"})"));
  handler.handle_notification("notifications/progress", JsonValue::parse(R"({"progressToken":"call-1","progress":2})"));
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].progress_token, "7");
  EXPECT_EQ(updates[0].progress, 0.5);
  // A total the server left out stays an empty optional and does not turn into zero.
  EXPECT_FALSE(updates[0].total);
  EXPECT_EQ(updates[1].progress_token, "-3");
  EXPECT_EQ(updates[1].total, 4.0);
  EXPECT_EQ(updates[1].message, "m");
  EXPECT_EQ(updates[2].progress_token, "call-1");
}

TEST(ClientHandler, LogsNotificationsAtTheMappedLevels) {
  // The callback below writes to this vector by reference, so it has to outlive the logger set-up
  // that uses it.
  std::vector<std::pair<quenlor::log::Level, std::string>> lines;
  quenlor::log::setup({.default_level = quenlor::log::Level::debug,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level level, std::string_view line) { lines.emplace_back(level, line); }});
  LoggingClientHandler handler({}, nullptr, nullptr);
  handler.handle_notification("notifications/message", JsonValue::parse(R"({"level":"notice","data":{"a":1}})"));
  handler.handle_notification("notifications/message", JsonValue::parse(R"({"level":"critical","logger":"db","data":"x"})"));
  handler.handle_notification("notifications/message", JsonValue::parse(R"({"level":"debug","data":1})"));
  handler.handle_notification("notifications/tools/list_changed", JsonValue());
  handler.handle_notification("vendor/custom", JsonValue::object());
  // Takes the callback out before the checks: a failed ASSERT returns at once, and the logger
  // would be left with a reference to the destroyed vector.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  // Five notifications give four lines: the unknown vendor/custom leaves none, even at debug
  // level.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].first, quenlor::log::Level::info);
  EXPECT_NE(lines[0].second.find(R"(MCP server log message (level: Notice, logger: None, data: {"a":1}))"), std::string::npos)
      << lines[0].second;
  // Critical becomes error, as notice became info above. String data is logged as JSON, so x keeps
  // its quotes, while a missing logger is written as None.
  EXPECT_EQ(lines[1].first, quenlor::log::Level::error);
  EXPECT_NE(lines[1].second.find(R"((level: Critical, logger: Some("db"), data: "x"))"), std::string::npos);
  EXPECT_EQ(lines[2].first, quenlor::log::Level::debug);
  EXPECT_NE(lines[3].second.find("MCP server tool list changed"), std::string::npos);
}

class Elicitation : public ::testing::Test {
 protected:
  asio::io_context io;
  mcp_testing::EventLog events;
  ElicitationRequestManager table;
};

TEST_F(Elicitation, AnAnswerReachesItsServerAndTheEventPrecedesIt) {
  auto a = table.make_sender("a", events.sink());
  auto b = table.make_sender("b", events.sink());
  // Both servers ask under the same id 1, so the table has to tell the questions apart by server
  // name as well.
  auto ask = [&](ElicitationRequestSender& sender, const char* message) {
    return asio::co_spawn(io, sender(mcp::RequestId{std::int64_t{1}}, message), asio::use_future);
  };
  auto from_a = ask(a, "first?");
  auto from_b = ask(b, "second?");
  // Spawning alone runs nothing. Without this the questions would not be in the table yet, and
  // resolve would throw.
  mcp_testing::settle(io, 20ms);
  ASSERT_EQ(table.pending_count(), 2u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.lines()[0],
            R"({"id":"mcp_elicitation_request","msg":{"type":"elicitation_request","server_name":"a","id":1,"message":"first?"}})");
  // Answered in the reverse order of asking and with different actions, so that a table matching
  // answers by arrival would be caught.
  table.resolve("b", mcp::RequestId{std::int64_t{1}}, ElicitationResponse{ElicitationAction::Decline, std::nullopt});
  table.resolve("a", mcp::RequestId{std::int64_t{1}}, ElicitationResponse{ElicitationAction::Accept, std::nullopt});
  mcp_testing::settle(io, 20ms);
  EXPECT_EQ(from_a.get().to_json().text(), R"({"action":"accept"})");
  EXPECT_EQ(from_b.get().to_json().text(), R"({"action":"decline"})");
  EXPECT_EQ(table.pending_count(), 0u);
  // An answer takes its question out of the table, so a second answer to the same question is an
  // error.
  try {
    table.resolve("a", mcp::RequestId{std::int64_t{1}}, {});
    FAIL();
  } catch (const McpError& e) {
    EXPECT_STREQ(e.what(), "elicitation request not found");
  }
}

TEST_F(Elicitation, ASecondQuestionUnderTheSameKeyEndsTheFirst) {
  auto a = table.make_sender("a", events.sink());
  auto first = asio::co_spawn(io, a(mcp::RequestId{std::string("q")}, "one"), asio::use_future);
  mcp_testing::settle(io, 10ms);
  auto second = asio::co_spawn(io, a(mcp::RequestId{std::string("q")}, "two"), asio::use_future);
  mcp_testing::settle(io, 10ms);
  // The second question took over the entry for server a and id "q". The first waiter gets an
  // error at once, where it would otherwise wait for an answer that can no longer reach it.
  try {
    first.get();
    FAIL();
  } catch (const McpError& e) {
    EXPECT_STREQ(e.what(), "elicitation request channel closed unexpectedly");
  }
  // The first question's end must not remove the entry that replaced its own, or the answer below
  // would find nothing.
  EXPECT_EQ(table.pending_count(), 1u);
  table.resolve("a", mcp::RequestId{std::string("q")}, ElicitationResponse{ElicitationAction::Cancel, std::nullopt});
  mcp_testing::settle(io, 10ms);
  EXPECT_EQ(second.get().action, ElicitationAction::Cancel);
}

// A question whose waiter is cancelled (its connection ended) leaves the
// table at once; a later answer finds nothing.
TEST_F(Elicitation, AnAbandonedQuestionLeavesTheTable) {
  auto a = table.make_sender("a", events.sink());
  quenlor::async::CancellationToken connection;
  // The lambda has a name because its coroutine goes on using the captures after it suspends; a
  // temporary lambda would be gone by then.
  auto asking = [&]() -> asio::awaitable<void> {
    auto waiting = quenlor::async::or_cancel(a(mcp::RequestId{std::int64_t{9}}, "q"), connection);
    // Only the cancellation is swallowed. Another exception would come out of done.get() and fail
    // the test.
    try {
      co_await std::move(waiting);
    } catch (const quenlor::async::CancelErr&) {
    }
  };
  auto done = asio::co_spawn(io, asking(), asio::use_future);
  mcp_testing::settle(io, 10ms);
  EXPECT_EQ(table.pending_count(), 1u);
  connection.cancel();
  mcp_testing::settle(io, 20ms);
  done.get();
  EXPECT_EQ(table.pending_count(), 0u);
  EXPECT_THROW(table.resolve("a", mcp::RequestId{std::int64_t{9}}, {}), McpError);
}

TEST_F(Elicitation, TheHandlerAnswersWithTheUsersAnswerOrAnInternalError) {
  LoggingClientHandler handler({}, table.make_sender("a", events.sink()), nullptr);
  // The request's id 5 becomes the question's id, which is why the answer below is addressed to
  // server a and id 5.
  auto answered = asio::co_spawn(
      io, handler.handle_request(5, "elicitation/create", JsonValue::parse(R"({"message":"ok?","requestedSchema":{}})")),
      asio::use_future);
  mcp_testing::settle(io, 10ms);
  table.resolve("a", mcp::RequestId{std::int64_t{5}},
                ElicitationResponse{ElicitationAction::Accept, quenlor::codec::JsonData::parse(R"({"x":1})")});
  mcp_testing::settle(io, 10ms);
  EXPECT_EQ(reply_text(answered.get()), R"({"action":"accept","content":{"x":1}})");
  // Two requests share id 6, so the second displaces the first. The handler turns the resulting
  // exception into a reply with -32603, JSON-RPC's internal error, so the server still gets an
  // answer.
  auto replaced = asio::co_spawn(io, handler.handle_request(6, "elicitation/create", JsonValue::parse(R"({"message":"a"})")),
                                 asio::use_future);
  mcp_testing::settle(io, 10ms);
  auto again = asio::co_spawn(io, handler.handle_request(6, "elicitation/create", JsonValue::parse(R"({"message":"b"})")),
                              asio::use_future);
  mcp_testing::settle(io, 10ms);
  EXPECT_EQ(reply_text(replaced.get()), "error -32603: elicitation request channel closed unexpectedly");
  // Ends the second question too, so that no coroutine is left waiting; get() would rethrow if it
  // had failed.
  table.resolve("a", mcp::RequestId{std::int64_t{6}}, {});
  mcp_testing::settle(io, 10ms);
  again.get();
}

TEST_F(Elicitation, ProgressEventsCarryTheTokenAsCallId) {
  auto send = ElicitationRequestManager::make_progress_sender(events.sink());
  // An update without a message is sent with an empty string, while a missing total is sent as
  // null.
  send(McpProgressUpdate{"7", 0.5, std::nullopt, std::nullopt});
  send(McpProgressUpdate{"42", 1, 2.0, "half"});
  const auto lines = events.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"id":"mcp_tool_call_progress","msg":{"type":"mcp_tool_call_progress","call_id":"7","message":"","progress":0.5,"total":null}})");
  // Progress is a floating-point number, so the 1 given above is written as 1.0.
  EXPECT_EQ(lines[1],
            R"({"id":"mcp_tool_call_progress","msg":{"type":"mcp_tool_call_progress","call_id":"42","message":"half","progress":1.0,"total":2.0}})");
}

}  // namespace
