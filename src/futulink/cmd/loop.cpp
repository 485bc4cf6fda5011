/*
 * Takes verified commands from the channel one by one and runs each to its end, from the log line
 * on arrival through dispatch to the log line on finishing. A handler publishes its reply through
 * the context, while an exception it throws is turned into an error reply here, so one failing
 * command does not stop the loop.
 */
#include "futulink/cmd/loop.h"

#include <exception>
#include <new>

#include "common/log/log.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"

namespace futulink::cmd {

namespace {

// The command loop's own log lines, so QUENLOR_LOG can set their level apart
// ("warn,futulink::cmd=info").
constexpr quenlor::log::Target kCmdLog{"futulink::cmd"};

}  // namespace

void CommandContext::reply(const quenlor::codec::JsonValue& reply) const {
  publish_json(parts.publisher, kTopicSync, reply);
}

boost::asio::awaitable<void> run_command(CmdLoopParts& parts, std::string_view verified) {
  const auto started = std::chrono::steady_clock::now();
  futu_opend::FutuClient client = co_await parts.client->current();
  const futu_cmd::Command& command = command_root(verified);
  // The context refers to the command buffer and to parts without owning them, so both must
  // outlive the handler's suspensions.
  CommandContext context{command, command.req_id(), command_type(command), std::move(client), parts};
  const std::string_view name = cmd_type_name(context.type);
  if (kCmdLog.enabled(quenlor::log::Level::info)) {
    const std::string details = command_details(command);
    kCmdLog.info("futu command received",
                 {{"req_id", context.req_id}, {"cmd_type", name}, {"bytes", verified.size()}, {"details", details}});
  }
  std::string failure;
  try {
    co_await dispatch(context);
  } catch (const std::bad_alloc&) {
    failure = "internal error: out of memory";
  } catch (const std::exception& error) {
    failure = std::string("internal error: ") + error.what();
  }
  if (!failure.empty()) {
    kCmdLog.error("futu command failed", {{"req_id", context.req_id}, {"cmd_type", name}, {"error", failure}});
    context.reply(error_reply(context.req_id, context.reply_type(), failure));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  kCmdLog.info("futu command finished",
               {{"req_id", context.req_id}, {"cmd_type", name}, {"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
}

boost::asio::awaitable<void> run_cmd_loop(CmdLoopParts parts) {
  // The buffer stays in this frame until run_command is done, which keeps the view passed to it
  // valid.
  while (std::optional<std::string> command = co_await parts.commands.recv()) {
    co_await run_command(parts, *command);
  }
}

}  // namespace futulink::cmd
