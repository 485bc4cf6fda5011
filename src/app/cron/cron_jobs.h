#pragma once
// CronJobManager: the application's own timed jobs, each on a fixed period
// in a task of its own on the runtime, stopped all at once at exit. There
// are no calendar expressions; the hosted task scheduler is elsewhere.
//
//   auto jobs = std::make_shared<CronJobManager>();
//   app.manage(jobs);
//   jobs->register_job(app, {.name = "updater-check", .listeners = {on_result},
//                            .interval = 60s, .handler = check, .run_on_start = true});
//   ...
//   jobs->stop_all();    // at exit
//
// A job's task: with `run_on_start` one run at once; then a timer of period
// `interval` whose first tick is immediate and taken before the loop; then
// one run per later tick until it is stopped. Ticks missed while a run
// overran are skipped: the next run comes at the next multiple of the
// period from the timer's start. A run calls the handler, then each
// listener in order with a copy of the outcome, waiting for each; runs of
// one job never overlap. The stop signal is looked at only between runs,
// so a run in progress (and its listeners) finishes first.
//
// Errors (CronError, an AppError): "cron job 'NAME' is already registered"
// (the job already registered is left alone; a job whose task ended keeps
// its name until stop_all), "cron jobs lock poisoned" (kept for callers
// that match it: our lock cannot be poisoned, so it is never raised).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/shell/app_error.h"
#include "common/async/notify.h"
#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::app {

class App;
struct AppServices;

class CronError : public AppError {
 public:
  using AppError::AppError;
};

// The outcome of one run.
struct CronCompleted {
  codec::JsonValue payload;
};
struct CronFailed {
  std::string error;
};
struct CronSkipped {};
using CronJobExecution = std::variant<CronCompleted, CronFailed, CronSkipped>;

using CronHandler = std::function<boost::asio::awaitable<CronJobExecution>(App&)>;
using CronListener = std::function<boost::asio::awaitable<void>(App&, CronJobExecution)>;

struct CronJob {
  std::string name;
  std::vector<CronListener> listeners;
  std::chrono::nanoseconds interval{std::chrono::seconds(60)};
  CronHandler handler;
  bool run_on_start = false;
};

class CronJobManager {
 public:
  // Throws CronError; the job's task is started and not waited for.
  void register_job(App& app, CronJob job);
  // Tells every job to stop and forgets their names; does not wait.
  void stop_all();
  // One run and its listeners.
  static boost::asio::awaitable<void> run_job_once(App& app, const CronJob& job);

 private:
  std::mutex mutex_;
  std::map<std::string, async::Latch, std::less<>> stops_;
};

// A CronJobManager under management at set-up, and stop_all at the exit's
// first phase (the timed jobs).
void install_timed_jobs(AppServices& services);

}  // namespace quenlor::app
