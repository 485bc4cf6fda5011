#pragma once
// The lowest layer under every model API request of the agent core, a thin
// layer over quenlor::http::HttpClient (never a second HTTP stack):
//
//   OrdanoHttpClient   the shared client with the agent's identity headers
//                      ("originator", the user agent); send() logs
//                      "Request completed" / "Request failed" with request ids
//   HttpTransport      execute(Request) -> Response, one reply read whole;
//                      stream(Request, on_head, on_chunk): the status and
//                      headers of a 2xx reply first, then each chunk as it
//                      arrives, never buffered; HttpClientTransport is the
//                      implementation
//   run_with_retry     attempts under a RetryPolicy: should_retry decides,
//                      backoff(base, n) = base * 2^(n-1) * [0.9, 1.1); each
//                      attempt is reported to an optional RequestTelemetry
//   trace_headers      the trace context of the current span, through the
//                      process-wide TextMapPropagator (none installed: none)
//   url_for_path, build_request, is_azure_responses_endpoint of an ApiProvider
//   map_api_error      ApiError -> OrdanoErr (usage limits of 429 bodies)
//
// Errors: transports and run_with_retry throw TransportError (Http with the
// status, headers and body; Timeout; Network with the client's text;
// RetryLimit; Build); map_api_error never fails.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/model/heap_optional.h"

#include "common/http/http_client.h"
#include "ordano/common/ordano_err.h"
#include "ordano/model/providers.h"

namespace ordano::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, any case; null when absent.
const std::string* find_header(const HeaderList& headers, std::string_view name);
// Replaces every header of that name (any case) by one.
void set_header(HeaderList& headers, std::string name, std::string value);

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  HeaderList headers;
  std::optional<std::string> json_body;  // compact JSON text
  // The whole request's time limit; none: the client's own limits only (its
  // connect time-out, and for streams the idle time-out below), not a total.
  std::optional<std::chrono::milliseconds> timeout;
  // Streams: the longest silence between bytes (the provider's idle time-out).
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Whether the text users typed may reach the log with the body (the
  // conversation's [otel] log_user_prompt); otherwise a logged body shows
  // it as "[REDACTED]".
  bool log_user_prompt = false;
};

// The body as the log may show it: with the request's log_user_prompt
// unset, every user message's text (Responses "input" items and chat
// "messages" of role "user", their content text or text parts) is
// "[REDACTED]", and a body that is not JSON shows as "[REDACTED]" whole.
std::string loggable_body(const Request& request);

struct StreamHead {
  std::uint16_t status = 0;
  HeaderList headers;
};

struct Response {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
};

class TransportError : public std::exception {
 public:
  enum class Kind { Http, RetryLimit, Timeout, Network, Build };

  static TransportError http(std::uint16_t status, std::optional<HeaderList> headers, std::optional<std::string> body);
  static TransportError timeout();
  static TransportError network(std::string message);
  static TransportError retry_limit();
  static TransportError build(std::string message);

  Kind kind() const noexcept { return kind_; }
  std::uint16_t status() const noexcept { return status_; }
  const std::optional<HeaderList>& headers() const noexcept { return headers_; }
  const std::optional<std::string>& body() const noexcept { return body_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  Kind kind_ = Kind::Network;
  std::uint16_t status_ = 0;
  std::optional<HeaderList> headers_;
  std::optional<std::string> body_;
  std::string message_;
  std::string display_;
};

// Told of every attempt of a request: its number (0 first), the status
// when a reply came (success or Http), the transport error if any, and how
// long the attempt took. Called from the requesting thread.
class RequestTelemetry {
 public:
  virtual ~RequestTelemetry() = default;
  virtual void on_request(std::uint64_t attempt, std::optional<std::uint16_t> status, const TransportError* error,
                          std::chrono::nanoseconds duration) = 0;
};

// Writes trace-context entries into a header map: an entry whose key is not
// a header name or whose value is not a header value is dropped; a key set
// twice keeps the last value.
class HeaderMapInjector {
 public:
  explicit HeaderMapInjector(HeaderList& headers) : headers_(headers) {}
  void set(std::string_view key, std::string_view value);

 private:
  HeaderList& headers_;
};

// Injects the context of the current trace span. Installed once by the
// process's telemetry set-up.
class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void inject(HeaderMapInjector& injector) const = 0;
};

// Replaces the process-wide propagator (null: none).
void set_text_map_propagator(std::shared_ptr<const TextMapPropagator> propagator);
HeaderList trace_headers();

// Errors of the API layer above the transport.
struct ApiError {
  enum class Kind { ContextWindowExceeded, QuotaExceeded, UsageNotIncluded, Retryable, Stream, RateLimit, Api, Transport };
  Kind kind = Kind::Stream;
  std::string message;
  std::optional<std::chrono::milliseconds> delay;  // Retryable
  std::uint16_t status = 0;                        // Api
  HeapOptional<TransportError> transport;          // Transport

  static ApiError from(TransportError error) {
    ApiError e;
    e.kind = Kind::Transport;
    e.transport = std::move(error);
    return e;
  }
  static ApiError stream(std::string message) {
    ApiError e;
    e.kind = Kind::Stream;
    e.message = std::move(message);
    return e;
  }
};

OrdanoErr map_api_error(ApiError error);
// "cf-ray", then "x-request-id", then "x-oai-request-id": the first present
// with a visible-ASCII value.
std::optional<std::string> extract_request_id(const HeaderList* headers);

class OrdanoHttpClient;

// One pending request of the client.
class OrdanoRequestBuilder {
 public:
  OrdanoRequestBuilder& header(std::string name, std::string value);
  OrdanoRequestBuilder& timeout(std::chrono::milliseconds limit);
  OrdanoRequestBuilder& idle_timeout(std::chrono::milliseconds limit);
  // Sets the body; Content-Type application/json unless one is set.
  OrdanoRequestBuilder& json(std::string compact_json);
  quenlor::http::HttpResult send() const;
  // A 2xx body in chunks after its head; other answers as the result.
  quenlor::http::HttpResult stream(const quenlor::http::HttpClient::HeadCallback& on_head,
                                   const std::function<bool(std::string_view)>& on_chunk) const;

 private:
  friend class OrdanoHttpClient;
  OrdanoRequestBuilder(std::shared_ptr<const quenlor::http::HttpClient> client, std::string method, std::string url);
  std::shared_ptr<const quenlor::http::HttpClient> client_;
  quenlor::http::HttpRequest request_;
  std::string method_;
};

// Shared, cheap to copy.
class OrdanoHttpClient {
 public:
  // The agent's identity on every request; `settings` bounds time and size.
  static OrdanoHttpClient build(quenlor::http::HttpSettings settings = {});
  OrdanoRequestBuilder request(std::string_view method, std::string url) const;

 private:
  std::shared_ptr<const quenlor::http::HttpClient> client_;
  std::string originator_;
};

// Bytes as UTF-8, each ill-formed sequence as one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// An error body as text: a byte-order mark wins, else the charset of the
// Content-Type (UTF-8 when none or unknown); undecodable bytes as U+FFFD.
std::string decode_body_text(std::string_view bytes, const std::string* content_type);

// The map of request ids the reply names.
std::vector<std::pair<std::string, std::string>> extract_request_ids(const std::vector<quenlor::http::HttpHeader>& headers);

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The reply read whole; a status outside 200-299 throws Http.
  virtual Response execute(const Request& request) const = 0;
  // `on_head` before the first chunk; a status outside 200-299 throws Http
  // with the body decoded as UTF-8 (ill-formed bytes as U+FFFD); a failure
  // while the body arrives throws Timeout or Network. `on_chunk` returning
  // false stops the body.
  virtual void stream(const Request& request, const std::function<void(const StreamHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_chunk) const = 0;
};

class HttpClientTransport final : public HttpTransport {
 public:
  explicit HttpClientTransport(OrdanoHttpClient client) : client_(std::move(client)) {}
  Response execute(const Request& request) const override;
  void stream(const Request& request, const std::function<void(const StreamHead&)>& on_head,
              const std::function<bool(std::string_view)>& on_chunk) const override;

 private:
  OrdanoRequestBuilder builder_for(const Request& request) const;
  OrdanoHttpClient client_;
};

struct RetryOn {
  bool retry_429 = false;
  bool retry_5xx = true;
  bool retry_transport = true;
  bool should_retry(const TransportError& error, std::uint64_t attempt, std::uint64_t max_retries) const noexcept;
};

struct RetryPolicy {
  std::uint64_t max_retries = 4;
  std::chrono::milliseconds base_delay{200};
  RetryOn retry_on;

  static RetryPolicy of(const ApiRetryConfig& config) {
    return {config.max_retries, config.base_delay, {config.retry_429, config.retry_5xx, config.retry_transport}};
  }
};

std::chrono::milliseconds backoff(std::chrono::milliseconds base, std::uint64_t attempt);

// Sleeps between attempts; tests replace it.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

void sleep_between_attempts(const Sleeper& sleep, std::chrono::milliseconds wait);

// At most max_retries + 1 attempts, each with a fresh request; the first
// success, else the failure should_retry refuses (thrown as it came), else
// RetryLimit. `Result` is Response or a streamed reply (anything with a
// status).
template <class Result>
Result run_with_retry(const RetryPolicy& policy, const std::function<Request()>& make_request,
                      const std::function<Result(const Request&)>& send, const Sleeper& sleep = {},
                      RequestTelemetry* telemetry = nullptr) {
  for (std::uint64_t attempt = 0; attempt <= policy.max_retries; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    try {
      Result result = send(make_request());
      if (telemetry) {
        telemetry->on_request(attempt, static_cast<std::uint16_t>(result.status), nullptr,
                              std::chrono::steady_clock::now() - start);
      }
      return result;
    } catch (const TransportError& error) {
      if (telemetry) {
        const std::optional<std::uint16_t> status =
            error.kind() == TransportError::Kind::Http ? std::optional<std::uint16_t>(error.status()) : std::nullopt;
        telemetry->on_request(attempt, status, &error, std::chrono::steady_clock::now() - start);
      }
      if (!policy.retry_on.should_retry(error, attempt, policy.max_retries)) throw;
      sleep_between_attempts(sleep, backoff(policy.base_delay, attempt + 1));
    }
  }
  throw TransportError::retry_limit();
}

inline Response run_with_retry(const RetryPolicy& policy, const std::function<Request()>& make_request,
                               const std::function<Response(const Request&)>& send, const Sleeper& sleep = {},
                               RequestTelemetry* telemetry = nullptr) {
  return run_with_retry<Response>(policy, make_request, send, sleep, telemetry);
}

std::string url_for_path(const ApiProvider& provider, std::string_view path);
Request build_request(const ApiProvider& provider, std::string method, std::string_view path);
bool is_azure_responses_endpoint(const ApiProvider& provider);

}  // namespace ordano::api
