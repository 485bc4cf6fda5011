#include "app/live/supervisor/replay_interest.h"

namespace quenlor::app {

boost::asio::awaitable<std::vector<zir::ReplayExecutionWindow>> sync_replay_execution_interest(
    std::string_view, zir::ReplaySealedBundle&, const ReplayExecutionResolution&, zir::ExecutionMarketDataManager&,
    zir::LiveExecutionHandler&, ReplayLeaseOwners&, const ReplaySessionSchedules&, zir::UtcDateTime) {
  co_return std::vector<zir::ReplayExecutionWindow>{};
}

ReplayExecutionProgress replay_execution_progress(const zir::ExecutionMarketDataManager&, std::string_view) {
  return {};
}

ReplayExecutionProgress finish_replay_execution_interest(zir::ExecutionMarketDataManager&, ReplayLeaseOwners& owners,
                                                         std::string_view, zir::UtcDateTime) {
  owners.clear();
  return {};
}

}  // namespace quenlor::app
