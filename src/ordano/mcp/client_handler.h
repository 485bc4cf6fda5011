#pragma once
// LoggingClientHandler: the client's answers to what a tool server sends
// of its own accord.
//
// Requests: "ping" -> {}; "roots/list" -> {"roots":[]}; "elicitation/create"
// -> the user's answer through the elicitation sender (a failure: -32603
// with its text); "sampling/createMessage" and every other method -> -32601
// with the method as message.
//
// Notifications are logged ("MCP server progress notification (token: ...",
// "MCP server log message (level: Warning, logger: Some(\"db\"), data: ..."
// at the level the server's level maps to: debug; info and notice: info;
// warning; error and above: error); progress also goes to the progress
// sender, whether or not its line is logged. Unknown notifications are
// dropped silently. The handler keeps no state; thread-safe.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "ordano/mcp/elicitation.h"
#include "ordano/records/mcp_init.h"

namespace ordano {

struct McpRpcError {
  std::int64_t code = 0;
  std::string message;
};

using McpHandlerReply = std::variant<quenlor::codec::JsonValue, McpRpcError>;

class LoggingClientHandler {
 public:
  LoggingClientHandler(mcp::InitializeRequestParams client_info, ElicitationRequestSender send_elicitation,
                       ToolProgressSender progress_sender);

  const mcp::InitializeRequestParams& get_info() const { return client_info_; }

  // `id` is the request's id as sent; `params` may be null (absent).
  boost::asio::awaitable<McpHandlerReply> handle_request(quenlor::codec::JsonValue id, std::string method,
                                                         quenlor::codec::JsonValue params) const;
  void handle_notification(const std::string& method, const quenlor::codec::JsonValue& params) const;

 private:
  mcp::InitializeRequestParams client_info_;
  ElicitationRequestSender send_elicitation_;
  ToolProgressSender progress_sender_;
};

}  // namespace ordano
