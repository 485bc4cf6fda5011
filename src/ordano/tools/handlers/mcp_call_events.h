#pragma once
// The begin and end events of a call that the views show as a tool-server
// call ("mcp_tool_call_begin", "mcp_tool_call_end"): the handlers of the
// agent's own outside calls (web search and fetch, agentic search) report
// theirs under the server name "native".

#include <chrono>
#include <string>
#include <string_view>

#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_events.h"

namespace ordano {

class ToolSession;
struct ToolTurn;

inline constexpr std::string_view kNativeServerName = "native";

// {server "native", the tool, the argument text read as JSON, or absent
// when it is not one JSON value}.
McpInvocation native_invocation(std::string_view tool_name, std::string_view arguments_text);

void emit_tool_call_begin(ToolSession& session, const ToolTurn& turn, const std::string& call_id,
                          const McpInvocation& invocation);
void emit_tool_call_end(ToolSession& session, const ToolTurn& turn, const std::string& call_id,
                        const McpInvocation& invocation, std::chrono::nanoseconds duration,
                        mcp::CallToolOutcome result);

// A result of one text block (no annotations), isError false, no
// structured content.
mcp::CallToolResult text_call_result(std::string text);

}  // namespace ordano
