#include "app/live/supervisor/broker_query.h"

#include <array>

#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"

namespace quenlor::app {

std::optional<std::string> query_trade_account(const codec::JsonValue& params) {
  for (const char* key : {"account", "tradeAccount", "twsAccount"}) {
    const codec::JsonValue* v = codec::json_member(params, key);
    if (v == nullptr) continue;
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
  if (account) co_await check_provider_account_compatibility("", provider, account);
  co_return co_await resolve_live_provider(state, std::move(provider), std::move(params), std::move(account));
}

boost::asio::awaitable<std::vector<std::string>> armed_sessions_for_provider(std::string provider) {
  std::vector<std::string> run_ids;
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  for (const auto& entry : registry.sessions) {
    const LiveStrategySession& session = *entry.second;
    if (!session.shared->armed.load() || !ascii_iequals(session.provider, provider)) continue;
    auto status = co_await session.shared->status.lock();
    if (is_active(*status)) run_ids.push_back(session.run_id);
  }
  co_return run_ids;
}

}  // namespace quenlor::app
