#pragma once
// The reachability probe of one twslink launch (started when the engine's
// TWS client exists): it asks the bridge for the managed accounts every
// interval (5 s) until TWS answers, at most `attempts` (360) times, about
// half an hour in all. Each round: wait; end silently once the health's
// epoch is no longer the launch's; ask (managed_accounts of the client, on
// the blocking pool). The first answer moves Connecting or Reconnecting to
// Connected, emits the health and runs recover_after_tws_reachable to its
// end. After the last failed round the warning "TWS bridge did not reach
// TWS within the recovery window; live feeds are restored on the next
// successful account request"; the health stays as it was.
//
// This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/status/tws_health.h"

namespace zir {
class TWSDataProvider;
}

namespace quenlor::app {

class App;

struct TwsProbeTiming {
  std::chrono::milliseconds interval{5000};
  std::uint32_t attempts = 360;
};

boost::asio::awaitable<void> tws_reachability_watcher(App& app, TwsHealth health,
                                                      std::shared_ptr<zir::TWSDataProvider> provider,
                                                      std::uint64_t epoch, TwsProbeTiming timing = {});

// The probe over an account request and a recovery of the caller's: `ask`
// (blocking, on the pool) throws when TWS does not answer.
struct TwsProbeSteps {
  std::function<void()> ask;
  std::function<boost::asio::awaitable<void>()> recover;
};
boost::asio::awaitable<void> tws_reachability_watcher(App& app, TwsHealth health, TwsProbeSteps steps,
                                                      std::uint64_t epoch, TwsProbeTiming timing);

}  // namespace quenlor::app
