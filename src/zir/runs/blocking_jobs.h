#pragma once
// Running blocking jobs (reading bars from files or a service) all at once
// on the process's bounded I/O pool, awaited together, so that the calling
// thread and the data-parallel workers never do the waiting themselves.
#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace zir {

// How many threads the I/O pool has: at most this many jobs run at once;
// the others wait in order.
inline constexpr std::size_t kRunIoThreads = 16;

// Starts every job at once and returns when all have ended: one slot per
// job, in job order, holding the exception the job threw (null when it
// succeeded). Every job runs to its end whatever the others do. Blocks the
// calling thread, which must not be a thread of the I/O pool itself. Under a
// SerialScope (common/parallel/parallel.h) the jobs run on the calling
// thread, one after another: the caller is one of many items that keep the
// threads busy already.
std::vector<std::exception_ptr> run_blocking_jobs(std::span<const std::function<void()>> jobs);

}  // namespace zir
