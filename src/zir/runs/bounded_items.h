#pragma once
// Running the items of a run (the tickers of a scan or an exploration, the
// combinations of an optimisation) with at most a given number in flight.
//
// Items start lazily, in index order: the first `max_in_flight` at once,
// then one more each time one ends, so a run of a million items holds the
// state of at most `max_in_flight` of them. Once an item reports failure no
// further item starts; those already started run to their end (an earlier
// item may still fail, and the earliest failure is the one a run reports).
//
// Where the steps run:
//   run_items           `load` on the process's bounded I/O pool (blocking
//                       reads), then `compute` on the oneTBB pool (no TBB
//                       worker waits on a file or a socket);
//   run_blocking_items  the whole item on one of the process's item threads,
//                       each of which takes the next item itself when it
//                       ends one (for items that block on the I/O pool and
//                       the TBB pool themselves, such as a whole backtest).
// Both block the calling thread until every started item has ended; call
// them from a thread that may block (not a TBB worker, not an I/O pool
// thread).
//
// Errors: a step reports failure by returning false (it keeps its own error
// text). An exception escaping a step counts as a failure; the first one is
// rethrown once every started item has ended.
#include <cstddef>
#include <functional>
#include <memory>

namespace quenlor::parallel {
class LoopHelpers;
}

namespace zir {

struct ItemSteps {
  std::function<bool()> load;     // may be empty
  std::function<bool()> compute;  // may be empty; skipped after a failed load
};

// `make_item(i)` builds item i's steps on the calling thread when the item
// starts. `max_in_flight` must be at least 1.
void run_items(std::size_t count, std::size_t max_in_flight,
               const std::function<ItemSteps(std::size_t)>& make_item);

// Items as single blocking calls, on at most min(max_in_flight, count,
// kMaxBlockingItemThreads) item threads.
inline constexpr std::size_t kMaxBlockingItemThreads = 64;
void run_blocking_items(std::size_t count, std::size_t max_in_flight, const std::function<bool(std::size_t)>& item);

// Runs `work` (which must not throw) on an item thread that waits for a
// crew, or on a new one; on the calling thread when the system refuses a
// new thread. For work nothing waits for, such as freeing what a run has
// left: the thread sleeps again once it is done, where the compute pool,
// woken for it, sets its threads looking for more work for a while after.
void run_on_item_thread(std::function<void()> work);

// The item threads of run_blocking_items, taken before the items are known,
// so that a thread's start (a new one's, or a waiting one's wake-up)
// overlaps what the caller still does before it can say what the items are:
// the caller hands one thread its part, and that one fetches the others.
// run() hands them the items once, as run_blocking_items does, and returns
// when every started item has ended; the destructor waits until every thread
// has let go of the crew. A crew destroyed without run() lets its threads go
// at once. Make it and call run() on the same thread. While a core is left
// for the caller (fewer threads than the compute pool's concurrency), the
// threads watch for the items for up to 1.5 ms before they sleep, so that
// all start at once when they come; meanwhile, those watching take indices
// of the loops the caller hands to loop_helpers() (under a HelpedScope).
//
// An item thread outlives its crew: it waits for the next one, for as long
// as the process runs. Its stack, its heap and what it keeps on the thread
// for its next item are then ready for the next run's items: new threads
// for every run took their page faults again, each on a fresh stack and
// often a fresh heap, and ended by handing their stacks back (with eight of
// them, a quarter of a millisecond before the rows of a short optimisation
// could go back). There are at most as many as were ever busy at once.
class BlockingItemCrew {
 public:
  // min(max_in_flight, kMaxBlockingItemThreads) threads, at least 1 (fewer
  // when the system refuses a new thread: the items run on those there are;
  // none at all throws std::system_error).
  explicit BlockingItemCrew(std::size_t max_in_flight);
  ~BlockingItemCrew();
  BlockingItemCrew(const BlockingItemCrew&) = delete;
  BlockingItemCrew& operator=(const BlockingItemCrew&) = delete;

  // The crew's threads as helpers for the caller's loops until run(); the
  // caller's thread takes indices too, so a loop ends even when none helps.
  // For the thread that made the crew.
  quenlor::parallel::LoopHelpers& loop_helpers() noexcept;

  // Runs items 0..count-1 on the crew (those past count of its threads stop
  // at once). Call at most once.
  void run(std::size_t count, const std::function<bool(std::size_t)>& item);

  // For an item while run() runs: `work` (which must not throw) is done on
  // the thread that waits in run(), which wakes for it, so that what every
  // item will need is worked out while the items go on (run() returns once
  // it is done as well).
  void run_beside(std::function<void()> work);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zir
