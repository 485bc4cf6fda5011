/*
 * Decides whether the current credentials may be used, by asking a profile endpoint over HTTP and
 * remembering the answer for a limited time. Credentials arrive at construction or through an
 * "auth/set" notification, which replaces them and empties the cache. A check takes one copy of
 * the credentials, settles the endpoint address, consults the cache and only then sends a request,
 * with pauses between retries. Success and rejection are cached together with the credentials they
 * belong to, while transient failures are not. Credentials and cache each have their own mutex,
 * and neither is held while a request is running.
 */
#include "zir/toolserver/auth_guard.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/toolserver/text_rules.h"

namespace zir::toolserver {
namespace auth_guard_detail {

using text_rules::lower_ascii;
using text_rules::trim;

constexpr std::string_view kProfilePath = "/user/profile";
// Compared for exact equality with the override's path, so a trailing slash or an extra segment
// makes profile_url refuse the address.
constexpr std::string_view kBenchmarkProfilePath = "/v1/benchmark/profile";
constexpr std::string_view kOverrideUserAgent = "Quenlor-ZIR-MCP/1.0";

// The params of "auth/set": {"email": .., "access_token": ..} or [email, token].
struct AuthUpdate {
  std::string email;
  std::string access_token;

  QUENLOR_RECORD(AuthUpdate, QUENLOR_FIELD(email, "email"), QUENLOR_FIELD(access_token, "access_token"))
};

// One profile request, run on the blocking pool. The body is not wanted: the
// transfer stops at its first byte.
struct ProfileRequest {
  // Shared ownership lets the job carry its client to the pool thread; for an override client this
  // reference keeps it alive until the job is gone.
  std::shared_ptr<const quenlor::http::HttpClient> client;
  quenlor::http::HttpRequest request;

  quenlor::http::HttpResult operator()() const {
    return client->stream(request, [](std::string_view) { return false; });
  }
};

std::string with_note(std::string text) {
  text += kCredentialNote;
  return text;
}

// The parts of an override address, as far as the checks need them.
struct OverrideUrl {
  // Userinfo, query and fragment are recorded only as flags, because profile_url refuses an
  // address that has one of them and never needs their text.
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  // Empty when the address names no port, which profile_url treats as the default port of the
  // scheme.
  std::optional<int> port;
  bool has_userinfo = false;
  bool has_query = false;
  bool has_fragment = false;
  std::string path;
};

std::optional<OverrideUrl> split_override(std::string_view text) {
  OverrideUrl url;
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  url.scheme = lower_ascii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  // The fragment has to go before the query: a "?" after "#" is part of the fragment, so the other
  // order would report a query that is not there.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    url.has_query = true;
    rest = rest.substr(0, query);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last "@" ends the userinfo, so in "a@b@host" the host is "host" and not "b@host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  // An IPv6 address contains colons itself, so its host ends at the closing bracket; searching for
  // the last colon would cut "[::1]" apart. In both branches `authority` is left holding only what
  // follows the host, either nothing or ":port".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    authority = authority.substr(close + 1);
  } else {
    const std::size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    authority = port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon);
  }
  if (!authority.empty()) {
    // Reached with something other than a colon only after a bracketed address, as in "[::1]x".
    if (authority.front() != ':') return std::nullopt;
    const std::string_view digits = authority.substr(1);
    // A colon with no digits is refused, and the limit of five digits keeps the sum at 99999 or
    // below, so `port` cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    url.port = port;
  }
  if (host.empty()) return std::nullopt;
  url.host = lower_ascii(host);
  return url;
}

// Any scheme but "https" counts as http here; profile_url has already refused every scheme other
// than these two.
int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Accepts exactly four labels: the worker name, optionally extended by "-" and at least one more
// character, then one non-empty label, then the two labels of worker_domain. With worker "w" and
// domain "example.dev", "w.team.example.dev" and "w-2.team.example.dev" pass, while
// "w-.team.example.dev", "wx.team.example.dev" and "w.example.dev" do not. The host must already
// be in lower case, since capitals fail the character check.
bool is_benchmark_host(std::string_view host, const AuthGuardSettings& settings) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() != 4 || labels[1].empty()) return false;
  for (std::string_view label : labels) {
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
  }
  const std::string_view first = labels[0];
  const std::string_view worker = settings.benchmark_worker;
  if (first != worker) {
    // The size is tested before first[worker.size()] is read, which keeps the index in range, and
    // "+ 2" asks for the hyphen plus one character after it.
    if (!first.starts_with(worker) || first.size() < worker.size() + 2 || first[worker.size()] != '-') return false;
  }
  const std::string domain = std::string(labels[2]) + "." + std::string(labels[3]);
  return domain == settings.worker_domain;
}

// Codec messages may quote the value they refused (a token sent in the wrong
// place): keep the shape of the message, never a value.
std::string describe_without_values(const std::string& message) {
  constexpr std::string_view kInvalidType = "invalid type: ";
  if (message.starts_with(kInvalidType)) {
    // Keeps the word naming the type and the expectation, and drops what stands between them:
    // `invalid type: string "abc", expected a map` becomes `invalid type: string, expected a map`.
    const std::size_t kind_end = message.find_first_of(" ,", kInvalidType.size());
    const std::size_t expected = message.find(", expected ");
    std::string out(message.substr(0, kind_end));
    if (expected != std::string::npos) out += message.substr(expected);
    return out;
  }
  if (message.starts_with("missing field") || message.starts_with("invalid length") ||
      message.starts_with("duplicate field")) {
    return message;
  }
  return "params must be an object with the text members \"email\" and \"access_token\", or an array of two texts";
}

}  // namespace auth_guard_detail

using auth_guard_detail::AuthUpdate;
using auth_guard_detail::default_port;
using auth_guard_detail::describe_without_values;
using auth_guard_detail::is_benchmark_host;
using auth_guard_detail::kBenchmarkProfilePath;
using auth_guard_detail::kOverrideUserAgent;
using auth_guard_detail::kProfilePath;
using auth_guard_detail::ProfileRequest;
using auth_guard_detail::split_override;
using auth_guard_detail::with_note;
using text_rules::lower_ascii;
using text_rules::trim;

// Request timeout, too many requests and server errors may pass with time; call_profile treats
// other statuses outside 2xx as a final rejection.
bool is_retryable_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// A token that already carries the scheme, in any letter case, is kept as spelled, so it is not
// prefixed twice: " bearer abc " gives "bearer abc", and "abc" gives "Bearer abc".
std::string authorization_value(std::string_view access_token) {
  const std::string_view token = trim(access_token);
  if (token.size() >= 7 && lower_ascii(token.substr(0, 7)) == "bearer ") return std::string(token);
  return "Bearer " + std::string(token);
}

// Returns the address to ask or the refusal to report. An override is judged on its own and the
// email is not looked at; without one, benchmark accounts are refused and the address is built
// from app_base_url.
std::variant<std::string, AuthCheckError> profile_url(std::string_view email,
                                                      const std::optional<std::string>& override_url,
                                                      const AuthGuardSettings& settings) {
  if (override_url) {
    const AuthCheckError refused{AuthCheckKind::Rejected, "QUENLOR_PROFILE_URL must be an explicit HTTPS " +
                                                              settings.benchmark_worker + " " +
                                                              settings.worker_domain + " benchmark profile endpoint"};
    const auto url = split_override(*override_url);
    if (!url || url->has_userinfo || url->has_query || url->has_fragment || url->path != kBenchmarkProfilePath) {
      return refused;
    }
    const bool https = url->scheme == "https";
    const bool loopback = quenlor::http::is_loopback_host(url->host);
    // A loopback profile endpoint (a test or a local development server) may
    // use plain http and any port; a remote one must be the benchmark worker
    // over https on its default port.
    if (loopback) {
      if (!https && url->scheme != "http") return refused;
    } else if (!https || !is_benchmark_host(url->host, settings) || (url->port && *url->port != 443)) {
      return refused;
    }
    std::string normal = url->scheme + "://" + url->host;
    if (url->port && *url->port != default_port(url->scheme)) normal += ":" + std::to_string(*url->port);
    normal += kBenchmarkProfilePath;
    return normal;
  }
  // Trimmed and lower-cased first, so " Benchmark-7@x" is recognised as a benchmark account too.
  if (lower_ascii(trim(email)).starts_with("benchmark-")) {
    return AuthCheckError{AuthCheckKind::Rejected,
                          "benchmark credentials require an explicit dev QUENLOR_PROFILE_URL; production profile "
                          "requests are forbidden"};
  }
  std::string base = settings.app_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are already gone, so joining the path gives a single slash. Plain http is
  // accepted only for a loopback host, because the request carries the access token.
  const auto parts = quenlor::http::parse_url(base);
  if (!parts || (parts->scheme != "https" && !quenlor::http::is_loopback_host(parts->host))) {
    return AuthCheckError{AuthCheckKind::Rejected,
                          "the profile endpoint of the Quenlor app service must be an https address. " +
                              std::string(kCredentialNote)};
  }
  return base + std::string(kProfilePath);
}

AuthGuard::AuthGuard(AuthGuardSettings settings, std::optional<std::string> profile_url_override,
                     std::optional<Credentials> credentials, std::shared_ptr<quenlor::async::BlockingPool> pool)
    : settings_(std::move(settings)),
      profile_url_override_(std::move(profile_url_override)),
      pool_(std::move(pool)),
      credentials_(std::move(credentials)) {
  try {
    // The profile request goes through stream(), so both stream limits are set to request_timeout
    // as well as the ordinary one.
    profile_client_ = std::make_unique<quenlor::http::HttpClient>(quenlor::http::HttpSettings{
        .connect_timeout = settings_.connect_timeout,
        .request_timeout = settings_.request_timeout,
        .stream_timeout = settings_.request_timeout,
        .stream_idle_timeout = settings_.request_timeout});
  } catch (const std::exception&) {
    // If the client cannot be built with these settings, one with default settings takes its
    // place, so profile_client_ is set either way and the configured timeouts do not apply.
    profile_client_ = std::make_unique<quenlor::http::HttpClient>();
  }
  if (!pool_) pool_ = std::make_shared<quenlor::async::BlockingPool>(1);
}

// This guard has neither client nor pool, so ensure_valid must return on skip_check_ before it
// touches them.
AuthGuard::AuthGuard() : skip_check_(true) {}

AuthGuard::~AuthGuard() = default;

std::shared_ptr<AuthGuard> AuthGuard::disabled() { return std::shared_ptr<AuthGuard>(new AuthGuard()); }

std::chrono::steady_clock::time_point AuthGuard::now() const {
  return settings_.clock ? settings_.clock() : std::chrono::steady_clock::now();
}

// The two locks are taken one after the other, never nested, so no lock order has to be kept.
// Emptying the cache also means that pushing the same credentials again leads to a new profile
// request instead of repeating a remembered rejection.
void AuthGuard::update(Credentials credentials) {
  {
    std::lock_guard lock(credentials_mutex_);
    credentials_ = std::move(credentials);
  }
  std::lock_guard lock(cache_mutex_);
  cache_ = CacheEntry{};
}

std::optional<Credentials> AuthGuard::current() const {
  std::lock_guard lock(credentials_mutex_);
  return credentials_;
}

// True means the message was an "auth/set" notification and is dealt with, even when it was
// malformed and only logged; false leaves it to the caller. A message with a non-null id is a
// request, not a notification, and gets false. Malformed params leave the present credentials and
// cache as they were.
bool AuthGuard::handle_notification(const Json& message, std::span<const quenlor::jsonrpc::RepeatedKey> repeated) {
  if (!message.is_object()) return false;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || method->get_ref<const std::string&>() != "auth/set") {
    return false;
  }
  const auto id = message.find("id");
  if (id != message.end() && !id->is_null()) return false;
  // A repeated key makes it unclear which value was meant, so the whole update is dropped. Only
  // the key is logged, not its value.
  if (!repeated.empty()) {
    quenlor::log::warn("zirserve: malformed auth/set notification: duplicate field `" + repeated.front().key + "`");
    return true;
  }
  const auto params = message.find("params");
  Json copy = params == message.end() ? Json(nullptr) : *params;
  try {
    AuthUpdate update_record = quenlor::codec::read_json_value<AuthUpdate>(std::move(copy));
    update(Credentials{std::move(update_record.email), std::move(update_record.access_token)});
  } catch (const quenlor::codec::CodecError& error) {
    quenlor::log::warn("zirserve: malformed auth/set notification: " + describe_without_values(error.message()));
  }
  return true;
}

// The outer optional says whether there is a usable entry, the inner one what it says: outer empty
// is a miss, inner empty a remembered success, an inner error a remembered rejection. An entry
// exactly cache_lifetime old still counts.
std::optional<std::optional<AuthCheckError>> AuthGuard::cache_lookup(const Credentials& credentials) const {
  std::lock_guard lock(cache_mutex_);
  if (!cache_.checked_at) return std::nullopt;
  if (now() - *cache_.checked_at > settings_.cache_lifetime) return std::nullopt;
  // A check that was under way during update() may store its result for the old credentials
  // afterwards; this comparison keeps that result from answering for the new ones.
  if (cache_.email != credentials.email || cache_.access_token != credentials.access_token) return std::nullopt;
  // The inner type is spelled out on purpose: std::nullopt here would make the outer optional
  // empty and turn a success into a miss.
  if (cache_.ok) return std::optional<AuthCheckError>();
  if (cache_.error) return std::optional<AuthCheckError>(*cache_.error);
  return std::optional<AuthCheckError>(
      AuthCheckError{AuthCheckKind::Rejected, with_note("Quenlor rejected the zirserve's credentials. ")});
}

void AuthGuard::cache_store(const Credentials& credentials, const std::optional<AuthCheckError>& result) {
  std::lock_guard lock(cache_mutex_);
  // A passing failure must not block later calls for the whole cache_lifetime, so it clears the
  // entry and the next call asks again.
  if (result && result->kind == AuthCheckKind::Transient) {
    cache_ = CacheEntry{};
    return;
  }
  // The values are positional, and token and email are both text: swapping them would still
  // compile but break the comparison in cache_lookup.
  cache_ = CacheEntry{result, credentials.access_token, credentials.email, now(), !result.has_value()};
}

// An empty result means the credentials are accepted. Checks are not merged, so calls that overlap
// before a result is stored each send their own request.
boost::asio::awaitable<std::optional<AuthCheckError>> AuthGuard::ensure_valid() {
  if (skip_check_) co_return std::nullopt;
  // One copy serves the whole check, so the result is stored under the credentials that were
  // actually sent, even if update() runs during the co_await.
  const std::optional<Credentials> credentials = current();
  if (!credentials) {
    co_return AuthCheckError{
        AuthCheckKind::NotAuthenticated,
        with_note("zirserve is not authenticated yet (no credentials received from the Quenlor app). ")};
  }
  // Settled before the cache is consulted, so a refused address is reported each time and never
  // reaches the network or the cache.
  auto url = profile_url(credentials->email, profile_url_override_, settings_);
  if (auto* refused = std::get_if<AuthCheckError>(&url)) co_return *refused;
  if (auto cached = cache_lookup(*credentials)) co_return *cached;
  std::optional<AuthCheckError> result = co_await call_profile(std::get<std::string>(std::move(url)), *credentials);
  cache_store(*credentials, result);
  co_return result;
}

// Returns nothing on a 2xx status, Rejected when repeating cannot help, and Transient when the
// attempts are used up or the override client cannot be built.
boost::asio::awaitable<std::optional<AuthCheckError>> AuthGuard::call_profile(std::string url,
                                                                               Credentials credentials) {
  namespace asio = boost::asio;
  using quenlor::http::HttpClient;
  using quenlor::http::HttpRequest;
  using quenlor::http::HttpResult;

  std::shared_ptr<const HttpClient> client;
  if (profile_url_override_) {
    try {
      // With redirects off, the token goes only to the address profile_url checked; a 3xx answer
      // comes back as a status and ends as a rejection.
      client = std::make_shared<const HttpClient>(quenlor::http::HttpSettings{
          .connect_timeout = settings_.connect_timeout,
          .request_timeout = settings_.request_timeout,
          .stream_timeout = settings_.request_timeout,
          .stream_idle_timeout = settings_.request_timeout,
          .follow_redirects = false,
          .user_agent = std::string(kOverrideUserAgent)});
    } catch (const std::exception& error) {
      co_return AuthCheckError{AuthCheckKind::Transient, error.what()};
    }
  } else {
    // The guard outlives every check it runs.
    client = std::shared_ptr<const HttpClient>(profile_client_.get(), [](const HttpClient*) {});
  }

  const std::string authorization = authorization_value(credentials.access_token);
  // One attempt more than there are pauses: with two pauses there are three attempts, the first at
  // once and each later one after retry_pauses[attempt - 1].
  const std::size_t attempts = settings_.retry_pauses.size() + 1;
  std::string last_error;
  std::string last_status;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      pause.expires_after(settings_.retry_pauses[attempt - 1]);
      // as_tuple hands over a wait error as a value instead of throwing it; the value is not used.
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Built anew for each attempt because the previous request was moved into its job.
    HttpRequest request = HttpRequest::get(url);
    request.param("email", credentials.email);
    request.header("Authorization", authorization);
    ProfileRequest send{client, std::move(request)};
    // The blocking transfer runs on the pool while this coroutine is suspended, so the executor's
    // thread stays free.
    const HttpResult result = co_await pool_->run(std::move(send));
    if (!result) {
      const auto kind = result.error().kind;
      if (kind == quenlor::http::HttpErrorKind::insecure_credentials ||
          kind == quenlor::http::HttpErrorKind::invalid_request) {
        // Asking again cannot help a request that is refused before it is sent.
        co_return AuthCheckError{AuthCheckKind::Rejected, with_note(result.error().message + " ")};
      }
      last_error = result.error().message;
      // The final message should describe the latest failure: after a 503 followed by a network
      // error, the cleared status makes the network error the one reported.
      last_status.clear();
      continue;
    }
    const int status = result.value().status;
    if (status >= 200 && status <= 299) co_return std::nullopt;
    if (!is_retryable_status(status)) {
      co_return AuthCheckError{
          AuthCheckKind::Rejected,
          with_note("Quenlor rejected the zirserve's credentials (status " + result.value().status_text() +
                    "). The access token is stale or invalid; the Quenlor app must push refreshed credentials "
                    "before ZIR tools can run. ")};
    }
    last_status = result.value().status_text();
  }
  // A status is left here only if the last attempt got an answer, so it takes precedence over an
  // error text from an earlier attempt.
  if (!last_status.empty()) {
    co_return AuthCheckError{AuthCheckKind::Transient,
                             with_note("Quenlor profile endpoint is failing (status " + last_status + " after " +
                                       std::to_string(attempts) +
                                       " attempts). Retry the tool call in a few seconds. ")};
  }
  co_return AuthCheckError{AuthCheckKind::Transient,
                           with_note("Quenlor profile network error: " +
                                     (last_error.empty() ? std::string("unknown network error") : last_error) +
                                     ". Retry the tool call in a few seconds. ")};
}

}  // namespace zir::toolserver
