/*
 * Runs a set of bar requests as one blocking job and brings the results back to the awaiting
 * coroutine. Without a limit the pool's own wait is used; with one, the job's answer races a
 * timer. A failed request becomes text in its own place, so it does not spoil the others.
 */
#include "app/live/supervisor/history_fetch.h"

#include <span>
#include <stdexcept>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "app/live/supervisor/session_worker.h"
#include "common/async/blocking_pool.h"
#include "common/async/one_shot.h"
#include "zir/instruments/ticker_lists.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace history_fetch_detail {

// Owns the provider and the requests, because after a limit has run out the job goes on without
// the coroutine that started it.
struct FetchAll {
  std::shared_ptr<const zir::DataProvider> provider;
  std::vector<zir::DataRequest> requests;
  std::vector<FetchedBars> operator()() const {
    const auto fetch = [this](const zir::DataRequest& request) -> FetchedBars {
      try {
        const zir::SharedTickerData data = provider->get_ticker_data(request);
        return zir::ticker_data_to_bars(*data);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    return zir::ordered_fetch(std::span<const zir::DataRequest>(requests), fetch, requests.size());
  }
};

}  // namespace history_fetch_detail

using namespace history_fetch_detail;

boost::asio::awaitable<std::optional<std::vector<FetchedBars>>> fetch_bars_together(
    async::BlockingPool& pool, std::shared_ptr<const zir::DataProvider> provider,
    std::vector<zir::DataRequest> requests, std::optional<std::chrono::steady_clock::duration> limit) {
  if (requests.empty()) co_return std::vector<FetchedBars>{};
  FetchAll job{std::move(provider), std::move(requests)};
  if (!limit) co_return co_await pool.run(std::move(job));
  // Handed over through a one-shot, whose wait (unlike the pool's own) can
  // be given up when the limit runs out.
  using Shot = async::OneShot<std::vector<FetchedBars>>;
  auto [sender, receiver] = async::make_one_shot<std::vector<FetchedBars>>();
  auto reply = std::make_shared<Shot::Sender>(std::move(sender));
  boost::asio::post(pool.executor(), [job = std::move(job), reply]() {
    try {
      (void)reply->send(job());
    } catch (...) {
      // Dropping the sender tells the waiter that no result comes.
    }
  });
  // Leaves the posted job as the sender's only owner. A copy kept here would hold the channel
  // open, and a job that threw would be noticed only when the limit ran out.
  reply.reset();
  using namespace boost::asio::experimental::awaitable_operators;
  // The race's variant is flat: 0 is the job's result, 1 a sender dropped without one, 2 the
  // timer.
  auto first = co_await (receiver.recv() || session_sleep(*limit));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  if (first.index() == 1) throw std::runtime_error("history requests ended without a result");
  co_return std::nullopt;
}

}  // namespace quenlor::app
