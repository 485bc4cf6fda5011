/*
 * Builds and sends the paired events that show a tool call in the views. Both senders take the
 * call id and the invocation, so passing the same ones lets the end be matched to its begin; the
 * caller measures the duration and supplies the outcome.
 */
#include "ordano/tools/handlers/mcp_call_events.h"

#include "common/codec/json_value_codec.h"
#include "ordano/records/event_msg.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

McpInvocation native_invocation(std::string_view tool_name, std::string_view arguments_text) {
  McpInvocation invocation{std::string(kNativeServerName), std::string(tool_name), std::nullopt};
  try {
    // A parse that throws does so before the assignment, so bad text leaves the field at the
    // nullopt set above.
    invocation.arguments = quenlor::codec::JsonData::parse(arguments_text);
  } catch (const std::exception&) {
    // Not JSON: the events carry no arguments.
  }
  return invocation;
}

void emit_tool_call_begin(ToolSession& session, const ToolTurn& turn, const std::string& call_id,
                          const McpInvocation& invocation) {
  session.send_event(turn, EventMsg{McpToolCallBeginEvent{call_id, invocation}});
}

// The result is taken by value and moved into the event.
void emit_tool_call_end(ToolSession& session, const ToolTurn& turn, const std::string& call_id,
                        const McpInvocation& invocation, std::chrono::nanoseconds duration,
                        mcp::CallToolOutcome result) {
  session.send_event(turn, EventMsg{McpToolCallEndEvent{call_id, invocation, quenlor::codec::Duration::from(duration),
                                                        std::move(result)}});
}

mcp::CallToolResult text_call_result(std::string text) {
  mcp::CallToolResult result;
  result.content.push_back(mcp::ContentBlock{mcp::TextContent{std::nullopt, std::move(text), "text"}});
  result.is_error = false;
  return result;
}

}  // namespace ordano
