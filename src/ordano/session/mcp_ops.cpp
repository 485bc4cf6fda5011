#include "ordano/session/mcp_ops.h"

#include <exception>

#include "common/log/log.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/mcp/oauth_provider.h"
#include "ordano/session/session.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::codec::JsonData;

asio::awaitable<std::optional<std::string>> send_mcp_notification_now(Session& session, std::string server,
                                                                      std::string method,
                                                                      std::optional<JsonData> params) {
  auto connections = session.mcp_connections();
  if (!connections) co_return "unknown MCP server '" + server + "'";
  std::optional<std::string> failure;
  // A holder of the write side (the servers' start-up) delays the
  // notification; readers run beside it.
  auto locking = connections->lock.read();
  auto held = co_await std::move(locking);
  try {
    auto sending = connections->manager.send_custom_notification(std::move(server), std::move(method), std::move(params));
    co_await std::move(sending);
  } catch (const McpError& error) {
    failure = error.chain();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_return failure;
}

asio::awaitable<void> mcp_notification_loop(std::shared_ptr<Session> session,
                                            McpNotificationQueue::Receiver notifications) {
  for (;;) {
    auto receiving = notifications.recv();
    std::optional<McpNotificationSubmission> next = co_await std::move(receiving);
    if (!next) break;
    auto sending = send_mcp_notification_now(*session, std::move(next->server), std::move(next->method),
                                             std::move(next->params));
    std::optional<std::string> failure = co_await std::move(sending);
    // A requester that no longer waits loses the answer; the loop goes on.
    auto answering = next->reply.send(std::move(failure));
    co_await std::move(answering);
  }
  quenlor::log::debug("MCP notification loop exited");
}

asio::awaitable<void> handle_send_mcp_notification(Session& session, Op::SendMcpNotification op) {
  const std::string server = op.server;
  const std::string method = op.method;
  auto sending = send_mcp_notification_now(session, std::move(op.server), std::move(op.method), std::move(op.params));
  if (auto failure = co_await std::move(sending)) {
    quenlor::log::warn("send_custom_notification `" + server + "/" + method + "` failed: " + *failure);
  }
}

asio::awaitable<void> handle_resolve_elicitation(Session& session, Op::ResolveElicitation op) {
  ElicitationResponse answer{op.decision, std::nullopt};
  std::optional<std::string> failure;
  if (auto connections = session.mcp_connections()) {
    auto locking = connections->lock.read();
    auto held = co_await std::move(locking);
    try {
      connections->manager.resolve_elicitation(op.server_name, op.request_id, std::move(answer));
    } catch (const McpError& error) {
      failure = error.chain();
    }
  } else {
    failure = "elicitation request not found";
  }
  if (failure) quenlor::log::warn("failed to resolve elicitation request in session", {{"error", *failure}});
}

asio::awaitable<void> handle_list_mcp_tools(Session& session, std::string sub_id) {
  const Config& config = session.config();
  // Sign-in states may ask the keychain and probe servers over HTTP: off
  // the session's thread.
  auto computing = [servers = config.mcp_servers, mode = config.mcp_oauth_credentials_store_mode]() {
    return compute_auth_statuses(servers, mode);
  };
  auto computed = session.runtime().blocking->run(std::move(computing));
  auto statuses = co_await std::move(computed);
  McpListToolsResponseEvent snapshot;
  if (auto connections = session.mcp_connections()) {
    auto locking = connections->lock.read();
    auto held = co_await std::move(locking);
    auto collecting = collect_mcp_snapshot_from_manager(connections->manager, std::move(statuses));
    snapshot = co_await std::move(collecting);
  } else {
    for (auto& [server, entry] : statuses) snapshot.auth_statuses.emplace(server, entry.auth_status);
  }
  session.send_event_with_id(sub_id, EventMsg{std::move(snapshot)});
}

}  // namespace ordano
