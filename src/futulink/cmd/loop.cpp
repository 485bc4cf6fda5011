#include "futulink/cmd/loop.h"

#include <exception>
#include <new>

#include "common/log/log.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"

namespace futulink::cmd {

namespace {

void append_security(std::string& out, const futu_cmd::SecurityArg* security) {
  out += market_display_name(security == nullptr ? 0 : qot_market(*security));
  out += '.';
  if (security != nullptr) out += text_of(security->code());
}

std::string sub_quote_details(const futu_cmd::Command& command) {
  const futu_cmd::SubQuoteArg* arg = command.sub_quote();
  if (arg == nullptr) return "missing sub_quote arg";
  std::string out = "securities=[";
  bool first = true;
  if (arg->securities() != nullptr) {
    for (const futu_cmd::SecurityArg* security : *arg->securities()) {
      if (security->code() == nullptr) continue;
      if (!first) out += ',';
      first = false;
      append_security(out, security);
    }
  }
  out += "] sub_types=[";
  first = true;
  if (arg->sub_types() != nullptr) {
    for (const std::uint8_t type : *arg->sub_types()) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(type);
    }
  }
  out += ']';
  return out;
}

std::string get_kl_details(const futu_cmd::Command& command) {
  const futu_cmd::GetKLArg* arg = command.get_kl();
  if (arg == nullptr) return "missing get_kl arg";
  std::string out = "security=";
  append_security(out, arg->security());
  out += " kl_type=";
  out += kl_type_display_name(kl_type(static_cast<std::uint8_t>(arg->kl_type())));
  out += " rehab_type=";
  out += rehab_type_display_name(rehab_type(static_cast<std::uint8_t>(arg->rehab_type())));
  out += " req_num=" + std::to_string(arg->req_num());
  out += " begin=";
  out += text_of(arg->begin_time());
  out += " end=";
  out += text_of(arg->end_time());
  out += arg->extended_time() ? " extended_time=true" : " extended_time=false";
  out += " session=" + std::to_string(arg->session());
  return out;
}

std::string get_ticker_details(const futu_cmd::Command& command) {
  const futu_cmd::GetTickerArg* arg = command.get_ticker();
  std::string out = "security=";
  if (arg != nullptr) {
    append_security(out, arg->security());
    out += " max_ret_num=" + std::to_string(arg->max_ret_num());
  } else {
    const auto* securities = command.securities();
    append_security(out, securities != nullptr && securities->size() > 0 ? securities->Get(0) : nullptr);
    out += " max_ret_num=1000";
  }
  return out;
}

}  // namespace

std::string command_details(const futu_cmd::Command& command) {
  switch (command_type(command)) {
    case CmdType::SubQuote:
    case CmdType::UnsubQuote: return sub_quote_details(command);
    case CmdType::GetKL: return get_kl_details(command);
    case CmdType::GetTicker: return get_ticker_details(command);
    default: return {};
  }
}

void CommandContext::reply(const quenlor::codec::JsonValue& reply) const {
  publish_json(parts.publisher, kTopicSync, reply);
}

boost::asio::awaitable<void> run_command(CmdLoopParts& parts, std::string_view verified) {
  const auto started = std::chrono::steady_clock::now();
  futu_opend::FutuClient client = co_await parts.client->current();
  const futu_cmd::Command& command = command_root(verified);
  CommandContext context{command, command.req_id(), command_type(command), std::move(client), parts};
  const std::string_view name = cmd_type_name(context.type);
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    const std::string details = command_details(command);
    quenlor::log::info("futu command received", {{"req_id", context.req_id},
                                                 {"cmd_type", name},
                                                 {"bytes", verified.size()},
                                                 {"details", details}});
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
    quenlor::log::error("futu command failed", {{"req_id", context.req_id}, {"cmd_type", name}, {"error", failure}});
    context.reply(error_reply(context.req_id, context.reply_type(), failure));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  quenlor::log::info("futu command finished",
                     {{"req_id", context.req_id}, {"cmd_type", name}, {"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
}

boost::asio::awaitable<void> run_cmd_loop(CmdLoopParts parts) {
  while (std::optional<std::string> command = co_await parts.commands.recv()) {
    co_await run_command(parts, *command);
  }
}

}  // namespace futulink::cmd
