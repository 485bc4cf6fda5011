/*
 * Checks how a standalone session asks for approval, answers MCP calls and records warnings. The
 * test thread runs the io_context itself: the coroutines are first queued with co_spawn, then
 * io.run() drives them to their end, and only after that are the futures read. A get() before
 * run() would block forever, as no other thread drives the loop.
 */
#include "ordano/tools/standalone_session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace ordano {
namespace {

TEST(StandaloneToolSessionTest, ApprovalRequestsAreSentThenAnswered) {
  boost::asio::io_context io;
  std::vector<std::string> seen;
  StandaloneToolSessionOptions options;
  options.executor = io.get_executor();
  // Joins the event's id and tag, so that one string shows both that the request was sent and that
  // it carries the turn's sub_id.
  options.on_event = [&](const Event& e) { seen.push_back(e.id + ":" + std::string(e.msg.tag())); };
  auto session = std::make_shared<StandaloneToolSession>(std::move(options));
  auto turn = std::make_shared<ToolTurn>();
  turn->sub_id = "t1";
  auto asked = boost::asio::co_spawn(
      io, session->request_command_approval(turn, "c1", {"ls"}, "/w", std::string("why"), std::nullopt),
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(asked.get(), ReviewDecision{ReviewDecision::Denied{}}) << "nobody to answer: denied";
  ASSERT_EQ(seen, std::vector<std::string>{"t1:exec_approval_request"});
  // Kept in a local variable because the reference taken on the next line points into it.
  const auto events = session->events();
  const auto& request = std::get<ExecApprovalRequestEvent>(events.at(0).msg.value);
  EXPECT_EQ(request.turn_id, "t1");
  EXPECT_EQ(request.reason, "why");
  // The test passes only the raw command {"ls"}, so the parsed form must have been filled in by
  // the session.
  EXPECT_FALSE(request.parsed_cmd.empty());
}

TEST(StandaloneToolSessionTest, DecisionsComeFromTheCallback) {
  boost::asio::io_context io;
  StandaloneToolSessionOptions options;
  options.executor = io.get_executor();
  // Gives each kind of request a different answer, so a mix-up between the patch and the command
  // would show.
  options.decide = [](const EventMsg& request) {
    return std::holds_alternative<ApplyPatchApprovalRequestEvent>(request.value)
               ? ReviewDecision{ReviewDecision::ApprovedForSession{}}
               : ReviewDecision{ReviewDecision::Abort{}};
  };
  auto session = std::make_shared<StandaloneToolSession>(std::move(options));
  auto turn = std::make_shared<ToolTurn>();
  auto patch = boost::asio::co_spawn(io, session->request_patch_approval(turn, "c", {}, std::nullopt, std::nullopt),
                                     boost::asio::use_future);
  auto command = boost::asio::co_spawn(
      io, session->request_command_approval(turn, "c", {"rm", "x"}, "/w", std::nullopt, std::nullopt),
      boost::asio::use_future);
  // No server is configured, and the result is an error text in the answer, not an exception.
  auto mcp = boost::asio::co_spawn(io, session->call_mcp_tool("srv", "t", std::nullopt, std::nullopt),
                                   boost::asio::use_future);
  io.run();
  EXPECT_EQ(patch.get(), ReviewDecision{ReviewDecision::ApprovedForSession{}});
  EXPECT_EQ(command.get(), ReviewDecision{ReviewDecision::Abort{}});
  EXPECT_EQ(std::get<std::string>(mcp.get().value), "unknown MCP server 'srv'");
  session->record_model_warning(*turn, "w");
  // The "Warning: " prefix is added by the session; the test passed only "w".
  EXPECT_EQ(session->model_warnings(), std::vector<std::string>{"Warning: w"});
}

}  // namespace
}  // namespace ordano
