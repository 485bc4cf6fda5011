#pragma once
// The configured tool servers of a developer command: their sign-in
// statuses decided, then started as a session starts them (stored OAuth
// tokens in use), their start-up events handed to `events`, and their tools
// listed once every start-up has ended.
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/io_context.hpp>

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
  std::map<std::string, ordano::McpAuthStatusEntry> auth_statuses;  // every configured server's
};

// Runs `io` until `done` is ready (the servers' reader tasks keep the
// context busy for as long as the connections last, so run() would not
// end), restarting it when it ran out of work before; the result's
// exception passes through.
template <class T>
T run_until_ready(boost::asio::io_context& io, std::future<T>& done) {
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (io.stopped()) io.restart();
    io.run_one();
  }
  return done.get();
}

boost::asio::awaitable<StartedMcpServers> start_mcp_servers(boost::asio::any_io_executor executor,
                                                            const ordano::Config& config, ordano::McpEventSink events);

}  // namespace ordano_tool
