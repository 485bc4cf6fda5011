#pragma once
// What a session does for its client with its tool servers, outside any
// model turn.
//
//   McpNotificationSubmission  a notification the application pushes to one
//                              of the session's servers, with the one-shot
//                              reply that tells it the outcome
//   mcp_notification_loop      the session's second loop beside its
//                              submission loop: takes the notifications one
//                              at a time, in queue order, hands each to the
//                              connection manager (under its read lock) and
//                              answers the reply: nothing when sent, else
//                              the failure's message and causes joined by
//                              ": " ("unknown MCP server 'x'"). Ends when the
//                              queue is empty and every sender is gone.
//   handle_send_mcp_notification  the same notification taken as an Op of
//                              the submission loop: a failure is only a
//                              warning log line, nobody is told
//   handle_resolve_elicitation the user's answer (its action, no content) to
//                              the server's waiting question; a failure
//                              ("elicitation request not found") is a
//                              warning log line
//   handle_list_mcp_tools      "mcp_list_tools_response" under the
//                              submission's id: every server's tools by
//                              qualified name, resources and templates, and
//                              each configured server's sign-in state
//
// All of them run on the session's executor.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/channel.h"
#include "common/codec/json_data.h"
#include "ordano/records/submission.h"

namespace ordano {

class Session;

// One-shot: nothing for success, the failure's text otherwise; a reply
// dropped unanswered means the loop is gone.
using McpNotificationReply = quenlor::async::Channel<std::optional<std::string>>;

struct McpNotificationSubmission {
  std::string server;
  std::string method;
  std::optional<quenlor::codec::JsonData> params;
  McpNotificationReply::Sender reply;
};

inline constexpr std::size_t kMcpNotificationQueueCapacity = 64;

using McpNotificationQueue = quenlor::async::Channel<McpNotificationSubmission>;

boost::asio::awaitable<void> mcp_notification_loop(std::shared_ptr<Session> session,
                                                   McpNotificationQueue::Receiver notifications);

// Sends one notification through the session's connection manager; the
// failure's text, or nothing when it was sent.
boost::asio::awaitable<std::optional<std::string>> send_mcp_notification_now(
    Session& session, std::string server, std::string method, std::optional<quenlor::codec::JsonData> params);

boost::asio::awaitable<void> handle_send_mcp_notification(Session& session, Op::SendMcpNotification op);
boost::asio::awaitable<void> handle_resolve_elicitation(Session& session, Op::ResolveElicitation op);
boost::asio::awaitable<void> handle_list_mcp_tools(Session& session, std::string sub_id);

}  // namespace ordano
