/*
 * Runs each registered job in its own coroutine, which alternates between waiting for a tick and
 * running the handler with its listeners. The manager keeps one latch per job name under a mutex,
 * and job_task races its copy of that latch against the timer. stop_all sets the latches, and
 * install_timed_jobs ties that to the application's exit.
 */
#include "app/cron/cron_jobs.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"

namespace quenlor::app {
namespace cron_detail {

using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> sleep_until(Clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> job_task(App& app, CronJob job, async::Latch stop) {
  // The start run comes before the clock is read: with a 60 s interval and a 10 s start run, the
  // first tick falls 70 s after the task began.
  if (job.run_on_start) co_await CronJobManager::run_job_once(app, job);
  const auto period = std::chrono::duration_cast<Clock::duration>(job.interval);
  // The timer starts now; its first, immediate tick is taken here.
  const Clock::time_point start = Clock::now();
  std::int64_t tick = 1;
  for (;;) {
    if (stop.is_set()) co_return;
    // Whichever wait ends first cancels the other; index 1 means the latch won.
    const auto outcome = co_await (sleep_until(start + period * tick) || stop.wait());
    if (outcome.index() == 1) co_return;
    co_await CronJobManager::run_job_once(app, job);
    // Missed ticks are skipped: the next one is the first still to come.
    const auto elapsed = Clock::now() - start;
    // With a 60 s period, a run for tick 1 that ends at 150 s gives 150 / 60 + 1 = 3, so the next
    // run is at 180 s and the tick at 120 s is dropped.
    tick = std::max<std::int64_t>(tick + 1, elapsed / period + 1);
  }
}

}  // namespace cron_detail

void CronJobManager::register_job(App& app, CronJob job) {
  if (job.interval <= std::chrono::nanoseconds::zero()) throw CronError("cron job '" + job.name + "' has no interval");
  // One copy goes into the map and one to the task; stopping relies on both sharing one signal.
  async::Latch stop;
  {
    std::lock_guard held(mutex_);
    if (stops_.contains(job.name)) throw CronError("cron job '" + job.name + "' is already registered");
    stops_.emplace(job.name, stop);
  }
  std::string name = "cron job " + job.name;
  app.runtime().spawn(std::move(name), cron_detail::job_task(app, std::move(job), std::move(stop)));
}

void CronJobManager::stop_all() {
  std::map<std::string, async::Latch, std::less<>> taken;
  {
    std::lock_guard held(mutex_);
    // Swapping the map out lets the latches be set without the mutex held.
    taken.swap(stops_);
  }
  for (auto& [name, stop] : taken) stop.set();
}

boost::asio::awaitable<void> CronJobManager::run_job_once(App& app, const CronJob& job) {
  CronJobExecution outcome = co_await job.handler(app);
  for (const auto& listener : job.listeners) co_await listener(app, outcome);
}

void install_timed_jobs(AppServices& services) {
  services.manage_at_setup.push_back([](App& app) { app.manage(std::make_shared<CronJobManager>()); });
  services.exit_participants.push_back(
      {ExitPhase::timed_jobs, "timed jobs", [](App& app) -> boost::asio::awaitable<void> {
         if (auto jobs = app.try_state<CronJobManager>()) jobs->stop_all();
         co_return;
       }});
}

}  // namespace quenlor::app
