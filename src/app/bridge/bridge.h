#pragma once
// Bridge mode of the `quenlor` program: an MCP server on standard input and
// output that relays every message to the UI-control server of a running
// application over MCP's HTTP transport with server-sent events.
//
//   quenlor --ui-mcp-stdio-bridge --sse-url URL [--agent-session ID]
//
// The agent core starts the program so, as the tool server "ui-mcp" of an
// agent conversation, and speaks MCP to it: one JSON-RPC message a line in
// on standard input, each posted to the server's message endpoint; each
// message of the server's event stream out on standard output, one compact
// line (the server's text without the white space between its tokens, so
// numbers and strings stay as the server wrote them), flushed at once.
// Standard output holds nothing else; the log goes to standard error.
//
// The argument scan (from_args) looks at whole arguments, exactly: the
// bridge switch may come more than once, "--sse-url" and "--agent-session"
// take the next argument whatever it is (a later one replaces an earlier
// one), every other argument is skipped. The two "requires a value" errors
// are raised with or without the bridge switch.
//
// The server is local: `sse_url` must be http on 127.0.0.1, localhost or
// [::1], and the message endpoint the server names must have the same
// scheme, host and port. Every GET and POST carries "Authorization: Bearer
// " + QUENLOR_UI_MCP_TOKEN (taken from the environment, never from the
// command line, which other users can read); without the variable none is
// sent.
//
// Stamping (stamp_agent_session), with a session id S:
//   - "initialize" whose "params" is an object: params.capabilities
//     (created when missing; a non-object leaves the message alone)
//     .experimental (created when missing, replaced by {} when not an
//     object) ."quenlor/agentSession" = {"token": S};
//   - "tools/call" whose params.name is "trigger_ui_action":
//     params.arguments (created when missing; a non-object leaves the
//     message alone) .thread_id = "agent-session:" + S.
// Added keys go last, an overwritten key keeps its place. Every other
// message, and every message without a session, passes unchanged.
//
// Errors: the relay throws BridgeError, whose what() is the outermost
// message; its causes are nested exceptions (std::throw_with_nested), and
// debug_form() writes the chain. The outermost messages:
//   "failed to connect to UI MCP SSE endpoint"
//   "failed reading STDIN: " + the read error (a line over 16 MiB: "line
//       longer than 16777216 bytes")
//   "failed to parse MCP client message from STDIN"
//   "failed to send MCP message to SSE server"
//   "failed to write MCP message to STDOUT", "failed to write newline to
//       STDOUT", "failed to flush STDOUT" (after a message), "failed to
//       flush stdout" (at the end)
//   "failed to build the asynchronous runtime for the UI MCP bridge"
// The end of standard input, and the end of the server's event stream for
// good (60 s of failed reconnects), are normal ends.

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/bridge/sse_client_transport.h"
#include "common/jsonrpc/jsonrpc.h"

namespace quenlor::log {
class Filter;
}

namespace quenlor::app::bridge {

struct BridgeCliConfig {
  std::string sse_url;
  std::optional<std::string> agent_session;

  bool operator==(const BridgeCliConfig&) const = default;
};

// The outcome of the argument scan: an error text, not bridge mode, or
// bridge mode with its configuration.
struct CliParseError {
  std::string text;
  bool operator==(const CliParseError&) const = default;
};
struct NotBridgeMode {
  bool operator==(const NotBridgeMode&) const = default;
};
using CliScan = std::variant<CliParseError, NotBridgeMode, BridgeCliConfig>;

// `args[0]` is the program path.
CliScan from_args(const std::vector<std::string>& args);

class BridgeError : public std::runtime_error {
 public:
  explicit BridgeError(const std::string& text) : std::runtime_error(text) {}
};

// Throws BridgeError(outer) with BridgeError(cause) nested in it.
[[noreturn]] void throw_caused(const std::string& outer, const std::string& cause);

// The outermost message, then "\n\nCaused by:" and each cause on a line of
// its own, indented four blanks.
std::string debug_form(const std::exception& error);

// The relay's inputs and bounds. The defaults are the program's.
struct BridgeOptions {
  int input_fd = 0;
  int output_fd = 1;
  std::size_t max_line_bytes = std::size_t{16} << 20;
  // The transport's settings but its URL (taken from the configuration).
  SseClientSettings transport;
  // Installs the bridge's log output (init_logging) when the run starts.
  bool set_up_logging = true;
};

// The options of the program: QUENLOR_UI_MCP_TOKEN as the bearer token.
BridgeOptions options_from_environment();

// The bridge's log: standard error, levels from QUENLOR_LOG ("info" when
// it is unset or does not read), the HTML kit's three targets held at
// warnings. Only the first call in a process does anything.
void init_logging();
// The levels init_logging sets, as the environment is now.
log::Filter bridge_log_filter();

void stamp_agent_session(jsonrpc::Json& message, const std::optional<std::string>& agent_session);

// The relay, to its end on the caller's executor (see above).
boost::asio::awaitable<void> run(BridgeCliConfig config, BridgeOptions options);

// run() on a single-threaded io_context of its own, blocking the calling
// thread until it ends.
void run_blocking(BridgeCliConfig config, BridgeOptions options);

// The process in bridge mode: run_blocking with options_from_environment;
// 0, or 1 after "UI MCP bridge terminated with error: " + the debug form
// on standard error.
int bridge_main(const BridgeCliConfig& config);

}  // namespace quenlor::app::bridge
