// ordano mcp list | call SERVER TOOL [ARGS]: the configured tool servers,
// started as a session starts them.
//   list   the start-up events as driver lines ({"id":"","msg":...}), then
//          one "mcp_list_tools_response" line (id "mcp") with every tool,
//          resource, template and sign-in status
//   call   one call of a server's tool through the tool-server tool handler:
//          its begin, progress and end event lines (ARGS: the JSON argument
//          text, none when left out); exit code 1 when the call failed
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "mcp_servers.h"
#include "ordano/config/config.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/standalone_session.h"

namespace ordano_tool {
namespace {

namespace asio = boost::asio;

std::mutex g_mcp_output;

void mcp_event_line(const ordano::Event& event) {
  const std::string text = quenlor::codec::to_json_text(event);
  std::lock_guard lock(g_mcp_output);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::optional<ordano::Config> load_config() {
  try {
    return ordano::ConfigBuilder().build();
  } catch (const ordano::ConfigError& e) {
    print_error_line("mcp", e.what());
    return std::nullopt;
  }
}

}  // namespace

int run_mcp_list_command(const std::vector<std::string>& args) {
  if (!args.empty()) return print_error_line("mcp", "usage: ordano mcp list"), 2;
  auto config = load_config();
  if (!config) return 1;
  asio::io_context io;
  auto list = [&]() -> asio::awaitable<void> {
    auto starting = start_mcp_servers(io.get_executor(), *config, mcp_event_line);
    StartedMcpServers started = co_await std::move(starting);
    auto locking = started.connections->lock.read();
    auto held = co_await std::move(locking);
    auto collecting = ordano::collect_mcp_snapshot_from_manager(started.connections->manager, started.auth_statuses);
    ordano::McpListToolsResponseEvent snapshot = co_await std::move(collecting);
    mcp_event_line(ordano::Event{"mcp", ordano::EventMsg{std::move(snapshot)}});
  };
  auto done = asio::co_spawn(io, list(), asio::use_future);
  run_until_ready(io, done);
  return 0;
}

int run_mcp_call_command(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    return print_error_line("mcp", "usage: ordano mcp call SERVER TOOL [ARGS]"), 2;
  }
  auto config = load_config();
  if (!config) return 1;
  asio::io_context io;
  bool failed = false;
  auto call = [&]() -> asio::awaitable<void> {
    // Only the call's own events: its progress, questions and the two ends.
    auto events = [](ordano::Event event) {
      const auto tag = event.msg.tag();
      if (tag == "mcp_tool_call_progress" || tag == "elicitation_request") mcp_event_line(event);
    };
    auto starting = start_mcp_servers(io.get_executor(), *config, events);
    StartedMcpServers started = co_await std::move(starting);
    ordano::StandaloneToolSessionOptions options;
    options.executor = io.get_executor();
    options.on_event = mcp_event_line;
    options.mcp_connections = started.connections;
    auto session = std::make_shared<ordano::StandaloneToolSession>(std::move(options));
    auto turn = std::make_shared<ordano::ToolTurn>();
    turn->sub_id = "mcp";
    ordano::ToolInvocation invocation;
    invocation.session = session;
    invocation.turn = turn;
    invocation.call_id = "call-1";
    invocation.tool_name = "mcp__" + args[0] + "__" + args[1];
    invocation.payload = ordano::ToolPayload{ordano::ToolPayload::Mcp{args[0], args[1], args.size() == 3 ? args[2] : ""}};
    ordano::McpHandler handler;
    auto handling = handler.handle(std::move(invocation));
    ordano::ToolHandlerResult result = co_await std::move(handling);
    if (const auto* output = std::get_if<ordano::ToolOutput>(&result)) {
      if (const auto* mcp = std::get_if<ordano::ToolOutput::Mcp>(&output->value)) {
        failed = std::holds_alternative<std::string>(mcp->result.value);
      } else {
        const auto& function = std::get<ordano::ToolOutput::Function>(output->value);
        print_error_line("mcp", function.content);
        failed = true;
      }
    } else {
      print_error_line("mcp", std::get<ordano::FunctionCallError>(result).text());
      failed = true;
    }
  };
  auto done = asio::co_spawn(io, call(), asio::use_future);
  run_until_ready(io, done);
  return failed ? 1 : 0;
}

}  // namespace ordano_tool
