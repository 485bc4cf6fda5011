/*
 * Polls until TWS answers, the launch is superseded or the attempts run out. The first overload
 * wraps the client in two steps, ask and recover, and the second runs the loop over them, so the
 * loop itself knows nothing of the client.
 */
#include "app/bridges/tws/probe.h"

#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/bridges/tws/recovery.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {

boost::asio::awaitable<void> tws_reachability_watcher(App& app, TwsHealth health,
                                                      std::shared_ptr<zir::TWSDataProvider> provider,
                                                      std::uint64_t epoch, TwsProbeTiming timing) {
  TwsProbeSteps steps;
  steps.ask = [provider] { (void)provider->managed_accounts(); };
  steps.recover = [&app, provider]() { return recover_after_tws_reachable(app, provider); };
  co_await tws_reachability_watcher(app, std::move(health), std::move(steps), epoch, timing);
}

boost::asio::awaitable<void> tws_reachability_watcher(App& app, TwsHealth health, TwsProbeSteps steps,
                                                      std::uint64_t epoch, TwsProbeTiming timing) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (std::uint32_t attempt = 1;; ++attempt) {
    // The wait comes first, so TWS is not asked until one interval after the start.
    timer.expires_after(timing.interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Checked after the wait, when a newer launch may have begun.
    if (health.epoch() != epoch) co_return;
    bool answered = true;
    try {
      // A copy is moved into the pool, since later rounds need the step again.
      auto ask = steps.ask;
      co_await app.runtime().blocking().run(std::move(ask));
    } catch (const std::exception&) {
      answered = false;
    }
    // Recovery runs outside the try block, so its failure is not mistaken for a missing answer.
    if (answered) {
      health.mark_connected(epoch);
      health.emit(app);
      co_await steps.recover();
      co_return;
    }
    if (attempt >= timing.attempts) {
      log::warn(
          "TWS bridge did not reach TWS within the recovery window; live feeds are restored on the next successful "
          "account request");
      co_return;
    }
  }
}

}  // namespace quenlor::app
