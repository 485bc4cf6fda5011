#pragma once
// serve_stdio: a JSON-RPC server over newline-delimited input and output,
// one client per process, on a Boost.Asio coroutine.
//
//   co_await jsonrpc::serve_stdio(handler, jsonrpc::standard_output_lines(), settings, hooks);
//
// A reader thread reads the input lines (LineReader: lines over the cap are
// dropped), skips blank ones, parses each as one JSON message
// (parse_incoming) and queues it; the serving coroutine hands the queued
// messages to `handler` one at a time, in arrival order, and writes each
// reply as one line (a numeric id as its text was received). The queue is
// bounded by settings.queue_capacity messages and settings.queue_bytes of
// their line text (one message is always let in): when it is full the reader
// waits, so a client that floods the server is slowed down instead of filling
// memory. The bounds are wide, so that the reader goes on reading (and
// intercepts or answers at once what must not wait) while a long request is
// served.
//
// Bad input never ends the loop:
//   - a line that is not one JSON value: a parse error reply (-32700, id null)
//     when settings.reply_to_parse_errors, else no reply; on_parse_error is
//     told either way;
//   - a line over settings.max_line_bytes: an invalid-request reply (-32600,
//     id null, "Invalid Request: line of N bytes exceeds the limit of M
//     bytes") when settings.reply_to_oversized_lines, else no reply;
//     on_oversized_line is told either way;
//   - memory running out while a line is read, parsed or looked at by a
//     hook: an internal-error reply (-32603, id null, "Internal error: out
//     of memory"), and reading goes on;
//   - whatever the handler makes of a message (unknown methods, bad params,
//     repeated keys) is the handler's reply.
// The loop ends when the input ends (or can no longer be read) and every
// queued message has been answered. Writing a reply fails when the client has
// gone: serve_stdio then throws std::system_error, messages still queued are
// dropped and the reader stops at its next line.
//
// Hooks run on the reader thread (on_line, on_parse_error, on_oversized_line,
// on_read_error, intercept, answer_at_once), on the serving coroutine, or on
// the reader thread for a reply it wrote itself (on_answer); every hook is
// optional. `intercept` lets a message be consumed at once on the reader
// thread, before messages queued earlier are served (credential updates that
// must reach a running call). `answer_at_once` is asked, on the reader
// thread, about each message read while the loop is serving a request: a
// reply it gives is written at once, ahead of the request being served and
// of the queue (a ping answered while a long tool runs); nothing queues the
// message as usual. Only messages whose answer depends on no other request
// may be answered so.
//
// A handler that throws (out of memory included), or a reply too large to
// be turned into its line, does not end the loop: the request is answered
// with -32603 ("Internal error: out of memory", "Internal error: " and the
// exception's text) and its id, a notification with nothing.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/jsonrpc.h"
#include "common/jsonrpc/line_io.h"

namespace quenlor::jsonrpc {

struct StdioSettings {
  int input_fd = 0;
  std::size_t max_line_bytes = std::size_t{16} << 20;
  std::size_t queue_capacity = 1024;
  std::size_t queue_bytes = std::size_t{32} << 20;
  // JSON-RPC 2.0 answers unreadable input with an error whose id is null;
  // protocols that answer such lines with silence turn this off.
  bool reply_to_parse_errors = true;
  // A line over the cap is a request the client waits for: it is answered
  // unless this is turned off.
  bool reply_to_oversized_lines = true;
  // The reader thread's name (at most 15 characters are kept).
  std::string reader_thread_name = "jsonrpc-input";
};

struct StdioHooks {
  std::function<void(std::string_view line)> on_line;
  std::function<void(std::string_view line, std::string_view error)> on_parse_error;
  std::function<void(std::size_t length)> on_oversized_line;
  std::function<void(std::string_view error)> on_read_error;
  std::function<bool(const Incoming& message)> intercept;
  std::function<std::optional<Json>(const Incoming& message)> answer_at_once;
  // A reply (nullptr: the handler gave none) and its line, before it is written.
  std::function<void(const Json* reply, std::string_view line)> on_answer;
};

using MessageHandler = std::function<boost::asio::awaitable<std::optional<Json>>(Incoming message)>;

boost::asio::awaitable<void> serve_stdio(MessageHandler handler, LineWriter& output, StdioSettings settings,
                                         StdioHooks hooks);

}  // namespace quenlor::jsonrpc
