/*
 * Carries a vendor's JSON request to the HTTP client and brings back status and body. create()
 * checks the default headers and fixes the timeouts and the reply limit in a State that copies
 * share and cannot change. A vendor then joins a URL, has json_post() build the request and awaits
 * send(), which runs the blocking transfer on a thread pool. Failures come back as CompletionError
 * values, and an HTTP error status is still a reply.
 */
#include "llm/providers/provider_http.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "common/ascii_case.h"
#include "common/async/blocking_pool.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace llm {

namespace {

constexpr std::size_t kProviderPoolThreads = 8;

// The static is built once, on the first call, even when several threads arrive together; later
// calls share the same pool.
std::shared_ptr<quenlor::async::BlockingPool> provider_pool() {
  static const auto pool = std::make_shared<quenlor::async::BlockingPool>(kProviderPoolThreads);
  return pool;
}

// Header text: no control character but a tab, no DEL.
bool is_header_text(std::string_view value) {
  for (const char c : value) {
    // Without the cast, a byte of UTF-8 text such as 0xC3 would be negative where char is signed
    // and be refused as a control character; as 195 it passes.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

struct ProviderHttp::State {
  std::vector<WireHeader> default_headers;
  std::chrono::milliseconds request_timeout;
  std::shared_ptr<quenlor::async::BlockingPool> pool;
  std::unique_ptr<quenlor::http::HttpClient> client;
};

std::chrono::milliseconds provider_timeout_from_environment() {
  const char* raw = std::getenv(kProviderTimeoutVariable);
  if (raw == nullptr || *raw == '\0') return kProviderRequestTimeout;
  const std::string_view text(raw);
  long long ms = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), ms);
  // from_chars stops at the first character it cannot use, so the end pointer is compared too:
  // "120s" reads as 120 but leaves the "s" and is refused. A number too large for long long sets
  // ec, and "0" or "-5" fails the last test.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || ms <= 0) {
    quenlor::log::warn("QUENLOR_LLM_TIMEOUT_MS is not a positive number of milliseconds; using 120000",
                       {{"value", text}});
    return kProviderRequestTimeout;
  }
  return std::chrono::milliseconds(ms);
}

Result<ProviderHttp, CompletionError> ProviderHttp::create(ProviderHttpOptions options) {
  // Only values are checked, and the error gives the header's name without its value, so a key
  // does not end up in the message.
  for (const WireHeader& header : options.default_headers) {
    if (!is_header_text(header.value)) {
      return CompletionError::http(quenlor::http::HttpError{
          quenlor::http::HttpErrorKind::invalid_request,
          "The value of the HTTP header " + header.name +
              " holds a control character, which a header cannot carry (is the API key pasted whole?)"});
    }
  }
  auto state = std::make_shared<State>();
  state->default_headers = std::move(options.default_headers);
  // The argument of value_or is evaluated even when the option is set, so a malformed environment
  // variable logs its warning in that case as well.
  state->request_timeout = options.request_timeout.value_or(provider_timeout_from_environment());
  // The environment reader returns positive values only, so this catches a zero or negative
  // timeout given in the options.
  if (state->request_timeout.count() <= 0) state->request_timeout = kProviderRequestTimeout;
  state->pool = std::move(options.pool);
  quenlor::http::HttpSettings settings;
  settings.connect_timeout = kProviderConnectTimeout;
  settings.request_timeout = state->request_timeout;
  settings.max_response_bytes = kProviderMaxReplyBytes;
  state->client = std::make_unique<quenlor::http::HttpClient>(settings);
  return ProviderHttp(std::move(state));
}

std::string ProviderHttp::join_url(std::string_view base, std::string_view path) {
  std::string joined(base);
  joined.push_back('/');
  joined.append(path);
  const std::size_t scheme = joined.find("://");
  // Copying starts past "://", which keeps the scheme's two slashes out of the collapsing below.
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::string out = joined.substr(0, start);
  out.reserve(joined.size());
  for (std::size_t i = start; i < joined.size(); ++i) {
    out.push_back(joined[i]);
    if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') ++i;
  }
  return out;
}

std::string ProviderHttp::join_at_one_slash(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url.push_back('/');
  url.append(path);
  return url;
}

WireRequest ProviderHttp::json_post(std::string url, std::string body) const {
  WireRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = state_->default_headers;
  // Header names are compared without regard to case, so a default "content-type" also prevents a
  // second one.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const WireHeader& header) {
    return quenlor::ascii_iequals(header.name, "Content-Type");
  });
  if (!typed) request.headers.push_back({"Content-Type", "application/json", false});
  request.body = std::move(body);
  return request;
}

std::chrono::milliseconds ProviderHttp::request_timeout() const { return state_->request_timeout; }

boost::asio::awaitable<Result<WireReply, CompletionError>> ProviderHttp::send(WireRequest request) const {
  // The HTTP client sees credentials in headers only: a key in the query
  // is checked here, before anything connects.
  const bool query_credential = std::any_of(request.query.begin(), request.query.end(),
                                            [](const WireHeader& pair) { return pair.sensitive; });
  if (query_credential) {
    // Only a parsed, non-https URL with a host other than loopback is refused here.
    const std::optional<quenlor::http::UrlParts> parts = quenlor::http::parse_url(request.url);
    if (parts && parts->scheme != "https" && !quenlor::http::is_loopback_host(parts->host)) {
      co_return CompletionError::http(quenlor::http::HttpError{
          quenlor::http::HttpErrorKind::insecure_credentials,
          "Refusing to send credentials to " + parts->authority() +
              " over plain http; use an https address (plain http is allowed only to a loopback address)"});
    }
  }
  quenlor::http::HttpRequest http = quenlor::http::HttpRequest::post(std::move(request.url), std::move(request.body),
                                                                     "application/json");
  // Whatever headers post() has set are dropped, so the request carries just those of the
  // WireRequest and Content-Type is not sent twice.
  http.headers.clear();
  for (WireHeader& header : request.headers) http.header(std::move(header.name), std::move(header.value));
  for (WireHeader& pair : request.query) http.query.emplace_back(std::move(pair.name), std::move(pair.value));
  // The state (client and pool) stays alive in this frame until the
  // transfer has ended.
  const std::shared_ptr<const State> state = state_;
  // The process's pool is made when the first request goes out, not for
  // clients that never send.
  const std::shared_ptr<quenlor::async::BlockingPool> pool = state->pool != nullptr ? state->pool : provider_pool();
  // The coroutine is suspended here while the transfer runs on the pool.
  quenlor::http::HttpResult result = co_await quenlor::http::async_send(*pool, *state->client, std::move(http));
  if (!result) co_return CompletionError::http(result.error());
  co_return WireReply{result.value().status, std::move(result.value().body)};
}

CompletionError decoding_error(std::string_view reader_message) {
  return CompletionError::http(quenlor::http::HttpError{quenlor::http::HttpErrorKind::transfer_failed,
                                                        "error decoding response body: " + std::string(reader_message)});
}

}  // namespace llm
