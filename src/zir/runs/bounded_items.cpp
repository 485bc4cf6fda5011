// run_items: each started item is one coroutine of a private io_context run
// by the calling thread; the steps are awaited on the I/O pool or the compute
// pool, and the next item is started when one ends. run_blocking_items:
// threads made for the call take the items in turn.
#include "zir/runs/bounded_items.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// What a new thread's heap first hands out is touched here, in blocks each
// below the size the allocator would map on its own, and freed again: the
// page faults are taken while the caller prepares, and where freed memory is
// kept for reuse the items' first allocations find it ready.
constexpr std::size_t kWarmBlockBytes = 64 * 1024;
constexpr std::size_t kWarmBlocks = 16;

void warm_heap() noexcept {
  std::array<char*, kWarmBlocks> blocks{};
  for (char*& block : blocks) {
    block = static_cast<char*>(std::malloc(kWarmBlockBytes));
    if (block == nullptr) break;
    for (std::size_t at = 0; at < kWarmBlockBytes; at += 4096) block[at] = 0;
  }
  // Freed last first, so that the blocks join the heap's free top again.
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
}

}  // namespace

struct BlockingItemCrew::Shared {
  std::mutex mutex;
  std::condition_variable started;
  bool closing = false;  // no items will come
  bool given = false;    // count and item are set
  std::size_t count = 0;
  const std::function<bool(std::size_t)>* item = nullptr;
  // Each worker takes the next item itself when it is done with one: no
  // item waits for a hand-off through another thread.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::exception_ptr first_exception;
  std::vector<std::thread> workers;

  void work() {
    warm_heap();
    {
      std::unique_lock<std::mutex> lock(mutex);
      started.wait(lock, [this] { return given || closing; });
      if (!given) return;
    }
    while (!stopped.load(std::memory_order_acquire)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      bool ok = false;
      try {
        ok = (*item)(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!first_exception) first_exception = std::current_exception();
      }
      if (!ok) stopped.store(true, std::memory_order_release);
    }
  }

  void join() {
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  }
};

BlockingItemCrew::BlockingItemCrew(std::size_t max_in_flight) : shared_(std::make_unique<Shared>()) {
  const std::size_t threads = std::clamp<std::size_t>(max_in_flight, 1, kMaxBlockingItemThreads);
  shared_->workers.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) shared_->workers.emplace_back([shared = shared_.get()] { shared->work(); });
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->closing = true;
    }
    shared_->started.notify_all();
    shared_->join();
    throw;
  }
}

BlockingItemCrew::~BlockingItemCrew() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->started.notify_all();
  shared_->join();
}

void BlockingItemCrew::run(std::size_t count, const std::function<bool(std::size_t)>& item) {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->count = count;
    shared_->item = &item;
    shared_->given = true;
  }
  shared_->started.notify_all();
  shared_->join();
  if (shared_->first_exception) std::rethrow_exception(shared_->first_exception);
}

void run_blocking_items(std::size_t count, std::size_t max_in_flight, const std::function<bool(std::size_t)>& item) {
  if (count == 0) return;
  BlockingItemCrew crew(std::min(max_in_flight, count));
  crew.run(count, item);
}

}  // namespace zir
