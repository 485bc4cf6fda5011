#pragma once
// The TWS queries of the views, through the running twslink:
//
// request_tws_account: with the engine's TWS client, its managed accounts
//   ({"accounts":["DU1",...]} as compact text); without one, the raw reply
//   of ReqAccounts through the exchange (5000 ms). On an answer, and only
//   while no start or stop has moved the health's epoch since the call
//   began, Connecting or Reconnecting become Connected; the health is
//   emitted; with the client, the recovery runs as a task of its own
//   (recovery.h) and is not waited for. A failure changes nothing.
// search_stock_on_tws: "" for an empty search, at once, sending nothing;
//   else SearchStocks with the text as given, through the exchange with its
//   default waits; the raw reply.
// is_tws_connected: false at once, sending nothing, while no twslink is
//   recorded; else ReqCurrentTime through the exchange (2000 ms): an answer
//   moves Connecting or Reconnecting to Connected, a failure logs the
//   warning "TWS connectivity probe failed: {error}" and moves Connecting
//   or Connected to Reconnecting (each only while the epoch is the one the
//   call began with, so a late answer never touches a later launch); the
//   health is emitted either way.
//
// Errors: AppError with the texts of the exchange (exchange.h) or of the
// engine's client. This header brings in Boost.Asio.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;
struct AppState;

boost::asio::awaitable<std::string> request_tws_account(App& app, std::shared_ptr<AppState> state);
boost::asio::awaitable<std::string> search_stock_on_tws(App& app, std::shared_ptr<AppState> state,
                                                        std::string search);
boost::asio::awaitable<bool> is_tws_connected(App& app, std::shared_ptr<AppState> state);

}  // namespace quenlor::app
