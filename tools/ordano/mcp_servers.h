#pragma once
// The configured tool servers of a developer command: started as a
// session starts them, their start-up events handed to `events`, and their
// tools listed once every start-up has ended.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ordano/config/config.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/tools/tool_session.h"

namespace ordano_tool {

struct StartedMcpServers {
  std::shared_ptr<ordano::SessionMcpConnections> connections;
  ordano::McpToolListing listing;  // by qualified name
  ordano::mcp::ToolMap tools;      // the same, as the tool set takes them
};

boost::asio::awaitable<StartedMcpServers> start_mcp_servers(boost::asio::any_io_executor executor,
                                                            const ordano::Config& config, ordano::McpEventSink events);

}  // namespace ordano_tool
