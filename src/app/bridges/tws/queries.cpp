/*
 * Answers account, stock search and connectivity requests, and records in the shared health what
 * the account and connectivity requests reveal. Each goes through run_tws_sync_cmd, except that an
 * account request uses the engine's client when there is one. The health is marked first and
 * emitted after, so listeners get the new state.
 */
#include "app/bridges/tws/queries.h"

#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridges/bridge_commands.h"
#include "app/bridges/tws/exchange.h"
#include "app/bridges/tws/recovery.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {

boost::asio::awaitable<std::string> request_tws_account(App& app, std::shared_ptr<AppState> state) {
  // Read before the first suspension, so the mark made later names the launch the request began
  // under, even if another starts meanwhile.
  const std::uint64_t epoch = state->tws_health.epoch();
  std::shared_ptr<zir::TWSDataProvider> provider;
  {
    auto held = co_await state->tws_provider.lock();
    provider = *held;
  }
  // Without a client the bridge's payload is returned as it came, and no recovery is started
  // because that needs the client.
  if (!provider) {
    std::string reply = co_await run_tws_sync_cmd(app, state, tws_plain_command(tws_cmd_type::kReqAccounts), 5000);
    state->tws_health.mark_connected(epoch);
    state->tws_health.emit(app);
    co_return reply;
  }
  std::vector<std::string> accounts;
  std::string failure;
  try {
    auto ask = [provider] { return provider->managed_accounts(); };
    accounts = co_await app.runtime().blocking().run(std::move(ask));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  state->tws_health.mark_connected(epoch);
  state->tws_health.emit(app);
  // Spawned rather than awaited, so the caller gets the accounts without waiting for the recovery.
  app.runtime().spawn("tws recovery", recover_after_tws_reachable(app, provider));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["accounts"] = accounts;
  co_return reply.dump();
}

boost::asio::awaitable<std::string> search_stock_on_tws(App& app, std::shared_ptr<AppState> state,
                                                        std::string search) {
  // An empty search succeeds with empty text and sends nothing to the bridge.
  if (search.empty()) co_return std::string();
  co_return co_await run_tws_sync_cmd(app, std::move(state), tws_search_stocks_command(search), std::nullopt);
}

boost::asio::awaitable<bool> is_tws_connected(App& app, std::shared_ptr<AppState> state) {
  {
    // The child's lock is released before the exchange. With no child the answer is false and the
    // health stays untouched.
    auto child = co_await state->tws_child.lock();
    if (!child->has_value()) co_return false;
  }
  const std::uint64_t epoch = state->tws_health.epoch();
  std::string failure;
  // The 2000 ms bounds the acknowledgement and the reply separately, and time spent queued behind
  // another exchange comes on top.
  try {
    (void)co_await run_tws_sync_cmd(app, state, tws_plain_command(tws_cmd_type::kReqCurrentTime), 2000);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    state->tws_health.mark_connected(epoch);
  } else {
    log::warn("TWS connectivity probe failed: " + failure);
    state->tws_health.mark_reconnecting(epoch);
  }
  state->tws_health.emit(app);
  co_return failure.empty();
}

}  // namespace quenlor::app
