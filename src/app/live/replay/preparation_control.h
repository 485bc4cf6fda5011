#pragma once
// PreparationControl: the replay child's side of its session controls
// while its data is being prepared. It reads the child's control channel,
// answers what cannot be served yet, publishes pause and stop to the
// preparation's workers (a watch of PreparationCommands, and a cancellation
// flag that in-flight TWS history requests observe), and lets the
// preparation driver wait, for a step to settle or for a retry, without
// becoming deaf to controls.
//
//   control            effect                                   progress / status
//   pause              paused; published                        Paused "Paused. Any in-flight historical requests are still settling." / paused
//   resume             not paused; published                    Resumed / starting
//   chart changes      ignored
//   allocation change  "Replay is still preparing historical data"
//   arm                "Cannot arm orders during historical replay preparation"
//   tighten a stop     "Replay is still preparing historical data"
//   stop, or the channel closed
//                      stopped for good; published; flag set    Paused "Stopping. Waiting for in-flight historical requests to settle." / halting
// After a stop every control is dropped unanswered.
//
// checkpoint(): serves what is queued, holds while paused (a closed channel
// counts as a stop), and answers false once stopped.
// settle(work): checkpoint, then runs `work` to its end while serving
// controls (after a stop only waiting: the flag makes TWS requests give
// up, nothing is abandoned half way), then checkpoint again; nothing when a
// stop came, otherwise the work's value (its exception rethrown). `work`
// must own what it uses: it runs as a task of its own.
// retry_wait(deadline, attempt, health): repeated passes of checkpoint; a
// health snapshot without historical data means waiting for reconnect (no
// time limit); otherwise once the deadline passed, Phase loading_tickers
// and Ready. Each other pass reports Retrying (waiting_provider "Waiting for
// Interactive Brokers historical data to reconnect. Completed ticker data is
// kept." without a time, or retrying "Historical data is temporarily
// unavailable. Retrying incomplete ticker requests." with the whole seconds
// left) and waits for a control, a health change or the deadline.
//
// Without an application handle, progress and status are skipped.
// Used by the one task that drives the preparation.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/live/supervisor/replay_preparation.h"
#include "app/live/supervisor/session_control.h"
#include "app/live/supervisor/session_records.h"
#include "app/status/tws_health.h"
#include "common/async/notify.h"
#include "common/async/watch.h"

namespace quenlor::app {

class App;

struct PreparationCommands {
  bool paused = false;
  bool stopped = false;
  bool operator==(const PreparationCommands&) const = default;
};
using PreparationCommandsReceiver = async::Watch<PreparationCommands>::Receiver;

inline constexpr std::string_view kPreparationPausedReason =
    "Paused. Any in-flight historical requests are still settling.";
inline constexpr std::string_view kPreparationStoppingReason =
    "Stopping. Waiting for in-flight historical requests to settle.";
inline constexpr std::string_view kStillPreparing = "Replay is still preparing historical data";
inline constexpr std::string_view kArmWhilePreparing = "Cannot arm orders during historical replay preparation";
inline constexpr std::string_view kReconnectReason =
    "Waiting for Interactive Brokers historical data to reconnect. Completed ticker data is kept.";
inline constexpr std::string_view kRetryReason =
    "Historical data is temporarily unavailable. Retrying incomplete ticker requests.";
inline constexpr std::string_view kHealthMonitoringStopped = "Provider health monitoring stopped";

// The time a preparation waits by: the steady clock, or a test's.
class PreparationClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PreparationClock() = default;
  virtual Clock::time_point now() const = 0;
  // Completes at `at` (at once when it has passed); cancellable.
  virtual boost::asio::awaitable<void> sleep_until(Clock::time_point at) const = 0;
};
std::shared_ptr<const PreparationClock> steady_preparation_clock();

namespace retry_wait_outcome {
struct Ready {
  bool waited_for_reconnect = false;
};
struct Stopped {};
struct Failed {
  std::string error;
};
}  // namespace retry_wait_outcome
using RetryWaitOutcome = std::variant<retry_wait_outcome::Ready, retry_wait_outcome::Stopped, retry_wait_outcome::Failed>;

class PreparationControl {
 public:
  PreparationControl(std::string run_id, ControlReceiver& controls, App* app,
                     std::shared_ptr<const PreparationClock> clock = steady_preparation_clock());
  PreparationControl(const PreparationControl&) = delete;
  PreparationControl& operator=(const PreparationControl&) = delete;

  const std::string& run_id() const noexcept { return run_id_; }
  bool paused() const noexcept { return paused_; }
  bool stopped() const noexcept { return stopped_; }
  const std::shared_ptr<std::atomic<bool>>& cancellation() const noexcept { return cancel_; }
  PreparationCommandsReceiver commands() const { return commands_.subscribe(); }
  const PreparationClock& clock() const noexcept { return *clock_; }

  boost::asio::awaitable<bool> checkpoint();
  // Serves one control (nothing: the channel closed).
  boost::asio::awaitable<void> command(std::optional<SessionControl> control);
  boost::asio::awaitable<void> progress(ReplayPreparationUpdate update);
  boost::asio::awaitable<void> status(LiveSessionStatus status);

  template <class T>
  boost::asio::awaitable<std::optional<T>> settle(boost::asio::awaitable<T> work);

  boost::asio::awaitable<RetryWaitOutcome> retry_wait(PreparationClock::Clock::time_point deadline,
                                                      std::uint64_t attempt, const TwsHealth* health);

 private:
  // The next control, or nothing when `done` was set first.
  boost::asio::awaitable<std::optional<std::optional<SessionControl>>> next_control_or(const async::Latch& done);
  void publish();

  std::string run_id_;
  ControlReceiver* controls_;
  App* app_;
  std::shared_ptr<const PreparationClock> clock_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  async::Watch<PreparationCommands>::Sender commands_;
  bool paused_ = false;
  bool stopped_ = false;
};

namespace preparation_control_detail {

template <class T>
struct SettleSlot {
  std::optional<T> value;
  std::exception_ptr failure;
  async::Latch done;
};

}  // namespace preparation_control_detail

template <class T>
boost::asio::awaitable<std::optional<T>> PreparationControl::settle(boost::asio::awaitable<T> work) {
  if (!co_await checkpoint()) co_return std::nullopt;
  auto slot = std::make_shared<preparation_control_detail::SettleSlot<T>>();
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, std::move(work), [slot](std::exception_ptr failure, T value) {
    if (failure) {
      slot->failure = std::move(failure);
    } else {
      slot->value.emplace(std::move(value));
    }
    slot->done.set();
  });
  while (!slot->done.is_set()) {
    if (stopped_) {
      co_await slot->done.wait();
      continue;
    }
    std::optional<std::optional<SessionControl>> control = co_await next_control_or(slot->done);
    if (control) co_await command(std::move(*control));
  }
  if (!co_await checkpoint()) co_return std::nullopt;
  if (slot->failure) std::rethrow_exception(slot->failure);
  co_return std::move(*slot->value);
}

}  // namespace quenlor::app
