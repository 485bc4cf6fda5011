#include "app/bridges/tws/recovery.h"

#include <exception>
#include <string>

#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {

boost::asio::awaitable<void> recover_after_tws_reachable(App& app, std::shared_ptr<zir::TWSDataProvider> provider) {
  std::function<std::size_t()> restore = [provider] { return provider->restore_live_subscriptions(); };
  co_await recover_after_tws_reachable(app, std::move(restore));
}

boost::asio::awaitable<void> recover_after_tws_reachable(App& app, std::function<std::size_t()> restore) {
  std::size_t restored = 0;
  std::string failure;
  try {
    auto call = [restore] { return restore(); };
    restored = co_await app.runtime().blocking().run(std::move(call));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    log::warn("TWS live feeds could not be re-subscribed after reconnect: " + failure);
    co_return;
  }
  if (restored > 0) log::info("TWS live feeds re-subscribed after the bridge reconnected", {{"restored", restored}});
  set_connector_offline("tws", false);
  if (!app.services().live_session_rehydrate) co_return;
  try {
    (void)co_await app.services().live_session_rehydrate(app);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) log::warn("live_session_rehydrate after TWS connect failed: " + failure);
}

}  // namespace quenlor::app
