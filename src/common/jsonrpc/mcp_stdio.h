#pragma once
// serve_mcp_stdio: one MCP connection over newline-delimited JSON (a
// process's standard input and output, or any pair of descriptors).
//
//   co_await serve_mcp_stdio(handler, output, settings, [](std::optional<std::string> failure) { ... });
//
// The first message must be an "initialize" request: it is answered, and
// `on_started` is told (nothing: started). Anything else first, or input
// that ends before it, ends the connection with `on_started` given the
// failure ("the first message was not an initialize request (`tools/list`)",
// "the input ended before an initialize request"); a request that came
// first is answered -32600 with that text.
//
// After it, each message is served as its own coroutine (McpConnection), so
// a request that waits long (an action the interface performs) holds back
// no other; each reply is written as one line when it is ready. At most
// `max_in_flight` requests run at once; further input waits (the line queue
// of serve_stdio is bounded too). The end of the input, or a reply that
// cannot be written (the client went), ends the connection: the requests
// still running are cancelled and awaited, and the call returns. So does
// the cancellation of `settings.stop`, when one is given (the owner closes
// the connection; its reader may stay blocked until the input ends).
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "common/jsonrpc/line_io.h"
#include "common/jsonrpc/mcp_session.h"
#include "common/jsonrpc/stdio_server.h"

namespace quenlor::jsonrpc {

struct McpStdioSettings {
  StdioSettings lines;
  std::size_t max_in_flight = 64;
  std::optional<async::CancellationToken> stop;
};

boost::asio::awaitable<void> serve_mcp_stdio(std::shared_ptr<McpHandler> handler, LineWriter& output,
                                             McpStdioSettings settings,
                                             std::function<void(std::optional<std::string> failure)> on_started);

}  // namespace quenlor::jsonrpc
