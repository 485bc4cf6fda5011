#pragma once
// The task of one replay child session, spawned by the replay start: it
// waits until its session is visible (the start signal), prepares the
// sealed bundle with bounded retries while the user can pause or stop it,
// plays it through the child loop, then writes and announces how the child
// ended.
//
// Retries (retry_preparation_work): a transient failure (an unavailable
// provider, a transient-data engine error) logs "replay history preparation
// will retry incomplete requests" (run_id, attempt, error) and waits:
//   the TWS health of a started bridge without historical data: no counted
//       retry, the wait lasts until it reconnects (then the count starts
//       again from 0);
//   otherwise the n-th counted retry waits preparation_retry_delay(n)
//       (2, 4, 8, 16, 30, 30 s); the seventh fails the preparation with
//       "Historical data remains unavailable after six retries. Check the provider connection, then restart Replay."
// Any other failure ends the preparation with its text at once.
//
// The end:
//   a stop (preparation or loop)   halted, preparation Stopped, no error
//   the loop completed             completed
//   a failure                      error: logged "replay child failed" (run_id, error),
//                                  preparation Failed with the text
// then "live-session-status" {"run_id","status","sessionKind":"replay_child","replay","error"}.
// The child stays registered. A start signal dropped unsent ends the task
// without a word.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/bundle_acquisition.h"
#include "app/live/replay/preparation_control.h"
#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/replay_loop.h"
#include "common/async/one_shot.h"

namespace quenlor::app {

class App;

inline constexpr std::string_view kRetriesExhausted =
    "Historical data remains unavailable after six retries. Check the provider connection, then restart Replay.";
inline constexpr std::uint64_t kCountedRetries = 6;

using ReplayStartSignal = async::OneShot<bool>;

struct ReplayChildTaskInputs {
  App* app = nullptr;
  ReplayChildSessionSeed seed;
  std::filesystem::path bundle_root;
  std::filesystem::path state_path;  // the live-run file
  double allocated_capital = 0;
  double max_loss = 0;
  ConfidenceParams confidence;
  ReplayProvider provider = ReplayProvider::Tws;
  ControlReceiver controls;
  std::shared_ptr<SessionShared> shared;
  ReplayChartHooks chart;
  ReplayStartSignal::Receiver start;
  PreparationSources sources;
  // The application's TWS health (none in tests); subscribed to only while
  // it tracks a started bridge.
  std::optional<TwsHealth> tws_health;
  std::shared_ptr<const PreparationClock> clock = steady_preparation_clock();
};

boost::asio::awaitable<void> run_replay_child_task(ReplayChildTaskInputs inputs);

namespace retry_outcome {
struct Stopped {};
}  // namespace retry_outcome
template <class T>
using RetryOutcome = std::variant<T, retry_outcome::Stopped, std::string>;

// The attempts of one preparation (see above); `attempt` makes each.
template <class T>
boost::asio::awaitable<RetryOutcome<T>> retry_preparation_work(
    std::string run_id, PreparationControl& control, const TwsHealth* health,
    std::function<std::chrono::seconds(std::uint64_t)> delay, std::function<boost::asio::awaitable<T>()> attempt);

// The preparation of the child's bundle through retry_preparation_work.
boost::asio::awaitable<RetryOutcome<zir::ReplaySealedBundle>> load_or_prepare_grafyn_bundle(
    ReplayChildTaskInputs& inputs, PreparationControl& control, std::shared_ptr<PreparationDataCache> cache,
    const TwsHealth* health);

// --- implementation --------------------------------------------------------

void log_preparation_retry(std::string_view run_id, std::uint64_t attempt, std::string_view error);

template <class T>
boost::asio::awaitable<RetryOutcome<T>> retry_preparation_work(
    std::string run_id, PreparationControl& control, const TwsHealth* health,
    std::function<std::chrono::seconds(std::uint64_t)> delay, std::function<boost::asio::awaitable<T>()> attempt) {
  std::uint64_t waits = 0;
  std::uint64_t retries = 0;
  for (;;) {
    if (!co_await control.checkpoint()) co_return retry_outcome::Stopped{};
    std::optional<PreparationError> failure;
    try {
      std::optional<T> value = co_await control.settle(attempt());
      if (!value) co_return retry_outcome::Stopped{};
      co_return std::move(*value);
    } catch (const PreparationError& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = PreparationError::message(e.what());
    }
    if (!failure->is_transient()) co_return failure->text();
    log_preparation_retry(run_id, waits, failure->text());
    const bool waiting_for_provider = health != nullptr && !health->snapshot().historical_available();
    auto deadline = control.clock().now();
    if (!waiting_for_provider) {
      ++retries;
      if (retries > kCountedRetries) co_return std::string(kRetriesExhausted);
      deadline += delay(retries);
    }
    if (waits < std::numeric_limits<std::uint64_t>::max()) ++waits;
    RetryWaitOutcome waited = co_await control.retry_wait(deadline, waits, health);
    if (std::holds_alternative<retry_wait_outcome::Stopped>(waited)) co_return retry_outcome::Stopped{};
    if (auto* failed = std::get_if<retry_wait_outcome::Failed>(&waited)) co_return failed->error;
    if (std::get<retry_wait_outcome::Ready>(waited).waited_for_reconnect) retries = 0;
  }
}

}  // namespace quenlor::app
