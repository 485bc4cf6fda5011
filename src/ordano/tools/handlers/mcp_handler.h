#pragma once
// McpHandler: the model's calls of tool-server tools (Mcp payloads, the
// server and the tool already separated by the router). One call: its
// argument text read as JSON (blank: none), "mcp_tool_call_begin", the call
// through the session's connection manager with the call id as progress
// token, "mcp_tool_call_end" with the duration and the result.
//
// Answers: the server's CallToolResult unchanged (isError included); a
// failed call "tool call error: " and the error's report form ("Caused
// by:" with its causes), logged as the warning "MCP tool call error: " and
// the quoted text; argument text that is not JSON "err: " and the reader's
// message as a failed function output, without events; any other payload
// "mcp handler received unsupported payload".

#include "ordano/tools/tool_handler.h"
#include "ordano/tools/tool_registry.h"

namespace ordano {

class McpHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Mcp; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

// `handlers` with mcp (every tool-server tool) and mcp_resource (the three
// resource tools) set to fresh handler objects.
ToolHandlers with_mcp_handlers(ToolHandlers handlers = {});

}  // namespace ordano
