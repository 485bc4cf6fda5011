#pragma once
// The broker queries of the views (account snapshot, allocation capacity,
// positions, orders, executions) on the application's one shared TWS or
// Futu provider, and the armed sessions a bridge may not be stopped under.
//
// provider_for_query: the query's trade account is the first present of
// "account", "tradeAccount", "twsAccount" (a text, trimmed; anything else or
// blank: none). With one, an armed, active session on the same provider
// through another account refuses the query (the connector text of
// execution_checks.h); then resolve_live_provider binds the account (Futu:
// the id of "futuAccId", "futu_acc_id", "accountId", else the account as a
// number; "futuTradeMarket"/"futu_trd_market"/"futuMarket", default "US";
// "futuReal"/"futu_real", default true). Texts: those of execution_checks.h
// and "Invalid Futu trade market: XX".
//
// broker_for_query: provider_for_query, then the provider's broker side:
//   "Provider '{p}' does not implement broker account/order commands"
// account_snapshot_within: the snapshot on the runtime's blocking pool,
// waited for at most the limit (the call itself runs on to its client's own
// deadline, its result dropped); the broker's failure with its own text:
//   "Broker account snapshot timed out after {limit} seconds"
//
// armed_sessions_for_provider: the run ids of the armed sessions on the
// provider (ASCII case ignored) that are Starting, Running, Paused or
// Halting, in registry order (a bridge's stop refusal names them: a run id
// is what the user disarms by, a label need not be unique).
//
// Errors: AppError. This header brings in Boost.Asio.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace zir {
class Brokerage;
class DataProvider;
struct BrokerAccountSnapshot;
}  // namespace zir

namespace quenlor::app {

class App;
struct AppState;

// How long a snapshot or a completed-orders query is waited for.
inline constexpr std::chrono::seconds kBrokerQueryLimit{30};

std::optional<std::string> query_trade_account(const codec::JsonValue& params);

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> provider_for_query(AppState& state, std::string provider,
                                                                              codec::JsonValue params);

// A broker side and the provider that owns it (kept alive with it).
struct QueryBroker {
  std::shared_ptr<zir::DataProvider> provider;
  const zir::Brokerage* broker = nullptr;
};
boost::asio::awaitable<QueryBroker> broker_for_query(AppState& state, std::string provider, codec::JsonValue params);
boost::asio::awaitable<zir::BrokerAccountSnapshot> account_snapshot_within(App& app, QueryBroker broker,
                                                                           std::chrono::seconds limit = kBrokerQueryLimit);
boost::asio::awaitable<std::vector<std::string>> armed_sessions_for_provider(std::string provider);

}  // namespace quenlor::app
