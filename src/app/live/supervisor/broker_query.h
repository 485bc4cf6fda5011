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
// armed_sessions_for_provider: the run ids of the armed sessions on the
// provider (ASCII case ignored) that are Starting, Running, Paused or
// Halting, in registry order (a bridge's stop refusal names them: a run id
// is what the user disarms by, a label need not be unique).
//
// Errors: AppError. This header brings in Boost.Asio.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

struct AppState;

std::optional<std::string> query_trade_account(const codec::JsonValue& params);

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> provider_for_query(AppState& state, std::string provider,
                                                                              codec::JsonValue params);
boost::asio::awaitable<std::vector<std::string>> armed_sessions_for_provider(std::string provider);

}  // namespace quenlor::app
