// The application's timed jobs on a real runtime, with intervals scaled to
// milliseconds: when runs come, skipped ticks after an overrun, the stop
// that lets a run finish, and registration by name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/cron/cron_jobs.h"
#include "app/shell/services.h"

namespace {

using namespace quenlor::app;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The timer runs on the awaiting coroutine's own executor, so the wait suspends the coroutine
// instead of blocking a runtime thread as sleep_for would.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Records when each run starts and when its listener ends.
struct Runs {
  // Guards the vectors, since handlers and listeners append on the runtime while the test polls
  // from its own thread.
  std::mutex mutex;
  // Taken when Runs is built, just before registration, so the recorded times count from about
  // then.
  Clock::time_point origin = Clock::now();
  std::vector<std::chrono::milliseconds> starts;
  std::vector<std::chrono::milliseconds> listened;
  // Empty means that runs take no time. Fill it before registering the job, because the tests
  // write it without the mutex.
  std::vector<std::chrono::milliseconds> durations;  // per run, by index; the last repeats

  std::size_t count() {
    std::lock_guard held(mutex);
    return starts.size();
  }
  // Returns a copy, so a test can index it without the lock.
  std::vector<std::chrono::milliseconds> started() {
    std::lock_guard held(mutex);
    return starts;
  }
  // Polls until n runs have started, not ended, so the last one may still be going on return. The
  // final count decides, not the clock, so a run that starts right at the limit still counts.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    const auto until = Clock::now() + limit;
    while (count() < n && Clock::now() < until) std::this_thread::sleep_for(2ms);
    return count() >= n;
  }
};

// Handler and listener each hold the shared_ptr, so the record stays alive for a run that outlasts
// the test's own reference.
CronJob job_of(std::shared_ptr<Runs> runs, std::string name, std::chrono::milliseconds interval, bool on_start) {
  CronJob job;
  job.name = std::move(name);
  job.interval = interval;
  job.run_on_start = on_start;
  job.handler = [runs](App&) -> boost::asio::awaitable<CronJobExecution> {
    std::chrono::milliseconds length{0};
    {
      std::lock_guard held(runs->mutex);
      const auto index = runs->starts.size();
      runs->starts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runs->origin));
      // With durations {100ms, 0ms}, run 0 takes 100 ms and run 1 and later ones take none.
      if (!runs->durations.empty()) length = runs->durations[std::min(index, runs->durations.size() - 1)];
    }
    // The lock is released before this wait. Held across it, the mutex would block the polling
    // test and might be unlocked on another thread.
    if (length.count() > 0) co_await pause_for(length);
    co_return CronCompleted{quenlor::codec::JsonValue("ran")};
  };
  job.listeners.push_back([runs](App&, CronJobExecution outcome) -> boost::asio::awaitable<void> {
    EXPECT_TRUE(std::holds_alternative<CronCompleted>(outcome));
    std::lock_guard held(runs->mutex);
    runs->listened.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runs->origin));
    co_return;
  });
  return job;
}

// Ticks fall at 150 and 300 ms. The gap may be as small as 120 ms because a first run that starts
// late does not move the second tick.
TEST(CronJobs, WithoutRunOnStartTheFirstRunComesOneIntervalAfterRegistration) {
  app_testing::TestApp t;
  CronJobManager jobs;
  auto runs = std::make_shared<Runs>();
  jobs.register_job(t.app, job_of(runs, "probe", 150ms, false));
  ASSERT_TRUE(runs->wait_for(2));
  jobs.stop_all();
  const auto at = runs->started();
  EXPECT_GE(at[0], 145ms);
  EXPECT_LT(at[0], 280ms);
  EXPECT_GE(at[1] - at[0], 120ms);
}

// The second start is due at 100 + 150 = 250 ms, checked with 5 ms of slack. Counting the period
// from the first start would give 150 ms and fail.
TEST(CronJobs, RunOnStartRunsAtOnceThenOnePeriodAfterThatRunEnds) {
  app_testing::TestApp t;
  CronJobManager jobs;
  auto runs = std::make_shared<Runs>();
  runs->durations = {100ms, 0ms};
  jobs.register_job(t.app, job_of(runs, "probe", 150ms, true));
  ASSERT_TRUE(runs->wait_for(2));
  jobs.stop_all();
  const auto at = runs->started();
  EXPECT_LT(at[0], 60ms);
  // The timer starts when the first run has finished (100 ms), and its
  // immediate first tick is taken before the loop.
  EXPECT_GE(at[1], 245ms);
}

TEST(CronJobs, AnOverrunSkipsTheMissedTicksInsteadOfCatchingUp) {
  app_testing::TestApp t;
  CronJobManager jobs;
  auto runs = std::make_shared<Runs>();
  // The run at the first tick takes 2.5 periods: the next comes at the
  // fourth tick, and there is no burst of catch-up runs.
  runs->durations = {250ms, 0ms};
  // Ticks fall at 100, 200, 300 and 400 ms. The first run lasts from 100 to 350, so the ticks at
  // 200 and 300 are skipped and the second start is due at 400. A catch-up run would start near
  // 350, below the 395 bound.
  jobs.register_job(t.app, job_of(runs, "probe", 100ms, false));
  ASSERT_TRUE(runs->wait_for(3));
  jobs.stop_all();
  const auto at = runs->started();
  EXPECT_GE(at[1], 395ms);
  EXPECT_LT(at[1], 480ms);
  EXPECT_GE(at[2] - at[1], 80ms);
}

TEST(CronJobs, StopAllLetsTheRunAndItsListenersFinishThenNoMoreRuns) {
  app_testing::TestApp t;
  CronJobManager jobs;
  auto runs = std::make_shared<Runs>();
  runs->durations = {200ms};
  jobs.register_job(t.app, job_of(runs, "probe", 50ms, true));
  ASSERT_TRUE(runs->wait_for(1));
  // wait_for returns once the run has started, so this stop lands inside its 200 ms. The sleep
  // then covers the rest of the run and several 50 ms periods in which a further run would show.
  jobs.stop_all();
  std::this_thread::sleep_for(400ms);
  std::lock_guard held(runs->mutex);
  EXPECT_EQ(runs->starts.size(), 1u);
  EXPECT_EQ(runs->listened.size(), 1u);
}

TEST(CronJobs, ANameIsRegisteredOnceUntilStopAll) {
  app_testing::TestApp t;
  CronJobManager jobs;
  auto runs = std::make_shared<Runs>();
  // With a 10 s interval, the runs seen here come from run_on_start alone, so the count tells how
  // many registrations took effect.
  jobs.register_job(t.app, job_of(runs, "updater-check", 10s, true));
  try {
    jobs.register_job(t.app, job_of(runs, "updater-check", 10s, true));
    FAIL() << "a second registration was taken";
  } catch (const CronError& e) {
    EXPECT_STREQ(e.what(), "cron job 'updater-check' is already registered");
  }
  ASSERT_TRUE(runs->wait_for(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs->count(), 1u);  // one task: the refused job never started
  jobs.stop_all();
  EXPECT_NO_THROW(jobs.register_job(t.app, job_of(runs, "updater-check", 10s, true)));
  // The count carries on from the first registration, so 2 means that the new job ran once.
  EXPECT_TRUE(runs->wait_for(2));
  jobs.stop_all();
}

TEST(CronJobs, TheExitStopsTheJobsOfTheManagedManager) {
  auto services = std::make_shared<AppServices>();
  install_timed_jobs(*services);
  app_testing::TestApp t(services);
  // The test runs the setup hooks itself; they put the manager into the application's state, where
  // the next line looks it up.
  for (const auto& manage : services->manage_at_setup) manage(t.app);
  auto jobs = t.app.try_state<CronJobManager>();
  ASSERT_TRUE(jobs);
  auto runs = std::make_shared<Runs>();
  jobs->register_job(t.app, job_of(runs, "probe", 30ms, true));
  ASSERT_TRUE(runs->wait_for(2));
  ASSERT_EQ(services->exit_participants.size(), 1u);
  EXPECT_EQ(services->exit_participants[0].phase, ExitPhase::timed_jobs);
  t.app.runtime().block_on(services->exit_participants[0].run(t.app));
  // Gives a run already under way time to be counted before the reference count is taken. The
  // later 150 ms spans five periods of 30 ms.
  std::this_thread::sleep_for(60ms);
  const auto after = runs->count();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(runs->count(), after);
}

}  // namespace
