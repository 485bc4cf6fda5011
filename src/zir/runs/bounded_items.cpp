// run_items: each started item is one coroutine of a private io_context run
// by the calling thread; the steps are awaited on the I/O pool or the compute
// pool, and the next item is started when one ends. run_blocking_items: the
// process's item threads take the items in turn.
#include "zir/runs/bounded_items.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/allocator_tuning.h"
#include "common/async/blocking_pool.h"
#include "common/parallel/parallel.h"
#include "zir/runs/run_io_pool.h"

namespace zir {

// Named callables for the pool's run() (a lambda's type has no linkage,
// which the pool's coroutine frame must not hold).
struct CallItemStep {
  const std::function<bool()>* step;
  bool operator()() const { return (*step)(); }
};

namespace {

namespace asio = boost::asio;

// Runs the step on the compute pool and resumes the awaiting coroutine on its
// own executor with the step's answer (or its exception).
asio::awaitable<bool> on_compute_pool(const std::function<bool()>& step) {
  auto initiate = [](auto handler, const std::function<bool()>* call) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    quenlor::parallel::enqueue([shared, call, executor] {
      std::exception_ptr failure;
      bool ok = false;
      try {
        ok = (*call)();
      } catch (...) {
        failure = std::current_exception();
      }
      // The error is moved on: this thread keeps no reference to drop later.
      asio::dispatch(executor,
                     [shared, failure = std::move(failure), ok]() mutable { std::move(*shared)(failure, ok); });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
      initiate, asio::use_awaitable, &step);
}

class Runner {
 public:
  using ItemCoroutine = std::function<asio::awaitable<bool>(std::size_t)>;

  Runner(std::size_t count, ItemCoroutine run_one) : count_(count), run_one_(std::move(run_one)) {}

  void run(std::size_t max_in_flight) {
    for (std::size_t i = 0; i < std::min(max_in_flight, count_); ++i) start_next();
    io_.run();
    if (first_exception_) std::rethrow_exception(first_exception_);
  }

 private:
  void start_next() {
    if (stopped_ || next_ >= count_) return;
    asio::co_spawn(io_, drive(next_++), asio::detached);
  }

  asio::awaitable<void> drive(std::size_t index) {
    bool ok = false;
    try {
      ok = co_await run_one_(index);
    } catch (...) {
      if (!first_exception_) first_exception_ = std::current_exception();
    }
    if (!ok) stopped_ = true;
    start_next();
  }

  asio::io_context io_{1};
  std::size_t count_;
  ItemCoroutine run_one_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::exception_ptr first_exception_;
};

}  // namespace

void run_items(std::size_t count, std::size_t max_in_flight,
               const std::function<ItemSteps(std::size_t)>& make_item) {
  quenlor::async::BlockingPool& io_pool = run_io_pool();
  Runner runner(count, [&](std::size_t index) -> asio::awaitable<bool> {
    ItemSteps steps = make_item(index);
    bool ok = true;
    if (steps.load) {
      ok = co_await io_pool.run(CallItemStep{&steps.load});
    }
    if (ok && steps.compute) ok = co_await on_compute_pool(steps.compute);
    co_return ok;
  });
  runner.run(std::max<std::size_t>(max_in_flight, 1));
}

namespace {

// What a new thread's heap first hands out is touched here in one block and
// freed again: the page faults are taken while the caller prepares, and the
// items' first allocations find the memory ready. Only where freed memory is
// kept for reuse, and so this block comes from the thread's own heap (which
// grows once for it, not once for each piece: each growth is a change of the
// process's mappings, which every other thread's page faults wait behind);
// elsewhere the block would be mapped apart and handed straight back.
constexpr std::size_t kWarmBytes = 1024 * 1024;
constexpr std::size_t kWarmStepBytes = 64 * 1024;

// Stops touching as soon as `enough` is set (the items have come, or none
// will: a thread that has items runs them, its first item taking the rest of
// the faults).
// The pages are written one by one: a madvise(MADV_POPULATE_WRITE) a step
// maps them faster on one thread, but made short optimisations slower when
// eight threads warm at once.
void warm_heap(const std::atomic<bool>& enough) noexcept {
  if (!quenlor::freed_memory_kept_for_reuse()) return;
  auto* block = static_cast<char*>(std::malloc(kWarmBytes));
  if (block == nullptr) return;
  for (std::size_t at = 0; at < kWarmBytes && !enough.load(std::memory_order_relaxed); at += kWarmStepBytes) {
    for (std::size_t page = at; page < at + kWarmStepBytes; page += 4096) block[page] = 0;
  }
  std::free(block);
}

// How long an item thread of a crew made ahead watches for the items before
// it sleeps (see wait_for_items), and the hint to the core while it does.
constexpr std::chrono::microseconds kWatchBeforeSleep{1500};

inline void relax_core() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Checks `done` with the core relaxed in between, for up to
// kWatchBeforeSleep; whether it came true.
template <class Done>
bool watch_for(Done&& done) noexcept {
  const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleep;
  do {
    if (done()) return true;
    for (int i = 0; i < 16; ++i) relax_core();
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

}  // namespace

// The process's item threads. One whose crew's part is done waits for the
// next crew's part instead of ending. A part goes to the waiting thread made
// first, so that the same threads (with heaps and thread-kept memory as
// large as those runs need) serve runs of the same size one after another.
class ItemThreads {
 public:
  static ItemThreads& get() {
    // Never destroyed: its threads wait on it for as long as the process
    // runs, through the static destructors at exit.
    static ItemThreads* const threads = new ItemThreads;
    return *threads;
  }

  // Runs `part` on a waiting thread, or on a new one; false when the system
  // refuses a new thread.
  bool start(std::function<void()> part) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!waiting_.empty()) {
        const auto first = std::min_element(waiting_.begin(), waiting_.end(),
                                            [](const Seat* a, const Seat* b) { return a->order < b->order; });
        Seat* const seat = *first;
        waiting_.erase(first);
        seat->waiting = false;
        seat->part = std::move(part);
        seat->wake.notify_one();
        return true;
      }
    }
    try {
      std::thread([this, part = std::move(part)]() mutable { serve(std::move(part)); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Called by a part on its thread when it has nothing left to do but say
  // so: the thread is among the waiting ones from here on, before whoever
  // waits for the part can see it done and start the next crew, which then
  // finds the thread instead of making one more (whose heap and kept memory
  // would be new).
  void wait_for_next_part() {
    Seat* const seat = current_seat();
    if (seat == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (seat->waiting || seat->part) return;
    seat->waiting = true;
    waiting_.push_back(seat);
  }

 private:
  // A waiting thread's place, on its own stack.
  struct Seat {
    std::function<void()> part;
    std::condition_variable wake;
    std::size_t order = 0;  // the thread's place in the order they were made
    bool waiting = false;   // in waiting_
  };

  static Seat*& current_seat() {
    thread_local Seat* seat = nullptr;
    return seat;
  }

  [[noreturn]] void serve(std::function<void()> part) {
    Seat seat;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      seat.order = made_++;
    }
    current_seat() = &seat;
    for (;;) {
      part();  // noexcept: a crew's part catches what its items throw
      part = nullptr;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!seat.waiting && !seat.part) {
        seat.waiting = true;
        waiting_.push_back(&seat);
      }
      seat.wake.wait(lock, [&] { return static_cast<bool>(seat.part); });
      part = std::move(seat.part);
      seat.part = nullptr;
    }
  }

  std::mutex mutex_;
  std::vector<Seat*> waiting_;
  std::size_t made_ = 0;
};

struct BlockingItemCrew::Shared final : quenlor::parallel::LoopHelpers {
  std::mutex mutex;  // first_exception
  // Whether the items have come (count and item are set) or none will. The
  // threads wait on the word itself: all are woken at once, and none has to
  // take the mutex to see it. Waiting on a condition variable, each woken
  // thread took the mutex in turn, and each handed it on by waking the next
  // (a wake-up of an idle core each: eight threads started one after
  // another over a fifth of a millisecond).
  static constexpr int kWaiting = 0, kGiven = 1, kClosing = 2;
  std::atomic<int> items{kWaiting};
  // Whether a thread watches the word for a while before it sleeps on it:
  // only while a core is left for the caller, whose work before run() the
  // watching threads would otherwise hold up.
  bool watch_first = false;
  std::atomic<bool> warmed_enough{false};  // set with either
  std::size_t count = 0;
  const std::function<bool(std::size_t)>* item = nullptr;
  // The threads that have not yet let go of the crew (below kEnding), and
  // whether one has found no item left to take (kEnding): the word run()
  // and the destructor wait on. The first thread counts from the start, and
  // counts each other in before starting it, so the count is 0 only once
  // all that were started have let go. The thread that lets go last wakes
  // the waiter; so does the first to find no item left, and the waiter then
  // watches the word instead of sleeping through the last items: waiting on
  // a condition variable under a lock, the eight threads of an
  // optimisation let go one after another, each taking the lock in turn,
  // and the caller woke on a core asleep meanwhile, 0.02-0.17 ms after the
  // last item had ended.
  static constexpr std::uint64_t kEnding = std::uint64_t{1} << 32;
  // Set when an item has handed work to the waiter (see run_beside).
  static constexpr std::uint64_t kBeside = std::uint64_t{1} << 33;
  std::atomic<std::uint64_t> holding{1};
  static std::uint64_t threads_holding(std::uint64_t word) noexcept { return word & (kEnding - 1); }
  // Each worker takes the next item itself when it is done with one: no
  // item waits for a hand-off through another thread.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::exception_ptr first_exception;
  std::mutex beside_mutex;
  std::vector<std::function<void()>> beside;  // for the waiter, in the order handed

  // A loop of the caller's that the watching threads help with (see
  // for_each_index below), on the caller's stack while it runs. A helper
  // counts itself in `helping` before it looks for the loop, and out when
  // it is done with it: the caller, having taken the loop away, waits for
  // none to be left.
  struct Loop {
    std::size_t end = 0;
    const void* body = nullptr;
    void (*call)(const void*, std::size_t) = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::exception_ptr first_exception;

    // Takes indices until none is left or a call has thrown.
    void take() noexcept {
      while (!stopped.load(std::memory_order_relaxed)) {
        const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= end) return;
        try {
          call(body, index);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (!first_exception) first_exception = std::current_exception();
          stopped.store(true, std::memory_order_relaxed);
        }
      }
    }
  };
  std::atomic<Loop*> loop{nullptr};
  std::atomic<int> helping{0};

  void for_each_index(std::size_t begin, std::size_t end, const void* body,
                      void (*call)(const void*, std::size_t)) override {
    // A loop inside one of this thread's calls runs on this thread.
    if (loop.load(std::memory_order_relaxed) != nullptr) {
      for (std::size_t index = begin; index < end; ++index) call(body, index);
      return;
    }
    Loop work;
    work.end = end;
    work.body = body;
    work.call = call;
    work.next.store(begin, std::memory_order_relaxed);
    loop.store(&work, std::memory_order_seq_cst);
    work.take();
    loop.store(nullptr, std::memory_order_seq_cst);
    // A helper still counted may hold an index, or be about to look at the
    // loop it found: neither outlives the wait.
    for (unsigned spins = 0; helping.load(std::memory_order_seq_cst) != 0; ++spins) {
      if (spins < 4096) {
        relax_core();
      } else {
        std::this_thread::yield();
      }
    }
    if (work.first_exception) std::rethrow_exception(work.first_exception);
  }

  void help_with_loop() noexcept {
    helping.fetch_add(1, std::memory_order_seq_cst);
    if (Loop* const work = loop.load(std::memory_order_seq_cst)) work->take();
    helping.fetch_sub(1, std::memory_order_seq_cst);
  }

  // A thread's part: the first fetches the others, then each takes items.
  // The part holds the crew, so that the last thing it does (saying it is
  // done) needs nothing of the crew's owner.
  static void part(const std::shared_ptr<Shared>& shared, std::size_t fetch) noexcept {
    if (fetch > 0) shared->lead(shared, fetch);
    shared->work();
    ItemThreads::get().wait_for_next_part();
    const std::uint64_t left = shared->holding.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (threads_holding(left) == 0) shared->holding.notify_all();
  }

  void lead(const std::shared_ptr<Shared>& self, std::size_t wanted) noexcept {
    for (std::size_t made = 1; made < wanted; ++made) {
      // The items run on the threads there are: each takes the next item
      // until none is left, however many they are.
      holding.fetch_add(1, std::memory_order_relaxed);
      bool started = false;
      try {
        started = ItemThreads::get().start([self] { part(self, 0); });
      } catch (...) {
      }
      if (!started) {
        holding.fetch_sub(1, std::memory_order_relaxed);  // this thread still counts: never 0 here
        break;
      }
    }
  }

  void hand_beside(std::function<void()> work) {
    {
      const std::lock_guard<std::mutex> lock(beside_mutex);
      beside.push_back(std::move(work));
    }
    if ((holding.fetch_or(kBeside, std::memory_order_acq_rel) & kBeside) == 0) holding.notify_all();
  }

  // The work handed so far, done here.
  void do_beside() noexcept {
    holding.fetch_and(~kBeside, std::memory_order_acq_rel);
    std::vector<std::function<void()>> handed;
    {
      const std::lock_guard<std::mutex> lock(beside_mutex);
      handed.swap(beside);
    }
    for (std::function<void()>& work : handed) work();
  }

  // Until every thread has let go of the crew (see holding), doing the work
  // the items hand over meanwhile.
  void wait_until_let_go() noexcept {
    std::uint64_t seen = holding.load(std::memory_order_acquire);
    bool watched = false;
    while (threads_holding(seen) != 0 || (seen & kBeside) != 0) {
      if ((seen & kBeside) != 0) {
        do_beside();
        seen = holding.load(std::memory_order_acquire);
        continue;
      }
      if ((seen & kEnding) != 0 && !watched) {
        watched = true;
        watch_for([&] {
          seen = holding.load(std::memory_order_acquire);
          return threads_holding(seen) == 0 || (seen & kBeside) != 0;
        });
        continue;
      }
      holding.wait(seen, std::memory_order_acquire);
      seen = holding.load(std::memory_order_acquire);
    }
  }

  // The items of an optimisation come a fraction of a millisecond after its
  // crew is made, once the caller's analysis is done. Threads asleep until
  // then are woken one after another, each the wake-up of an idle core: the
  // last of eight began up to 0.1 ms after run(). Watching the word first,
  // all begin within a microsecond of it, and meanwhile help with the
  // caller's loops it hands them. Past kWatchBeforeSleep (a long analysis) a
  // thread sleeps as before.
  void wait_for_items() noexcept {
    if (watch_first) {
      watch_for([&] {
        if (loop.load(std::memory_order_relaxed) != nullptr) help_with_loop();
        return items.load(std::memory_order_relaxed) != kWaiting;
      });
    }
    items.wait(kWaiting, std::memory_order_acquire);
  }

  void work() noexcept {
    // A thread's heap is new only for its first crew.
    thread_local bool warmed = false;
    if (!warmed) {
      warmed = true;
      warm_heap(warmed_enough);
    }
    wait_for_items();
    const bool has_items = items.load(std::memory_order_acquire) == kGiven;
    while (has_items && !stopped.load(std::memory_order_acquire)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) break;
      bool ok = false;
      try {
        ok = (*item)(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!first_exception) first_exception = std::current_exception();
      }
      if (!ok) stopped.store(true, std::memory_order_release);
    }
    if ((holding.load(std::memory_order_relaxed) & kEnding) == 0 &&
        (holding.fetch_or(kEnding, std::memory_order_acq_rel) & kEnding) == 0) {
      holding.notify_all();
    }
  }
};

BlockingItemCrew::BlockingItemCrew(std::size_t max_in_flight) : shared_(std::make_shared<Shared>()) {
  const std::size_t threads = std::clamp<std::size_t>(max_in_flight, 1, kMaxBlockingItemThreads);
  shared_->watch_first = threads < quenlor::parallel::default_concurrency();
  if (!ItemThreads::get().start([shared = shared_, threads] { Shared::part(shared, threads); })) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread for the items");
  }
}

BlockingItemCrew::~BlockingItemCrew() {
  shared_->warmed_enough.store(true, std::memory_order_relaxed);
  int waiting = Shared::kWaiting;
  shared_->items.compare_exchange_strong(waiting, Shared::kClosing, std::memory_order_release);
  shared_->items.notify_all();
  shared_->wait_until_let_go();
}

quenlor::parallel::LoopHelpers& BlockingItemCrew::loop_helpers() noexcept { return *shared_; }

void BlockingItemCrew::run_beside(std::function<void()> work) { shared_->hand_beside(std::move(work)); }

void BlockingItemCrew::run(std::size_t count, const std::function<bool(std::size_t)>& item) {
  shared_->count = count;
  shared_->item = &item;
  shared_->warmed_enough.store(true, std::memory_order_relaxed);
  shared_->items.store(Shared::kGiven, std::memory_order_release);
  shared_->items.notify_all();
  shared_->wait_until_let_go();
  if (shared_->first_exception) std::rethrow_exception(shared_->first_exception);
}

void run_on_item_thread(std::function<void()> work) {
  // Held apart, so that it is still here to run should no thread take it.
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  if (!ItemThreads::get().start([held]() noexcept { (*held)(); })) (*held)();
}

void run_blocking_items(std::size_t count, std::size_t max_in_flight, const std::function<bool(std::size_t)>& item) {
  if (count == 0) return;
  BlockingItemCrew crew(std::min(max_in_flight, count));
  crew.run(count, item);
}

}  // namespace zir
