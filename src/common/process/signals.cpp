#include "common/process/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quenlor::process {

namespace {

int new_eventfd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

void signal_fd(int fd) noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

// The handler only writes to one descriptor (all it may safely do); a
// thread hands each interrupt on to the watches alive, under a lock the
// watches take to come and go, so no descriptor is written after it closed.
class InterruptHub {
 public:
  InterruptHub() {
    struct sigaction previous {};
    if (::sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    signal_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_ < 0) return;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL) chained_ = previous.sa_handler;
    struct sigaction action {};
    action.sa_handler = &InterruptHub::on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      return;
    }
    thread_.detach();
    current_hub.store(this, std::memory_order_release);
    ::sigaction(SIGINT, &action, nullptr);
  }

  void add(int fd) {
    std::lock_guard lock(mutex_);
    watches_.push_back(fd);
  }
  void remove(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(watches_, fd);
  }

  static InterruptHub& instance() {
    static InterruptHub* hub = new InterruptHub();  // never destroyed: its thread outlives static teardown
    return *hub;
  }

 private:
  static void on_signal(int sig) {
    const int saved = errno;
    InterruptHub* hub = current_hub.load(std::memory_order_acquire);
    if (hub != nullptr) {
      signal_fd(hub->signal_);
      if (hub->chained_ != nullptr) hub->chained_(sig);
    }
    errno = saved;
  }
  // Read by the handler, which must not touch a function-local static.
  static inline std::atomic<InterruptHub*> current_hub{nullptr};

  void run() {
    for (;;) {
      std::uint64_t count = 0;
      if (::read(signal_, &count, sizeof count) < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      std::lock_guard lock(mutex_);
      for (const int fd : watches_) signal_fd(fd);
    }
  }

  int signal_ = -1;
  void (*chained_)(int) = nullptr;
  std::mutex mutex_;
  std::vector<int> watches_;
  std::thread thread_;
};

}  // namespace

CancelSignal::CancelSignal() : fd_(new_eventfd()) {}

void CancelSignal::cancel() noexcept {
  if (!cancelled_.exchange(true, std::memory_order_acq_rel)) signal_fd(fd_.get());
}

InterruptWatch::InterruptWatch() : fd_(new_eventfd()) { InterruptHub::instance().add(fd_.get()); }

InterruptWatch::~InterruptWatch() { InterruptHub::instance().remove(fd_.get()); }

bool InterruptWatch::fired() const noexcept {
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

}  // namespace quenlor::process
