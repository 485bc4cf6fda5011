#include "ordano/exec/unified/pty_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/process/process.h"
#include "common/process/unique_fd.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::process::UniqueFd;

struct ExecCommandSession::Shared {
  explicit Shared(asio::any_io_executor ex) : executor(std::move(ex)) {}

  asio::any_io_executor executor;
  std::mutex child_mutex;
  quenlor::process::Child child;
  int pid = 0;
  std::atomic<bool> exited{false};
  mutable std::mutex code_mutex;
  std::optional<std::int32_t> code;
  OutputBroadcast output{kPtyOutputChunks};
  InputSender input;
  quenlor::async::Channel<std::string>::Receiver input_rx;
  quenlor::async::Latch exit_notice;
  std::atomic<bool> terminated{false};
  // Touched only on `executor`.
  std::unique_ptr<asio::posix::stream_descriptor> reader, writer, exit_watch;

  void record_exit(std::int32_t value) {
    {
      std::lock_guard lock(code_mutex);
      code = value;
    }
    exited.store(true, std::memory_order_release);
    exit_notice.set();
  }
};

namespace {

std::string errno_text(const char* step, int code) { return std::string(step) + ": " + std::strerror(code); }

// The status of the ended child, read without reaping it; nothing while it
// runs; -1 when it cannot be read.
std::optional<std::int32_t> peek_exit(int pid) {
  siginfo_t info{};
  for (;;) {
    info = siginfo_t{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return -1;
  }
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// The session id and state of process `pid` from /proc/PID/stat; nothing
// when it cannot be read (the process is gone).
std::optional<std::pair<pid_t, char>> session_and_state(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // "PID (NAME) STATE PPID PGRP SESSION ...": the name may hold anything,
  // the fields start after its last parenthesis.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return std::nullopt;
  char state = 0;
  int ppid = 0, group = 0, session = 0;
  if (std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &group, &session) != 4) return std::nullopt;
  return std::pair{static_cast<pid_t>(session), state};
}

// Kills every live process of the session `leader` leads. A shell with job
// control (an interactive one, as a terminal makes it) puts each job in a
// process group of its own, which killing the leader's group misses; the
// session holds them all, unless one left it with setsid. The session id
// cannot name another session meanwhile: the leader is not reaped yet.
void kill_session(pid_t leader) {
  if (leader <= 1) return;
  const pid_t self = ::getpid();
  // Each round kills what the last one may have let fork meanwhile.
  for (int round = 0; round < 8; ++round) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    bool killed = false;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
      const auto found = session_and_state(static_cast<pid_t>(pid));
      if (!found || found->first != leader || found->second == 'Z' || found->second == 'X') continue;
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed = true;
    }
    ::closedir(proc);
    if (!killed) return;
  }
}

asio::awaitable<void> read_output(std::shared_ptr<ExecCommandSession::Shared> s) {
  std::string buffer(kPtyReadBytes, '\0');
  while (!s->terminated.load(std::memory_order_acquire)) {
    auto [ec, n] = co_await s->reader->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) s->output.send(buffer.substr(0, n));
    // The end of output shows as EIO once nothing holds the terminal open.
    if (ec) {
      if (ec == asio::error::interrupted) continue;
      break;
    }
  }
  s->output.close();
}

asio::awaitable<void> write_input(std::shared_ptr<ExecCommandSession::Shared> s) {
  for (;;) {
    auto chunk = co_await s->input_rx.recv();
    if (!chunk) break;
    // A terminal that refuses input is not the caller's failure.
    auto [ec, n] = co_await asio::async_write(*s->writer, asio::buffer(*chunk), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == asio::error::operation_aborted) break;
  }
}

asio::awaitable<void> watch_exit(std::shared_ptr<ExecCommandSession::Shared> s) {
  if (s->exit_watch) {
    // A pidfd turns readable when its process ends.
    auto [ec] = co_await s->exit_watch->async_wait(asio::posix::descriptor_base::wait_read,
                                                   asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  asio::steady_timer timer(s->executor);
  for (;;) {
    if (const auto code = peek_exit(s->pid)) {
      s->record_exit(*code);
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

ExecCommandSession::ExecCommandSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ExecCommandSession::~ExecCommandSession() { terminate(); }

InputSender ExecCommandSession::input_sender() const { return shared_->input; }

OutputSubscriber ExecCommandSession::output_receiver() const { return shared_->output.subscribe(); }

bool ExecCommandSession::has_exited() const noexcept { return shared_->exited.load(std::memory_order_acquire); }

std::optional<std::int32_t> ExecCommandSession::exit_code() const {
  std::lock_guard lock(shared_->code_mutex);
  return shared_->code;
}

int ExecCommandSession::pid() const noexcept { return shared_->pid; }

void ExecCommandSession::terminate() noexcept {
  const auto s = shared_;
  if (!s || s->terminated.exchange(true, std::memory_order_acq_rel)) return;
  {
    // The child is still unreaped here (only the last owner reaps it), so
    // its group id cannot have been reused: the whole group goes.
    std::lock_guard lock(s->child_mutex);
    try {
      s->child.kill_group(SIGKILL);
    } catch (const std::system_error&) {
    }
    kill_session(s->pid);
  }
  s->input_rx.close();
  try {
    asio::post(s->executor, [s] {
      boost::system::error_code ignored;
      if (s->reader) s->reader->cancel(ignored);
      if (s->writer) s->writer->cancel(ignored);
    });
  } catch (...) {
    // Without its executor nothing more can be stopped; the kill stands.
  }
}

std::variant<SpawnedPty, std::string> spawn_pty_process(const asio::any_io_executor& executor,
                                                        const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& cwd,
                                                        const std::map<std::string, std::string>& env,
                                                        const std::optional<std::string>& arg0) {
  if (program.empty()) return std::string("missing program for PTY spawn");
  UniqueFd primary(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (primary.get() < 0) return errno_text("posix_openpt", errno);
  if (::grantpt(primary.get()) != 0) return errno_text("grantpt", errno);
  if (::unlockpt(primary.get()) != 0) return errno_text("unlockpt", errno);
  char name[128];
  if (const int rc = ::ptsname_r(primary.get(), name, sizeof name); rc != 0) return errno_text("ptsname", rc);
  winsize size{};
  size.ws_row = kPtyRows;
  size.ws_col = kPtyColumns;
  if (::ioctl(primary.get(), TIOCSWINSZ, &size) != 0) return errno_text("set terminal size", errno);
  UniqueFd writer(::fcntl(primary.get(), F_DUPFD_CLOEXEC, 3));
  if (writer.get() < 0) return errno_text("dup terminal", errno);

  quenlor::process::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.arg0 = arg0;
  request.cwd = cwd;
  request.env = env;
  request.new_session = true;
  request.controlling_terminal = std::filesystem::path(name);
  request.kill_on_drop = true;

  auto shared = std::make_shared<ExecCommandSession::Shared>(executor);
  try {
    shared->child = quenlor::process::spawn(request);
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  shared->pid = shared->child.id();
  UniqueFd exit_fd;
  if (shared->child.exit_fd() >= 0) exit_fd.reset(::fcntl(shared->child.exit_fd(), F_DUPFD_CLOEXEC, 3));

  auto [tx, rx] = quenlor::async::make_channel<std::string>(kPtyInputChunks);
  shared->input = std::move(tx);
  shared->input_rx = std::move(rx);
  try {
    shared->reader = std::make_unique<asio::posix::stream_descriptor>(executor, primary.release());
    shared->writer = std::make_unique<asio::posix::stream_descriptor>(executor, writer.release());
    if (exit_fd.get() >= 0) {
      shared->exit_watch = std::make_unique<asio::posix::stream_descriptor>(executor, exit_fd.release());
    }
  } catch (const std::system_error& e) {
    // Dropping the child kills its group.
    return std::string(e.what());
  }

  SpawnedPty out;
  out.output = shared->output.subscribe();
  out.exited = shared->exit_notice;
  asio::co_spawn(executor, read_output(shared), asio::detached);
  asio::co_spawn(executor, write_input(shared), asio::detached);
  asio::co_spawn(executor, watch_exit(shared), asio::detached);
  out.session = std::make_unique<ExecCommandSession>(std::move(shared));
  return out;
}

}  // namespace ordano
