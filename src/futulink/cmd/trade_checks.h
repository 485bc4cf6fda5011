#pragma once
// The checks every trade command starts with, answered in its reply: the
// argument table ("missing {field} arg"), then its header ("missing
// {field}.header" and the header's own texts, trade_args.h). None after a
// refusal has been published.
#include <optional>
#include <string_view>

#include "futulink/cmd/loop.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"

namespace futulink::cmd {

template <class Arg>
std::optional<trd_common::TrdHeader> checked_trade_header(const CommandContext& context, const Arg* arg,
                                                          std::string_view field) {
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), field));
    return std::nullopt;
  }
  auto header = trd_header_of(*arg, field);
  if (!header) {
    context.reply(error_reply(context.req_id, context.reply_type(), header.error()));
    return std::nullopt;
  }
  return std::move(header).value();
}

}  // namespace futulink::cmd
