#include "common/process/reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlor::process {

namespace {

struct Entry {
  pid_t pid;
  UniqueFd exit_fd;
};

class Reaper {
 public:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { thread_ = std::thread([this] { run(); }); }

  void add(pid_t pid, UniqueFd exit_fd) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back({pid, std::move(exit_fd)});
      pending_.fetch_add(1, std::memory_order_relaxed);
    }
    if (wake_) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }
  }

  std::size_t pending() const noexcept { return pending_.load(std::memory_order_relaxed); }

 private:
  void run() {
    std::vector<Entry> waiting;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      bool polls_by_time = !wake_;
      for (const auto& e : waiting) {
        fds.push_back({e.exit_fd.get(), POLLIN, 0});
        if (!e.exit_fd) polls_by_time = true;
      }
      // Without a pidfd (or a wake-up descriptor) the children are looked
      // at on a short period instead.
      if (::poll(fds.data(), fds.size(), polls_by_time ? 20 : -1) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (wake_) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
      }
      {
        std::lock_guard lock(mutex_);
        for (auto& e : incoming_) waiting.push_back(std::move(e));
        incoming_.clear();
      }
      std::erase_if(waiting, [this](const Entry& e) {
        int status = 0;
        const pid_t r = ::waitpid(e.pid, &status, WNOHANG);
        // Reaped, or not ours to wait for any more (ECHILD): either way done.
        const bool done = r == e.pid || (r < 0 && errno != EINTR);
        if (done) pending_.fetch_sub(1, std::memory_order_relaxed);
        return done;
      });
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::vector<Entry> incoming_;
  std::atomic<std::size_t> pending_{0};
  std::thread thread_;
};

// Never destroyed: a child may be let go by a static object's destructor
// at exit, after function-local statics are gone.
Reaper& reaper() {
  static Reaper* instance = new Reaper();
  return *instance;
}

}  // namespace

void reap_in_background(pid_t pid, UniqueFd exit_fd) noexcept {
  if (pid <= 0) return;
  try {
    reaper().add(pid, std::move(exit_fd));
  } catch (...) {
    // No thread or memory for the reaper: the child stays a zombie until
    // this process ends, which is all that is left to do.
  }
}

std::size_t children_awaiting_reaping() noexcept { return reaper().pending(); }

}  // namespace quenlor::process
