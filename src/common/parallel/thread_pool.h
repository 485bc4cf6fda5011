#pragma once
// A small pool of std::threads that runs the parallel seam's work in the
// ThreadSanitizer build (include common/parallel/parallel.h, not this).
//
// Every hand-off goes through a mutex, a condition variable or an atomic of
// our own code, so the sanitizer sees each one; the work still runs on
// several threads at once, so races in the work itself stay visible.
//
// A thread that waits for a loop or a task group runs that loop's or group's
// own pieces meanwhile and nothing else; it then waits only for pieces that
// other threads have already started. So nested loops never deadlock, however
// few pool threads there are, and a waiting thread never takes up unrelated
// work. It is built and tested in every build.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace quenlor::parallel {

// A half-open range of indices handed to a loop body.
class IndexRange {
 public:
  constexpr IndexRange(std::size_t begin, std::size_t end) : begin_(begin), end_(end) {}
  constexpr std::size_t begin() const { return begin_; }
  constexpr std::size_t end() const { return end_; }
  constexpr std::size_t size() const { return end_ - begin_; }
  constexpr bool empty() const { return begin_ == end_; }

 private:
  std::size_t begin_;
  std::size_t end_;
};

namespace threads {

// A loop body without its type: the body lives on the caller's stack for the
// whole loop.
struct RangeCall {
  const void* body;
  void (*call)(const void* body, IndexRange range);

  template <class Body>
  static RangeCall of(const Body& body) {
    return {&body, [](const void* erased, IndexRange range) { (*static_cast<const Body*>(erased))(range); }};
  }
};

// The process's pool threads (created on first use, joined at exit after
// the queued tasks have run).
std::size_t worker_count();

// How many threads a loop may use now: the workers and the caller, under the
// smallest live ConcurrencyLimit.
std::size_t allowed_concurrency();

void for_ranges(std::size_t begin, std::size_t end, std::size_t grain, RangeCall body);

void enqueue(std::function<void()> task);

class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  template <class F>
  void run(F&& f) {
    add(std::function<void()>(std::forward<F>(f)));
  }
  // Runs the group's tasks not yet started on this thread, waits for the
  // rest, and rethrows the first exception a task threw.
  void wait();

  struct State;

 private:
  void add(std::function<void()> task);
  std::shared_ptr<State> state_;
};

class ConcurrencyLimit {
 public:
  explicit ConcurrencyLimit(std::size_t threads);
  ~ConcurrencyLimit();
  ConcurrencyLimit(const ConcurrencyLimit&) = delete;
  ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

 private:
  std::size_t threads_;
};

}  // namespace threads
}  // namespace quenlor::parallel
