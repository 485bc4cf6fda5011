#pragma once
// The execution interest of a replay child: which execution data (trade
// prints, execution bars) its open paper orders need and how far it is
// obtained. The child loop synchronises it after every driven slice and
// every delivery that changed the paper book, and reports its progress.
//
// This build acquires no execution data: the synchronisation holds no
// leases and returns no windows (paper orders stay working, unfilled), the
// progress is "idle" with no lease, and the finish releases nothing.
//
//   ReplayExecutionProgress  state "idle" | "acquiring" | "ready" | "degraded",
//                            the run's lease count, the latest coverage
//                            watermark and the first degraded reason
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/replay_evidence.h"
#include "app/live/supervisor/replay_support.h"
#include "zir/live/execution_market_data.h"
#include "zir/replay/bundle_store.h"

namespace zir {
class DataProvider;
class LiveExecutionHandler;
}  // namespace zir

namespace quenlor::app {

// What a replay child obtains execution data with: the bundle store it
// seals new revisions into, and the live provider that history of the
// replay's source comes from (none: no provider data can be had).
struct ReplayExecutionResolution {
  std::filesystem::path store_root;
  std::shared_ptr<zir::DataProvider> provider;
};

struct ReplayExecutionProgress {
  std::string state = "idle";
  std::uint64_t active_lease_count = 0;
  std::optional<zir::UtcDateTime> coverage_watermark;
  std::optional<std::string> degraded_reason;
  bool operator==(const ReplayExecutionProgress&) const = default;
};

using ReplayLeaseOwners = std::map<std::string, ReplayLeaseOwner>;

// The windows resolved for the paper interest at `market_time`, in the
// order they were processed (`bundle` may be replaced by a new revision).
boost::asio::awaitable<std::vector<zir::ReplayExecutionWindow>> sync_replay_execution_interest(
    std::string_view run_id, zir::ReplaySealedBundle& bundle, const ReplayExecutionResolution& resolution,
    zir::ExecutionMarketDataManager& manager, zir::LiveExecutionHandler& handler, ReplayLeaseOwners& owners,
    const ReplaySessionSchedules& schedules, zir::UtcDateTime market_time);

ReplayExecutionProgress replay_execution_progress(const zir::ExecutionMarketDataManager& manager,
                                                  std::string_view run_id);

// Releases the run's leases at the end of the replay.
ReplayExecutionProgress finish_replay_execution_interest(zir::ExecutionMarketDataManager& manager,
                                                         ReplayLeaseOwners& owners, std::string_view run_id,
                                                         zir::UtcDateTime market_time);

}  // namespace quenlor::app
