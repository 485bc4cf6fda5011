#pragma once
// The supervised loop's history requests (the swing bootstrap, the
// canonical close, the seam repair): every request of a set started at
// once, the bars or the error text of each in request order, used only
// after all have finished.
//
// The set runs as one job on the runtime's blocking pool, each request on
// a thread of its own there. With a limit the wait ends when it runs out
// (nothing is returned); requests still outstanding are left to end on
// their own and their results dropped. A provider's failure, and one of
// converting its data to bars, is that request's error text (the error's
// display text); nothing here throws for a request.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/bar.h"
#include "zir/market/data_provider.h"
#include "zir/market/data_request.h"

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

using FetchedBars = std::variant<std::vector<zir::Bar>, std::string>;

// Nothing when `limit` ran out first.
boost::asio::awaitable<std::optional<std::vector<FetchedBars>>> fetch_bars_together(
    async::BlockingPool& pool, std::shared_ptr<const zir::DataProvider> provider,
    std::vector<zir::DataRequest> requests, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

}  // namespace quenlor::app
