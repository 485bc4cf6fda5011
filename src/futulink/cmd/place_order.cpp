// PlaceOrder: one Trd_PlaceOrder of the order a PlaceOrderArg describes.
// Its remark decides whether the bracket registry tracks it: a "tp" or "sl"
// leg of a bracket remark is a protective order (of its bracket, or of a
// new protective-only one), an "exit" leg of a held bracket an explicit
// exit. Such a leg is staged durably before the broker sees the order, so
// an order whose answer never comes is still known and later bound by its
// remark; it is never sent again from here. After the answer the registry
// records the order's identity or unstages the leg.
//
// Replies (keys in this order):
//   {"ok","req_id","type","error"}   argument, conversion and registry
//                                    refusals (nothing sent), and a request
//                                    that got no answer (the leg stays staged)
//   {"ok": accepted and no state error, "broker_accepted", "state_error",
//    "req_id","type","sent","data"}  OpenD answered
#include <cmath>

#include "futu_opend/json_form.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/order_sent.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_handlers.h"
#include "futulink/engine_tasks.h"

namespace futulink::cmd {

namespace {

JsonValue error_or_null(const std::optional<std::string>& error) { return error ? JsonValue(*error) : JsonValue(); }

}  // namespace

boost::asio::awaitable<void> handle_place_order(CommandContext& context) {
  const futu_cmd::PlaceOrderArg* arg = context.command.place_order();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "place_order"));
    co_return;
  }
  FutuResult<FutuOrderSpec> converted = place_order_spec_from_fb(*arg);
  if (!converted) {
    context.reply(error_reply(context.req_id, context.reply_type(), converted.error()));
    co_return;
  }
  const FutuOrderSpec spec = std::move(converted).value();
  futu_opend::pb::common::PacketID packet_id = next_packet_id(context.client);
  BracketRegistryHandle& brackets = context.parts.brackets;

  // Each registry question under a lock of its own; a refusal ends the
  // command before anything is sent.
  std::optional<std::string> refused;
  const auto ask = [&](auto question) -> boost::asio::awaitable<bool> {
    std::optional<FutuResult<bool>> answer;
    {
      auto held = co_await brackets->mutex.lock();
      answer.emplace(question(brackets->value));
    }
    if (!answer->ok()) refused = answer->error();
    co_return answer->ok() && answer->value();
  };
  const bool tracked_protection =
      co_await ask([&](LiveBracketRegistry& r) { return r.prepare_standalone_protection(spec); });
  if (refused) co_return context.reply(error_reply(context.req_id, context.reply_type(), *refused));
  const bool tracked_exit = co_await ask([&](LiveBracketRegistry& r) { return r.prepare_exit(spec); });
  if (refused) co_return context.reply(error_reply(context.req_id, context.reply_type(), *refused));

  log_place_order_request(context.req_id, spec);
  auto outcome = co_await submit_place_order(context.client, spec, spec.qty, std::move(packet_id));
  if (!outcome) {
    context.reply(error_reply(context.req_id, context.reply_type(), outcome.error()));
    co_return;
  }
  const trd_place_order::Response& response = outcome.value();
  std::optional<std::string> state_error;
  const auto note = [&](const auto& result) {
    if (!result.ok() && !state_error) state_error = result.error();
  };
  if (response.ret_type() != 0) {
    if (spec.remark && tracked_protection) {
      auto held = co_await brackets->mutex.lock();
      note(brackets->value.reject_standalone_protection_place(*spec.remark));
    }
    if (spec.remark && tracked_exit) {
      auto held = co_await brackets->mutex.lock();
      note(brackets->value.reject_exit_place(*spec.remark));
    }
  } else if (const std::optional<FutuOrderId> id = order_id_from_place_response(response); id && spec.remark) {
    if (tracked_protection) {
      auto held = co_await brackets->mutex.lock();
      note(brackets->value.record_standalone_protection_order(*spec.remark, *id));
    }
    if (tracked_exit && !state_error) {
      std::optional<FutuResult<LiveBracketActions>> recorded;
      {
        auto held = co_await brackets->mutex.lock();
        recorded.emplace(brackets->value.record_exit_order(*spec.remark, *id));
      }
      note(*recorded);
      if (recorded->ok()) {
        co_await drive_bracket_actions(context.parts.publisher, std::move(recorded->value()), context.parts.client,
                                       brackets);
      }
    }
  }
  JsonValue reply = JsonValue::object();
  reply["ok"] = response.ret_type() == 0 && !state_error;
  reply["broker_accepted"] = response.ret_type() == 0;
  reply["state_error"] = error_or_null(state_error);
  reply["req_id"] = context.req_id;
  reply["type"] = context.reply_type();
  JsonValue sent = place_order_sent(*arg, spec);
  sent["tracked_protection"] = tracked_protection;
  sent["tracked_exit"] = tracked_exit;
  reply["sent"] = std::move(sent);
  reply["data"] = futu_opend::json_form(response);
  context.reply(reply);
}

}  // namespace futulink::cmd
