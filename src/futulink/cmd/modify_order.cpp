// ModifyOrder: one Trd_ModifyOrder that changes an order at the broker. A
// pass-through: the bracket registry is neither asked nor told (it learns
// of the change from the order's pushes), and an answer that never came is
// reported, not sent again.
#include "futu_opend/messages.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_checks.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

boost::asio::awaitable<void> handle_modify_order(CommandContext& context) {
  const futu_cmd::ModifyOrderArg* arg = context.command.modify_order();
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, "modify_order");
  if (!header) co_return;
  // Only the presence of order_id_ex counts here: one of blanks passes and
  // is then not sent.
  if (arg->order_id() == 0 && arg->order_id_ex() == nullptr) {
    context.reply(error_reply(context.req_id, context.reply_type(), "modify_order requires order_id or order_id_ex"));
    co_return;
  }
  trd_modify_order::Request request;
  trd_modify_order::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_packet_id() = next_packet_id(context.client);
  *c2s.mutable_header() = *header;
  c2s.set_order_id(arg->order_id());
  c2s.set_modify_order_op(kModifyNormal);
  // Each amount set when not 0 (a NaN is set).
  if (arg->qty() != 0.0) c2s.set_qty(arg->qty());
  if (arg->price() != 0.0) c2s.set_price(arg->price());
  if (arg->adjust_price()) c2s.set_adjust_price(true);
  if (arg->adjust_side_and_limit() != 0.0) c2s.set_adjust_side_and_limit(arg->adjust_side_and_limit());
  if (arg->aux_price() != 0.0) c2s.set_aux_price(arg->aux_price());
  if (arg->trail_type() != 0) c2s.set_trail_type(arg->trail_type());
  if (arg->trail_value() != 0.0) c2s.set_trail_value(arg->trail_value());
  if (arg->trail_spread() != 0.0) c2s.set_trail_spread(arg->trail_spread());
  if (std::optional<std::string> ex = optional_text(arg->order_id_ex())) c2s.set_order_id_ex(std::move(*ex));
  const auto reply =
      co_await context.client.request<trd_modify_order::Response>(futu_opend::proto_id::kTrdModifyOrder, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace futulink::cmd
