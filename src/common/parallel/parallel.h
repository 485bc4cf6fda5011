#pragma once
// The engine's parallel work: loops over index ranges, groups of tasks, and
// fire-and-forget tasks, all through this one header.
//
//   quenlor::parallel::for_ranges(0, rows, [&](quenlor::parallel::IndexRange range) {
//     for (std::size_t r = range.begin(); r != range.end(); ++r) ...
//   });
//
// Ordinary builds run the work on oneTBB (the calls below are thin inline
// forwards, nothing is type-erased). The ThreadSanitizer build runs the same
// work on a small pool of std::threads of our own (parallel/thread_pool.h):
// oneTBB's compiled library is not instrumented, so its hand-offs would look
// like races, and the pool keeps the work parallel so that our own races stay
// visible.
//
// Rules for callers, whichever backend runs the work:
// - A loop body may run on any thread, several bodies at once, over sub-ranges
//   in any order; an exception thrown by a body cancels the sub-ranges not yet
//   started and is rethrown by the loop once the running ones have ended.
// - An enqueued task must not throw and nothing may wait for it to start:
//   it may run late (even after its caller returned) or on any thread.
// - Never block a pool thread on work that needs a pool thread.
//
// One level of parallelism: work that is itself one of many items running
// side by side (the combinations of an optimisation, each on a worker of its
// own) holds a SerialScope, and the parallel work it starts then runs on its
// own thread, in order, with no hand-offs: the items already keep the
// threads busy, and nested pool jobs would only add waking and waiting.
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>

#include "common/parallel/thread_pool.h"

#ifndef QUENLOR_PARALLEL_STD_THREADS
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace quenlor::parallel {

#ifdef QUENLOR_PARALLEL_STD_THREADS
inline constexpr bool kOnStdThreads = true;
#else
inline constexpr bool kOnStdThreads = false;
#endif

// Threads of the caller's own that may take a loop's indices beside it:
// threads at hand and idle (an optimisation's item threads while its
// analysis reads the bars), where the pool's may first have to be woken.
// for_each_index: calls call(body, i) for every i in [begin, end) on the
// calling thread and on any helper free to take one; returns when every
// call has ended. An exception thrown by a call stops the indices not yet
// taken and is rethrown once the taken ones have ended.
class LoopHelpers {
 public:
  virtual void for_each_index(std::size_t begin, std::size_t end, const void* body,
                              void (*call)(const void* body, std::size_t index)) = 0;

 protected:
  ~LoopHelpers() = default;
};

namespace detail {
inline thread_local unsigned serial_scope_depth = 0;
inline thread_local LoopHelpers* loop_helpers = nullptr;
}  // namespace detail

// While a SerialScope lives on a thread, the parallel work started on that
// thread runs on it alone: a loop calls its body once, over the whole range
// (a body cannot count on pieces of at most `grain` indices anyway: the pool
// may hand it more); invoke calls its callables in order; a task
// group runs each task when it is added (wait() still rethrows the first
// exception); an enqueued task runs before enqueue returns. Scopes nest.
// Results are those of the parallel run: every rule for callers above
// already allows this order. Work handed to other threads (a pool of the
// caller's own, the I/O pool) is not affected.
class SerialScope {
 public:
  SerialScope() noexcept { ++detail::serial_scope_depth; }
  ~SerialScope() { --detail::serial_scope_depth; }
  SerialScope(const SerialScope&) = delete;
  SerialScope& operator=(const SerialScope&) = delete;
};

// Whether a SerialScope lives on the calling thread.
inline bool serial_on_this_thread() noexcept { return detail::serial_scope_depth != 0; }

// While a HelpedScope lives on a thread (and no SerialScope), for_each_index
// there runs on `helpers` instead of the pool; the other loops, the task
// groups and the tasks go to the pool as before. Scopes nest: the innermost
// holds.
class HelpedScope {
 public:
  explicit HelpedScope(LoopHelpers& helpers) noexcept : outer_(detail::loop_helpers) {
    detail::loop_helpers = &helpers;
  }
  ~HelpedScope() { detail::loop_helpers = outer_; }
  HelpedScope(const HelpedScope&) = delete;
  HelpedScope& operator=(const HelpedScope&) = delete;

 private:
  LoopHelpers* outer_;
};

// Calls body(IndexRange) over sub-ranges of [begin, end) that cover it once;
// a sub-range is split further only while it holds more than `grain` indices.
template <class Body>
void for_ranges(std::size_t begin, std::size_t end, std::size_t grain, const Body& body) {
  if (begin >= end) return;
  if (grain == 0) grain = 1;
  if (serial_on_this_thread()) return body(IndexRange(begin, end));
#ifdef QUENLOR_PARALLEL_STD_THREADS
  threads::for_ranges(begin, end, grain, threads::RangeCall::of(body));
#else
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(IndexRange(range.begin(), range.end())); });
#endif
}

template <class Body>
void for_ranges(std::size_t begin, std::size_t end, const Body& body) {
  for_ranges(begin, end, 1, body);
}

// Calls body(i) for every i in [begin, end).
template <class Body>
void for_each_index(std::size_t begin, std::size_t end, const Body& body) {
  if (begin >= end) return;
  if (serial_on_this_thread()) {
    for (std::size_t i = begin; i != end; ++i) body(i);
    return;
  }
  if (LoopHelpers* const helpers = detail::loop_helpers) {
    helpers->for_each_index(begin, end, &body,
                            [](const void* of, std::size_t i) { (*static_cast<const Body*>(of))(i); });
    return;
  }
#ifdef QUENLOR_PARALLEL_STD_THREADS
  for_ranges(begin, end, 1, [&](IndexRange range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
#else
  tbb::parallel_for(begin, end, body);
#endif
}

// Runs the callables, possibly at once, and returns when all have ended
// (rethrowing the first exception).
template <class... Fs>
void invoke(const Fs&... fs) {
  if (serial_on_this_thread()) {
    (fs(), ...);
    return;
  }
#ifdef QUENLOR_PARALLEL_STD_THREADS
  threads::TaskGroup group;
  (group.run(fs), ...);
  group.wait();
#else
  tbb::parallel_invoke(fs...);
#endif
}

// Runs f so that, while it waits for its own parallel work, the calling
// thread takes up no unrelated queued work (whose thread-local state or
// locks could clash with f's). The std-thread pool never lends a waiting
// thread to other work, so there it is a plain call.
template <class F>
decltype(auto) isolate(F&& f) {
  if (serial_on_this_thread()) return std::forward<F>(f)();
#ifdef QUENLOR_PARALLEL_STD_THREADS
  return std::forward<F>(f)();
#else
  return tbb::this_task_arena::isolate(std::forward<F>(f));
#endif
}

// Tasks started with run() and waited for together; wait() rethrows the first
// exception a task threw. Destroying a group waits for its tasks.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() {
    try {
      group_.wait();
    } catch (...) {
    }
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  template <class F>
  void run(F&& f) {
    if (serial_on_this_thread()) {
      try {
        std::forward<F>(f)();
      } catch (...) {
        if (!failure_) failure_ = std::current_exception();
      }
      return;
    }
    group_.run(std::forward<F>(f));
  }
  void wait() {
    group_.wait();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  std::exception_ptr failure_;  // of a task run on the caller's thread
#ifdef QUENLOR_PARALLEL_STD_THREADS
  threads::TaskGroup group_;
#else
  tbb::task_group group_;
#endif
};

// Queues a task on the pool and returns at once.
void enqueue(std::function<void()> task);

// While an object of this type lives, parallel work of the whole process uses
// at most `threads` threads at once (the smallest live limit holds); 1 runs
// loops and groups on the calling thread alone. Enqueued tasks still run.
#ifdef QUENLOR_PARALLEL_STD_THREADS
using ConcurrencyLimit = threads::ConcurrencyLimit;
#else
class ConcurrencyLimit {
 public:
  explicit ConcurrencyLimit(std::size_t threads)
      : control_(tbb::global_control::max_allowed_parallelism, threads == 0 ? 1 : threads) {}
  ConcurrencyLimit(const ConcurrencyLimit&) = delete;
  ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

 private:
  tbb::global_control control_;
};
#endif

// How many threads parallel work may use by default.
std::size_t default_concurrency();

}  // namespace quenlor::parallel
