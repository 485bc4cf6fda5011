/*
 * Answers questions about accounts, holdings, orders and executions by moving broker calls off the
 * coroutine. Listing accounts attaches to Futu or TWS by name; the other queries first obtain a
 * QueryBroker through resolve. For most of them a small callable then takes ownership of that
 * broker and runs on the blocking pool, while the account snapshot goes through its own helper.
 * Completed orders are awaited under a time limit.
 */
#include "app/commands/trading/broker_queries.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/commands/binder.h"
#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/broker_query.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "zir/bridge/futu/futu_account_replies.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/broker/brokerage.h"

namespace quenlor::app {
namespace broker_queries_detail {

using codec::JsonValue;

// The broker calls as the blocking pool runs them. Each owns its provider:
// a call whose waiter gave up runs on without it.
struct TwsAccounts {
  // Must not be null when the call runs, since the operator dereferences it without a check.
  // broker_list_accounts tests it beforehand.
  std::shared_ptr<zir::TWSDataProvider> tws;
  std::vector<std::string> operator()() const { return tws->managed_accounts(); }
};

// Reports at most one account: the one chosen as executable, even when the provider lists several.
struct FutuAccounts {
  std::shared_ptr<zir::FutuDataProvider> futu;
  std::vector<std::string> operator()() const {
    // The list is named so that it stays alive while the chosen account is read.
    const std::vector<zir::FutuTradeAccount> accounts = futu->trade_accounts();
    const zir::FutuTradeAccount* chosen = zir::select_executable_futu_trade_account(accounts);
    // Having no executable account is an ordinary outcome and gives an empty list, not an error.
    if (chosen == nullptr) return {};
    return {std::to_string(chosen->acc_id)};
  }
};

// Holds the query target by value, so the broker stays reachable for the pool thread whatever
// happens to the coroutine that started it.
struct Positions {
  QueryBroker target;
  std::vector<zir::BrokerPosition> operator()() const { return target.broker->get_account_holdings(); }
};

struct OpenOrders {
  QueryBroker target;
  std::vector<zir::BrokerOrder> operator()() const { return target.broker->get_open_orders(); }
};

// This call is awaited under a limit, so it can really outlast its waiter; owning the target is
// what keeps that late run valid.
struct CompletedOrders {
  QueryBroker target;
  std::vector<zir::BrokerOrder> operator()() const { return target.broker->get_completed_orders(); }
};

struct Executions {
  QueryBroker target;
  std::vector<zir::BrokerExecution> operator()() const { return target.broker->get_executions(); }
};

// No temporary with a destructor inside a co_await expression: g++ 12 may
// destroy it twice. Each value is named first.
boost::asio::awaitable<QueryBroker> resolve(AppState& state, std::string provider, std::optional<JsonValue> params) {
  // Absent params become an empty object, while a value that was sent goes on unchanged.
  JsonValue given = params ? std::move(*params) : JsonValue::object();
  co_return co_await broker_for_query(state, std::move(provider), std::move(given));
}

// The rows' bodies: the state first, then the arguments, as the row lists them.
template <class Query>
auto account_query(Query query) {
  // One adapter serves every query that takes the app, the state, a provider and optional params;
  // only the result type differs. The query is captured by value, so the stored row does not
  // depend on the argument's lifetime.
  return [query](CommandContext& call, std::shared_ptr<AppState> state, std::string provider,
                 std::optional<JsonValue> params) {
    return query(call.app(), *state, std::move(provider), std::move(params));
  };
}

}  // namespace broker_queries_detail

using namespace broker_queries_detail;

boost::asio::awaitable<std::vector<std::string>> broker_list_accounts(App& app, AppState& state,
                                                                      std::string provider) {
  // Letter case is ignored but the length must match: "FUTU" is accepted, while "futu" with a
  // trailing space falls through to the error at the end.
  if (provider.size() == 4 && ascii_iequals(provider, "futu")) {
    std::shared_ptr<zir::FutuDataProvider> futu = co_await attached_futu_provider(state);
    FutuAccounts list{std::move(futu)};
    // The test looks at the callable's member because the local pointer has just been moved into
    // it. It has to precede the run, which would dereference null on the pool.
    if (!list.futu) throw AppError("Futu provider not available; start the Futu service first");
    co_return co_await app.runtime().blocking().run(std::move(list));
  }
  if (provider.size() == 3 && ascii_iequals(provider, "tws")) {
    std::shared_ptr<zir::TWSDataProvider> tws = co_await attached_tws_provider(state);
    TwsAccounts list{std::move(tws)};
    if (!list.tws) throw AppError("TWS provider not available; start the twslink first");
    co_return co_await app.runtime().blocking().run(std::move(list));
  }
  // Reached by every name other than the two above, the empty one included. The message repeats
  // the name as it was given.
  throw AppError("Provider '" + provider + "' does not support broker accounts");
}

boost::asio::awaitable<zir::BrokerAccountSnapshot> broker_account_snapshot(App& app, AppState& state,
                                                                           std::string provider,
                                                                           std::optional<JsonValue> params) {
  QueryBroker target = co_await resolve(state, std::move(provider), std::move(params));
  co_return co_await account_snapshot_within(app, std::move(target));
}

boost::asio::awaitable<std::vector<zir::BrokerPosition>> broker_list_positions(App& app, AppState& state,
                                                                               std::string provider,
                                                                               std::optional<JsonValue> params) {
  // A provider that cannot be resolved throws here, before any work is queued on the pool.
  QueryBroker target = co_await resolve(state, std::move(provider), std::move(params));
  // The target moves into the callable, leaving the pool's work with no reference into this
  // coroutine.
  Positions query{std::move(target)};
  co_return co_await app.runtime().blocking().run(std::move(query));
}

boost::asio::awaitable<std::vector<zir::BrokerOrder>> broker_list_orders(App& app, AppState& state,
                                                                         std::string provider,
                                                                         std::optional<JsonValue> params) {
  QueryBroker target = co_await resolve(state, std::move(provider), std::move(params));
  // Covers orders that are still open; completed ones have their own query with a different way of
  // waiting.
  OpenOrders query{std::move(target)};
  co_return co_await app.runtime().blocking().run(std::move(query));
}

boost::asio::awaitable<std::vector<zir::BrokerOrder>> broker_list_completed_orders(App& app, AppState& state,
                                                                                   std::string provider,
                                                                                   std::optional<JsonValue> params) {
  QueryBroker target = co_await resolve(state, std::move(provider), std::move(params));
  CompletedOrders query{std::move(target)};
  try {
    // The limit ends the waiting, not the broker call, which may still be running on the pool when
    // the exception arrives.
    co_return co_await blocking_within(app, std::move(query), kBrokerQueryLimit, "completed-orders query");
  } catch (const BrokerCallTimedOut& e) {
    // The number comes from the exception, so the message follows the limit that was actually
    // applied: a count of 15 reads "after 15 seconds".
    throw AppError("Broker completed-orders query timed out after " + std::to_string(e.limit.count()) + " seconds");
  }
}

boost::asio::awaitable<std::vector<zir::BrokerExecution>> broker_list_executions(App& app, AppState& state,
                                                                                 std::string provider,
                                                                                 std::optional<JsonValue> params) {
  QueryBroker target = co_await resolve(state, std::move(provider), std::move(params));
  Executions query{std::move(target)};
  // Awaited without a time limit at this level, unlike the completed orders.
  co_return co_await app.runtime().blocking().run(std::move(query));
}

void install_broker_query_commands(CommandRegistry& commands) {
  // This command takes no params, so it does not fit account_query and brings its own lambda.
  bind_async(
      commands, "broker_list_accounts",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::string provider) {
        return broker_list_accounts(call.app(), *state, std::move(provider));
      },
      managed<AppState>("appState"), arg<std::string>("provider"));
  // The descriptors follow the order of the adapter's lambda: state, provider, params. Since
  // params is optional, the caller may leave it out and resolve supplies the empty object.
  bind_async(commands, "broker_account_snapshot", account_query(broker_account_snapshot),
             managed<AppState>("appState"), arg<std::string>("provider"), arg<std::optional<JsonValue>>("params"));
  bind_async(commands, "broker_list_positions", account_query(broker_list_positions), managed<AppState>("appState"),
             arg<std::string>("provider"), arg<std::optional<JsonValue>>("params"));
  bind_async(commands, "broker_list_orders", account_query(broker_list_orders), managed<AppState>("appState"),
             arg<std::string>("provider"), arg<std::optional<JsonValue>>("params"));
  bind_async(commands, "broker_list_completed_orders", account_query(broker_list_completed_orders),
             managed<AppState>("appState"), arg<std::string>("provider"), arg<std::optional<JsonValue>>("params"));
  bind_async(commands, "broker_list_executions", account_query(broker_list_executions),
             managed<AppState>("appState"), arg<std::string>("provider"), arg<std::optional<JsonValue>>("params"));
}

}  // namespace quenlor::app
