#pragma once
// Runs numbered jobs with a bound on how many run at once, for the tools
// that evaluate many tickers or parameter combinations:
//
//   OrderedJobs<Json> done = run_ordered_jobs<Json>(count, workers, [&](std::size_t i) { return work(i); });
//   if (done.failure) ... done.failure->index, done.failure->message
//
// Jobs are started in index order, one as another ends, never more than
// `workers` at a time (nor more threads than kMaxJobThreads). A job fails by
// throwing; its message is kept. Once a job has failed no job with a later
// index starts, but every job already started runs to its end, so all jobs
// before the failing one have finished and the earliest failure in index
// order is the one reported. Results keep index order whatever the order of
// completion.
//
// The calling thread runs jobs too and returns when every started job has
// ended. Call it from a thread that may block (not from a TBB worker).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zir::toolserver {

inline constexpr std::size_t kMaxJobThreads = 32;

struct JobFailure {
  std::size_t index = 0;
  std::string message;
};

template <class T>
struct OrderedJobs {
  std::vector<std::optional<T>> results;  // every index below a failure holds its result
  std::optional<JobFailure> failure;      // the earliest failing job
};

template <class T>
OrderedJobs<T> run_ordered_jobs(std::size_t count, std::size_t workers, const std::function<T(std::size_t)>& job) {
  OrderedJobs<T> out;
  out.results.resize(count);
  std::atomic<std::size_t> next{0};
  // The lowest failing index so far; count while none.
  std::atomic<std::size_t> first_failure{count};
  std::mutex failure_mutex;

  const auto work = [&] {
    while (true) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count || index > first_failure.load()) return;
      try {
        out.results[index] = job(index);
      } catch (const std::exception& error) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!out.failure || index < out.failure->index) out.failure = JobFailure{index, error.what()};
        std::size_t seen = first_failure.load();
        while (index < seen && !first_failure.compare_exchange_weak(seen, index)) {
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!out.failure || index < out.failure->index) out.failure = JobFailure{index, "unknown failure"};
        std::size_t seen = first_failure.load();
        while (index < seen && !first_failure.compare_exchange_weak(seen, index)) {
        }
      }
    }
  };

  const std::size_t threads = std::min({workers, count, kMaxJobThreads});
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the jobs still all run
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return out;
}

}  // namespace zir::toolserver
