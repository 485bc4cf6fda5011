/*
 * Turns a view's query parameters into a broker side that can be called, reads an account snapshot
 * from it within a time limit, and finds the armed sessions trading through a provider. The steps
 * build on each other: the trade account is read from the parameters, checked for compatibility,
 * used to resolve the provider, and the provider is then asked for its broker side. The provider's
 * shared ownership travels with the raw broker pointer into the blocking call.
 */
#include "app/live/supervisor/broker_query.h"

#include <array>

#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/broker/brokerage.h"
#include "zir/market/data_provider.h"

namespace quenlor::app {
namespace broker_query_detail {

// The snapshot as the blocking pool takes it: it owns the provider, since
// a call past its limit runs on after its waiter has gone.
struct Snapshot {
  QueryBroker target;
  zir::BrokerAccountSnapshot operator()() const { return target.broker->account_snapshot(); }
};

}  // namespace broker_query_detail

std::optional<std::string> query_trade_account(const codec::JsonValue& params) {
  for (const char* key : {"account", "tradeAccount", "twsAccount"}) {
    const codec::JsonValue* v = codec::json_member(params, key);
    if (v == nullptr) continue;
    // The first key present settles the answer: {"account": 7, "tradeAccount": "U1"} gives none,
    // because the later key is not tried.
    if (!v->is_string()) return std::nullopt;
    const std::string_view trimmed = codec::trim_unicode_white_space(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> provider_for_query(AppState& state, std::string provider,
                                                                              codec::JsonValue params) {
  std::optional<std::string> account = query_trade_account(params);
  // Runs before the provider is resolved, so a refused query never gets as far as binding its
  // account.
  if (account) co_await check_provider_account_compatibility("", provider, account);
  co_return co_await resolve_live_provider(state, std::move(provider), std::move(params), std::move(account));
}

boost::asio::awaitable<QueryBroker> broker_for_query(AppState& state, std::string provider, codec::JsonValue params) {
  QueryBroker out;
  // The name is copied, not moved, because the refusal below still needs it.
  out.provider = co_await provider_for_query(state, provider, std::move(params));
  out.broker = out.provider->as_brokerage();
  if (out.broker == nullptr) {
    throw AppError("Provider '" + provider + "' does not implement broker account/order commands");
  }
  co_return out;
}

boost::asio::awaitable<zir::BrokerAccountSnapshot> account_snapshot_within(App& app, QueryBroker broker,
                                                                           std::chrono::seconds limit) {
  broker_query_detail::Snapshot read{std::move(broker)};
  try {
    co_return co_await blocking_within(app, std::move(read), limit, "account snapshot");
  } catch (const BrokerCallTimedOut& e) {
    // This can also surface before the limit has passed: blocking_within throws the same exception
    // when its task is dropped as the runtime stops.
    throw AppError("Broker account snapshot timed out after " + std::to_string(e.limit.count()) + " seconds");
  }
}

boost::asio::awaitable<std::vector<std::string>> armed_sessions_for_provider(std::string provider) {
  std::vector<std::string> run_ids;
  auto& registry = live_sessions();
  // Held across the awaits below, so a writer taking this lock cannot change the map during the
  // iteration.
  auto held = co_await registry.lock.read();
  for (const auto& entry : registry.sessions) {
    const LiveStrategySession& session = *entry.second;
    // The cheap tests come first, so no status lock is awaited for a session that cannot match.
    if (!session.shared->armed.load() || !ascii_iequals(session.provider, provider)) continue;
    auto status = co_await session.shared->status.lock();
    if (is_active(*status)) run_ids.push_back(session.run_id);
  }
  co_return run_ids;
}

}  // namespace quenlor::app
