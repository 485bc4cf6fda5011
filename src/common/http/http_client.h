#pragma once
// HttpClient: the one way the system talks HTTP to outside services.
//
//   quenlor::http::HttpClient client;                       // default settings
//   auto request = HttpRequest::get(url_with_segments(base, "/api/v1/symbols/{}/fundamental", {symbol}));
//   request.param("field", field).bearer(token);
//   HttpResult result = client.send(request);
//   if (!result) return fail(result.error().message);      // full sentence
//   if (!result.value().success()) return fail(status_error(result.value()).message);
//
// Bounds: every request has a connect time-out and a total time-out (streams:
// a total time-out and an idle time-out between bytes; a send() may ask for
// a stall time-out too), a cap on the body it keeps (over it the request
// fails, or, when it asks for that, the body is cut there), and a limit on
// redirects. Settings whose bound is zero or negative
// are refused, so no request can wait for ever.
//
// Where a request may go: a caller's hop check sees every hop before it
// starts and again on the address its connection reached, before anything
// is sent there (web pages that must not redirect into this machine's
// network).
//
// Credentials: a credential header (Authorization, Proxy-Authorization,
// Cookie, or any header whose name names a secret, e.g. X-Api-Key) or a
// user:password in the URL is only sent over https or to a loopback address
// ("localhost", 127.0.0.0/8, [::1]). Anything else is refused before any
// connection is made. A redirect to another scheme, host or port keeps only
// the caller's Accept, Accept-Language, Cache-Control and Content-Type
// headers: credentials, and anything else that may say who is asking (an
// e-mail header), stay with the first server. Loopback requests never go
// through a proxy.
//
// Results: send() returns the response for any HTTP status (the caller
// decides what a 404 means; status_error() phrases it) or an HttpError when
// no complete response arrived. Error texts are full sentences naming the
// server ("HTTP request to data.example.com timed out after 30 s").
// Bad settings throw std::invalid_argument from the constructor.
//
// Threads: one client may be used by many threads at once; it keeps a few
// idle connections for reuse. Calls block the calling thread: from
// coroutines use common/http/http_async.h, which runs them on a blocking pool.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/http/sse_parser.h"
#include "common/http/url.h"

namespace quenlor::http {

using Milliseconds = std::chrono::milliseconds;

struct HttpSettings {
  Milliseconds connect_timeout{10'000};
  // Whole request, redirects included, for send().
  Milliseconds request_timeout{30'000};
  // Whole stream, and the longest silence inside it, for stream() and stream_events().
  Milliseconds stream_timeout{30 * 60'000};
  Milliseconds stream_idle_timeout{60'000};
  // Body kept by send(); a longer body fails the request.
  std::size_t max_response_bytes = std::size_t{128} << 20;
  // One server-sent event (or line) of stream_events().
  std::size_t max_event_bytes = std::size_t{16} << 20;
  int max_redirects = 5;
  // false: a redirect is not followed; its 3xx response is the result, as
  // any other status (for callers that must never be sent elsewhere).
  bool follow_redirects = true;
  // Honour http_proxy / https_proxy / no_proxy (never for loopback addresses).
  bool use_environment_proxy = true;
  std::string user_agent = "quenlor";
};

enum class Method { get, post, patch, delete_ };

// "GET", "POST", "PATCH", "DELETE".
std::string_view method_name(Method method);

enum class HttpErrorKind {
  invalid_request,       // not an http(s) URL, unbounded time-out
  insecure_credentials,  // credentials to a plain-http, non-loopback address
  resolve_failed,
  connect_failed,
  timed_out,
  too_large,             // body over the cap, or one event over the event cap
  too_many_redirects,
  connection_dropped,    // closed before the response was complete
  tls_failed,
  not_event_stream,      // stream_events() got a 2xx that is not text/event-stream
  status,                // made by status_error()
  refused,               // a hop_check refused a hop
  transfer_failed,       // anything else the transport reports
  cancelled,             // the request's `cancelled` said so
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transfer_failed;
  std::string message;
  int status = 0;  // for HttpErrorKind::status
};

// One hop of a request as HttpRequest::hop_check sees it: `hop` 0 is the
// request itself, 1 the first redirect. `connected_ip` is the peer's
// numeric address ("127.0.0.1", "::1"), empty before the connection; when
// `proxied`, it is the proxy's, and only the URL says where the request goes.
struct HopTarget {
  int hop = 0;
  std::string_view url;
  const UrlParts* parts = nullptr;
  std::string_view connected_ip;
  bool proxied = false;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  Method method = Method::get;
  // Absolute http or https URL; user text enters it only through url.h's encoders.
  std::string url;
  // Appended as ?name=value&..., each part percent-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<HttpHeader> headers;
  std::string body;
  // Replaces the settings' total time-out (request or stream) for this request.
  std::optional<Milliseconds> timeout;
  // Ends the request when no byte arrives for this long, however much of
  // the total time-out is left ("... stalled: nothing arrived for 30 s").
  // For streams it replaces the settings' idle time-out.
  std::optional<Milliseconds> stall_timeout;
  // Replaces the settings' body cap for this request.
  std::optional<std::size_t> max_response_bytes;
  // send(): a body over the cap is cut there instead of failing the
  // request: its first cap bytes are kept, nothing more is read, and the
  // response says body_cut.
  bool cut_body_at_cap = false;
  // Asked about every hop (the first request and each redirect) twice:
  // before it starts, with `connected_ip` empty, and once its connection
  // is made (new or reused), before anything is sent on it, with the
  // address actually connected. An error ends the request with it.
  std::function<std::optional<HttpError>(const HopTarget&)> hop_check;
  // Asked on the request's thread now and then while it runs (about once a
  // second at least, also while nothing arrives); true ends it at once
  // ("HTTP request to HOST was cancelled").
  std::function<bool()> cancelled;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url, std::string body, std::string_view content_type);
  // PATCH sends its body as POST does; DELETE sends none (a body set on it
  // is not sent).
  static HttpRequest patch(std::string url, std::string body, std::string_view content_type);
  static HttpRequest del(std::string url);

  HttpRequest& header(std::string name, std::string value);
  HttpRequest& param(std::string name, std::string value);
  // Authorization: Bearer <token>.
  HttpRequest& bearer(std::string_view token);
  // <header_name>: <key>; the name should name a key (X-Api-Key) so that logs redact it.
  HttpRequest& api_key(std::string header_name, std::string key);
  HttpRequest& cookie(std::string cookie);
};

// The registered reason phrase of a status ("Not Found"); empty for one
// that has none.
std::string_view standard_reason_phrase(int status);
// The status with its registered phrase, from the same table: "404 Not
// Found"; "599 <unknown status code>" for a status that has none.
std::string status_code_text(int status);

// Whether a header carries a credential (see the top of this file).
bool is_credential_header(std::string_view name);

struct HttpResponse {
  int status = 0;
  std::string reason;  // the standard phrase of the status ("Not Found"), else the server's
  std::vector<HttpHeader> headers;
  // send(): the body. stream(): empty for 2xx (the body went to the callback),
  // otherwise the first megabyte of the error body.
  std::string body;
  std::string url;  // the URL that answered, after redirects
  std::string version;  // of the status line: "HTTP/1.1", "HTTP/2"
  // send() with cut_body_at_cap: the body stopped at the cap.
  bool body_cut = false;

  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found".
  std::string status_text() const;
  // The first header of that name, any case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// "HTTP request to {host} failed with status 404 Not Found", followed by
// ": " and the start of the body when there is one.
HttpError status_error(const HttpResponse& response);

// A value or an HttpError.
template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}
  Outcome(HttpError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // Only when !ok().
  const HttpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, HttpError> v_;
};

using HttpResult = Outcome<HttpResponse>;

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const;

  // One request; the body is kept in the response (up to the cap).
  HttpResult send(const HttpRequest& request) const;

  // One request whose 2xx body is handed over in chunks as it arrives (return
  // false to stop early: the result is then the response without error).
  // Bounded by the stream time-outs, not by the body cap.
  HttpResult stream(const HttpRequest& request, const std::function<bool(std::string_view)>& on_chunk) const;
  // The same, with the status and headers of a 2xx answer handed to
  // `on_head` before its first chunk (a non-2xx answer is only the result).
  using HeadCallback = std::function<void(const HttpResponse& head)>;
  HttpResult stream(const HttpRequest& request, const HeadCallback& on_head,
                    const std::function<bool(std::string_view)>& on_chunk) const;

  // A GET of a server-sent event stream: each event goes to `on_event` as it
  // completes (return false to stop). Asks for text/event-stream and refuses
  // a 2xx answer of any other type. A non-2xx answer is returned as the
  // response, unstreamed. The result after a clean end of stream is the
  // response; the caller decides whether to reconnect.
  HttpResult stream_events(const HttpRequest& request, const std::function<bool(const SseEvent&)>& on_event) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::http
