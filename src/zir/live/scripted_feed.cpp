/*
 * Runs a script on its own thread, which owns the feed's producer and walks the steps in order,
 * first waiting for a step's instant if it has one. Each step carried out raises a shared counter
 * that await_steps sleeps on, so a test can line up its clock moves and checks with the thread. A
 * stop request ends the waits, which lets the destructor join.
 */
#include "zir/live/scripted_feed.h"

#include <stdexcept>
#include <utility>

namespace zir {
namespace {

void step_done(ScriptedFeed::Progress& progress) {
  {
    std::lock_guard guard(progress.mutex);
    ++progress.steps;
  }
  progress.cv.notify_all();
}

void play(std::vector<ScriptedStep>& steps, LiveFeedProducer& producer, const MonotonicClock& clock,
          const std::stop_token& stop, ScriptedFeed::Progress& progress) {
  auto point = std::make_shared<WaitPoint>();
  const auto wait_for = [&](std::optional<MonotonicClock::Instant> at) {
    std::unique_lock lock(point->mutex);
    // The predicate is always false, so only the instant or a stop ends the wait; the return value
    // tells them apart.
    if (at) clock.wait_until(point, lock, *at, stop, [] { return false; });
    return !stop.stop_requested();
  };
  for (ScriptedStep& step : steps) {
    if (!wait_for(step.at)) return;
    switch (step.kind) {
      case ScriptedStep::Kind::Send:
        // The slice is queued before Ready is set, so a consumer released by wait_until_ready
        // finds it there. A refused send ends the script without counting the step.
        if (!producer.send(std::move(step.slice))) return;
        producer.set_ready();
        step_done(progress);
        break;
      case ScriptedStep::Kind::Fail:
        producer.set_failed(std::move(step.message));
        step_done(progress);
        return;
      case ScriptedStep::Kind::End:
        // Counted before the producer goes, so await_steps may return before the consumer can see
        // the end; join waits for that.
        step_done(progress);
        return;
      case ScriptedStep::Kind::Silent: {
        step_done(progress);
        std::unique_lock lock(point->mutex);
        point->cv.wait(lock, stop, [] { return false; });
        return;
      }
    }
  }
}

}  // namespace

ScriptedStep ScriptedStep::send(TimeSlice slice, std::optional<MonotonicClock::Instant> at) {
  ScriptedStep step;
  step.kind = Kind::Send;
  step.at = at;
  step.slice = std::move(slice);
  return step;
}

ScriptedStep ScriptedStep::fail(std::string message, std::optional<MonotonicClock::Instant> at) {
  ScriptedStep step;
  step.kind = Kind::Fail;
  step.at = at;
  step.message = std::move(message);
  return step;
}

ScriptedStep ScriptedStep::end(std::optional<MonotonicClock::Instant> at) {
  ScriptedStep step;
  step.kind = Kind::End;
  step.at = at;
  return step;
}

ScriptedStep ScriptedStep::silent(std::optional<MonotonicClock::Instant> at) {
  ScriptedStep step;
  step.kind = Kind::Silent;
  step.at = at;
  return step;
}

ScriptedFeed::ScriptedFeed(std::vector<ScriptedStep> steps, bool with_status,
                           std::shared_ptr<const MonotonicClock> clock) {
  auto [producer, synchronizer] = make_live_feed(with_status);
  synchronizer_.emplace(std::move(synchronizer));
  thread_ = std::jthread([steps = std::move(steps), producer = std::move(producer), clock = std::move(clock),
                          progress = progress_](std::stop_token stop) mutable {
    play(steps, producer, *clock, stop, *progress);
    // The feed's end: the producer goes now, before the thread is joined.
    LiveFeedProducer ended = std::move(producer);
  });
}

ScriptedFeed::~ScriptedFeed() {
  // Without the stop request a Silent step, or an instant a ManualClock never reaches, would block
  // the join for ever.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

LiveSynchronizer ScriptedFeed::take_synchronizer() {
  if (!synchronizer_) throw std::logic_error("the scripted feed's synchroniser was already taken");
  LiveSynchronizer out = std::move(*synchronizer_);
  synchronizer_.reset();
  return out;
}

bool ScriptedFeed::await_steps(std::size_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(progress_->mutex);
  // For two sends and an end, a count of 2 returns true once the second slice is queued.
  return progress_->cv.wait_for(lock, real_timeout, [&] { return progress_->steps >= count; });
}

void ScriptedFeed::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zir
