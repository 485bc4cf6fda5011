#pragma once
// call_zir_mcp_tool: one formula tool call ("zir_backtest", "zir_min_capital")
// through a zirserve process of its own, which gets one request and is
// never left running.
//
// The process: only the zirserve beside the application (resolve_zirserve_bin
// of agent/zirserve_bin.h, never a search), with "--watchlist-store" (a
// one-shot snapshot of the signed-in user's watchlists, deleted when the
// call ends) and "--vesko-cache-dir" (the shared data cache). Its
// environment is the application's without QUENLOR_EMAIL,
// QUENLOR_ACCESS_TOKEN and any variable whose name holds TOKEN, SECRET,
// PASSWORD or API_KEY (ASCII case ignored), since an environment is
// inherited and readable under /proc; with QUENLOR_TWS_CACHE_DIR,
// ZIR_TWS_SYNC_TIMEOUT_MS=300000 and QUENLOR_ZIR_MCP_LOG (the "zir_mcp"
// sidecar log, when it can be had). The credentials go as its first input
// line instead:
//   {"jsonrpc":"2.0","method":"auth/set","params":{"email":E,"access_token":T}}
//   {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":TOOL,"arguments":ARGS}}
// then its input is closed. One output line is read, within
// QUENLOR_ZIR_MCP_TIMEOUT_SECS (default 900) and at most 83886080 bytes;
// then the process has 2 s to exit. Whenever the call stops waiting for it
// (time-out, end of output, a read or parse failure, the exit wait passing)
// its process group gets SIGTERM, and SIGKILL 2 s later, in the background,
// where it is reaped too.
//
// The arguments' "tws_host", "tws_pub_port" and "tws_cmd_port" are replaced
// by "127.0.0.1" and the application's own bridge ports while its TWS
// bridge runs, and removed otherwise (apply_live_tws_bridge_arguments).
//
// Texts (AppError), in the order of the steps that give them:
//   "Failed to spawn zirserve: no zirserve beside the application in {dir}"
//   the watchlist snapshot's ("ZIR watchlist snapshot needs a signed-in user", ...)
//   the sign-in's (require_context)
//   "Failed to spawn zirserve: {system error}"
//   "Failed to open ZIR MCP stdin", "Failed to open ZIR MCP stdout"
//   "Failed to write ZIR MCP request: {e}", "Failed to finish ZIR MCP request: {e}"
//   "Timed out waiting for ZIR MCP {tool} response"
//   "zirserve exited without a response"
//   "Failed to read ZIR MCP response: {e}"
//   "ZIR MCP response exceeds 83886080 bytes"
//   "Invalid ZIR MCP JSON-RPC response: {parser}"
//   "ZIR MCP {tool} failed: {error member as compact JSON}"
//   "ZIR MCP response missing result"
//   "ZIR MCP response did not include text content"
//   "invalid ZIR MCP tool result JSON: {parser}"
//
// This header brings in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::size_t kZirMcpResponseLimit = 83886080;

struct ZirMcpTimings {
  std::chrono::milliseconds read{std::chrono::seconds(900)};
  std::chrono::milliseconds exit_wait{std::chrono::seconds(2)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};

  // The read limit from QUENLOR_ZIR_MCP_TIMEOUT_SECS (a whole number of
  // seconds, at least 1; anything else: 900).
  static ZirMcpTimings from_environment();
};

using BridgePorts = std::pair<std::uint16_t, std::uint16_t>;  // publish, command

// The TWS bridge's two ports while it is available, each slot locked only
// for its copy.
boost::asio::awaitable<std::optional<BridgePorts>> live_tws_bridge_ports(AppState& state);
// Nothing for a value that is not an object.
void apply_live_tws_bridge_arguments(codec::JsonValue& arguments, std::optional<BridgePorts> ports);

// The first "content" element whose "text" is not blank, decoded.
codec::JsonValue parse_mcp_tool_content(const codec::JsonValue& result);
// The response's "error" or its result's content.
codec::JsonValue interpret_zir_mcp_response(std::string_view tool, const codec::JsonValue& response);

// Whether a variable must not reach a child: QUENLOR_EMAIL,
// QUENLOR_ACCESS_TOKEN, or a name holding TOKEN, SECRET, PASSWORD or API_KEY.
bool is_secret_variable(std::string_view name) noexcept;
// `inherited` without its secrets, with the tool server's own variables.
std::map<std::string, std::string> zirserve_environment(const std::map<std::string, std::string>& inherited,
                                                        const std::filesystem::path& cache_dir,
                                                        const std::optional<std::filesystem::path>& log);
// This process's environment.
std::map<std::string, std::string> current_environment();

std::string zir_mcp_auth_line(std::string_view email, std::string_view access_token);
std::string zir_mcp_request_line(std::string_view tool, const codec::JsonValue& arguments);

struct ZirServeLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// Starts the process, writes `lines` (each with its newline), closes its
// input and reads one response line; the parsed response (blocking).
codec::JsonValue exchange_zir_mcp_lines(const ZirServeLaunch& launch, const std::vector<std::string>& lines,
                                        std::string_view tool, const ZirMcpTimings& timings);

boost::asio::awaitable<codec::JsonValue> call_zir_mcp_tool(App& app, AppState& state, std::string tool,
                                                           codec::JsonValue arguments);

}  // namespace quenlor::app
