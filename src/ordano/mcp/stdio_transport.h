#pragma once
// StdioTransport: a tool server run as a child process, speaking JSON-RPC
// lines over its standard input and output; its standard error is logged
// line by line at info level ("MCP server stderr (PROGRAM): LINE").
//
// The child gets exactly the environment it is given (see
// create_env_for_mcp_server), leads a process group of its own, and reads
// its standard input from a socket, so that writing to a server that has
// gone fails the write instead of signalling this process.
//
// Ending it (close(), dropping the transport, or the end of its standard
// output, after which it can answer nothing): its standard input is
// closed, the group gets SIGTERM, and SIGKILL once the leader has exited or
// 2 s have passed, whichever comes first; the leader is then reaped. Its
// standard error is read to its end unless close() comes first. This
// runs on a thread of its own, so nobody waits for it; the program waits
// for such threads when it exits.
//
// Lines longer than 64 MiB are dropped with a warning.
//
// Writing: send()'s time-out bounds the wait for the turn to write ("timed
// out after 60s waiting to write to MCP server (PROGRAM)"). A line once
// begun goes out whole, even when its caller stops waiting, unless it has
// not gone out within the command's `write_timeout`: the server has stopped
// reading, and as half a line cannot be taken back the connection is closed
// ("MCP server (PROGRAM) stopped reading its input: a message was not taken
// within 60s, so the connection is closed").

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "ordano/mcp/server_env.h"
#include "ordano/mcp/transport.h"

namespace ordano {

struct StdioServerCommand {
  std::string program;
  std::vector<std::string> args;
  McpEnv env;
  std::optional<std::filesystem::path> cwd;
  // How long a line once begun may take to go out; nothing: no limit.
  std::optional<std::chrono::nanoseconds> write_timeout;
};

inline constexpr std::size_t kMaxStdioMessageBytes = std::size_t{64} << 20;

// Starts the server. Throws McpError with the start failure's text ("spawn
// PROGRAM: No such file or directory").
std::shared_ptr<McpTransport> start_stdio_transport(boost::asio::any_io_executor executor,
                                                    const StdioServerCommand& command);

// How many ended servers are still being stopped (for tests).
std::size_t stdio_servers_stopping() noexcept;

}  // namespace ordano
