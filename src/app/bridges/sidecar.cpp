#include "app/bridges/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "common/async/wait_list.h"
#include "common/file_io.h"
#include "common/process/pump.h"
#include "common/process/unique_fd.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace quenlor::app {

struct SidecarEvents::Stream {
  std::mutex mutex;
  async::detail::WaitList waiters;
  std::deque<SidecarEvent> queue;
  std::size_t queued_lines = 0;
  std::uint64_t dropped = 0;
  bool ended = false;     // the termination has been handed out
  bool released = false;  // the consumer was let go

  // The completions are posted under the lock: once release_waiters has
  // taken it, no post to the consumer's executor is still under way (the
  // executor may go right after), and none comes later.
  void wake() {
    std::lock_guard held(mutex);
    if (released) return;
    async::detail::complete_all(waiters.take_all());
  }

  bool push_line(SidecarEvent event) {
    {
      std::lock_guard held(mutex);
      if (queued_lines >= kSidecarEventQueue) {
        ++dropped;
        return false;
      }
      ++queued_lines;
      queue.push_back(std::move(event));
    }
    wake();
    return true;
  }

  void push_end(SidecarEvent event) {
    {
      std::lock_guard held(mutex);
      queue.push_back(std::move(event));
    }
    wake();
  }
};

namespace sidecar_detail {

using Stream = SidecarEvents::Stream;
using namespace std::chrono_literals;

std::string optional_text(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

[[noreturn]] void fail_errno(int code, const std::string& what) {
  throw std::runtime_error(what + ": " + files::error_text(code));
}

// A thread that lives as long as the process and starts every sidecar: the
// parent-death signal is sent when the thread that forked the child ends,
// so a pool thread that stops could otherwise kill a bridge still in use.
class Launcher {
 public:
  static Launcher& instance() {
    static Launcher* launcher = new Launcher();  // never destroyed: children may be started until the end
    return *launcher;
  }

  // Runs `task` on the launcher's thread and waits for it; what it throws
  // comes out here.
  void run(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    {
      std::lock_guard held(mutex_);
      tasks_.push_back([task = std::move(task), done] {
        try {
          task();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
    }
    changed_.notify_one();
    result.get();
  }

 private:
  Launcher() {
    std::thread thread([this] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock held(mutex_);
          changed_.wait(held, [this] { return !tasks_.empty(); });
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
    });
    ::pthread_setname_np(thread.native_handle(), "sidecar-launch");
    thread.detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
};

struct Pipes {
  process::UniqueFd null_in;
  process::UniqueFd out_read, out_write;
  process::UniqueFd err_read, err_write;
  process::UniqueFd token_read;
  process::UniqueFd status_read, status_write;  // the exec's failure, as errno
};

// Runs in the forked child: only calls that are safe after fork in a
// process with threads, then exec.
[[noreturn]] void become_child(const Pipes& pipes, pid_t parent, const char* program, char* const* argv) {
  auto die = [&](int code) {
    (void)!::write(pipes.status_write.get(), &code, sizeof(code));
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) die(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) die(errno);
  // The parent may have gone before the signal was armed.
  if (::getppid() != parent) ::_exit(127);
  if (::dup2(pipes.null_in.get(), 0) < 0 || ::dup2(pipes.out_write.get(), 1) < 0 ||
      ::dup2(pipes.err_write.get(), 2) < 0) {
    die(errno);
  }
  // Every descriptor handed over lies at 10 or above (lift), so none of
  // these overwrites another before it is copied.
  if (pipes.token_read && ::dup2(pipes.token_read.get(), 3) < 0) die(errno);
  const int first_closed = pipes.token_read ? 4 : 3;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Everything else goes, the status pipe at exec (it is close-on-exec).
  const int status_fd = pipes.status_write.get();
  for (int fd = first_closed; fd < status_fd; ++fd) ::close(fd);
  ::closefrom(status_fd + 1);
  ::execve(program, argv, environ);
  die(errno);
  ::_exit(127);
}

// The descriptor moved to 10 or above (still close-on-exec).
void lift(process::UniqueFd& fd) {
  if (!fd || fd.get() >= 10) return;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
  if (moved < 0) fail_errno(errno, "fcntl");
  fd.reset(moved);
}

process::Child fork_child(const SidecarLaunch& launch, Pipes& pipes) {
  for (process::UniqueFd* fd : {&pipes.null_in, &pipes.out_write, &pipes.err_write, &pipes.token_read,
                                &pipes.status_write}) {
    lift(*fd);
  }
  const std::string program = launch.program.string();
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) fail_errno(errno, "spawn " + program);
  if (pid == 0) become_child(pipes, parent, program.c_str(), argv.data());
  // Both sides set the group, so that it exists whichever runs first.
  (void)::setpgid(pid, pid);
  process::Child child = process::Child::adopt(pid, true, true);
  pipes.status_write.reset();
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(pipes.status_read.get(), &failure, sizeof(failure));
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof(failure))) {
    (void)child.wait();
    fail_errno(failure, "spawn " + program);
  }
  return child;
}

std::optional<SidecarTermination> exit_of(int pidfd, pid_t pid, bool wait_for_it) {
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (wait_for_it ? 0 : WNOHANG);
  int r = 0;
  do {
    r = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, flags)
                   : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
  } while (r < 0 && errno == EINTR);
  // Reaped already (by the Child's owner): the status is gone with it.
  if (r < 0) return SidecarTermination{};
  if (info.si_pid == 0) return std::nullopt;
  SidecarTermination termination;
  if (info.si_code == CLD_EXITED) {
    termination.code = info.si_status;
  } else {
    termination.signal = info.si_status;
  }
  return termination;
}

// Splits one stream's bytes into lines, cutting long ones.
class LineSplitter {
 public:
  LineSplitter(std::shared_ptr<Stream> stream, SidecarEvent::Kind kind) : stream_(std::move(stream)), kind_(kind) {}

  void feed(std::span<const char> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const char* begin = bytes.data() + at;
      const void* found = std::memchr(begin, '\n', bytes.size() - at);
      const std::size_t length = found ? static_cast<const char*>(found) - begin : bytes.size() - at;
      if (!skipping_) {
        const std::size_t room = kSidecarLineBytes - partial_.size();
        partial_.append(begin, std::min(length, room));
        if (length >= room && partial_.size() == kSidecarLineBytes) {
          flush();
          skipping_ = true;
        }
      }
      at += length;
      if (found) {
        if (!skipping_) flush();
        skipping_ = false;
        ++at;
      }
    }
  }

  void finish() {
    if (!partial_.empty() && !skipping_) flush();
    partial_.clear();
  }

 private:
  void flush() {
    stream_->push_line(SidecarEvent{kind_, std::move(partial_), {}});
    partial_.clear();
  }

  std::shared_ptr<Stream> stream_;
  SidecarEvent::Kind kind_;
  std::string partial_;
  bool skipping_ = false;
};

void read_sidecar(std::shared_ptr<Stream> stream, process::UniqueFd out, process::UniqueFd err,
                  process::UniqueFd exit_fd, pid_t pid) {
  constexpr int kOut = 1;
  constexpr int kErr = 2;
  LineSplitter out_lines(stream, SidecarEvent::Kind::Stdout);
  LineSplitter err_lines(stream, SidecarEvent::Kind::Stderr);
  process::Pump pump;
  pump.add(kOut, std::move(out));
  pump.add(kErr, std::move(err));
  const auto on_data = [&](int id, std::span<const char> bytes) {
    (id == kOut ? out_lines : err_lines).feed(bytes);
  };
  std::optional<SidecarTermination> ended;
  std::optional<process::Pump::Clock::time_point> drain_until;
  try {
    while (pump.any_open()) {
      // Without a pidfd the end is looked for every 100 ms.
      std::optional<process::Pump::Clock::time_point> deadline = drain_until;
      if (!ended && !exit_fd) deadline = process::Pump::Clock::now() + 100ms;
      std::vector<int> wake;
      if (!ended && exit_fd) wake.push_back(exit_fd.get());
      const process::Pump::Result result = pump.run(wake, deadline, on_data);
      if (result.stop == process::Pump::Stop::Closed) continue;
      if (!ended) {
        ended = exit_of(exit_fd.get(), pid, false);
        if (ended) drain_until = process::Pump::Clock::now() + kSidecarDrainAfterExit;
        continue;
      }
      if (process::Pump::Clock::now() >= *drain_until) break;
    }
  } catch (const std::exception& e) {
    stream->push_end(SidecarEvent{SidecarEvent::Kind::Error, e.what(), {}});
  }
  out_lines.finish();
  err_lines.finish();
  if (!ended) ended = exit_of(exit_fd.get(), pid, true);
  stream->push_end(SidecarEvent{SidecarEvent::Kind::Terminated, {}, *ended});
}

}  // namespace sidecar_detail

using namespace sidecar_detail;

std::string terminated_payload_text(const SidecarTermination& termination) {
  return "TerminatedPayload { code: " + optional_text(termination.code) +
         ", signal: " + optional_text(termination.signal) + " }";
}

boost::asio::awaitable<bool> SidecarEvents::next_batch(std::vector<SidecarEvent>& out, std::size_t most) {
  out.clear();
  if (!stream_) co_return false;
  Stream* s = stream_.get();
  for (;;) {
    {
      std::lock_guard held(s->mutex);
      if (s->ended || s->released) co_return false;
      while (!s->queue.empty() && out.size() < most) {
        SidecarEvent event = std::move(s->queue.front());
        s->queue.pop_front();
        const bool terminated = event.kind == SidecarEvent::Kind::Terminated;
        if (event.kind == SidecarEvent::Kind::Stdout || event.kind == SidecarEvent::Kind::Stderr) --s->queued_lines;
        out.push_back(std::move(event));
        if (terminated) {
          s->ended = true;
          break;
        }
      }
      if (!out.empty()) co_return true;
    }
    const bool woken =
        co_await async::detail::wait_on(stream_, [s] { return !s->queue.empty() || s->released; });
    if (!woken) co_return false;
  }
}

std::uint64_t SidecarEvents::dropped_lines() const {
  if (!stream_) return 0;
  std::lock_guard held(stream_->mutex);
  return stream_->dropped;
}

void SidecarEvents::release_waiters() const {
  if (!stream_) return;
  std::lock_guard held(stream_->mutex);
  stream_->released = true;
  for (auto& entry : stream_->waiters.take_all()) entry->complete(boost::asio::error::operation_aborted);
}

SpawnedSidecar spawn_sidecar(const SidecarLaunch& launch) {
  Pipes pipes;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) fail_errno(errno, "open /dev/null");
  pipes.null_in = process::UniqueFd(null);
  std::tie(pipes.out_read, pipes.out_write) = process::make_pipe();
  std::tie(pipes.err_read, pipes.err_write) = process::make_pipe();
  std::tie(pipes.status_read, pipes.status_write) = process::make_pipe();
  if (launch.launch_token) {
    auto [read_end, write_end] = process::make_pipe();
    const std::string line = *launch.launch_token + "\n";
    // A line this short always fits the pipe: the write never waits.
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = ::write(write_end.get(), line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_errno(errno, "write the launch token");
      written += static_cast<std::size_t>(n);
    }
    pipes.token_read = std::move(read_end);
  }
  process::Child child;
  Launcher::instance().run([&] { child = fork_child(launch, pipes); });
  // The child's ends are the child's alone now.
  pipes.out_write.reset();
  pipes.err_write.reset();
  pipes.token_read.reset();
  process::UniqueFd exit_fd;
  if (child.exit_fd() >= 0) {
    const int copy = ::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) exit_fd = process::UniqueFd(copy);
  }
  auto stream = std::make_shared<Stream>();
  std::thread reader(read_sidecar, stream, std::move(pipes.out_read), std::move(pipes.err_read), std::move(exit_fd),
                     child.id());
  ::pthread_setname_np(reader.native_handle(), "sidecar-reader");
  reader.detach();
  return SpawnedSidecar{std::move(child), SidecarEvents(std::move(stream))};
}

void stop_sidecar(process::Child child) {
  if (child.id() == 0) return;
  child.kill_group(SIGTERM);
  // The grace runs on a thread of its own. The child is not reaped here
  // before the reader has had the time to read its status (it reads it
  // without reaping); dropping it then kills what is left of its group and
  // reaps it.
  std::thread([child = std::move(child)]() mutable {
    auto ended_within = [&](std::chrono::milliseconds limit) {
      if (child.exit_fd() < 0) return child.wait_until(process::Clock::now() + limit).has_value();
      pollfd entry{child.exit_fd(), POLLIN, 0};
      int r = 0;
      do {
        r = ::poll(&entry, 1, static_cast<int>(limit.count()));
      } while (r < 0 && errno == EINTR);
      return r > 0;
    };
    if (!ended_within(kSidecarKillGrace)) {
      try {
        child.kill_group(SIGKILL);
      } catch (const std::system_error&) {
      }
      (void)ended_within(kSidecarKillGrace);
    }
    std::this_thread::sleep_for(kSidecarDrainAfterExit + 200ms);
  }).detach();
}

SidecarFeed::SidecarFeed() : stream_(std::make_shared<SidecarEvents::Stream>()) {}

SidecarEvents SidecarFeed::events() const { return SidecarEvents(stream_); }

bool SidecarFeed::line(SidecarEvent::Kind kind, std::string text) {
  return stream_->push_line(SidecarEvent{kind, std::move(text), {}});
}

void SidecarFeed::terminate(SidecarTermination termination) {
  stream_->push_end(SidecarEvent{SidecarEvent::Kind::Terminated, {}, termination});
}

}  // namespace quenlor::app
