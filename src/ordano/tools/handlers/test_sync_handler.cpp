/*
 * Takes a tool call through parsing, an optional sleep, an optional barrier wait and a second
 * optional sleep; a parse or barrier failure ends it early with a message. A process-wide table
 * maps ids to shared barriers, and each barrier counts arrivals under its own mutex. A caller
 * finds or adds its barrier under the table's lock, lets go of that lock, then arrives. The
 * arrival that completes the count releases the others through a latch and goes back to the table
 * to remove the entry.
 */
#include "ordano/tools/handlers/test_sync_handler.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/notify.h"
#include "ordano/tools/handlers/shell_handlers.h"

namespace ordano {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// Named, not anonymous: the coroutines' frames hold these types.
namespace test_sync_detail {

// A rendezvous of `participants` calls, reused generation after
// generation: each time the count is reached, that generation's waiters go
// on and the next arrival starts a new one.
class Barrier {
 public:
  // arrive() raises the count before comparing it, so a count of zero would not be met;
  // wait_on_barrier refuses zero before a barrier is made.
  explicit Barrier(std::uint64_t participants) : participants_(participants) {}

  struct Arrival {
    quenlor::async::Latch opened;
    bool leader = false;
  };
  Arrival arrive() {
    std::lock_guard held(mutex_);
    // Taken before the count is checked, so the caller holds its own generation's latch even when
    // opened_ is replaced below. With three participants the first two leave with leader false;
    // the third sets that latch, puts the count back to 0 and installs a fresh one.
    Arrival arrival{opened_, false};
    if (++arrived_ == participants_) {
      arrival.leader = true;
      arrived_ = 0;
      opened_.set();
      opened_ = quenlor::async::Latch();
    }
    return arrival;
  }

 private:
  const std::uint64_t participants_;
  std::mutex mutex_;
  std::uint64_t arrived_ = 0;         // under mutex_
  quenlor::async::Latch opened_;      // under mutex_: this generation's
};

struct BarrierState {
  // Shared, so waiters keep the barrier alive after the leader has erased its entry.
  std::shared_ptr<Barrier> barrier;
  std::uint64_t participants = 0;
};

struct BarrierTable {
  std::mutex mutex;
  std::map<std::string, BarrierState> entries;  // under mutex
};

BarrierTable& barrier_table() {
  static BarrierTable table;
  return table;
}

// A count of milliseconds as a timer takes it: beyond a year is a year
// (a larger count would overflow the clock's arithmetic and expire at once).
std::chrono::milliseconds bounded_ms(std::uint64_t ms) {
  // 31,536,000,000, well inside a signed 64-bit count, so the cast below cannot turn the value
  // negative.
  constexpr std::uint64_t kYear = 365ull * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kYear)));
}

asio::awaitable<void> sleep_ms(std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, bounded_ms(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace test_sync_detail

using namespace test_sync_detail;

bool barrier_registered(const std::string& id) {
  auto& table = barrier_table();
  std::lock_guard held(table.mutex);
  return table.entries.count(id) != 0;
}

asio::awaitable<std::optional<std::string>> wait_on_barrier(BarrierArgs args) {
  if (args.participants == 0) co_return std::string("barrier participants must be greater than zero");
  if (args.timeout_ms == 0) co_return std::string("barrier timeout must be greater than zero");
  auto& table = barrier_table();
  std::shared_ptr<Barrier> barrier;
  {
    std::lock_guard held(table.mutex);
    auto found = table.entries.find(args.id);
    if (found == table.entries.end()) {
      barrier = std::make_shared<Barrier>(args.participants);
      table.entries.emplace(args.id, BarrierState{barrier, args.participants});
    } else if (found->second.participants != args.participants) {
      co_return "barrier " + args.id + " already registered with " + std::to_string(found->second.participants) +
          " participants";
    } else {
      barrier = found->second.barrier;
    }
  }
  const Barrier::Arrival arrival = barrier->arrive();
  if (!arrival.leader) {
    asio::steady_timer timer(co_await asio::this_coro::executor, bounded_ms(args.timeout_ms));
    // The first side to finish cancels the other; index 0 is the latch and index 1 the timer.
    auto waiting = arrival.opened.wait() || timer.async_wait(asio::use_awaitable);
    const auto won = co_await std::move(waiting);
    if (won.index() != 0) co_return std::string("test_sync_tool barrier wait timed out");
    co_return std::nullopt;
  }
  std::lock_guard held(table.mutex);
  auto found = table.entries.find(args.id);
  // By now another call may have put a new barrier under this id, so the pointer is compared too;
  // erasing by id alone would drop that newer barrier.
  if (found != table.entries.end() && found->second.barrier == barrier) table.entries.erase(found);
  co_return std::nullopt;
}

asio::awaitable<ToolHandlerResult> TestSyncHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("test_sync_tool handler received unsupported payload");
  TestSyncArgs args;
  try {
    args = quenlor::codec::read_json_text<TestSyncArgs>(function->arguments);
  } catch (const std::exception& error) {
    co_return FunctionCallError::message("failed to parse function arguments: " + argument_error_debug(error));
  }
  // An absent value and an explicit zero both skip the sleep.
  if (args.sleep_before_ms.value_or(0) != 0) co_await sleep_ms(*args.sleep_before_ms);
  if (args.barrier) {
    auto waiting = wait_on_barrier(*args.barrier);
    auto failure = co_await std::move(waiting);
    if (failure) co_return FunctionCallError::message(std::move(*failure));
  }
  if (args.sleep_after_ms.value_or(0) != 0) co_await sleep_ms(*args.sleep_after_ms);
  co_return ToolOutput::text("ok", true);
}

}  // namespace ordano
