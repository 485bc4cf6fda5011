// HttpClient on libcurl. Redirects are followed here rather than by curl so
// that every hop is checked by the same credential rule and counted against
// the same deadline.
#include "common/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "common/http/url.h"
#include "common/log/log.h"
#include "common/log/redact.h"

namespace quenlor::http {
namespace http_client_detail {

using Clock = std::chrono::steady_clock;

// 1048576 bytes: how much of an error's or a redirect's body a streaming call keeps in the
// response.
constexpr std::size_t kMaxErrorBody = std::size_t{1} << 20;
constexpr std::size_t kMaxIdleHandles = 8;
constexpr std::size_t kStatusExcerpt = 300;
constexpr std::size_t kMaxHeaderCount = 256;

// The function-local static makes the call run once per process, even when several threads build
// their first client at the same time.
void global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Line ends are cut from the back only, where curl leaves the CR LF of a header line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whole seconds print without a fraction, others in the shortest exact form: 30000 gives "30",
// 1500 gives "1.5", 250 gives "0.25".
std::string seconds_text(Milliseconds ms) {
  const long long v = ms.count();
  if (v % 1000 == 0) return std::to_string(v / 1000);
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v) / 1000.0);
  return std::string(buf, r.ptr);
}

// Empty for a code not in the table; on_header then keeps the server's own words and
// status_code_text prints a placeholder.
std::string_view standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// 300, 304 and 305 are left out, so they come back to the caller as final answers even with a
// Location header.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The caller's headers that a redirect to another origin keeps: they say
// what is wanted, never who wants it.
bool may_cross_origins(std::string_view name) {
  return iequals(name, "accept") || iequals(name, "accept-language") || iequals(name, "cache-control") ||
         iequals(name, "content-type");
}

bool may_carry_credentials(const UrlParts& url) { return url.scheme == "https" || is_loopback_host(url.host); }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header names must be tokens and values must not break the request apart.
std::optional<HttpError> check_header(const HttpHeader& h) {
  const bool name_ok = !h.name.empty() && std::all_of(h.name.begin(), h.name.end(), is_token_char);
  if (!name_ok) {
    return HttpError{HttpErrorKind::invalid_request, "'" + h.name + "' is not a valid HTTP header name"};
  }
  // The length is given because the set itself holds a NUL, at which a plain C string would end.
  if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return HttpError{HttpErrorKind::invalid_request,
                     "The value of the HTTP header " + h.name + " holds a line break or NUL, which is not allowed"};
  }
  return std::nullopt;
}

std::string with_query(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query) {
  if (query.empty()) return url;
  std::string out = url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : query) {
    out.push_back(sep);
    out += encode_query_component(name);
    out.push_back('=');
    out += encode_query_component(value);
    sep = '&';
  }
  return out;
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// What the caller of one transfer does with the final response.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The head of a 2xx answer, before its body; false aborts (set `failure`).
  virtual bool on_head(const HttpResponse& head) = 0;
  // A piece of the 2xx body; false stops (with `failure` set when it is one).
  virtual bool on_chunk(std::string_view chunk) = 0;
  std::optional<HttpError> failure;
};

enum class Mode { keep, stream };

// State of one hop, handed to curl's callbacks as their user pointer. perform makes a fresh one
// per hop, so nothing of a redirect's answer mixes with the next. A callback can only tell curl to
// abort; the flags record why, and perform and transport_error read them once curl has returned.
struct Transfer {
  Mode mode = Mode::keep;
  std::size_t cap = 0;
  Receiver* receiver = nullptr;
  Milliseconds idle_limit{0};
  HttpResponse response;
  bool head_done = false;
  bool follow_redirects = true;
  bool redirect = false;
  bool streaming_body = false;
  bool over_cap = false;
  bool cut_at_cap = false;
  bool too_many_headers = false;
  bool stopped = false;
  bool idle_expired = false;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
  Clock::time_point last_activity = Clock::now();
  // The hop check once the connection is made.
  const std::function<std::optional<HttpError>(const HopTarget&)>* hop_check = nullptr;
  HopTarget hop;
  std::optional<HttpError> hop_failure;
};

// curl calls this once per header line, the status line and the closing blank line included.
// Returning anything but len aborts the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t->last_activity = Clock::now();
  const std::string_view line = trim(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) head or the next hop's answer.
    t->response.status = 0;
    t->response.reason.clear();
    t->response.headers.clear();
    t->head_done = false;
    const std::size_t sp = line.find(' ');
    t->response.version = std::string(line.substr(0, sp));
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int status = 0;
      // For "HTTP/1.1 404 Nope" the number parses as 404 and r.ptr is left at " Nope". When no
      // number is found the status stays 0 and the whole rest counts as the given reason.
      const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), status);
      t->response.status = status;
      const std::string_view standard = standard_reason(status);
      const std::string_view given = trim(std::string_view(r.ptr, rest.data() + rest.size() - r.ptr));
      // The table wins over the server's wording, so texts are the same for each server; HTTP/2
      // sends no reason phrase at all.
      t->response.reason = std::string(standard.empty() ? given : standard);
    }
    return len;
  }
  if (line.empty()) {
    if (t->response.status < 200) return len;  // end of an interim head
    t->head_done = true;
    // A redirect status without a Location header has nowhere to go and is treated as the final
    // answer.
    t->redirect = t->follow_redirects && is_redirect_status(t->response.status) &&
                  t->response.header("location") != nullptr;
    // The receiver sees only the final 2xx answer. Errors and redirects leave streaming_body
    // false, and on_body then gathers their text in the response instead.
    if (t->mode == Mode::stream && !t->redirect && t->response.success()) {
      t->streaming_body = true;
      if (t->receiver != nullptr && !t->receiver->on_head(t->response)) return 0;
      t->last_activity = Clock::now();
    }
    return len;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  // The count starts anew with each status line, so the limit holds per head: the 257th header
  // aborts, and transport_error reports it by this flag.
  if (t->response.headers.size() >= kMaxHeaderCount) {
    t->too_many_headers = true;
    return 0;
  }
  t->response.headers.push_back(
      {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t->last_activity = Clock::now();
  if (t->streaming_body) {
    // Setting stopped makes perform treat the write error that follows as a normal end; a receiver
    // that means an error sets its failure, which perform looks at first.
    if (t->receiver != nullptr && !t->receiver->on_chunk(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    // The stall clock measures the server's silence: the time the consumer
    // took over the chunk is not the server's.
    t->last_activity = Clock::now();
    return len;
  }
  if (t->mode == Mode::stream) {
    // The body of an error or a redirect: keep its start for the caller.
    const std::size_t room = kMaxErrorBody - std::min(kMaxErrorBody, t->response.body.size());
    t->response.body.append(data, std::min(len, room));
    // Once an error's start is kept, nothing more of it is wanted: reading
    // on would let the server hold the caller for as long as it sends (or
    // until the stall time-out when it falls silent). A redirect's body is
    // read to its end so that its connection can carry the next hop.
    if (len >= room && !t->redirect) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
  // The body never grows past cap, so the subtraction below cannot wrap. With a cap of 100, 90
  // bytes held and 20 arriving, a cut body takes 10 more and ends as a success, while otherwise
  // the transfer fails as too large. A body of exactly 100 bytes is neither cut nor refused.
  if (t->response.body.size() + len > t->cap) {
    if (t->cut_at_cap) {
      t->response.body.append(data, t->cap - t->response.body.size());
      t->response.body_cut = true;
      t->stopped = true;
    } else {
      t->over_cap = true;
    }
    return 0;
  }
  t->response.body.append(data, len);
  return len;
}

// curl calls this often while data moves and about once a second when nothing does, so a
// cancellation or stall is noticed up to about a second late. Only arriving headers and body reset
// last_activity; connecting and sending count as silence.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled != nullptr && (*t->cancelled)()) {
    t->was_cancelled = true;
    return 1;
  }
  if (t->idle_limit.count() > 0 && Clock::now() - t->last_activity > t->idle_limit) {
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

// Runs when the connection is ready, new or reused, but before the request is sent, so a refused
// address never receives the request's headers or body.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->hop.connected_ip = primary_ip != nullptr ? std::string_view(primary_ip) : std::string_view();
  t->hop_failure = (*t->hop_check)(t->hop);
  // The address text belongs to curl and is good only during this call, so the view must not
  // outlive it.
  t->hop.connected_ip = {};
  return t->hop_failure ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Whether curl will send a request to this URL through a proxy named by the
// environment. No_proxy is not consulted, so this may say yes for a host it
// exempts; callers only lose the connected-address check then.
bool environment_proxy_for(const UrlParts& url) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // perform turns the proxy off for loopback hosts, so this answer has to agree with it.
  if (is_loopback_host(url.host)) return false;
  if (set("all_proxy") || set("ALL_PROXY")) return true;
  // libcurl reads http_proxy in lower case only, because CGI servers fill HTTP_PROXY from a
  // request header; the other variables count in both cases.
  return url.scheme == "https" ? (set("https_proxy") || set("HTTPS_PROXY")) : set("http_proxy");
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Feeds the 2xx body to the event parser. One object serves a whole call, redirects included,
// since redirect bodies never reach it.
class SseReceiver final : public Receiver {
 public:
  SseReceiver(const std::function<bool(const SseEvent&)>& on_event, std::size_t max_event_bytes)
      : parser_(on_event, max_event_bytes) {}

  // Names the server in error texts; perform sets it anew before each hop, so after a redirect the
  // message names the host that really answered.
  std::string authority;

  bool on_head(const HttpResponse& head) override {
    const std::string* type = head.header("content-type");
    std::string_view media = type != nullptr ? std::string_view(*type) : std::string_view();
    // Parameters are dropped before comparing: "Text/Event-Stream; charset=utf-8" passes. A
    // missing header leaves an empty type and is refused.
    media = trim(media.substr(0, media.find(';')));
    if (!iequals(media, "text/event-stream")) {
      failure = HttpError{HttpErrorKind::not_event_stream,
                          "HTTP stream from " + authority + " is not an event stream (Content-Type: " +
                              (type != nullptr ? *type : std::string("none")) + ")"};
      return false;
    }
    return true;
  }

  bool on_chunk(std::string_view chunk) override {
    const SseParser::Status status = parser_.feed(chunk);
    if (status == SseParser::Status::too_large) {
      failure = HttpError{HttpErrorKind::too_large, "Server-sent event from " + authority +
                                                        " is larger than the limit of " +
                                                        std::to_string(parser_.max_event_bytes()) + " bytes"};
    }
    // Any status but more ends the transfer. Only too_large has set failure by then, so another
    // ending returns the response as a success.
    return status == SseParser::Status::more;
  }

 private:
  SseParser parser_;
};

// Keeps references to the caller's callbacks, not copies, so it must not outlive the stream call
// that creates it on its stack.
class ChunkReceiver final : public Receiver {
 public:
  explicit ChunkReceiver(const std::function<bool(std::string_view)>& on_chunk,
                         const HttpClient::HeadCallback* on_head = nullptr)
      : on_chunk_(on_chunk), on_head_(on_head) {}
  bool on_head(const HttpResponse& head) override {
    // An empty std::function would throw when called, so an unset head callback is skipped.
    if (on_head_ != nullptr && *on_head_) (*on_head_)(head);
    return true;
  }
  bool on_chunk(std::string_view chunk) override { return on_chunk_(chunk); }

 private:
  const std::function<bool(std::string_view)>& on_chunk_;
  const HttpClient::HeadCallback* on_head_;
};

}  // namespace http_client_detail

namespace hc = http_client_detail;

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::post(std::string url, std::string body, std::string_view content_type) {
  HttpRequest r;
  r.method = Method::post;
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::string(content_type)});
  return r;
}

HttpRequest HttpRequest::patch(std::string url, std::string body, std::string_view content_type) {
  HttpRequest r = post(std::move(url), std::move(body), content_type);
  r.method = Method::patch;
  return r;
}

HttpRequest HttpRequest::del(std::string url) {
  HttpRequest r;
  r.method = Method::delete_;
  r.url = std::move(url);
  return r;
}

// The views must stay on string literals: perform hands data() to curl as a C string and relies on
// the terminating NUL.
std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::patch:
      return "PATCH";
    case Method::delete_:
      return "DELETE";
  }
  return "GET";
}

// Appends without looking for the name, so setting a header twice leaves both in the list; bearer,
// api_key and cookie do the same.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::param(std::string name, std::string value) {
  query.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
  headers.push_back({"Authorization", "Bearer " + std::string(token)});
  return *this;
}

HttpRequest& HttpRequest::api_key(std::string header_name, std::string key) {
  headers.push_back({std::move(header_name), std::move(key)});
  return *this;
}

HttpRequest& HttpRequest::cookie(std::string value) {
  headers.push_back({"Cookie", std::move(value)});
  return *this;
}

std::string_view standard_reason_phrase(int status) { return hc::standard_reason(status); }

// 404 gives "404 Not Found"; 299, which the table lacks, gives "299 <unknown status code>".
std::string status_code_text(int status) {
  const std::string_view reason = hc::standard_reason(status);
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Decides which headers perform refuses to send over plain http to a host that is not loopback. A
// name missed here would go out in clear text, so widen the list rather than narrow it.
bool is_credential_header(std::string_view name) {
  return hc::iequals(name, "authorization") || hc::iequals(name, "proxy-authorization") || hc::iequals(name, "cookie") ||
         log::names_secret(name);
}

std::string HttpResponse::status_text() const {
  std::string out = std::to_string(status);
  if (!reason.empty()) {
    out.push_back(' ');
    out += reason;
  }
  return out;
}

// Finds the first header of that name, without regard to ASCII case; later duplicates are
// reachable only through headers. The pointer is good while the response lives and its headers are
// not changed.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (hc::iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Relies on response.url, which perform sets to the last hop, so the message names the server that
// answered rather than the one first asked. Only scheme-independent authority, status and up to
// 300 bytes of the body go in, not the path or query.
HttpError status_error(const HttpResponse& response) {
  const auto parts = parse_url(response.url);
  std::string message = "HTTP request to " + (parts ? parts->authority() : std::string("the server")) +
                        " failed with status " + response.status_text();
  const std::string_view body = hc::trim(response.body);
  if (!body.empty()) {
    message += ": ";
    message.append(body.substr(0, hc::kStatusExcerpt));
    if (body.size() > hc::kStatusExcerpt) message += "...";
  }
  return HttpError{HttpErrorKind::status, std::move(message), response.status};
}

// A pool of curl handles behind the const methods. A handle in use is not in idle, so no two
// threads share one; the mutex guards only the list and is not held during a transfer.
struct HttpClient::Impl {
  HttpSettings settings;
  mutable std::mutex mutex;
  mutable std::vector<CURL*> idle;

  // Takes no lock: no request may still be running when the client is destroyed, as it would put
  // its handle back into a dead list.
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Takes the handle returned last, the one whose kept connections are likeliest to be still open.
  // May return null when curl cannot create a new one.
  CURL* acquire() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // Up to eight handles are kept. A surplus one is cleaned up after the lock is dropped, because
  // closing its connections can take time.
  void release(CURL* h) const {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < hc::kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  HttpResult perform(const HttpRequest& request, hc::Mode mode, hc::Receiver* receiver, hc::SseReceiver* sse) const;
  HttpError transport_error(CURL* h, CURLcode rc, const hc::Transfer& t, const UrlParts& url, Milliseconds total,
                            Milliseconds remaining_at_start, const char* errbuf) const;
};

// Turns a failed transfer into an error. The flags come before curl's code, because an abort from
// a callback shows up there only as a general write or callback error that hides the reason.
HttpError HttpClient::Impl::transport_error(CURL* h, CURLcode rc, const hc::Transfer& t, const UrlParts& url,
                                            Milliseconds total, Milliseconds remaining_at_start,
                                            const char* errbuf) const {
  const std::string host = url.authority();
  if (t.was_cancelled) return {HttpErrorKind::cancelled, "HTTP request to " + host + " was cancelled"};
  // curl gives this code itself when the announced length exceeds CURLOPT_MAXFILESIZE_LARGE,
  // before on_body could set over_cap.
  if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return {HttpErrorKind::too_large,
            "HTTP response from " + host + " is larger than the limit of " + std::to_string(t.cap) + " bytes"};
  }
  if (t.too_many_headers) {
    return {HttpErrorKind::too_large,
            "HTTP response from " + host + " has more than " + std::to_string(hc::kMaxHeaderCount) + " headers"};
  }
  if (t.idle_expired) {
    return {HttpErrorKind::timed_out, std::string(t.mode == hc::Mode::stream ? "HTTP stream from " : "HTTP request to ") +
                                          host + " stalled: nothing arrived for " + hc::seconds_text(t.idle_limit) +
                                          " s"};
  }
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      // Zero means no connection was made. The connect limit is to blame only when it was the
      // shorter one: with 10 s to connect and 30 s left it expired first, with 3 s left the total
      // did.
      if (connected == 0 && settings.connect_timeout < remaining_at_start) {
        return {HttpErrorKind::timed_out, "HTTP request to " + host + " timed out after " +
                                              hc::seconds_text(settings.connect_timeout) + " s while connecting"};
      }
      return {HttpErrorKind::timed_out, "HTTP request to " + host + " timed out after " + hc::seconds_text(total) + " s"};
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return {HttpErrorKind::resolve_failed, "HTTP request to " + host + " failed: the host name could not be resolved"};
    case CURLE_COULDNT_CONNECT:
      return {HttpErrorKind::connect_failed, "HTTP request to " + host + " failed: could not connect to the server"};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return {HttpErrorKind::connection_dropped,
              "HTTP request to " + host + " failed: the connection closed before the response was complete"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {HttpErrorKind::tls_failed, "HTTP request to " + host +
                                             " failed: the secure connection could not be set up (" +
                                             (errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc)) + ")"};
    default:
      return {HttpErrorKind::transfer_failed,
              "HTTP request to " + host + " failed: " + (errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc))};
  }
}

// Runs one request to its end on the calling thread, with one loop turn per hop. The local url,
// parts, headers, method and send_body describe the next hop, and redirects rewrite them; the
// request itself stays untouched. sse is the same object as receiver, or null when the call is not
// an event stream.
HttpResult HttpClient::Impl::perform(const HttpRequest& request, hc::Mode mode, hc::Receiver* receiver,
                                     hc::SseReceiver* sse) const {
  const Milliseconds total =
      request.timeout.value_or(mode == hc::Mode::keep ? settings.request_timeout : settings.stream_timeout);
  if (total.count() <= 0) {
    return HttpError{HttpErrorKind::invalid_request, "An HTTP request needs a time-out longer than zero"};
  }
  // The parameters join the URL before it is parsed, yet the error below quotes request.url, so
  // their values stay out of the message.
  std::string url = hc::with_query(request.url, request.query);
  std::optional<UrlParts> parts = parse_url(url);
  if (!parts) {
    return HttpError{HttpErrorKind::invalid_request, "'" + request.url + "' is not an absolute http or https URL"};
  }
  std::vector<HttpHeader> headers = request.headers;
  for (const HttpHeader& h : headers) {
    if (auto bad = hc::check_header(h)) return *bad;
  }
  // Reads headers by reference, so after a redirect it judges the list as it stands then. User
  // info in the URL counts as well, since curl turns it into an Authorization header.
  const auto carries_credentials = [&](const UrlParts& target) {
    return target.has_userinfo || std::any_of(headers.begin(), headers.end(), [](const HttpHeader& h) {
             return is_credential_header(h.name);
           });
  };
  if (carries_credentials(*parts) && !hc::may_carry_credentials(*parts)) {
    return HttpError{HttpErrorKind::insecure_credentials,
                     "Refusing to send credentials to " + parts->authority() +
                         " over plain http; use an https address (plain http is allowed only to a loopback address)"};
  }

  Method method = request.method;
  bool send_body = method == Method::post || method == Method::patch;
  const hc::Clock::time_point start = hc::Clock::now();
  // One deadline for all hops: with 30 s in total and 12 s spent on a redirect, the next hop gets
  // 18 s.
  const hc::Clock::time_point deadline = start + total;
  int redirects = 0;
  const bool checks_hops = static_cast<bool>(request.hop_check);

  CURL* h = acquire();
  if (h == nullptr) {
    return HttpError{HttpErrorKind::transfer_failed, "HTTP request to " + parts->authority() +
                                                         " failed: the HTTP transport could not be started"};
  }
  // Gives the handle back on each way out of the loop, a thrown exception included.
  struct Release {
    const Impl* impl;
    CURL* h;
    ~Release() { impl->release(h); }
  } release{this, h};

  for (;;) {
    if (sse != nullptr) sse->authority = parts->authority();
    const auto remaining = std::chrono::duration_cast<Milliseconds>(deadline - hc::Clock::now());
    // Needed for more than the message: curl reads a time-out of 0 ms as no time-out at all, and
    // the cast rounds a remainder below 1 ms down to 0.
    if (remaining.count() <= 0) {
      return HttpError{HttpErrorKind::timed_out,
                       "HTTP request to " + parts->authority() + " timed out after " + hc::seconds_text(total) + " s"};
    }

    // on_progress asks only while curl runs, so this catches a cancellation made before the first
    // hop or between two.
    if (request.cancelled && request.cancelled()) {
      return HttpError{HttpErrorKind::cancelled, "HTTP request to " + parts->authority() + " was cancelled"};
    }
    const bool proxied = settings.use_environment_proxy && hc::environment_proxy_for(*parts);
    // First of two checks: the URL alone, with no address yet, so that a refused host is not even
    // connected to. on_connected repeats it with the address reached.
    if (checks_hops) {
      HopTarget before{redirects, url, &*parts, {}, proxied};
      if (auto refused = request.hop_check(before)) return *refused;
    }

    hc::Transfer t;
    t.mode = mode;
    t.cap = request.max_response_bytes.value_or(settings.max_response_bytes);
    // Cutting applies to kept bodies only; a streamed body is not held against the cap at all.
    t.cut_at_cap = request.cut_body_at_cap && mode == hc::Mode::keep;
    if (checks_hops) {
      t.hop_check = &request.hop_check;
      t.hop = HopTarget{redirects, url, &*parts, {}, proxied};
    }
    t.follow_redirects = settings.follow_redirects;
    t.receiver = receiver;
    if (request.cancelled) t.cancelled = &request.cancelled;
    // A request's own stall limit counts only when above zero. Otherwise a stream falls back to
    // the client's setting, while a kept response has no stall limit and ends by the total
    // time-out alone.
    if (mode == hc::Mode::stream) {
      t.idle_limit = request.stall_timeout && request.stall_timeout->count() > 0 ? *request.stall_timeout
                                                                                   : settings.stream_idle_timeout;
    } else if (request.stall_timeout && request.stall_timeout->count() > 0) {
      t.idle_limit = *request.stall_timeout;
    }

    std::unique_ptr<curl_slist, hc::SlistDeleter> list;
    // Appending to a list that is not empty returns the same head, so ownership must be released
    // first, or reset would free the list just extended. On a null result the old list stays
    // owned.
    const auto add_line = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next != nullptr) {
        (void)list.release();
        list.reset(next);
      }
    };
    for (const HttpHeader& hd : headers) {
      // "Name:" alone would remove a header curl adds; "Name;" sends it empty.
      add_line(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    }
    // Removes the "Expect: 100-continue" that curl adds to larger bodies, which can delay the
    // upload while it waits for a server that does not answer it.
    add_line("Expect:");

    char errbuf[CURL_ERROR_SIZE] = {0};
    // Clears the options of the handle's last use, among them pointers to locals that no longer
    // exist, but keeps its open connections and DNS cache for reuse. It must come before the first
    // option is set.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which is unsafe when several threads run
    // transfers.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Redirects come back as plain answers, for the loop below to check and follow.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, hc::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, hc::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // A proxy's "200 Connection established" is not the server's answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Left off for a body that may be cut: curl would refuse a response whose announced length is
    // over the cap, where on_body should keep its first part.
    if (mode == hc::Mode::keep && !t.cut_at_cap) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
    }
    if (checks_hops) {
      curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, hc::on_connected);
      curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    }
    // Progress calls are off by default in curl; without them neither cancelling nor the stall
    // limit would work during a silent transfer.
    if (t.idle_limit.count() > 0 || t.cancelled != nullptr) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, hc::on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    if (!settings.use_environment_proxy || is_loopback_host(parts->host)) {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    if (send_body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // curl keeps this pointer instead of copying, so request.body must live until the transfer
      // ends. The size set next lets the body hold NUL bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (method == Method::patch || method == Method::delete_) {
      // The body (or none) as set above, under the method's own name.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(method).data());
    }

    const hc::Clock::time_point hop_start = hc::Clock::now();
    // Blocks until the hop is over; the callbacks above run inside this call, on this thread.
    const CURLcode rc = curl_easy_perform(h);
    const double hop_ms = std::chrono::duration<double, std::milli>(hc::Clock::now() - hop_start).count();

    // The receiver's and the hop check's own errors come first, since curl's result for them says
    // only that a callback aborted.
    if (receiver != nullptr && receiver->failure) return *receiver->failure;
    if (t.hop_failure) return *t.hop_failure;
    // A stop on purpose (the consumer had enough, the body was cut, an error's start was kept)
    // also gives a curl error but counts as success.
    if (rc != CURLE_OK && !t.stopped) {
      HttpError error = transport_error(h, rc, t, *parts, total, remaining, errbuf);
      log::debug("HTTP request failed", {{"method", method_name(method)},
                                         {"url", hc::without_query(url)},
                                         {"error", error.message}});
      return error;
    }
    // The byte count covers the body kept in the response, so a streamed 2xx answer logs 0. The
    // URL goes in without its query, which may hold secrets.
    log::debug("HTTP request finished", {{"method", method_name(method)},
                                         {"url", hc::without_query(url)},
                                         {"status", t.response.status},
                                         {"bytes", t.response.body.size()},
                                         {"duration_ms", hop_ms}});

    if (t.redirect && !t.stopped) {
      char* location = nullptr;
      // curl resolves the Location header against the current URL, so a relative one arrives here
      // as an absolute address. The text belongs to the handle and must be copied before the next
      // reset.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        // With a limit of 5 the sixth redirect fails; with 0 the first one does.
        if (++redirects > settings.max_redirects) {
          return HttpError{HttpErrorKind::too_many_redirects,
                           "HTTP request to " + parts->authority() + " was redirected more than " +
                               std::to_string(settings.max_redirects) + " times"};
        }
        std::optional<UrlParts> next = parse_url(location);
        if (!next) {
          return HttpError{HttpErrorKind::transfer_failed, "HTTP request to " + parts->authority() +
                                                               " was redirected to an address that is not http or https"};
        }
        // What is erased here stays gone for the rest of the call, even if a later hop leads back
        // to the first server.
        if (!next->same_origin(*parts)) {
          // Credentials, and whatever else says who is asking, were meant
          // for the first server only.
          std::erase_if(headers, [](const HttpHeader& hd) { return !hc::may_cross_origins(hd.name); });
        }
        // Must follow the erasing above, as it looks at what is left. It still catches a plain
        // http target that carries user info of its own.
        if (carries_credentials(*next) && !hc::may_carry_credentials(*next)) {
          return HttpError{HttpErrorKind::insecure_credentials,
                           "Refusing to send credentials to " + next->authority() +
                               " over plain http; use an https address (plain http is allowed only to a loopback address)"};
        }
        const int status = t.response.status;
        // 303 turns any method into GET, 301 and 302 only POST. In the other cases, 307 and 308
        // among them, method and body are sent again as they were, also to another origin.
        if (status == 303 || ((status == 301 || status == 302) && method == Method::post)) {
          method = Method::get;
          send_body = false;
          std::erase_if(headers, [](const HttpHeader& hd) {
            return hc::iequals(hd.name, "content-type") || hc::iequals(hd.name, "content-length");
          });
        }
        // Both must change together: the hop check, the credential rule and the messages use
        // parts, while curl gets url.
        url = location;
        parts = std::move(next);
        continue;
      }
    }
    // The address that answered in the end, after redirects and with the query added, not the one
    // in the request.
    t.response.url = url;
    // A member is not moved on return by itself; without std::move the whole body would be copied.
    return std::move(t.response);
  }
}

// Throws std::invalid_argument on a setting out of range. perform depends on these checks: a
// connect time-out of zero, for one, would make curl fall back to its own default.
HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  hc::global_init();
  if (settings.connect_timeout.count() <= 0 || settings.request_timeout.count() <= 0 ||
      settings.stream_timeout.count() <= 0 || settings.stream_idle_timeout.count() <= 0) {
    throw std::invalid_argument("HTTP client time-outs must be longer than zero");
  }
  if (settings.max_response_bytes == 0 || settings.max_event_bytes == 0) {
    throw std::invalid_argument("HTTP client size limits must be larger than zero");
  }
  if (settings.max_redirects < 0) {
    throw std::invalid_argument("The HTTP client's redirect limit must not be negative");
  }
  impl_->settings = std::move(settings);
}

HttpClient::~HttpClient() = default;

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

// The body comes back in the response, held to the size cap. An answer with an error status is
// still a response here, not an HttpError; status_error makes one from it.
HttpResult HttpClient::send(const HttpRequest& request) const {
  return impl_->perform(request, hc::Mode::keep, nullptr, nullptr);
}

// Returns once the stream has ended or on_chunk has returned false. The body of a 2xx answer goes
// to on_chunk alone and the response's body stays empty; for an error status on_chunk is not
// called and the start of the body is in the response.
HttpResult HttpClient::stream(const HttpRequest& request, const std::function<bool(std::string_view)>& on_chunk) const {
  hc::ChunkReceiver receiver(on_chunk);
  return impl_->perform(request, hc::Mode::stream, &receiver, nullptr);
}

HttpResult HttpClient::stream(const HttpRequest& request, const HeadCallback& on_head,
                              const std::function<bool(std::string_view)>& on_chunk) const {
  hc::ChunkReceiver receiver(on_chunk, &on_head);
  return impl_->perform(request, hc::Mode::stream, &receiver, nullptr);
}

HttpResult HttpClient::stream_events(const HttpRequest& request,
                                     const std::function<bool(const SseEvent&)>& on_event) const {
  // A copy, because headers are added and the caller's request is const; it also copies the body.
  HttpRequest with_accept = request;
  // A caller's own Accept header is kept, whatever its case, instead of sending two.
  if (std::none_of(with_accept.headers.begin(), with_accept.headers.end(),
                   [](const HttpHeader& h) { return hc::iequals(h.name, "accept"); })) {
    with_accept.headers.push_back({"Accept", "text/event-stream"});
  }
  with_accept.headers.push_back({"Cache-Control", "no-cache"});
  hc::SseReceiver receiver(on_event, impl_->settings.max_event_bytes);
  // The receiver goes in twice: as the consumer of the body, and as the object whose authority is
  // updated on each hop.
  return impl_->perform(with_accept, hc::Mode::stream, &receiver, &receiver);
}

}  // namespace quenlor::http
