#pragma once
// What the broker itself reports, for the trading desk: the accounts that
// can be traded, an account summary, open positions, working and completed
// orders and executions. Every call asks the broker again; nothing is kept.
//
//   broker_list_accounts {provider}                    -> ["DU1"]
//   broker_account_snapshot {provider, params?}        -> BrokerAccountSnapshot
//   broker_list_positions {provider, params?}          -> [BrokerPosition]
//   broker_list_orders {provider, params?}             -> [BrokerOrder] (working)
//   broker_list_completed_orders {provider, params?}   -> [BrokerOrder]
//   broker_list_executions {provider, params?}         -> [BrokerExecution]
//
// The records keep their own JSON forms (zir/broker/broker_records.h), in
// the order the broker gave them.
//
// broker_list_accounts matches "tws" or "futu" in any ASCII case, untrimmed,
// and reads no params: TWS lists the bridge's managed accounts (5000 ms in
// the client); Futu lists the gateway's trade accounts (15000 ms for the
// acknowledgement, then for the reply) and answers the one account fit for
// live trading, its id as decimal text, or [] when none is (a simulated
// account never is). A provider whose bridge is not attached counts as none.
//   "Provider '{provider}' does not support broker accounts"
//   "TWS provider not available; start the twslink first"
//   "Futu provider not available; start the Futu service first"
//
// The five account queries resolve the broker with broker_for_query
// (app/live/supervisor/broker_query.h; absent or null params count as {}),
// which binds the shared provider to the account the params name. The
// snapshot and the completed orders are waited for at most 30 s (the call
// runs on to its client's own deadline, its result dropped):
//   "Broker account snapshot timed out after 30 seconds"
//   "Broker completed-orders query timed out after 30 seconds"
// The other three wait on the clients' own deadlines. A broker failure is
// passed on with its own text.
//
// Broker calls run on the runtime's blocking pool. Errors: AppError (or the
// broker's own exception, whose text is the reply). This header brings in
// Boost.Asio.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_records.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

boost::asio::awaitable<std::vector<std::string>> broker_list_accounts(App& app, AppState& state,
                                                                      std::string provider);
boost::asio::awaitable<zir::BrokerAccountSnapshot> broker_account_snapshot(App& app, AppState& state,
                                                                           std::string provider,
                                                                           std::optional<codec::JsonValue> params);
boost::asio::awaitable<std::vector<zir::BrokerPosition>> broker_list_positions(App& app, AppState& state,
                                                                               std::string provider,
                                                                               std::optional<codec::JsonValue> params);
boost::asio::awaitable<std::vector<zir::BrokerOrder>> broker_list_orders(App& app, AppState& state,
                                                                         std::string provider,
                                                                         std::optional<codec::JsonValue> params);
boost::asio::awaitable<std::vector<zir::BrokerOrder>> broker_list_completed_orders(
    App& app, AppState& state, std::string provider, std::optional<codec::JsonValue> params);
boost::asio::awaitable<std::vector<zir::BrokerExecution>> broker_list_executions(
    App& app, AppState& state, std::string provider, std::optional<codec::JsonValue> params);

void install_broker_query_commands(CommandRegistry& commands);

}  // namespace quenlor::app
