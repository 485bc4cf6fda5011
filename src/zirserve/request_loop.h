#pragma once
// zirserve's request loop: newline-delimited JSON-RPC over standard input and
// output, one client per process.
//
// The reader thread "zirserve-input" reads the lines, logs each non-blank
// one (REQUEST), parses it and applies an "auth/set" notification at once,
// so new credentials reach a tool call that is still running; a "ping" read
// while a request is served is answered at once; everything else waits in a
// queue of at most 1024 messages and 32 MiB of their text, wide enough that
// the reader keeps reading (and so sees credentials and pings) while a
// client's requests wait behind a long tool call. The loop hands the
// messages to the tool server one at a time, in arrival order, logs each
// answer (RESPONSE, ERROR_RESPONSE, or "notification/no-response") and
// writes each reply as one line, a numeric id exactly as it was received.
//
// A line over the cap (16 MiB) is answered with -32600, id null, and a
// message naming the limit (a WARN diagnostic and an ERROR event record it),
// and reading goes on. Lines that get no reply: blank lines, notifications,
// lines that are not one JSON value (a WARN diagnostic "zirserve: parse
// error: ..." and an ERROR event). A JSON value that is not an object is
// answered with -32600 and id null.
//
// Errors: run_stdio throws std::system_error when the reader thread cannot be
// started or a reply cannot be written (the client has gone); it returns when
// the input has ended and every queued message has been answered.
// This header brings in Boost.Asio.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/line_io.h"
#include "zir/toolserver/auth_guard.h"
#include "zir/toolserver/server_config.h"
#include "zirserve/event_log.h"

namespace zirserve {

struct LoopSettings {
  int input_fd = 0;
  std::size_t max_line_bytes = std::size_t{16} << 20;
  std::size_t queue_capacity = 1024;
  std::size_t queue_bytes = std::size_t{32} << 20;
};

// `events` may be null (no event log).
boost::asio::awaitable<void> run_stdio(zir::toolserver::ServerConfig config,
                                       std::shared_ptr<zir::toolserver::AuthGuard> guard,
                                       std::shared_ptr<EventLog> events, quenlor::jsonrpc::LineWriter& output,
                                       LoopSettings settings);

}  // namespace zirserve
