#include "ordano/mcp/stdio_transport.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/async/async_mutex.h"
#include "common/async/channel.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/process/process.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/mcp/line_framer.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {
namespace {

namespace asio = boost::asio;

constexpr auto kStopGrace = std::chrono::milliseconds(2000);
constexpr std::size_t kMaxStderrLineBytes = std::size_t{1} << 20;

std::atomic<std::size_t> g_stopping{0};

// Threads ending dropped servers; joined when the program exits, so no
// server outlives it unsignalled. Those whose stop is over are joined as new
// ones start, so a long run does not keep a thread (and its stack) for every
// server it ever stopped.
class ServerStopper {
 public:
  ~ServerStopper() {
    std::vector<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      workers = std::move(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

  void stop(quenlor::process::Child child) {
    ++g_stopping;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([child = std::move(child), finished]() mutable {
      try {
        child.kill_group(SIGTERM);
      } catch (const std::exception&) {
      }
      // Waits for the leader's exit without reaping it, so its group id
      // cannot be reused before the group's SIGKILL.
      if (const int fd = child.exit_fd(); fd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        for (;;) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          pollfd entry{fd, POLLIN, 0};
          const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
          if (rc > 0 || (rc < 0 && errno != EINTR)) break;
        }
      } else {
        try {
          child.wait_until(std::chrono::steady_clock::now() + kStopGrace);
        } catch (const std::exception&) {
        }
      }
      try {
        child.kill_group(SIGKILL);
        child.wait();
      } catch (const std::exception&) {
      }
      --g_stopping;
      finished->store(true);
    });
    std::lock_guard lock(mutex_);
    std::erase_if(workers_, [](Worker& w) {
      if (!w.finished->load()) return false;
      w.thread.join();  // its work is done: the thread is only returning
      return true;
    });
    workers_.push_back(Worker{std::move(worker), std::move(finished)});
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::mutex mutex_;
  std::vector<Worker> workers_;
};

ServerStopper& stopper() {
  static ServerStopper instance;
  return instance;
}

// How one line's write ended: nothing, or why it failed.
struct WriteOutcome {
  std::optional<std::string> failure;
};

class StdioTransport final : public McpTransport, public std::enable_shared_from_this<StdioTransport> {
 public:
  StdioTransport(asio::any_io_executor executor, quenlor::process::Child child, std::string program_text,
                 quenlor::process::UniqueFd input, std::optional<std::chrono::nanoseconds> write_timeout)
      : strand_(asio::make_strand(executor)),
        child_(std::move(child)),
        program_(std::move(program_text)),
        write_timeout_(write_timeout),
        in_(strand_),
        out_(strand_, child_.take_stdout().release()),
        err_(strand_, child_.take_stderr().release()),
        framer_(kMaxStdioMessageBytes) {
    input_fd_ = input.get();
    in_.assign(asio::local::stream_protocol(), input.release());
  }

  ~StdioTransport() override { end_child(); }

  void start() { asio::co_spawn(strand_, read_stderr(shared_from_this()), asio::detached); }

  asio::awaitable<void> send(std::string message, std::optional<std::chrono::nanoseconds> timeout) override {
    message.push_back('\n');
    // Only the wait for the turn to write may be cancelled or time out. A
    // line once begun goes out whole from a task of its own, even when the
    // caller stops waiting: a line cut short would be glued to the next one,
    // and the server would drop both. Only a server that stopped reading
    // ends it (see write()).
    auto taking = take_turn(timeout);
    auto held = co_await std::move(taking);
    auto [done, written] = quenlor::async::make_channel<WriteOutcome>(1);
    asio::co_spawn(strand_, write(shared_from_this(), std::move(message), std::move(held), std::move(done)),
                   asio::detached);
    auto waiting = written.recv();
    const std::optional<WriteOutcome> outcome = co_await std::move(waiting);
    if (!outcome) throw McpError("transport closed");
    if (outcome->failure) throw McpError(*outcome->failure);
  }

  asio::awaitable<std::optional<std::string>> receive() override {
    auto receiving = asio::co_spawn(strand_, read(shared_from_this()), asio::use_awaitable);
    auto line = co_await std::move(receiving);
    co_return line;
  }

  void close() noexcept override {
    if (closing_.exchange(true)) return;
    // The server sees the end of its input at once (shutting the socket
    // down leaves the descriptor to the strand), then the stop begins; the
    // descriptors themselves are closed on the strand, which owns them.
    shut_input();
    end_child();
    try {
      asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->in_.close(ignored);
        self->out_.close(ignored);
        self->err_.close(ignored);
      });
    } catch (...) {
    }
  }

 private:
  // Once only: after the output's end the strand closes the socket, and its
  // descriptor number may then belong to someone else.
  void shut_input() noexcept {
    if (!input_shut_.exchange(true)) ::shutdown(input_fd_, SHUT_WR);
  }

  // The server's output has ended: it can answer nothing more, so it is
  // stopped and reaped now, and its input and output let go, rather than
  // when its client is dropped (a session keeps its clients to its end).
  // Its standard error is still read to its end: the last lines of a server
  // that died say why. Runs on the strand.
  void end_after_output() noexcept {
    shut_input();
    end_child();
    boost::system::error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
  }

  // The turn to write, waited for at most `timeout`.
  asio::awaitable<quenlor::async::AsyncMutex::Guard> take_turn(std::optional<std::chrono::nanoseconds> timeout) {
    if (auto held = write_lock_.try_lock()) co_return std::move(*held);
    if (!timeout) {
      auto locking = write_lock_.lock();
      co_return co_await std::move(locking);
    }
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, *timeout);
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, write_lock_.lock(), asio::deferred),
                                                         timer.async_wait(asio::deferred));
    auto [order, failure, held, timer_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) {
      if (timer_error) throw boost::system::system_error(asio::error::operation_aborted);  // the caller's cancel
      throw McpError("timed out after " + timeout_text(*timeout) + " waiting to write to MCP server (" + program_ +
                     ")");
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(held);
  }

  void end_child() noexcept {
    std::lock_guard lock(child_mutex_);
    if (child_.id() == 0) return;
    try {
      stopper().stop(std::move(child_));
    } catch (...) {
    }
  }

  // Runs detached, so no caller's cancellation reaches the write; closing the
  // transport still ends it. A server that stopped reading would hold the
  // line, and every message after it, for ever: once the write limit has
  // passed the write is given up and, as the server may hold part of the
  // line, the connection closed.
  static asio::awaitable<void> write(std::shared_ptr<StdioTransport> self, std::string line,
                                     quenlor::async::AsyncMutex::Guard held,
                                     quenlor::async::Channel<WriteOutcome>::Sender done) {
    WriteOutcome outcome{"transport closed"};
    if (self->in_.is_open()) {
      struct Watch {
        bool finished = false;
        bool stuck = false;
      };
      auto watch = std::make_shared<Watch>();
      std::optional<asio::steady_timer> limit;
      if (self->write_timeout_) {
        limit.emplace(self->strand_, *self->write_timeout_);
        limit->async_wait([self, watch](boost::system::error_code ec) {
          // Both run on the strand: a write that finished first is left be,
          // and so is the next line's.
          if (ec || watch->finished) return;
          watch->stuck = true;
          boost::system::error_code ignored;
          self->in_.cancel(ignored);
        });
      }
      boost::system::error_code ec;
      co_await asio::async_write(self->in_, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
      watch->finished = true;
      if (limit) limit->cancel();
      if (watch->stuck) {
        outcome.failure = "MCP server (" + self->program_ +
                          ") stopped reading its input: a message was not taken within " +
                          timeout_text(*self->write_timeout_) + ", so the connection is closed";
        quenlor::log::warn(*outcome.failure);
        self->close();
      } else if (!ec) {
        outcome.failure.reset();
      }
    }
    held.unlock();
    auto telling = done.send(std::move(outcome));
    co_await std::move(telling);
  }

  static asio::awaitable<std::optional<std::string>> read(std::shared_ptr<StdioTransport> self) {
    const auto on_line = [&](std::string_view line) { self->lines_.emplace_back(line); };
    const auto on_oversized = [&](std::size_t length) {
      quenlor::log::warn("MCP server message dropped (" + self->program_ + "): " + std::to_string(length) +
                         " bytes is over the limit");
    };
    while (self->lines_.empty()) {
      if (self->ended_ || !self->out_.is_open()) co_return std::nullopt;
      if (self->buffer_.size() < 64 * 1024) self->buffer_.resize(64 * 1024);
      boost::system::error_code ec;
      const std::size_t n = co_await self->out_.async_read_some(asio::buffer(self->buffer_),
                                                                asio::redirect_error(asio::use_awaitable, ec));
      if (n > 0) self->framer_.feed(std::string_view(self->buffer_.data(), n), on_line, on_oversized);
      if (ec) {
        self->framer_.finish(on_line, on_oversized);
        self->ended_ = true;
        self->end_after_output();
      }
    }
    std::string line = std::move(self->lines_.front());
    self->lines_.pop_front();
    co_return line;
  }

  static asio::awaitable<void> read_stderr(std::shared_ptr<StdioTransport> self) {
    McpLineFramer framer(kMaxStderrLineBytes);
    std::string buffer(8192, '\0');
    const auto on_line = [&](std::string_view line) {
      quenlor::log::info("MCP server stderr (" + self->program_ + "): " + quenlor::codec::lossy_utf8(line));
    };
    const auto on_oversized = [&](std::size_t length) {
      quenlor::log::info("MCP server stderr (" + self->program_ + "): <" + std::to_string(length) + " bytes>");
    };
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n =
          co_await self->err_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (n > 0) framer.feed(std::string_view(buffer.data(), n), on_line, on_oversized);
      if (ec) {
        if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
          quenlor::log::warn("Failed to read MCP server stderr (" + self->program_ + "): " + ec.message());
        } else {
          framer.finish(on_line, on_oversized);
        }
        boost::system::error_code ignored;
        self->err_.close(ignored);
        co_return;
      }
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  std::mutex child_mutex_;
  quenlor::process::Child child_;
  std::string program_;
  std::optional<std::chrono::nanoseconds> write_timeout_;
  asio::local::stream_protocol::socket in_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor err_;
  quenlor::async::AsyncMutex write_lock_;
  McpLineFramer framer_;
  std::string buffer_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> input_shut_{false};
  int input_fd_ = -1;
};

}  // namespace

std::shared_ptr<McpTransport> start_stdio_transport(asio::any_io_executor executor, const StdioServerCommand& command) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw McpError(std::string("socketpair: ") + std::strerror(errno));
  }
  quenlor::process::UniqueFd ours(pair[0]);
  quenlor::process::UniqueFd theirs(pair[1]);
  quenlor::process::SpawnRequest request;
  request.env = std::map<std::string, std::string>(command.env.begin(), command.env.end());
  // The server runs outside the sandbox: a program named without a folder
  // is found on its PATH outside every folder a sandboxed command may write.
  const auto path = request.env->find("PATH");
  const auto program = find_trusted_program(
      command.program, path != request.env->end() ? std::optional<std::string>(path->second) : std::nullopt);
  if (!program) {
    throw McpError("spawn " + quenlor::codec::lossy_utf8(command.program) + ": " +
                   ProgramNotFound(command.program).what());
  }
  request.program = *program;
  request.args = command.args;
  request.cwd = command.cwd;
  request.stdin_stream = quenlor::process::Stdio::from_fd(theirs.get());
  request.stdout_stream = quenlor::process::Stdio::pipe();
  request.stderr_stream = quenlor::process::Stdio::pipe();
  request.new_process_group = true;
  request.kill_on_drop = true;
  quenlor::process::Child child;
  try {
    child = quenlor::process::spawn(request);
  } catch (const std::system_error& error) {
    throw McpError(error.what());
  }
  theirs.reset();
  auto transport = std::make_shared<StdioTransport>(std::move(executor), std::move(child),
                                                    quenlor::codec::lossy_utf8(command.program), std::move(ours),
                                                    command.write_timeout);
  transport->start();
  return transport;
}

std::size_t stdio_servers_stopping() noexcept { return g_stopping.load(); }

}  // namespace ordano
