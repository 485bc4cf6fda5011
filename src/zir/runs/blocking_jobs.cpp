// The jobs are coroutines of one private io_context: each awaits its job on
// the shared BlockingPool, so the io_context's single thread (the caller)
// only starts the jobs and collects their ends.
#include "zir/runs/blocking_jobs.h"

#include <cstddef>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/blocking_pool.h"
#include "common/parallel/parallel.h"
#include "zir/runs/run_io_pool.h"

namespace zir {

quenlor::async::BlockingPool& run_io_pool() {
  static quenlor::async::BlockingPool pool(kRunIoThreads);
  return pool;
}

namespace {

boost::asio::awaitable<void> await_blocking_job(quenlor::async::BlockingPool& pool, const std::function<void()>& job,
                                                std::exception_ptr& failure) {
  auto call = [&job] { job(); };
  try {
    co_await pool.run(std::move(call));
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace

std::vector<std::exception_ptr> run_blocking_jobs(std::span<const std::function<void()>> jobs) {
  std::vector<std::exception_ptr> failures(jobs.size());
  if (jobs.empty()) return failures;
  if (quenlor::parallel::serial_on_this_thread()) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      try {
        jobs[i]();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
    return failures;
  }
  quenlor::async::BlockingPool& pool = run_io_pool();
  boost::asio::io_context io(1);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    boost::asio::co_spawn(io, await_blocking_job(pool, jobs[i], failures[i]), boost::asio::detached);
  }
  io.run();
  return failures;
}

}  // namespace zir
