// CancelOrder: a timed order the bridge still holds is cancelled by
// removing its registration (OpenD is not asked); any other order through
// one Trd_ModifyOrder with the cancel operation, never sent twice.
//
// A timed order is looked for only when the command names an order by
// order_id_ex alone (order_id 0, for_all false), matched exactly after
// trimming. Its removal also drops the bracket staged for a timed bracket
// and releases an explicit exit staged under its remark; failures of that
// clean-up go to "state_errors" (the timed order stays cancelled). The
// timed-order registry's lock is held from the removal until the reply is
// published, so no release of the same order can start in between.
//
// Replies (keys in this order):
//   {"ok","req_id","type","error"}   refusals, a registry write that failed
//                                    (the timed order stays), no answer
//   {"ok": no state errors,"req_id","type","cancelled_timed_order","state_errors"}
//   {"ok": ret_type is 0,"req_id","type","data"}   OpenD answered
#include "futu_opend/messages.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_checks.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

boost::asio::awaitable<void> handle_cancel_order(CommandContext& context) {
  const futu_cmd::CancelOrderArg* arg = context.command.cancel_order();
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, "cancel_order");
  if (!header) co_return;
  const std::optional<std::string> order_id_ex = optional_text(arg->order_id_ex());
  const bool for_all = arg->for_all();
  const std::uint64_t order_id = for_all ? 0 : arg->order_id();
  const std::int32_t market = trd_market(arg->trd_market());
  if (!for_all && order_id == 0 && !order_id_ex) {
    context.reply(error_reply(context.req_id, context.reply_type(),
                              "cancel_order requires order_id/order_id_ex (unless for_all=true)"));
    co_return;
  }

  if (!for_all && order_id == 0) {
    TimedRegistryHandle& timed = context.parts.timed;
    auto timed_held = co_await timed->mutex.lock();
    FutuResult<std::optional<PendingTimedOrder>> cancelled = timed->value.cancel(*order_id_ex);
    if (!cancelled.ok()) {
      context.reply(error_reply(context.req_id, context.reply_type(), cancelled.error()));
      co_return;
    }
    if (const std::optional<PendingTimedOrder>& order = cancelled.value()) {
      BracketRegistryHandle& brackets = context.parts.brackets;
      JsonValue state_errors = JsonValue::array();
      if (order->bracket) {
        auto held = co_await brackets->mutex.lock();
        auto removed = brackets->value.remove(order->bracket->run_key);
        if (!removed.ok()) state_errors.push_back(removed.error());
      }
      if (order->order.remark) {
        auto held = co_await brackets->mutex.lock();
        auto released = brackets->value.reject_exit_place(*order->order.remark);
        if (!released.ok()) state_errors.push_back(released.error());
      }
      JsonValue reply = reply_head(state_errors.empty(), context.req_id, context.reply_type());
      reply["cancelled_timed_order"] = *order_id_ex;
      reply["state_errors"] = std::move(state_errors);
      context.reply(reply);
      co_return;
    }
  }

  trd_modify_order::Request request;
  trd_modify_order::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_packet_id() = next_packet_id(context.client);
  *c2s.mutable_header() = *header;
  c2s.set_order_id(order_id);
  c2s.set_modify_order_op(kModifyCancel);
  if (for_all) c2s.set_for_all(true);
  if (for_all && market != 0) c2s.set_trd_market(market);
  if (order_id_ex) c2s.set_order_id_ex(*order_id_ex);
  const auto reply =
      co_await context.client.request<trd_modify_order::Response>(futu_opend::proto_id::kTrdModifyOrder, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace futulink::cmd
