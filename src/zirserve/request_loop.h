#pragma once
// zirserve's request loop: newline-delimited JSON-RPC over standard input and
// output, one client per process.
//
// The reader thread "zirserve-input" reads the lines (a line over the cap is
// dropped with a warning), logs each non-blank one (REQUEST), parses it and
// applies an "auth/set" notification at once, so new credentials reach a
// tool call that is still running; everything else waits in a bounded queue.
// The loop hands the messages to the tool server one at a time, in arrival
// order, logs each answer (RESPONSE, ERROR_RESPONSE, or "notification/
// no-response") and writes each reply as one line.
//
// Lines that get no reply: blank lines, notifications, lines that are not one
// JSON value (a WARN diagnostic "zirserve: parse error: ..." and an ERROR
// event), lines over the cap. A JSON value that is not an object is answered
// with -32600 and id null.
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
  std::size_t queue_capacity = 64;
};

// `events` may be null (no event log).
boost::asio::awaitable<void> run_stdio(zir::toolserver::ServerConfig config,
                                       std::shared_ptr<zir::toolserver::AuthGuard> guard,
                                       std::shared_ptr<EventLog> events, quenlor::jsonrpc::LineWriter& output,
                                       LoopSettings settings);

}  // namespace zirserve
