#pragma once
// RealtimeStreamState: the registry of the realtime tick subscriptions, one
// per application (managed state, context key "rtState"), and the reader
// threads behind them.
//
// An id is held from the moment a subscribe checks it until the
// subscription is registered or the attempt fails (reserve): a second
// subscribe of a held id fails "Subscription '{id}' already active", so two
// overlapping subscribes of one id make one reader. At most
// max_subscriptions() ids are held at once (QUENLOR_REALTIME_MAX_SUBSCRIPTIONS,
// a positive integer, else 64): one more fails "too many realtime
// subscriptions ({max}); unsubscribe one first" before anything is sent.
// While a bridge is taken down its attempts still in flight are cancelled
// too: their registration then fails "Subscription '{id}' was cancelled:
// its bridge stopped" (the caller stops the reader it started).
//
// The registry's mutex is held only for one look-up, insertion or removal,
// never across a bridge exchange or a thread start. Removing a handle
// never waits for its reader: the caller sets the stop flag (remove) or
// the registry does (cancel_all_for_provider, cancel_all), and the reader
// ends by itself within about a second.
//
// Readers emit through the registry's outlet (a TickSink); detach_outlet()
// (the exit, the destructor) cuts it, after which no reader emits again;
// the gauge counts the readers still running, for the exit to wait on.
//
// Reader threads: their own, with 2 MiB stacks; start_thread() fails with
// the system's text when one cannot be started (tests may replace it).
//
// Errors: reserve and Reservation::commit throw AppError with the texts
// above; start_thread returns its failure. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "common/result.h"

namespace quenlor::app {

inline constexpr std::size_t kDefaultMaxRealtimeSubscriptions = 64;

// Where readers send their events.
class TickSink {
 public:
  virtual ~TickSink() = default;
  // The error text when the event could not be delivered.
  virtual std::optional<std::string> emit(std::string_view event, const codec::JsonValue& payload) = 0;
};

// A started reader thread: joinable until it is released (detached).
class ReaderThread {
 public:
  ReaderThread() = default;
  explicit ReaderThread(unsigned long native) : native_(native), joinable_(true) {}
  ReaderThread(ReaderThread&& other) noexcept;
  ReaderThread& operator=(ReaderThread&& other) noexcept;
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread();  // detaches

  bool joinable() const noexcept { return joinable_; }
  void join();

 private:
  unsigned long native_ = 0;
  bool joinable_ = false;
};

using ThreadStarter = std::function<Result<ReaderThread, std::string>(std::function<void()> body)>;

// A thread with a 2 MiB stack running `body`; the system's text on failure.
Result<ReaderThread, std::string> start_reader_thread(std::function<void()> body);

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How many readers run: counted in before a reader's thread is started,
// out when its body ends.
class ReaderGauge {
 public:
  void started();
  void ended();
  std::size_t running() const;
  // Whether none runs within `limit`.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
};

struct SubscriptionHandle {
  std::string provider;
  ReaderThread thread;
  StopFlag stop;
  std::int32_t req_id = 0;
};

class RealtimeStreamState {
 public:
  // `sink`: where readers' events go (the views); may be set later.
  explicit RealtimeStreamState(std::shared_ptr<TickSink> sink = nullptr);
  ~RealtimeStreamState();
  RealtimeStreamState(const RealtimeStreamState&) = delete;
  RealtimeStreamState& operator=(const RealtimeStreamState&) = delete;

  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();  // releases the id unless committed
    // Registers the handle under the id. Throws AppError (and leaves the
    // handle's reader to the caller) when the reservation was cancelled.
    void commit(SubscriptionHandle& handle);

   private:
    friend class RealtimeStreamState;
    Reservation(RealtimeStreamState* owner, std::string id, std::uint64_t ticket)
        : owner_(owner), id_(std::move(id)), ticket_(ticket) {}
    RealtimeStreamState* owner_;
    std::string id_;
    std::uint64_t ticket_;
  };

  Reservation reserve(std::string id, std::string provider);
  // The registered handle of the id, taken out (nothing for an unknown id
  // or one still being subscribed). The caller sets its stop flag.
  std::optional<SubscriptionHandle> remove(std::string_view id);
  // Every handle of the provider (exactly) removed and stopped; attempts of
  // that provider in flight are cancelled.
  void cancel_all_for_provider(std::string_view provider);
  // Every handle of every provider, and every attempt in flight.
  void cancel_all();

  bool registered(std::string_view id) const;
  std::size_t size() const;  // registered and held ids
  std::size_t max_subscriptions() const noexcept { return max_; }

  // ---- readers
  std::shared_ptr<TickSink> outlet() const;
  void set_sink(std::shared_ptr<TickSink> sink);
  void detach_outlet();
  Result<ReaderThread, std::string> start_thread(std::function<void()> body);
  void set_thread_starter(ThreadStarter starter);
  const std::shared_ptr<ReaderGauge>& gauge() const noexcept { return gauge_; }

 private:
  struct Slot {
    std::string provider;
    std::uint64_t ticket = 0;  // of the reservation holding it, 0 once registered
    bool cancelled = false;    // a reservation cancelled by a take-down
    std::optional<SubscriptionHandle> handle;
  };
  class Outlet;

  void release(const std::string& id, std::uint64_t ticket);
  void commit(const std::string& id, std::uint64_t ticket, SubscriptionHandle& handle);
  std::vector<SubscriptionHandle> take_matching(const std::function<bool(const Slot&)>& matches);

  std::size_t max_;
  mutable std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::uint64_t next_ticket_ = 1;
  std::shared_ptr<Outlet> outlet_;

  std::mutex starter_mutex_;
  ThreadStarter starter_;
  std::shared_ptr<ReaderGauge> gauge_ = std::make_shared<ReaderGauge>();
};

// The maximum from QUENLOR_REALTIME_MAX_SUBSCRIPTIONS (64 unless it holds a
// positive integer).
std::size_t realtime_max_subscriptions_setting();

}  // namespace quenlor::app
