/*
 * Starts the configured tool servers and gathers connections, statuses and tools into one value.
 * Statuses come first because the start takes them; the write lock covers the start, the read lock
 * the listing.
 */
#include "mcp_servers.h"

#include "ordano/mcp/oauth_provider.h"

namespace ordano_tool {

boost::asio::awaitable<StartedMcpServers> start_mcp_servers(boost::asio::any_io_executor executor,
                                                            const ordano::Config& config, ordano::McpEventSink events) {
  StartedMcpServers started;
  ordano::McpHttpEnvironment http;
  http.oauth = ordano::oauth_token_source_factory();
  started.connections = std::make_shared<ordano::SessionMcpConnections>(ordano::McpClientEnvironment{executor, http});
  ordano::SandboxState sandbox{config.sandbox_policy, std::nullopt, config.cwd};
  started.auth_statuses = ordano::compute_auth_statuses(config.mcp_servers, config.mcp_oauth_credentials_store_mode);
  {
    auto locking = started.connections->lock.write();
    auto held = co_await std::move(locking);
    auto initializing = started.connections->manager.initialize(config.mcp_servers, config.mcp_oauth_credentials_store_mode,
                                                                started.auth_statuses, std::move(events), {}, sandbox);
    co_await std::move(initializing);
  }
  // The block above has ended and its write guard with it; kept, it would block this read lock.
  auto locking = started.connections->lock.read();
  auto held = co_await std::move(locking);
  auto listing = started.connections->manager.list_all_tools();
  auto tools = co_await std::move(listing);
  for (auto& [name, info] : tools) {
    // Copied here because the next line moves info.tool away; swapped, this map would get
    // moved-from tools.
    started.tools.emplace(name, info.tool);
    started.listing.emplace(name, ordano::McpToolInfo{info.server_name, info.tool_name, std::move(info.tool)});
  }
  co_return started;
}

}  // namespace ordano_tool
