/*
 * Keeps the table of realtime subscriptions and starts, counts and cuts off their reader threads.
 * An id is first reserved as a slot with a ticket, then committed with a handle; a cancel takes
 * committed handles out and only marks pending ones, whose commit then fails. Dropping a handle
 * detaches its thread, so the gauge is what lets a caller wait for readers to end. Events pass
 * through the outlet, which has its own lock and can outlive the registry.
 */
#include "app/realtime/stream_state.h"

#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/shell/app_error.h"

namespace quenlor::app {
namespace stream_state_detail {

// 2 << 20 is 2,097,152 bytes, or 2 MiB for each reader.
constexpr std::size_t kReaderStackBytes = 2 << 20;

// Takes ownership of the heap-allocated body, so its captures are destroyed on the reader thread
// when it ends.
void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace stream_state_detail

// ---- ReaderThread

ReaderThread::ReaderThread(ReaderThread&& other) noexcept
    : native_(other.native_), joinable_(std::exchange(other.joinable_, false)) {}

ReaderThread& ReaderThread::operator=(ReaderThread&& other) noexcept {
  if (this != &other) {
    // The replaced thread is let go, not joined, so the assignment does not block.
    if (joinable_) pthread_detach(static_cast<pthread_t>(native_));
    native_ = other.native_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

// Detaches where std::thread would terminate the program, which lets a cancel simply drop its
// handles.
ReaderThread::~ReaderThread() {
  if (joinable_) pthread_detach(static_cast<pthread_t>(native_));
}

void ReaderThread::join() {
  if (!joinable_) return;
  // Cleared first, so a second join returns at once and the destructor does not detach a joined
  // thread.
  joinable_ = false;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
}

Result<ReaderThread, std::string> start_reader_thread(std::function<void()> body) {
  pthread_attr_t attributes;
  // The pthread calls return their error code instead of setting errno, so the text is made from
  // the result.
  if (const int failed = pthread_attr_init(&attributes); failed != 0) return std::system_category().message(failed);
  pthread_attr_setstacksize(&attributes, stream_state_detail::kReaderStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  const int failed = pthread_create(&thread, &attributes, stream_state_detail::run_body, owned.get());
  pthread_attr_destroy(&attributes);
  // On failure `owned` still holds the body and frees it. On success the new thread may already
  // have deleted it, so it must not be touched, only released.
  if (failed != 0) return std::system_category().message(failed);
  owned.release();  // the thread's now
  return ReaderThread(static_cast<unsigned long>(thread));
}

// ---- ReaderGauge

void ReaderGauge::started() {
  std::lock_guard held(mutex_);
  ++running_;
}

void ReaderGauge::ended() {
  {
    std::lock_guard held(mutex_);
    // The floor keeps an unmatched call from wrapping the unsigned count.
    if (running_ > 0) --running_;
  }
  changed_.notify_all();
}

std::size_t ReaderGauge::running() const {
  std::lock_guard held(mutex_);
  return running_;
}

// True as soon as the count is zero, at once if no reader runs, and false once the limit passes.
// With two readers, the first end wakes the waiter, which sees 1 and sleeps again.
bool ReaderGauge::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  return changed_.wait_for(held, limit, [this] { return running_ == 0; });
}

// ---- the outlet: the sink behind a lock, so that cutting it waits for an
// emission in progress.

class RealtimeStreamState::Outlet final : public TickSink {
 public:
  explicit Outlet(std::shared_ptr<TickSink> sink) : sink_(std::move(sink)) {}
  std::optional<std::string> emit(std::string_view event, const codec::JsonValue& payload) override {
    // Held during the sink's own emit: set() cannot return while an event is under way, and
    // readers emit one at a time. A sink that called set() from inside emit would deadlock.
    std::lock_guard held(mutex_);
    if (!sink_) return std::string("the application is closing");
    return sink_->emit(event, payload);
  }
  void set(std::shared_ptr<TickSink> sink) {
    std::lock_guard held(mutex_);
    sink_ = std::move(sink);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<TickSink> sink_;
};

// ---- the registry

std::size_t realtime_max_subscriptions_setting() {
  const char* text = std::getenv("QUENLOR_REALTIME_MAX_SUBSCRIPTIONS");
  if (text == nullptr) return kDefaultMaxRealtimeSubscriptions;
  const std::string_view value(text);
  std::size_t parsed = 0;
  // The whole text must be a positive number: "12x", "-1", " 5", "0" and an empty value all fall
  // back to the default.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (error != std::errc() || end != value.data() + value.size() || parsed == 0)
    return kDefaultMaxRealtimeSubscriptions;
  return parsed;
}

RealtimeStreamState::RealtimeStreamState(std::shared_ptr<TickSink> sink)
    : max_(realtime_max_subscriptions_setting()), outlet_(std::make_shared<Outlet>(std::move(sink))) {}

// Readers are told to stop but not joined; they hold the outlet and gauge through shared pointers
// and may finish after the registry.
RealtimeStreamState::~RealtimeStreamState() {
  cancel_all();
  detach_outlet();
}

RealtimeStreamState::Reservation::Reservation(Reservation&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)), ticket_(other.ticket_) {}

RealtimeStreamState::Reservation::~Reservation() {
  // Reached with an owner only if commit was never called, so an abandoned set-up gives its id
  // back.
  if (owner_ != nullptr) owner_->release(id_, ticket_);
}

void RealtimeStreamState::Reservation::commit(SubscriptionHandle& handle) {
  // Cleared before the call: even when commit throws, it has removed this reservation's slot
  // itself.
  RealtimeStreamState* owner = std::exchange(owner_, nullptr);
  if (owner != nullptr) owner->commit(id_, ticket_, handle);
}

RealtimeStreamState::Reservation RealtimeStreamState::reserve(std::string id, std::string provider) {
  std::lock_guard held(mutex_);
  if (slots_.contains(id)) throw AppError("Subscription '" + id + "' already active");
  // Pending reservations count too. With a limit of 64, the 65th id is refused even if some of the
  // others are still waiting for a bridge.
  if (slots_.size() >= max_) {
    throw AppError("too many realtime subscriptions (" + std::to_string(max_) + "); unsubscribe one first");
  }
  // Tells this reservation from another one under the same id. 0 marks a committed slot, so no
  // reservation may be given it.
  const std::uint64_t ticket = next_ticket_++;
  Slot slot;
  slot.provider = std::move(provider);
  slot.ticket = ticket;
  slots_.emplace(id, std::move(slot));
  return Reservation(this, std::move(id), ticket);
}

void RealtimeStreamState::release(const std::string& id, std::uint64_t ticket) {
  std::lock_guard held(mutex_);
  const auto found = slots_.find(id);
  if (found != slots_.end() && found->second.ticket == ticket) slots_.erase(found);
}

void RealtimeStreamState::commit(const std::string& id, std::uint64_t ticket, SubscriptionHandle& handle) {
  std::lock_guard held(mutex_);
  const auto found = slots_.find(id);
  // The handle is moved from only on success, so after a throw the caller still owns the thread. A
  // cancelled slot is erased here, which is when its id becomes free.
  if (found == slots_.end() || found->second.ticket != ticket || found->second.cancelled) {
    if (found != slots_.end() && found->second.ticket == ticket) slots_.erase(found);
    throw AppError("Subscription '" + id + "' was cancelled: its bridge stopped");
  }
  found->second.ticket = 0;
  found->second.provider = handle.provider;
  found->second.handle.emplace(std::move(handle));
}

std::optional<SubscriptionHandle> RealtimeStreamState::remove(std::string_view id) {
  std::lock_guard held(mutex_);
  const auto found = slots_.find(id);
  // A pending slot is left in place, as its reservation still owns it.
  if (found == slots_.end() || !found->second.handle) return std::nullopt;
  std::optional<SubscriptionHandle> out = std::move(found->second.handle);
  slots_.erase(found);
  return out;
}

// The handles are returned so that they are destroyed after the lock is released. Pending slots
// are marked, not erased, and keep their id taken until their commit or release.
std::vector<SubscriptionHandle> RealtimeStreamState::take_matching(const std::function<bool(const Slot&)>& matches) {
  std::vector<SubscriptionHandle> taken;
  std::lock_guard held(mutex_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!matches(it->second)) {
      ++it;
    } else if (it->second.handle) {
      // Raised before the handle leaves the table, so a thread is already told to stop when it is
      // detached.
      it->second.handle->stop->store(true, std::memory_order_release);
      taken.push_back(std::move(*it->second.handle));
      it = slots_.erase(it);
    } else {
      it->second.cancelled = true;
      ++it;
    }
  }
  return taken;
}

void RealtimeStreamState::cancel_all_for_provider(std::string_view provider) {
  // The handles go (their threads detached) once the lock is released.
  (void)take_matching([provider](const Slot& slot) { return slot.provider == provider; });
}

void RealtimeStreamState::cancel_all() {
  (void)take_matching([](const Slot&) { return true; });
}

// False for an id that is only reserved, although size() counts it.
bool RealtimeStreamState::registered(std::string_view id) const {
  std::lock_guard held(mutex_);
  const auto found = slots_.find(id);
  return found != slots_.end() && found->second.handle.has_value();
}

std::size_t RealtimeStreamState::size() const {
  std::lock_guard held(mutex_);
  return slots_.size();
}

std::shared_ptr<TickSink> RealtimeStreamState::outlet() const { return outlet_; }

void RealtimeStreamState::set_sink(std::shared_ptr<TickSink> sink) { outlet_->set(std::move(sink)); }

void RealtimeStreamState::detach_outlet() { outlet_->set(nullptr); }

Result<ReaderThread, std::string> RealtimeStreamState::start_thread(std::function<void()> body) {
  ThreadStarter starter;
  {
    std::lock_guard held(starter_mutex_);
    // Copied under the lock and called outside it, so a slow start does not block
    // set_thread_starter.
    starter = starter_;
  }
  return starter ? starter(std::move(body)) : start_reader_thread(std::move(body));
}

void RealtimeStreamState::set_thread_starter(ThreadStarter starter) {
  std::lock_guard held(starter_mutex_);
  starter_ = std::move(starter);
}

}  // namespace quenlor::app
