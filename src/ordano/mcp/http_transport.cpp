#include "ordano/mcp/http_transport.h"

#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "common/ascii_case.h"
#include "common/async/channel.h"
#include "common/http/http_client.h"
#include "common/http/sse_parser.h"
#include "common/log/log.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {
namespace {

namespace asio = boost::asio;
namespace http = quenlor::http;

constexpr std::size_t kQueueCapacity = 1024;
constexpr auto kNoTimeoutLimit = std::chrono::hours(24);

struct PostResult {
  std::vector<std::string> messages;
  std::optional<std::string> session_id;
  std::optional<std::string> failure;
};

class HttpTransport final : public McpTransport, public std::enable_shared_from_this<HttpTransport> {
 public:
  HttpTransport(HttpServerTarget target, std::shared_ptr<quenlor::async::BlockingPool> pool)
      : target_(std::move(target)), pool_(std::move(pool)) {
    auto [tx, rx] = quenlor::async::make_channel<std::string>(kQueueCapacity);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
    http::HttpSettings settings;
    settings.max_response_bytes = std::size_t{256} << 20;
    client_ = std::make_unique<http::HttpClient>(settings);
  }

  asio::awaitable<void> send(std::string message, std::optional<std::chrono::nanoseconds> timeout) override {
    if (closed_.load()) throw McpError("transport closed");
    // `self` keeps the transport alive until the transfer's result is back;
    // the call itself holds no reference, so the transport is never let go
    // on a pool thread.
    auto self = shared_from_this();
    auto post = [this, message = std::move(message), timeout]() { return this->post(message, timeout); };
    auto posting = pool_->run(std::move(post));
    PostResult result = co_await std::move(posting);
    if (result.failure) throw McpError(*result.failure);
    for (auto& incoming : result.messages) {
      auto queued = tx_.send(std::move(incoming));
      if (!co_await std::move(queued)) throw McpError("transport closed");
    }
  }

  asio::awaitable<std::optional<std::string>> receive() override {
    auto next = rx_.recv();
    auto message = co_await std::move(next);
    co_return message;
  }

  void close() noexcept override {
    if (closed_.exchange(true)) return;
    rx_.close();
  }

 private:
  PostResult post(const std::string& message, std::optional<std::chrono::nanoseconds> timeout) {
    PostResult out;
    http::HttpRequest request = http::HttpRequest::post(target_.url, message, "application/json");
    for (const auto& [name, value] : target_.headers) request.header(name, value);
    request.header("Accept", "application/json, text/event-stream");
    {
      std::lock_guard lock(mutex_);
      if (session_id_) {
        request.header("Mcp-Session-Id", *session_id_);
        request.header("MCP-Protocol-Version", kMcpProtocolVersion);
      }
    }
    std::optional<std::string> token = target_.bearer_token;
    if (!token && target_.token_provider) token = target_.token_provider->access_token();
    if (token) request.bearer(*token);
    const auto limit = timeout ? std::chrono::duration_cast<http::Milliseconds>(*timeout) + std::chrono::seconds(1)
                               : std::chrono::duration_cast<http::Milliseconds>(kNoTimeoutLimit);
    request.timeout = limit;
    http::HttpResult result = client_->send(request);
    if (!result) {
      out.failure = result.error().message;
      return out;
    }
    const http::HttpResponse& response = result.value();
    if (!response.success()) {
      out.failure = http::status_error(response).message;
      return out;
    }
    if (const std::string* id = response.header("Mcp-Session-Id"); id != nullptr && !id->empty()) {
      std::lock_guard lock(mutex_);
      session_id_ = *id;
    }
    const std::string* type = response.header("Content-Type");
    const bool events = type != nullptr && quenlor::ascii_lower(*type).starts_with("text/event-stream");
    if (events) {
      http::SseParser parser([&](http::SseEvent& event) {
        if (event.type == "message" && !event.data.empty()) out.messages.push_back(std::move(event.data));
        return true;
      });
      if (parser.feed(response.body) == http::SseParser::Status::too_large) {
        out.failure = "server-sent event over the size limit";
      }
    } else if (response.status != 202 && response.body.find_first_not_of(" \t\r\n") != std::string::npos) {
      out.messages.push_back(response.body);
    }
    if (target_.token_provider) target_.token_provider->persist_if_needed();
    return out;
  }

  HttpServerTarget target_;
  std::shared_ptr<quenlor::async::BlockingPool> pool_;
  std::unique_ptr<http::HttpClient> client_;
  quenlor::async::Channel<std::string>::Sender tx_;
  quenlor::async::Channel<std::string>::Receiver rx_;
  std::mutex mutex_;
  std::optional<std::string> session_id_;
  std::atomic<bool> closed_{false};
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
