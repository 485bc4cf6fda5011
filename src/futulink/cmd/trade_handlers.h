#pragma once
// The handlers of the account and trade commands, one file per family:
//   accounts.cpp     GetAccList, UnlockTrade, SubAccPush
//   funds.cpp        GetFunds, GetPositionList, GetMaxTrdQtys
//   modify_order.cpp ModifyOrder
//   place_order.cpp  PlaceOrder (tracked protective legs and exits)
//   place_bracket.cpp PlaceBracket
//   timed_orders.cpp PlaceTimedMarket, PlaceTimedBracket (registered only)
//   cancel_order.cpp CancelOrder (a held timed order, or at the broker)
//   order_lists.cpp  GetOrderList, GetOrderFillList, GetHistoryOrderList,
//                    GetHistoryOrderFillList
// Each publishes exactly one reply on "futu:sync", sends at most one request
// (PlaceBracket: the account subscription, then the entry) and never
// retries it. Argument and header errors are answered before
// anything is sent; OpenD's answer is the reply's "data" with "ok" = (its
// ret_type is 0) and no "error"; a request that got no answer gives the
// client error's display text as "error".
#include <boost/asio/awaitable.hpp>

#include "futulink/cmd/loop.h"

namespace futulink::cmd {

boost::asio::awaitable<void> handle_get_acc_list(CommandContext& context);
boost::asio::awaitable<void> handle_unlock_trade(CommandContext& context);
boost::asio::awaitable<void> handle_sub_acc_push(CommandContext& context);

boost::asio::awaitable<void> handle_get_funds(CommandContext& context);
boost::asio::awaitable<void> handle_get_position_list(CommandContext& context);
boost::asio::awaitable<void> handle_get_max_trd_qtys(CommandContext& context);

boost::asio::awaitable<void> handle_modify_order(CommandContext& context);
boost::asio::awaitable<void> handle_place_order(CommandContext& context);
boost::asio::awaitable<void> handle_place_bracket(CommandContext& context);
boost::asio::awaitable<void> handle_place_timed_market(CommandContext& context);
boost::asio::awaitable<void> handle_place_timed_bracket(CommandContext& context);
boost::asio::awaitable<void> handle_cancel_order(CommandContext& context);

boost::asio::awaitable<void> handle_get_order_list(CommandContext& context);
boost::asio::awaitable<void> handle_get_order_fill_list(CommandContext& context);
boost::asio::awaitable<void> handle_get_history_order_list(CommandContext& context);
boost::asio::awaitable<void> handle_get_history_order_fill_list(CommandContext& context);

}  // namespace futulink::cmd
