// ordano mcp list | call SERVER TOOL [ARGS] | store-key NAME URL |
// discovery-paths PATH: the configured tool servers (mcp_client_command.cpp)
// and the tool-server client's sign-in helpers.
//   store-key        {"key": the server's OAuth store key}
//   discovery-paths  the OAuth discovery paths of a URL path, a JSON array
//
// Exit codes: 0 done, 1 the command failed, 2 usage.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "ordano/mcp/oauth_discovery.h"
#include "ordano/mcp/oauth_store.h"

namespace ordano_tool {

namespace {

using McpJson = nlohmann::ordered_json;

void print_mcp_json(const McpJson& value) {
  const std::string text = value.dump(-1, ' ', false, McpJson::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int mcp_usage() {
  std::fputs("usage: ordano mcp list | call SERVER TOOL [ARGS] | store-key NAME URL | discovery-paths PATH\n", stderr);
  return 2;
}

}  // namespace

int run_mcp_command(const std::vector<std::string>& args) {
  if (args.empty()) return mcp_usage();
  const std::string& action = args[0];
  if (action == "list") return run_mcp_list_command({args.begin() + 1, args.end()});
  if (action == "call") return run_mcp_call_command({args.begin() + 1, args.end()});
  if (action == "store-key") {
    if (args.size() != 3) return mcp_usage();
    try {
      print_mcp_json({{"key", ordano::mcp::compute_store_key(args[1], args[2])}});
    } catch (const ordano::McpError& error) {
      print_error_line("mcp", error.chain());
      return 1;
    }
    return 0;
  }
  if (action == "discovery-paths") {
    if (args.size() != 2) return mcp_usage();
    print_mcp_json(McpJson(ordano::mcp::discovery_paths(args[1])));
    return 0;
  }
  return mcp_usage();
}

}  // namespace ordano_tool
