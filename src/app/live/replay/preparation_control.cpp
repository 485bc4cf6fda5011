/*
 * Serves the session controls of a replay that is still loading its data. Every control ends up in
 * command(), the one place that changes the paused and stopped flags, publishes them to the
 * workers and then reports to the application. checkpoint(), next_control_or() and retry_wait()
 * differ in how they wait, but they read the same channel and hand over what they get. The flags
 * are plain members, so one task at a time may drive this object.
 */
#include "app/live/replay/preparation_control.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/supervisor/replay_loop.h"

namespace quenlor::app {

namespace preparation_control_detail {

class SteadyPreparationClock final : public PreparationClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  boost::asio::awaitable<void> sleep_until(Clock::time_point at) const override {
    // The timer lives in this coroutine's frame, so it goes away with the wait when a competing
    // branch wins and this one is cancelled.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

template <class Reply>
void refuse(Reply& reply, std::string_view text) {
  (void)reply.send(std::string(text));
}

}  // namespace preparation_control_detail

namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace up = preparation_update;

}  // namespace

std::shared_ptr<const PreparationClock> steady_preparation_clock() {
  // One shared instance is enough, because the clock holds no state.
  static const auto clock = std::make_shared<const preparation_control_detail::SteadyPreparationClock>();
  return clock;
}

PreparationControl::PreparationControl(std::string run_id, ControlReceiver& controls, App* app,
                                       std::shared_ptr<const PreparationClock> clock)
    : run_id_(std::move(run_id)), controls_(&controls), app_(app), clock_(std::move(clock)) {
  // Only the sending end is kept; workers subscribe later through commands().
  commands_ = async::make_watch<PreparationCommands>(PreparationCommands{}).first;
}

void PreparationControl::publish() { commands_.send(PreparationCommands{paused_, stopped_}); }

boost::asio::awaitable<void> PreparationControl::progress(ReplayPreparationUpdate update) {
  if (app_ == nullptr) co_return;
  co_await update_replay_preparation(*app_, run_id_, std::move(update));
}

boost::asio::awaitable<void> PreparationControl::status(LiveSessionStatus status) {
  if (app_ == nullptr) co_return;
  co_await set_replay_session_status(*app_, run_id_, status);
}

boost::asio::awaitable<void> PreparationControl::command(std::optional<SessionControl> control) {
  using preparation_control_detail::refuse;
  if (stopped_) co_return;
  // A closed channel is treated as a stop, since no resume could arrive any more.
  if (!control || std::holds_alternative<StopControl>(*control)) {
    stopped_ = true;
    publish();
    // Flag and watch are both set before the first suspension below, so workers can begin to give
    // up while progress is still being reported. The release order makes earlier writes visible to
    // a reader that loads with acquire.
    cancel_->store(true, std::memory_order_release);
    ReplayPreparationUpdate update = up::Paused{std::string(kPreparationStoppingReason)};
    co_await progress(std::move(update));
    co_await status(LiveSessionStatus::Halting);
    co_return;
  }
  if (std::holds_alternative<PauseControl>(*control)) {
    paused_ = true;
    publish();
    ReplayPreparationUpdate update = up::Paused{std::string(kPreparationPausedReason)};
    co_await progress(std::move(update));
    co_await status(LiveSessionStatus::Paused);
  } else if (std::holds_alternative<ResumeControl>(*control)) {
    paused_ = false;
    publish();
    ReplayPreparationUpdate update = up::Resumed{};
    co_await progress(std::move(update));
    co_await status(LiveSessionStatus::Starting);
  } else if (auto* allocation = std::get_if<SetAllocationControl>(&*control)) {
    refuse(allocation->reply, kStillPreparing);
  } else if (auto* arm = std::get_if<ArmControl>(&*control)) {
    refuse(arm->reply, kArmWhilePreparing);
  } else if (auto* stop_move = std::get_if<TightenStopControl>(&*control)) {
    refuse(stop_move->reply, kStillPreparing);
  }
  // Chart changes wait for the chart the replay builds.
}

boost::asio::awaitable<bool> PreparationControl::checkpoint() {
  for (;;) {
    // Drains the queue before looking at the pause, so a pause with a resume queued behind it does
    // not hold the caller.
    while (!stopped_) {
      std::optional<SessionControl> queued = controls_->try_recv();
      if (!queued) break;
      co_await command(std::move(queued));
    }
    if (!paused_ || stopped_) break;
    // Sleeps until a control comes, then loops to drain again; a closed channel yields nothing,
    // which command() turns into a stop.
    std::optional<SessionControl> next = co_await controls_->recv();
    co_await command(std::move(next));
  }
  co_return !stopped_;
}

boost::asio::awaitable<std::optional<std::optional<SessionControl>>> PreparationControl::next_control_or(
    const async::Latch& done) {
  // The outer optional tells whether a control came before the latch, the inner one whether the
  // channel was still open. A queued control goes first even if the work is already done.
  if (std::optional<SessionControl> queued = controls_->try_recv()) {
    co_return std::optional<std::optional<SessionControl>>(std::move(queued));
  }
  // The operator cancels the side that loses.
  auto first = co_await (controls_->recv() || done.wait());
  if (first.index() == 0) co_return std::optional<std::optional<SessionControl>>(std::get<0>(std::move(first)));
  co_return std::nullopt;
}

boost::asio::awaitable<RetryWaitOutcome> PreparationControl::retry_wait(PreparationClock::Clock::time_point deadline,
                                                                        std::uint64_t attempt,
                                                                        const TwsHealth* health) {
  std::optional<TwsHealth::Watch> watch;
  // Subscribed before the first snapshot, so that a change between snapshot and wait can still
  // wake the loop.
  if (health != nullptr) watch.emplace(health->subscribe());
  bool waited_for_reconnect = false;
  for (;;) {
    if (!co_await checkpoint()) co_return retry_wait_outcome::Stopped{};
    const bool reconnect = health != nullptr && !health->snapshot().historical_available();
    // Stays true once set, so Ready reports an outage that ended several passes ago.
    waited_for_reconnect = waited_for_reconnect || reconnect;
    const auto now = clock_->now();
    // A missing connection outranks the deadline; if the deadline passes during an outage, the
    // first pass after reconnecting is ready at once.
    if (!reconnect && now >= deadline) {
      ReplayPreparationUpdate update = up::Phase{ReplayPreparationPhase::LoadingTickers};
      co_await progress(std::move(update));
      co_return retry_wait_outcome::Ready{waited_for_reconnect};
    }
    ReplayPreparationUpdate update;
    if (reconnect) {
      update = up::Retrying{std::nullopt, std::string(kReconnectReason), attempt, ReplayPreparationPhase::WaitingProvider};
    } else {
      // Fractions are cut off, so 2.9 seconds left is reported as 2. The value is not negative,
      // because the deadline still lies ahead on this branch.
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
      update = up::Retrying{static_cast<std::uint64_t>(left), std::string(kRetryReason), attempt,
                            ReplayPreparationPhase::Retrying};
    }
    co_await progress(std::move(update));
    // A control, a health change or the deadline: each starts a new pass.
    if (std::optional<SessionControl> queued = controls_->try_recv()) {
      // Serves a control that arrived while progress was being reported, then starts over with
      // fresh state.
      co_await command(std::move(queued));
      continue;
    }
    // No deadline branch here: once it had passed, it would fire at once on each pass and the loop
    // would spin.
    if (watch && reconnect) {
      auto first = co_await (controls_->recv() || watch->changed());
      if (first.index() == 0) co_await command(std::get<0>(std::move(first)));
    } else if (watch) {
      auto first = co_await (controls_->recv() || watch->changed() || clock_->sleep_until(deadline));
      if (first.index() == 0) co_await command(std::get<0>(std::move(first)));
    } else {
      auto first = co_await (controls_->recv() || clock_->sleep_until(deadline));
      if (first.index() == 0) co_await command(std::get<0>(std::move(first)));
    }
  }
}

}  // namespace quenlor::app
