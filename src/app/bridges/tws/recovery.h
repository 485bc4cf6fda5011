#pragma once
// recover_after_tws_reachable: what depended on the previous twslink made
// to work on the one TWS answers through now, once TWS has answered (the
// reachability probe, or a successful account request):
//   1. the live market-data subscriptions of the engine's TWS client sent
//      again on the bridge (TWSDataProvider::restore_live_subscriptions:
//      each at most once per connection of the client, a failed one kept
//      for the next recovery); when every re-send failed, the warning
//      "TWS live feeds could not be re-subscribed after reconnect: {error}"
//      and nothing more;
//   2. when any was sent: "TWS live feeds re-subscribed after the bridge
//      reconnected" (info) with `restored` = how many;
//   3. the connector "tws" marked online for the live sessions;
//   4. the live sessions rehydrated (AppServices::live_session_rehydrate);
//      a failure is the warning "live_session_rehydrate after TWS connect
//      failed: {error}".
// Nothing is reported to the caller. The re-sends block (5000 ms each at
// most): they run on the blocking pool.
//
// This header brings in Boost.Asio.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zir {
class TWSDataProvider;
}

namespace quenlor::app {

class App;

boost::asio::awaitable<void> recover_after_tws_reachable(App& app, std::shared_ptr<zir::TWSDataProvider> provider);

// The same over a re-subscription of the caller's (how many were sent, or
// the first error thrown).
boost::asio::awaitable<void> recover_after_tws_reachable(App& app, std::function<std::size_t()> restore);

}  // namespace quenlor::app
