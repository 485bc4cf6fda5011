#pragma once
// The handlers of the command loop, one per command (or family), each
// publishing exactly one reply. dispatch() picks the handler of a type.
#include <boost/asio/awaitable.hpp>

#include "futulink/cmd/loop.h"

namespace futulink::cmd {

boost::asio::awaitable<void> dispatch(CommandContext& context);

boost::asio::awaitable<void> handle_ping(CommandContext& context);
boost::asio::awaitable<void> handle_get_global_state(CommandContext& context);
// GetBasicQot, GetOrderBook and GetMarketState.
boost::asio::awaitable<void> handle_unimplemented(CommandContext& context);

// quotes.cpp
boost::asio::awaitable<void> handle_sub_quote(CommandContext& context);
boost::asio::awaitable<void> handle_unsub_quote(CommandContext& context);
boost::asio::awaitable<void> handle_unsub_all(CommandContext& context);

// kline.cpp
boost::asio::awaitable<void> handle_get_kl(CommandContext& context);

// quote_queries.cpp
boost::asio::awaitable<void> handle_get_ticker(CommandContext& context);
boost::asio::awaitable<void> handle_get_rt(CommandContext& context);
boost::asio::awaitable<void> handle_get_security_snapshot(CommandContext& context);
boost::asio::awaitable<void> handle_get_future_info(CommandContext& context);

// stock_filter.cpp
boost::asio::awaitable<void> handle_stock_filter(CommandContext& context);

// reference_queries.cpp
boost::asio::awaitable<void> handle_get_static_info(CommandContext& context);
boost::asio::awaitable<void> handle_get_plate_set(CommandContext& context);
boost::asio::awaitable<void> handle_get_plate_security(CommandContext& context);

}  // namespace futulink::cmd
