#include "zirserve/request_loop.h"

#include <string>
#include <utility>

#include "common/jsonrpc/stdio_server.h"
#include "common/log/log.h"
#include "zir/toolserver/server.h"

namespace zirserve {
namespace request_loop_detail {

struct LoopParts {
  quenlor::jsonrpc::MessageHandler handler;
  quenlor::jsonrpc::StdioHooks hooks;
  quenlor::jsonrpc::StdioSettings stdio;
};

// The server, the hooks and the settings of the loop (a plain function, so
// that no closure lives in the coroutine's frame).
LoopParts make_loop_parts(zir::toolserver::ServerConfig config, const std::shared_ptr<zir::toolserver::AuthGuard>& guard,
                          const std::shared_ptr<EventLog>& events, quenlor::jsonrpc::LineWriter& output,
                          const LoopSettings& settings) {
  using quenlor::jsonrpc::Json;
  // Progress lines share the reply writer's lock; one that cannot be written
  // is dropped (the reply that follows reports a gone client).
  auto progress_sink = [&output](const Json& notification) {
    try {
      output.write_line(quenlor::jsonrpc::to_line(notification));
    } catch (const std::exception&) {
    }
  };
  auto server = std::make_shared<const zir::toolserver::Zirserve>(std::move(config), guard, progress_sink);
  const auto record = [events](std::string_view kind, std::string_view message) {
    if (events) events->record(kind, message);
  };

  quenlor::jsonrpc::StdioHooks hooks;
  hooks.on_line = [record](std::string_view line) { record("REQUEST", redact_mcp_line(line)); };
  hooks.on_parse_error = [record](std::string_view, std::string_view error) {
    quenlor::log::warn("zirserve: parse error: " + std::string(error));
    record("ERROR", "parse error: " + std::string(error));
  };
  const std::size_t cap = settings.max_line_bytes;
  hooks.on_oversized_line = [record, cap](std::size_t length) {
    const std::string text = "request line of " + std::to_string(length) + " bytes exceeds the limit of " +
                             std::to_string(cap) + " bytes; answered with an error";
    quenlor::log::warn("zirserve: " + text);
    record("ERROR", text);
  };
  hooks.on_read_error = [](std::string_view error) {
    quenlor::log::error("zirserve: failed to read stdin: " + std::string(error));
  };
  hooks.intercept = [guard, record](const quenlor::jsonrpc::Incoming& message) {
    if (!guard->handle_notification(message.value, message.repeated_keys)) return false;
    record("RESPONSE", "notification/no-response");
    return true;
  };
  // A ping waits for nothing: it is answered at once, also while a long
  // tool call runs.
  hooks.answer_at_once = [](const quenlor::jsonrpc::Incoming& message) {
    return zir::toolserver::Zirserve::answer_at_once(message);
  };
  hooks.on_answer = [record](const Json* reply, std::string_view line) {
    if (reply == nullptr) {
      record("RESPONSE", "notification/no-response");
      return;
    }
    record(quenlor::jsonrpc::is_error_reply(*reply) ? "ERROR_RESPONSE" : "RESPONSE", line);
  };

  quenlor::jsonrpc::StdioSettings stdio;
  stdio.input_fd = settings.input_fd;
  stdio.max_line_bytes = settings.max_line_bytes;
  stdio.queue_capacity = settings.queue_capacity;
  stdio.queue_bytes = settings.queue_bytes;
  // The tool server's protocol answers unreadable lines with silence (the
  // event log and the diagnostics record them); a line over the cap is
  // answered, since its sender waits for a reply.
  stdio.reply_to_parse_errors = false;
  stdio.reply_to_oversized_lines = true;
  stdio.reader_thread_name = "zirserve-input";

  auto handler = [server](quenlor::jsonrpc::Incoming message) { return server->handle_request(std::move(message)); };
  return LoopParts{std::move(handler), std::move(hooks), std::move(stdio)};
}

}  // namespace request_loop_detail

boost::asio::awaitable<void> run_stdio(zir::toolserver::ServerConfig config,
                                       std::shared_ptr<zir::toolserver::AuthGuard> guard,
                                       std::shared_ptr<EventLog> events, quenlor::jsonrpc::LineWriter& output,
                                       LoopSettings settings) {
  request_loop_detail::LoopParts parts =
      request_loop_detail::make_loop_parts(std::move(config), guard, events, output, settings);
  co_await quenlor::jsonrpc::serve_stdio(std::move(parts.handler), output, std::move(parts.stdio),
                                         std::move(parts.hooks));
}

}  // namespace zirserve
