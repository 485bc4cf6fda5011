#include "ordano/tools/tool_session.h"

#include "ordano/records/user_input.h"

namespace ordano {

std::shared_ptr<SessionMcpConnections> ToolSession::mcp_connections() { return nullptr; }


boost::asio::awaitable<McpToolListing> ToolSession::list_all_mcp_tools() { co_return McpToolListing{}; }

boost::asio::awaitable<std::optional<std::vector<UserInput>>> ToolSession::inject_input(std::vector<UserInput> input) {
  co_return std::move(input);
}

boost::asio::awaitable<mcp::CallToolOutcome> ToolSession::call_mcp_tool(std::string server, std::string,
                                                                        std::optional<quenlor::codec::JsonData>,
                                                                        std::optional<std::chrono::milliseconds>) {
  co_return mcp::CallToolOutcome{"unknown MCP server '" + server + "'"};
}

}  // namespace ordano
