#include "ordano/mcp/http_transport.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ascii_case.h"
#include "common/async/channel.h"
#include "common/async/notify.h"
#include "common/http/http_client.h"
#include "common/http/sse_parser.h"
#include "common/jsonrpc/jsonrpc.h"
#include "common/log/log.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {
namespace {

namespace asio = boost::asio;
namespace http = quenlor::http;

constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;
constexpr auto kNoTimeoutLimit = std::chrono::hours(24);
constexpr const char* kNoFreeThread = "timed out waiting for a free connection to the server";

using quenlor::jsonrpc::Json;

// The id of a posted request, whose answer ends its event stream; nothing
// for a notification or a response, whose POST ends with the server's answer.
std::optional<Json> request_id_of(const Json& value) {
  if (!quenlor::jsonrpc::method_of(value) || quenlor::jsonrpc::is_notification(value)) return std::nullopt;
  return quenlor::jsonrpc::id_of(value);
}

std::optional<Json> request_id_of(const std::string& message) {
  return request_id_of(Json::parse(message, nullptr, false));
}

// Whether an event's message (or batch) holds the answer to request `id`.
bool answers(std::string_view data, const Json& id) {
  const Json value = Json::parse(data, nullptr, false);
  const auto is_answer = [&](const Json& one) {
    return one.is_object() && !one.contains("method") && quenlor::jsonrpc::id_of(one) == id;
  };
  if (value.is_array()) return std::any_of(value.begin(), value.end(), is_answer);
  return is_answer(value);
}

class HttpTransport final : public McpTransport, public std::enable_shared_from_this<HttpTransport> {
 public:
  HttpTransport(HttpServerTarget target, std::shared_ptr<quenlor::async::BlockingPool> pool)
      : target_(std::move(target)),
        pool_(std::move(pool)),
        replies_pool_(std::make_shared<quenlor::async::BlockingPool>(kReplyThreads)) {
    client_ = std::make_unique<http::HttpClient>(http::HttpSettings{});
  }

  asio::awaitable<void> send(std::string message, std::optional<std::chrono::nanoseconds> timeout) override {
    if (closed()) throw McpError("transport closed");
    // `self` keeps the transport alive until the transfer's result is back;
    // the call itself holds no reference, so the transport is never let go
    // on a pool thread.
    auto self = shared_from_this();
    // A request's transfer lasts as long as its call. Answers to the server's
    // own requests and notifications go on threads of their own: queued
    // behind long calls, a server waiting for such an answer before it
    // finishes them would wait until they time out.
    const bool request = request_id_of(message).has_value();
    const auto queued_at = std::chrono::steady_clock::now();
    // 0: waiting for a thread, 1: taken by one, 2: given up by its caller.
    auto turn = std::make_shared<std::atomic<int>>(0);
    Post post = [this, message = std::move(message), timeout, queued_at, turn]() -> std::optional<std::string> {
      if (closed()) return "transport closed";
      // A message whose caller gave up while it waited for a thread is not
      // sent: the server would carry out a call already reported failed.
      int waiting = 0;
      if (!turn->compare_exchange_strong(waiting, 1) ||
          (timeout && std::chrono::steady_clock::now() - queued_at >= *timeout)) {
        return kNoFreeThread;
      }
      return this->post(message, timeout);
    };
    auto pool = request ? pool_ : replies_pool_;
    if (!timeout) {
      auto posting = pool->run(std::move(post));
      std::optional<std::string> failure = co_await std::move(posting);
      if (failure) throw McpError(*failure);
      co_return;
    }
    // Calls in flight may hold every thread for as long as theirs allow: the
    // wait for one is bounded by this message's time-out, and a transfer once
    // begun by its own limit. The result comes back through a channel, so a
    // caller that gave up does not wait for a thread to finish.
    auto [done, result] = quenlor::async::make_channel<std::optional<std::string>>(1);
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, post_on(std::move(self), std::move(pool), std::move(post), std::move(done)),
                   asio::detached);
    asio::steady_timer timer(executor, *timeout);
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, result.recv(), asio::deferred),
                                                         timer.async_wait(asio::deferred));
    auto [order, error, outcome, timer_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 && error) std::rethrow_exception(error);
    // Cancelled, the wait ends either way; a message not yet begun is then
    // never sent.
    const bool cancelled = order[0] == 1 ? static_cast<bool>(timer_error) : !outcome;
    if (order[0] == 1 || cancelled) {
      int waiting = 0;
      const bool given_up = turn->compare_exchange_strong(waiting, 2);
      if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
      if (given_up) throw McpError(kNoFreeThread);
      auto receiving = result.recv();  // begun: its own limit ends it
      outcome = co_await std::move(receiving);
    }
    if (!outcome) throw McpError("transport closed");
    if (*outcome) throw McpError(**outcome);
  }

  asio::awaitable<std::optional<std::string>> receive() override {
    for (;;) {
      quenlor::async::Notify::Ticket ticket;
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          std::string message = std::move(queue_.front());
          queue_.pop_front();
          co_return message;
        }
        if (closed_) co_return std::nullopt;
        ticket = arrived_.prepare();
      }
      auto waiting = arrived_.wait(ticket);
      if (!co_await std::move(waiting)) co_return std::nullopt;
    }
  }

  void close() noexcept override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
    }
    arrived_.notify_waiters();
  }

 private:
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Queues one message for the reader task, from the transfer's thread.
  void push(std::string message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(message));
    }
    arrived_.notify_waiters();
  }

  // One POST; the messages of its answer are queued as they arrive (an
  // event stream's one by one), so progress reaches the client while the
  // call runs. A request's event stream is read until its answer came: a
  // server may leave the stream open after it. The failure text, or nothing.
  std::optional<std::string> post(const std::string& message, std::optional<std::chrono::nanoseconds> timeout) {
    http::HttpRequest request = http::HttpRequest::post(target_.url, message, "application/json");
    for (const auto& [name, value] : target_.headers) request.header(name, value);
    request.header("Accept", "application/json, text/event-stream");
    {
      std::lock_guard lock(mutex_);
      if (session_id_) request.header("Mcp-Session-Id", *session_id_);
    }
    const Json outgoing = Json::parse(message, nullptr, false);
    // Every message after the handshake names the version, session or not:
    // a server told none assumes an older protocol.
    if (quenlor::jsonrpc::method_of(outgoing) != "initialize") {
      request.header("MCP-Protocol-Version", kMcpProtocolVersion);
    }
    std::optional<std::string> token = target_.bearer_token;
    if (!token && target_.token_provider) token = target_.token_provider->access_token();
    if (token) request.bearer(*token);
    const std::optional<Json> request_id = request_id_of(outgoing);
    // Without a time-out a call may run as long as it needs; a message that
    // awaits no answer is taken at once (202), and must not hold one of the
    // few threads that carry such messages for as long.
    const auto limit = timeout      ? std::chrono::duration_cast<http::Milliseconds>(*timeout) + std::chrono::seconds(1)
                       : request_id ? std::chrono::duration_cast<http::Milliseconds>(kNoTimeoutLimit)
                                    : target_.unanswered_timeout;
    request.timeout = limit;
    request.stall_timeout = limit;  // a call may run long without a byte
    // Closing ends the transfers in flight rather than leaving them to run
    // until their own time-outs, holding the transfer threads.
    request.cancelled = [this] { return closed(); };
    bool events = false;
    std::string body;
    std::optional<std::string> failure;
    bool answered = false;
    http::SseParser parser([&](http::SseEvent& event) {
      if (event.type != "message" || event.data.empty()) return true;
      answered = request_id && answers(event.data, *request_id);
      push(std::move(event.data));
      return !answered;
    });
    const auto on_head = [&](const http::HttpResponse& head) {
      if (const std::string* id = head.header("Mcp-Session-Id"); id != nullptr && !id->empty()) {
        std::lock_guard lock(mutex_);
        session_id_ = *id;
      }
      const std::string* type = head.header("Content-Type");
      events = type != nullptr && quenlor::ascii_lower(*type).starts_with("text/event-stream");
    };
    const auto on_chunk = [&](std::string_view chunk) {
      if (events) {
        if (parser.feed(chunk) == http::SseParser::Status::too_large) {
          failure = "server-sent event over the size limit";
          return false;
        }
        return !answered;
      }
      if (body.size() + chunk.size() > kMaxAnswerBytes) {
        failure = "answer over the size limit";
        return false;
      }
      body.append(chunk);
      return true;
    };
    http::HttpResult result = client_->stream(request, on_head, on_chunk);
    if (closed()) return "transport closed";
    if (!result) return result.error().message;
    const http::HttpResponse& response = result.value();
    if (!response.success()) return http::status_error(response).message;
    if (failure) return failure;
    if (!events && response.status != 202 && body.find_first_not_of(" \t\r\n") != std::string::npos) {
      push(std::move(body));
    }
    if (target_.token_provider) target_.token_provider->persist_if_needed();
    return std::nullopt;
  }

  using Post = std::function<std::optional<std::string>()>;

  // Runs `post` on `pool` and tells its result; holds the transport until then.
  static asio::awaitable<void> post_on(std::shared_ptr<HttpTransport> self,
                                       std::shared_ptr<quenlor::async::BlockingPool> pool, Post post,
                                       quenlor::async::Channel<std::optional<std::string>>::Sender done) {
    std::optional<std::string> failure;
    try {
      auto posting = pool->run(std::move(post));
      failure = co_await std::move(posting);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    auto telling = done.send(std::move(failure));
    co_await std::move(telling);
    self.reset();  // on the executor, never on a pool thread
  }

  static constexpr std::size_t kReplyThreads = 2;

  HttpServerTarget target_;
  std::shared_ptr<quenlor::async::BlockingPool> pool_;          // requests
  std::shared_ptr<quenlor::async::BlockingPool> replies_pool_;  // answers and notifications
  std::unique_ptr<http::HttpClient> client_;
  std::mutex mutex_;
  std::deque<std::string> queue_;   // under mutex_
  bool closed_ = false;             // under mutex_
  std::optional<std::string> session_id_;  // under mutex_
  quenlor::async::Notify arrived_;
};

}  // namespace

std::shared_ptr<McpTransport> make_http_transport(asio::any_io_executor, HttpServerTarget target,
                                                  std::shared_ptr<quenlor::async::BlockingPool> pool) {
  if (!target.url.starts_with("http://") && !target.url.starts_with("https://")) {
    throw McpError("invalid MCP server URL: " + target.url);
  }
  if (!pool) pool = std::make_shared<quenlor::async::BlockingPool>(4);
  return std::make_shared<HttpTransport>(std::move(target), std::move(pool));
}

}  // namespace ordano
