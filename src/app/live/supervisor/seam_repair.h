#pragma once
// Repairs of the runner's bar history from provider history where live
// bars meet older ones: the seam between the warm-up and the first live
// slices, and gaps after an outage of the live feed. For each ticker of a
// seam map (the time of the last bar the runner held) the bars from the
// seam up to the current slice are fetched again and written into the
// runner: the bar at the seam takes the provider's final value, bars at or
// after the slice time are dropped (the slice brings its own).
//
// All tickers are fetched at once, within 8 seconds in all; nothing is
// written unless every fetch succeeded.
//
// Errors: AppError, the runner untouched:
//   "history request timed out"         the 8 s ran out first
//   "{ticker}: {error}"                 the first failing ticker in request order
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/instruments/ticker_lists.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/data_provider.h"

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

inline constexpr std::chrono::seconds kSeamRepairLimit{8};

// Ticker -> the time of the last bar the runner holds.
using SeamMap = std::unordered_map<zir::Ticker, zir::UtcDateTime>;

// The runner's seam map (tickers without bars left out).
SeamMap runner_seams(const zir::LiveRunner& runner);

// The given seams when some ticker's latest live bar lies more than three
// periods after its seam, else none.
SeamMap feed_gap_seams(SeamMap seams, const std::vector<std::pair<zir::Ticker, zir::UtcDateTime>>& latest,
                       std::uint64_t period_seconds);

// The bars with seam <= t < slice time.
std::vector<zir::Bar> seam_repair_bars(std::vector<zir::Bar> bars, zir::UtcDateTime seam, zir::UtcDateTime slice_time);

// The filtered provider bars per seam (the runner is not touched).
boost::asio::awaitable<std::vector<zir::SeamBars>> fetch_seam_repairs(
    async::BlockingPool& pool, std::shared_ptr<const zir::DataProvider> provider, const SeamMap& seams,
    zir::UtcDateTime slice_time, zir::BarSize bar_size, bool use_rth,
    std::chrono::steady_clock::duration limit = kSeamRepairLimit);

// Hands each ticker's bars to the runner; the bars it took.
std::size_t write_seam_repairs(zir::LiveRunner& runner, const std::vector<zir::SeamBars>& repairs);

// Both, for an owner that holds the runner itself.
boost::asio::awaitable<std::size_t> repair_history_live_seam(async::BlockingPool& pool,
                                                             std::shared_ptr<const zir::DataProvider> provider,
                                                             zir::LiveRunner& runner, const SeamMap& seams,
                                                             zir::UtcDateTime slice_time, bool use_rth);

}  // namespace quenlor::app
