// The relay between standard input and output and the UI-control server.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/bridge/bridge.h"
#include "app/bridge/mcp_messages.h"
#include "common/jsonrpc/line_io.h"
#include "common/log/log_setup.h"

namespace quenlor::app::bridge {
namespace {

namespace asio = boost::asio;
using jsonrpc::Json;

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

namespace relay_detail {

namespace asio = boost::asio;
constexpr std::size_t kReadBytes = 64 * 1024;

// Lines of the input descriptor, read ahead by a coroutine of their own
// (one read at a time, none while a line waits to be taken). A descriptor
// the reactor cannot watch (a regular file, /dev/null) is read with plain
// reads, which do not block on such files.
class InputLines {
 public:
  struct End {};
  struct Failure {
    std::string text;
  };
  using Item = std::variant<std::string, End, Failure>;

  InputLines(asio::any_io_executor executor, int fd, std::size_t max_line, async::Notify changed)
      : state_(std::make_shared<State>(std::move(executor), fd, max_line, std::move(changed))) {}
  ~InputLines() { close(); }

  void start() {
    auto state = state_;
    asio::co_spawn(state->executor, read(state), asio::detached);
  }
  bool ready() const { return !state_->items.empty(); }
  Item take() {
    Item item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->taken.notify_waiters();
    return item;
  }
  void close() {
    auto& s = *state_;
    if (s.closed) return;
    s.closed = true;
    boost::system::error_code ignored;
    if (s.descriptor.is_open()) s.descriptor.cancel(ignored);
    s.taken.notify_waiters();
  }

 private:
  struct State {
    State(asio::any_io_executor ex, int f, std::size_t max, async::Notify n)
        : executor(std::move(ex)), fd(f), max_line(max), changed(std::move(n)), descriptor(executor) {
      original_flags = ::fcntl(fd, F_GETFL);
    }
    ~State() {
      boost::system::error_code ignored;
      if (descriptor.is_open()) descriptor.close(ignored);
      // The reactor leaves the shared file description non-blocking; the
      // process that gave it to us may not expect that.
      if (original_flags >= 0) ::fcntl(fd, F_SETFL, original_flags);
    }
    asio::any_io_executor executor;
    int fd;
    std::size_t max_line;
    async::Notify changed;
    async::Notify taken;
    asio::posix::stream_descriptor descriptor;
    int original_flags = -1;
    std::deque<Item> items;
    std::string buffer;
    std::size_t scanned = 0;
    bool closed = false;
  };

  static void push(State& s, Item item) {
    s.items.push_back(std::move(item));
    s.changed.notify_waiters();
  }

  // Moves the complete lines of the buffer into `items`; false when a line
  // is longer than the bound.
  static bool split(State& s) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = s.buffer.find('\n', std::max(begin, s.scanned));
      if (end == std::string::npos) break;
      std::size_t length = end - begin;
      if (length > 0 && s.buffer[end - 1] == '\r') --length;
      if (length > s.max_line) return false;
      push(s, std::string(s.buffer, begin, length));
      begin = end + 1;
    }
    s.buffer.erase(0, begin);
    s.scanned = s.buffer.size();
    return s.buffer.size() <= s.max_line + 1;
  }

  static asio::awaitable<void> read(std::shared_ptr<State> state) {
    State& s = *state;
    const int own = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 3);
    bool reactor = false;
    if (own >= 0) {
      boost::system::error_code error;
      s.descriptor.assign(own, error);
      reactor = !error;
      if (error) ::close(own);
    }
    std::string chunk(kReadBytes, '\0');
    for (;;) {
      while (!s.closed && !s.items.empty()) {
        const auto ticket = s.taken.prepare();
        co_await s.taken.wait(ticket);
      }
      if (s.closed) co_return;
      std::size_t got = 0;
      boost::system::error_code error;
      if (reactor) {
        auto [e, n] = co_await s.descriptor.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        error = e;
        got = n;
      } else {
        ssize_t n;
        do {
          n = ::read(s.fd, chunk.data(), chunk.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) error.assign(errno, boost::system::system_category());
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n == 0) error = asio::error::eof;
      }
      if (s.closed) co_return;
      s.buffer.append(chunk, 0, got);
      if (!split(s)) {
        push(s, Failure{"line longer than " + std::to_string(s.max_line) + " bytes"});
        co_return;
      }
      if (error == asio::error::eof) {
        if (!s.buffer.empty()) {
          if (s.buffer.back() == '\r') s.buffer.pop_back();
          if (s.buffer.size() > s.max_line) {
            push(s, Failure{"line longer than " + std::to_string(s.max_line) + " bytes"});
            co_return;
          }
          push(s, std::move(s.buffer));
        }
        push(s, End{});
        co_return;
      }
      if (error) {
        push(s, Failure{error.message()});
        co_return;
      }
    }
  }

  std::shared_ptr<State> state_;
};

// Standard output behind a write buffer of 8 KiB: text larger than what is
// left is written through.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }

  void write(std::string_view text) {
    if (buffer_.size() + text.size() > kCapacity) flush();
    if (text.size() >= kCapacity) {
      write_all(text);
    } else {
      buffer_.append(text);
    }
  }
  void flush() {
    if (buffer_.empty()) return;
    write_all(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kCapacity = 8 * 1024;

  void write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd wait{fd_, POLLOUT, 0};
        ::poll(&wait, 1, -1);
      } else {
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
      }
    }
  }

  int fd_;
  std::string buffer_;
};

}  // namespace relay_detail

using relay_detail::InputLines;
using relay_detail::OutputBuffer;

namespace {

// Throws BridgeError(outer) with the exception being handled nested in it.
[[noreturn]] void rethrow_as(const char* outer) { std::throw_with_nested(BridgeError(outer)); }

asio::awaitable<void> handle_stdin_line(SseClientTransport& transport, const std::string& line,
                                        const std::optional<std::string>& agent_session) {
  constexpr const char* kParse = "failed to parse MCP client message from STDIN";
  if (log::enabled(log::Level::debug)) log::debug("→ MCP " + line);
  Json message;
  try {
    message = jsonrpc::parse_message(line);
  } catch (const std::exception&) {
    rethrow_as(kParse);
  }
  stamp_agent_session(message, agent_session);
  if (const auto problem = mcp_message_problem(message)) throw_caused(kParse, *problem);
  try {
    co_await transport.send(jsonrpc::to_line(message));
  } catch (const std::exception&) {
    rethrow_as("failed to send MCP message to SSE server");
  }
}

// `text` is the message's compact form: there is no encoding left that
// could fail.
void write_server_message(OutputBuffer& out, std::string_view text) {
  if (log::enabled(log::Level::debug)) log::debug("← MCP " + std::string(text));
  try {
    out.write(text);
  } catch (const std::exception&) {
    rethrow_as("failed to write MCP message to STDOUT");
  }
  try {
    out.write("\n");
  } catch (const std::exception&) {
    rethrow_as("failed to write newline to STDOUT");
  }
  try {
    out.flush();
  } catch (const std::exception&) {
    rethrow_as("failed to flush STDOUT");
  }
}

bool coin_flip() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return (generator() & 1) != 0;
}

}  // namespace

log::Filter bridge_log_filter() {
  log::Filter filter = log::Filter::from_environment(log::Level::info);
  // Added last, so they hold whatever the environment says of these targets.
  for (const char* directive : {"html_parse=warn", "html_scrape=warn", "html_markdown=warn"}) filter.add(directive);
  return filter;
}

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      log::Setup setup;
      setup.filter = bridge_log_filter();
      setup.output = log::Output::standard_error;
      setup.show_target_and_line = true;
      log::setup(setup);
    } catch (const std::exception&) {
      std::fputs("Unable to install global subscriber\n", stderr);
      std::exit(1);
    }
  });
}

BridgeOptions options_from_environment() {
  BridgeOptions options;
  if (const char* token = std::getenv("QUENLOR_UI_MCP_TOKEN"); token && *token) options.transport.bearer_token = token;
  return options;
}

asio::awaitable<void> run(BridgeCliConfig config, BridgeOptions options) {
  if (options.set_up_logging) init_logging();
  log::info("Starting UI MCP stdio bridge → " + config.sse_url);
  const auto executor = co_await asio::this_coro::executor;
  async::Notify changed;
  SseClientSettings settings = options.transport;
  settings.sse_url = config.sse_url;
  SseClientTransport transport(executor, std::move(settings), changed);
  try {
    co_await transport.start();
  } catch (const std::exception&) {
    rethrow_as("failed to connect to UI MCP SSE endpoint");
  }
  InputLines input(executor, options.input_fd, options.max_line_bytes, changed);
  input.start();
  OutputBuffer out(options.output_fd);
  for (;;) {
    const auto ticket = changed.prepare();
    const bool line_ready = input.ready();
    const bool server_ready = transport.ready();
    if (!line_ready && !server_ready) {
      co_await changed.wait(ticket);
      continue;
    }
    // When both sides are ready the choice is random, so that neither can
    // starve the other.
    if (line_ready && (!server_ready || coin_flip())) {
      InputLines::Item item = input.take();
      if (auto* failed = std::get_if<InputLines::Failure>(&item)) {
        throw BridgeError("failed reading STDIN: " + failed->text);
      }
      if (std::holds_alternative<InputLines::End>(item)) {
        log::info("STDIN closed, shutting down UI MCP bridge");
        break;
      }
      const std::string& line = std::get<std::string>(item);
      if (!is_blank(line)) co_await handle_stdin_line(transport, line, config.agent_session);
    } else if (auto message = transport.try_receive()) {
      write_server_message(out, *message);
    } else {
      log::info("SSE transport closed, shutting down bridge");
      break;
    }
  }
  transport.close();
  input.close();
  try {
    out.flush();
  } catch (const std::exception&) {
    rethrow_as("failed to flush stdout");
  }
}

void run_blocking(BridgeCliConfig config, BridgeOptions options) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception&) {
    rethrow_as("failed to build the asynchronous runtime for the UI MCP bridge");
  }
  std::exception_ptr failure;
  bool finished = false;
  asio::co_spawn(*runtime, run(std::move(config), std::move(options)), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
    // What the relay leaves behind (a stream being closed) is not waited for.
    runtime->stop();
  });
  runtime->run();
  if (failure) std::rethrow_exception(failure);
  if (!finished) throw BridgeError("the UI MCP bridge's runtime stopped before the relay ended");
}

int bridge_main(const BridgeCliConfig& config) {
  jsonrpc::ignore_broken_pipe_signal();
  int status = 0;
  try {
    run_blocking(config, options_from_environment());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "UI MCP bridge terminated with error: %s\n", debug_form(e).c_str());
    status = 1;
  }
  log::flush();
  return status;
}

}  // namespace quenlor::app::bridge
