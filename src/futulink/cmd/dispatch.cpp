// The command loop's dispatch on the command type, and the commands that
// need nothing but the envelope: Ping, GetGlobalState and the unimplemented
// ones (GetBasicQot, GetOrderBook, GetMarketState). Each further command's handler lives in a file of its own.
#include "common/log/log.h"
#include "futu_opend/api/init.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

// Runs one command to its end: the chosen handler is awaited before this returns, and the handler,
// not this function, makes the reply through the context. The context is passed on by reference,
// so it must outlive the await. Nothing is caught here, so an exception from a handler reaches
// whoever awaits dispatch.
boost::asio::awaitable<void> dispatch(CommandContext& context) {
  switch (context.type) {
    case CmdType::Ping: co_await handle_ping(context); break;
    case CmdType::GetGlobalState: co_await handle_get_global_state(context); break;
    case CmdType::SubQuote: co_await handle_sub_quote(context); break;
    case CmdType::UnsubQuote: co_await handle_unsub_quote(context); break;
    case CmdType::UnsubAll: co_await handle_unsub_all(context); break;
    case CmdType::GetKL: co_await handle_get_kl(context); break;
    case CmdType::GetTicker: co_await handle_get_ticker(context); break;
    case CmdType::GetRT: co_await handle_get_rt(context); break;
    case CmdType::GetSecuritySnapshot: co_await handle_get_security_snapshot(context); break;
    case CmdType::GetFutureInfo: co_await handle_get_future_info(context); break;
    case CmdType::StockFilter: co_await handle_stock_filter(context); break;
    case CmdType::GetStaticInfo: co_await handle_get_static_info(context); break;
    case CmdType::GetPlateSet: co_await handle_get_plate_set(context); break;
    case CmdType::GetPlateSecurity: co_await handle_get_plate_security(context); break;
    case CmdType::GetAccList: co_await handle_get_acc_list(context); break;
    case CmdType::UnlockTrade: co_await handle_unlock_trade(context); break;
    case CmdType::SubAccPush: co_await handle_sub_acc_push(context); break;
    case CmdType::GetFunds: co_await handle_get_funds(context); break;
    case CmdType::GetPositionList: co_await handle_get_position_list(context); break;
    case CmdType::GetMaxTrdQtys: co_await handle_get_max_trd_qtys(context); break;
    case CmdType::ModifyOrder: co_await handle_modify_order(context); break;
    case CmdType::GetOrderList: co_await handle_get_order_list(context); break;
    case CmdType::GetOrderFillList: co_await handle_get_order_fill_list(context); break;
    case CmdType::GetHistoryOrderList: co_await handle_get_history_order_list(context); break;
    case CmdType::GetHistoryOrderFillList: co_await handle_get_history_order_fill_list(context); break;
    case CmdType::PlaceOrder: co_await handle_place_order(context); break;
    case CmdType::CancelOrder: co_await handle_cancel_order(context); break;
    case CmdType::PlaceBracket: co_await handle_place_bracket(context); break;
    case CmdType::PlaceTimedMarket: co_await handle_place_timed_market(context); break;
    case CmdType::PlaceTimedBracket: co_await handle_place_timed_bracket(context); break;
    // Answers every type without a case of its own, so that no command goes without a reply. It
    // also keeps the compiler from warning about an enumerator not listed above: a new command
    // whose case is forgotten builds cleanly and answers "unimplemented".
    default: co_await handle_unimplemented(context); break;
  }
}

// Does not touch the client, so it answers even when OpenD does not; a good ping says nothing
// about that connection.
boost::asio::awaitable<void> handle_ping(CommandContext& context) {
  context.reply(reply_head(true, context.req_id, context.reply_type()));
  // Makes the function a coroutine. Nothing is awaited here, and without this statement it would
  // be an ordinary function that ends without returning its awaitable.
  co_return;
}

// Asks OpenD, unlike Ping, so its reply shows whether a request gets through.
boost::asio::awaitable<void> handle_get_global_state(CommandContext& context) {
  auto state = co_await futu_opend::api::get_global_state(context.client, 0);
  // The error branch must return: reading *state below is valid only when the result holds a
  // value.
  if (!state) {
    context.reply(error_reply(context.req_id, context.reply_type(), state.error().display()));
    co_return;
  }
  // "ok" is true for any state that came back; what the state says is left to the reader of
  // "data".
  context.reply(data_reply(true, context.req_id, context.reply_type(), futu_opend::json_form(*state)));
}

// Refuses without reading the command's arguments, so malformed ones get the same answer as good
// ones.
boost::asio::awaitable<void> handle_unimplemented(CommandContext& context) {
  context.reply(error_reply(context.req_id, context.reply_type(), "unimplemented"));
  co_return;
}

}  // namespace futulink::cmd
