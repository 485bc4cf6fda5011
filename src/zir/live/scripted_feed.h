#pragma once
// ScriptedFeed: a real feed thread that plays a script of steps against its
// LiveFeedProducer: send a slice (and mark the feed ready), fail with a
// message, end, or fall silent until the ScriptedFeed is destroyed. Each
// step may first wait until a monotonic clock reaches a given instant (a
// ManualClock in tests, so that "0.2 s later" is a call to advance, never a
// sleep). A script whose last step is not End, Fail or Silent ends after
// its last step. A Fail step on a feed without status cannot report its
// message (such a feed has no way to): it simply ends.
//
// Used by tests and simulated runs in place of a broker's feed; it behaves
// like one: its own worker thread, the synchroniser on the consumer's side.
// Destroying the ScriptedFeed stops and joins the thread (the producer then
// goes, which the consumer sees as the feed's end).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zir/live/clock.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"

namespace zir {

struct ScriptedStep {
  enum class Kind : std::uint8_t { Send, Fail, End, Silent };
  Kind kind = Kind::End;
  std::optional<MonotonicClock::Instant> at;  // wait for this instant first
  TimeSlice slice;                            // Send
  std::string message;                        // Fail

  static ScriptedStep send(TimeSlice slice, std::optional<MonotonicClock::Instant> at = std::nullopt);
  static ScriptedStep fail(std::string message, std::optional<MonotonicClock::Instant> at = std::nullopt);
  static ScriptedStep end(std::optional<MonotonicClock::Instant> at = std::nullopt);
  static ScriptedStep silent(std::optional<MonotonicClock::Instant> at = std::nullopt);
};

class ScriptedFeed {
 public:
  // Starts the feed's thread at once. With `with_status` the feed publishes
  // a status (Pending, Ready after its first slice, Failed on a Fail step).
  ScriptedFeed(std::vector<ScriptedStep> steps, bool with_status,
               std::shared_ptr<const MonotonicClock> clock = steady_monotonic_clock());
  ~ScriptedFeed();
  ScriptedFeed(const ScriptedFeed&) = delete;
  ScriptedFeed& operator=(const ScriptedFeed&) = delete;

  // The consuming end; once.
  LiveSynchronizer take_synchronizer();

  // Blocks until the script has played to its end (not for Silent).
  void join();

  // Blocks until `count` steps have been carried out (a Send is carried out
  // once its slice is queued, a Fail once the status reads Failed, a Silent
  // once the feed has fallen silent); false when `real_timeout` passed
  // first, a safety net for tests only.
  bool await_steps(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(20)) const;

  struct Progress {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t steps = 0;
  };

 private:
  std::optional<LiveSynchronizer> synchronizer_;
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::jthread thread_;
};

}  // namespace zir
