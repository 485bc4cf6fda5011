/*
 * Closes gaps between the bars a runner already holds and its live feed by fetching the missing
 * history again. A seam is the time of a ticker's last held bar; seams are collected from the
 * runner, tested against the newest feed times, and used as the start of each history request.
 * Fetching and writing are separate steps, so a timeout or one ticker's failed fetch throws before
 * any bar reaches the runner.
 */
#include "app/live/supervisor/seam_repair.h"

#include <algorithm>
#include <limits>

#include "app/live/supervisor/history_fetch.h"
#include "app/shell/app_error.h"
#include "zir/live/bar_consolidator.h"
#include "common/async/blocking_pool.h"

namespace quenlor::app {

// A ticker without any bar yet gets no entry, and so no repair request.
SeamMap runner_seams(const zir::LiveRunner& runner) {
  SeamMap out;
  for (const zir::Ticker& ticker : runner.tickers()) {
    if (const auto last = runner.last_bar_time(ticker)) out.insert_or_assign(ticker, *last);
  }
  return out;
}

// Decides for all tickers at once: one gap above three periods returns every seam, otherwise the
// result is empty. With 300 s bars a gap of 900 s passes and 901 s triggers. Tickers without a
// seam are ignored.
SeamMap feed_gap_seams(SeamMap seams, const std::vector<std::pair<zir::Ticker, zir::UtcDateTime>>& latest,
                       std::uint64_t period_seconds) {
  // Capping the period at a third of the largest value keeps the multiplication by three from
  // overflowing.
  const auto threshold = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                             period_seconds, std::numeric_limits<std::int64_t>::max() / 3))) *
                         3;
  for (const auto& [ticker, bar_time] : latest) {
    const auto seam = seams.find(ticker);
    if (seam != seams.end() && bar_time - seam->second > threshold) return seams;
  }
  return {};
}

// Keeps the half-open range from seam up to slice_time. With 5-minute bars, a seam at 10:00 and a
// slice at 10:15, the bars at 10:00, 10:05 and 10:10 stay: the seam bar is replaced too, the
// slice's own bar is left out.
std::vector<zir::Bar> seam_repair_bars(std::vector<zir::Bar> bars, zir::UtcDateTime seam, zir::UtcDateTime slice_time) {
  std::erase_if(bars, [&](const zir::Bar& bar) { return bar.t < seam || bar.t >= slice_time; });
  return bars;
}

// The pool and the seams are held by reference, so the caller must keep both alive until the
// coroutine finishes.
boost::asio::awaitable<std::vector<zir::SeamBars>> fetch_seam_repairs(
    async::BlockingPool& pool, std::shared_ptr<const zir::DataProvider> provider, const SeamMap& seams,
    zir::UtcDateTime slice_time, zir::BarSize bar_size, bool use_rth, std::chrono::steady_clock::duration limit) {
  // Asks for one period past the slice; whatever that brings at or after slice_time is trimmed
  // below.
  const zir::UtcDateTime end = slice_time + std::chrono::seconds(zir::bar_period_seconds(bar_size));
  // Results are matched to tickers by index, so requests and results both follow this one fixed
  // order.
  std::vector<std::pair<zir::Ticker, zir::UtcDateTime>> order(seams.begin(), seams.end());
  std::vector<zir::DataRequest> requests;
  for (const auto& [ticker, seam] : order) {
    requests.push_back(zir::split_adjusted_request(ticker, seam, end, bar_size, use_rth));
  }
  std::optional<std::vector<FetchedBars>> fetched =
      co_await fetch_bars_together(pool, std::move(provider), std::move(requests), limit);
  if (!fetched) throw AppError("history request timed out");
  std::vector<zir::OutcomeOrError<zir::SeamBars>> results;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& [ticker, seam] = order[i];
    if (auto* error = std::get_if<std::string>(&(*fetched)[i])) {
      // The ticker is put in front because the error thrown below no longer tells which request
      // failed.
      results.emplace_back(std::in_place_index<1>, ticker.to_string() + ": " + *error);
    } else {
      results.emplace_back(std::in_place_index<0>,
                           zir::SeamBars{ticker, seam, seam_repair_bars(std::get<0>(std::move((*fetched)[i])), seam, slice_time)});
    }
  }
  // A single error discards the bars of all other tickers, so the runner is not repaired in part.
  auto all = zir::collect_all_or_nothing(std::move(results));
  if (auto* error = std::get_if<1>(&all)) throw AppError(*error);
  co_return std::get<0>(std::move(all));
}

// Returns the sum of what the runner reports for each ticker.
std::size_t write_seam_repairs(zir::LiveRunner& runner, const std::vector<zir::SeamBars>& repairs) {
  std::size_t written = 0;
  for (const zir::SeamBars& repair : repairs) written += runner.repair_bars(repair.ticker, repair.bars);
  return written;
}

// The runner is written to only after the await, so it must outlive the whole fetch.
boost::asio::awaitable<std::size_t> repair_history_live_seam(async::BlockingPool& pool,
                                                             std::shared_ptr<const zir::DataProvider> provider,
                                                             zir::LiveRunner& runner, const SeamMap& seams,
                                                             zir::UtcDateTime slice_time, bool use_rth) {
  const std::vector<zir::SeamBars> repairs =
      co_await fetch_seam_repairs(pool, std::move(provider), seams, slice_time, runner.bar_size(), use_rth);
  co_return write_seam_repairs(runner, repairs);
}

}  // namespace quenlor::app
