/*
 * Runs one tool-server call for the model and brackets it with a begin and an end event.
 * McpHandler::handle reads the argument text, emits the begin event, awaits call_through_session
 * and emits the end event with the elapsed time and the outcome. call_through_session holds the
 * read side of the session's connection lock during the call and turns an McpError into outcome
 * text, so a call that fails this way still reaches the end event.
 */
#include "ordano/tools/handlers/mcp_handler.h"

#include <chrono>

#include "common/codec/json_data.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/records/event_msg.h"
#include "ordano/tools/handlers/mcp_call_events.h"
#include "ordano/tools/handlers/mcp_resource_handler.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

namespace asio = boost::asio;

namespace {

// The JSON string form keeps the text on one log line, since line breaks come out escaped. Bytes
// that are not UTF-8 are replaced, where the strict handler would throw.
std::string quoted_text(const std::string& text) {
  return quenlor::codec::JsonValue(text).dump(-1, ' ', false, quenlor::codec::JsonValue::error_handler_t::replace);
}

asio::awaitable<mcp::CallToolOutcome> call_through_session(std::shared_ptr<ToolSession> session, std::string server,
                                                           std::string tool,
                                                           std::optional<quenlor::codec::JsonData> arguments,
                                                           std::string call_id) {
  auto connections = session->mcp_connections();
  if (!connections) co_return mcp::CallToolOutcome{"tool call error: unknown MCP server '" + server + "'"};
  // The error is copied out of the catch block so that it is logged and answered after the lock's
  // scope has closed. Past that scope exactly one of `failure` and `result` is set.
  std::optional<McpError> failure;
  std::optional<mcp::CallToolResult> result;
  {
    auto locking = connections->lock.read();
    auto held = co_await std::move(locking);
    try {
      auto calling = connections->manager.call_tool(std::move(server), std::move(tool), std::move(arguments),
                                                    std::move(call_id));
      result = co_await std::move(calling);
    } catch (const McpError& error) {
      failure = error;
    }
  }
  if (failure) {
    std::string text = "tool call error: " + failure->report();
    quenlor::log::warn("MCP tool call error: " + quoted_text(text));
    co_return mcp::CallToolOutcome{std::move(text)};
  }
  co_return mcp::CallToolOutcome{std::move(*result)};
}

}  // namespace

asio::awaitable<ToolHandlerResult> McpHandler::handle(ToolInvocation invocation) const {
  const auto* payload = std::get_if<ToolPayload::Mcp>(&invocation.payload.value);
  if (payload == nullptr) co_return FunctionCallError::message("mcp handler received unsupported payload");
  std::optional<quenlor::codec::JsonData> arguments;
  if (!trim_unicode_white_space(payload->raw_arguments).empty()) {
    std::optional<std::string> unreadable;
    try {
      arguments = quenlor::codec::JsonData::parse(payload->raw_arguments);
    } catch (const std::exception& error) {
      unreadable = error.what();
    }
    // Answered before the begin event, so no begin is left without its end.
    if (unreadable) {
      quenlor::log::error("failed to parse tool call arguments: " + *unreadable);
      co_return ToolOutput{ToolOutput::Function{"err: " + *unreadable, std::nullopt, false}};
    }
  }
  // Takes a copy of the arguments, because both events show them and the call below moves the
  // original away.
  McpInvocation call{payload->server, payload->tool, arguments};
  emit_tool_call_begin(*invocation.session, *invocation.turn, invocation.call_id, call);
  const auto start = std::chrono::steady_clock::now();
  auto calling = call_through_session(invocation.session, payload->server, payload->tool, std::move(arguments),
                                      invocation.call_id);
  mcp::CallToolOutcome result = co_await std::move(calling);
  emit_tool_call_end(*invocation.session, *invocation.turn, invocation.call_id, call,
                     std::chrono::steady_clock::now() - start, result);
  co_return ToolOutput{ToolOutput::Mcp{std::move(result)}};
}

// Replaces just these two entries; whatever else the caller put in `handlers` is returned as it
// came.
ToolHandlers with_mcp_handlers(ToolHandlers handlers) {
  handlers.mcp = std::make_shared<McpHandler>();
  handlers.mcp_resource = std::make_shared<McpResourceHandler>();
  return handlers;
}

}  // namespace ordano
