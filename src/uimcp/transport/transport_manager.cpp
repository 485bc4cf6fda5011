/*
 * Serves the UI-control server over HTTP with SSE, streamable HTTP or stdio, and ends them
 * together. Both HTTP starts check the address, build a transport, bind it behind a request guard,
 * spawn a task that closes the streams on cancellation, and record the result under the mutex. The
 * stdio start spawns its connection and waits until that reports success or failure. Each start
 * takes a child of cancel_, which is how stop() reaches the spawned tasks.
 */
#include "uimcp/transport/transport_manager.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/one_shot.h"
#include "common/jsonrpc/http/http_server.h"
#include "common/jsonrpc/http/mcp_transports.h"
#include "common/jsonrpc/http/request_guard.h"
#include "common/jsonrpc/mcp_stdio.h"
#include "common/log/log.h"
#include "uimcp/server/mcp_dispatch.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;
namespace http = jsonrpc::http;

const std::string& ui_mcp_launch_token() {
  // Made by the first call and unchanged afterwards, so managers built without a token of their
  // own share this one.
  static const std::string token = http::new_bearer_token();
  return token;
}

// What one start keeps alive.
struct AgUiMcpTransportManager::Running {
  std::shared_ptr<http::HttpServer> server;
  // A start sets one of these two pointers and leaves the other null; stop() tests both.
  std::shared_ptr<http::SseTransport> sse;
  std::shared_ptr<http::StreamableHttpTransport> streamable;
};

namespace transport_detail {

// The guard of a server, set once it has bound (its port is in the checks).
struct GuardSlot {
  // Requests may arrive on executor threads while listen_guarded is still filling the slot, so
  // both sides take this lock.
  std::mutex mutex;
  std::optional<http::RequestGuard> guard;
};

http::SocketAddress bind_address_of(const McpServerConfig& config) {
  const std::string text = config.bind_address_or_default() + ":" + std::to_string(config.port_or_default());
  http::SocketAddress address;
  try {
    address = http::parse_socket_address(text);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("invalid socket address: " + text);
  }
  const char* allow = std::getenv("QUENLOR_UI_MCP_ALLOW_REMOTE_BIND");
  // Only the exact text "1" lifts the loopback rule; "true" or "01" does not. The null test must
  // come first, because a string_view cannot be built from a null pointer.
  const bool remote_allowed = allow != nullptr && std::string_view(allow) == "1";
  if (!address.is_loopback() && !remote_allowed) {
    throw std::runtime_error("bind address " + address.host + " is not a loopback address");
  }
  return address;
}

template <class Transport>
http::HttpHandler guarded(std::shared_ptr<GuardSlot> slot, std::shared_ptr<Transport> transport) {
  // The handler shares ownership of the slot and the transport, so both stay alive after
  // listen_guarded has returned.
  return [slot, transport](http::HttpRequest& request) -> asio::awaitable<http::HttpReply> {
    std::optional<http::HttpResponse> refusal;
    {
      // The lock covers only the check and is released before the co_await below. A coroutine may
      // resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard held(slot->mutex);
      // An empty refusal lets the request through. Until the guard is set, requests get a 503 and
      // never reach the transport.
      refusal = slot->guard ? slot->guard->check(request) : http::HttpResponse::text(503, "starting");
    }
    if (refusal) co_return http::HttpReply{std::move(*refusal), nullptr};
    co_return co_await transport->handle(request);
  };
}

http::HttpServerSettings server_settings(const TransportLimits& limits) {
  http::HttpServerSettings settings;
  settings.max_body_bytes = limits.max_body_bytes;
  return settings;
}

http::McpHttpBounds bounds_of(const TransportLimits& limits) {
  // Filled by position: the three limits have the same type, so swapping two of them would still
  // compile.
  return http::McpHttpBounds{limits.max_sessions, limits.max_streams, limits.max_queued_bytes};
}

std::shared_ptr<http::HttpServer> listen_on(asio::any_io_executor executor, const http::SocketAddress& address,
                                       http::HttpHandler handler, const TransportLimits& limits,
                                       async::CancellationToken stop) {
  try {
    return http::HttpServer::start(std::move(executor), address, std::move(handler), server_settings(limits),
                                   std::move(stop));
  } catch (const std::system_error& error) {
    // Uses the error code's own message, not what(), and puts the address in front, so the caller
    // sees which bind failed and why.
    throw std::runtime_error("bind " + address.text() + ": " + error.code().message());
  }
}

// Binds `address` and serves `transport` behind the guard of the port bound.
template <class Transport>
std::shared_ptr<http::HttpServer> listen_guarded(asio::any_io_executor executor, const http::SocketAddress& address,
                                                 std::shared_ptr<Transport> transport, const std::string& token,
                                                 const TransportLimits& limits, async::CancellationToken stop) {
  // The guard needs the port actually bound, which for port 0 is known only after listening
  // starts. The handler is therefore installed with an empty slot, and the guard follows once the
  // server is up.
  auto slot = std::make_shared<GuardSlot>();
  auto server = listen_on(std::move(executor), address, guarded(slot, std::move(transport)), limits, std::move(stop));
  std::lock_guard held(slot->mutex);
  slot->guard.emplace(server->local_address(), token);
  return server;
}

// The stdio connection's own parts, alive while it serves.
struct StdioServing {
  explicit StdioServing(int fd) : output(fd) {}
  jsonrpc::LineWriter output;
};

std::function<void(std::optional<std::string>)> tell_started(
    std::shared_ptr<async::OneShot<std::optional<std::string>>::Sender> started) {
  // An empty optional reports a successful start; a text reports why it failed.
  return [started](std::optional<std::string> failure) { started->send(std::move(failure)); };
}

// Counts a stdio connection as served while it lives.
struct StdioCount {
  std::shared_ptr<std::atomic<std::size_t>> open;
  // Only the decrement is here: start_stdio_server has already counted the connection. As a
  // destructor it runs however the coroutine ends, and the shared counter may outlive the manager.
  ~StdioCount() { --*open; }
};

asio::awaitable<void> serve_stdio_connection(std::shared_ptr<StdioServing> serving,
                                             std::shared_ptr<jsonrpc::McpHandler> handler,
                                             jsonrpc::McpStdioSettings settings,
                                             std::shared_ptr<async::OneShot<std::optional<std::string>>::Sender> started,
                                             std::shared_ptr<std::atomic<std::size_t>> open) {
  const StdioCount counted{std::move(open)};
  try {
    // The sender is copied into the callback, not moved, because the catch block needs it too.
    auto on_started = tell_started(started);
    co_await jsonrpc::serve_mcp_stdio(std::move(handler), serving->output, settings, std::move(on_started));
  } catch (const std::exception& error) {
    // No standard exception leaves this detached coroutine. It is logged, and its text goes to the
    // sender that start_stdio_server waits on.
    log::error("AG-UI stdio server error", {{"error", error.what()}});
    started->send(std::string(error.what()));
  }
}

}  // namespace transport_detail

using namespace transport_detail;

// Opens nothing by itself. A given token is used as it is; without one the process's launch token
// is taken.
AgUiMcpTransportManager::AgUiMcpTransportManager(asio::any_io_executor executor, AgUiMcpServer server,
                                                 std::optional<std::string> token, TransportLimits limits)
    : executor_(std::move(executor)),
      server_(std::move(server)),
      token_(token ? std::move(*token) : ui_mcp_launch_token()),
      limits_(limits) {}

AgUiMcpTransportManager::~AgUiMcpTransportManager() = default;

asio::awaitable<std::string> AgUiMcpTransportManager::start_sse_server(McpServerConfig config) {
  const http::SocketAddress address = bind_address_of(config);
  http::SseTransportSettings settings{config.sse_path_or_default(), config.post_path_or_default(), bounds_of(limits_)};
  auto transport = std::make_shared<http::SseTransport>(executor_, connection_factory(server_), std::move(settings));
  // The listener and the closing task below share this token, so one cancellation ends both.
  const async::CancellationToken stop = cancel_.child_token();
  auto server = listen_guarded(executor_, address, transport, token_, limits_, stop);
  const http::SocketAddress bound = server->local_address();
  // The streams end with the transport's token.
  asio::co_spawn(
      executor_,
      [stop, transport]() -> asio::awaitable<void> {
        // The task owns a reference to the transport and so keeps it alive until cancellation,
        // even when the manager is gone.
        co_await stop.cancelled();
        log::info("AG-UI SSE server cancelled");
        transport->close_all();
      },
      asio::detached);
  {
    std::lock_guard held(mutex_);
    running_.push_back(std::make_shared<Running>(Running{server, transport, nullptr}));
    // Each HTTP start overwrites this, so with two servers running it names the one recorded last.
    last_port_ = bound.port;
  }
  co_return "http://" + bound.text();
}

asio::awaitable<std::string> AgUiMcpTransportManager::start_streamable_http_server(McpServerConfig config) {
  const http::SocketAddress address = bind_address_of(config);
  http::StreamableHttpSettings settings;
  // The keep-alive and idle times are applied only to this transport; the SSE start passes on just
  // its paths and the bounds.
  settings.keep_alive = limits_.keep_alive;
  settings.session_idle = limits_.session_idle;
  settings.bounds = bounds_of(limits_);
  auto transport =
      std::make_shared<http::StreamableHttpTransport>(executor_, connection_factory(server_), std::move(settings));
  const async::CancellationToken stop = cancel_.child_token();
  auto server = listen_guarded(executor_, address, transport, token_, limits_, stop);
  const http::SocketAddress bound = server->local_address();
  // Started only after the bind has succeeded: a failed bind throws above and leaves no sweep
  // behind.
  transport->start_idle_sweep();
  asio::co_spawn(
      executor_,
      [stop, transport]() -> asio::awaitable<void> {
        co_await stop.cancelled();
        transport->close_all();
      },
      asio::detached);
  {
    std::lock_guard held(mutex_);
    running_.push_back(std::make_shared<Running>(Running{server, nullptr, transport}));
    last_port_ = bound.port;
  }
  co_return "http://" + bound.text() + "/mcp";
}

asio::awaitable<std::string> AgUiMcpTransportManager::start_stdio_server(StdioEndpoints endpoints) {
  // A client that goes while a reply is written must fail the write, not
  // end the process.
  jsonrpc::ignore_broken_pipe_signal();
  auto [sender, receiver] = async::make_one_shot<std::optional<std::string>>();
  // Shared because the started callback and the error path of the serving coroutine both need the
  // sender.
  auto started = std::make_shared<async::OneShot<std::optional<std::string>>::Sender>(std::move(sender));
  auto serving = std::make_shared<StdioServing>(endpoints.output_fd);
  jsonrpc::McpStdioSettings settings;
  settings.lines.input_fd = endpoints.input_fd;
  settings.lines.reader_thread_name = "ui-mcp-stdio";
  settings.stop = cancel_.child_token();  // stop() closes the connection
  // A plain copy: it shares its connection token with this manager's server.
  auto handler = std::make_shared<AgUiMcpHandler>(server_);
  // On a strand: the connection's waits race its cancellation, and the two
  // sides of a race must not complete on two threads at once.
  ++*stdio_open_;
  // The connection is counted before it is spawned, so stdio_connections() includes it at once.
  // The sender is moved into the coroutine, and this frame keeps none while it waits.
  asio::co_spawn(asio::make_strand(executor_),
                 serve_stdio_connection(serving, std::move(handler), settings, std::move(started), stdio_open_),
                 asio::detached);
  auto outcome = co_await receiver.recv();
  // There are three outcomes: an empty optional means started and gives the URL, a text is thrown
  // as the cause, and the other alternative means that no report came, which leads to the last
  // throw.
  if (auto* failure = std::get_if<std::optional<std::string>>(&outcome)) {
    if (*failure) throw std::runtime_error(**failure);
    co_return "stdio://ag-ui-mcp-server";
  }
  throw std::runtime_error("the stdio connection ended before it was initialised");
}

std::uint16_t AgUiMcpTransportManager::last_port() const {
  std::lock_guard held(mutex_);
  return last_port_;
}

void AgUiMcpTransportManager::stop() {
  // Cancelling comes first and is all a stdio connection gets, as it has no Running entry.
  cancel_.cancel();
  std::vector<std::shared_ptr<Running>> running;
  {
    std::lock_guard held(mutex_);
    // Taking the list out under the lock lets the servers be stopped without holding it, and a
    // second stop() finds nothing left to close.
    running.swap(running_);
  }
  for (const auto& r : running) {
    // The listener goes before its streams, so that new ones do not arrive after the closing. The
    // task spawned at the start also calls close_all(), so a transport can see that call twice.
    r->server->stop();
    if (r->sse) r->sse->close_all();
    if (r->streamable) r->streamable->close_all();
  }
}

}  // namespace quenlor::uimcp
