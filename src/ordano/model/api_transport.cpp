/*
 * Sends HTTP requests to a model provider and turns their outcomes into typed errors, retry
 * decisions and log text. HttpClientTransport copies a Request into an OrdanoRequestBuilder, which
 * adds trace headers at the moment of sending and logs the outcome. execute returns the whole
 * reply and stream feeds callbacks; both throw TransportError when the exchange fails or the
 * status is not a success. RetryOn and backoff judge such an error and compute the wait, and
 * map_api_error translates an error into the OrdanoErr that callers see. The trace propagator is
 * process-wide state behind a shared mutex.
 */
#include "ordano/model/api_transport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <shared_mutex>
#include <thread>

#include "common/codec/debug_writer.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/model/client_identity.h"
#include "ordano/model/rate_limits.h"
#include "ordano/model/service_addresses.h"

namespace ordano::api {

namespace {

// Independent of the locale, unlike std::tolower, and bytes outside A to Z, including those above
// 0x7F, come back unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// HTTP header names ignore ASCII case, so "X-Request-Id" equals "x-request-id". The size check
// also keeps b[i] within range.
bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Accepts tab and 0x20 to 0x7E, and an empty value. The bytes are read as unsigned so that those
// above 0x7F compare as large numbers and not as negative ones.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

// The match is exact: "pro" becomes KnownPlan::Pro, while "Pro" or a plan not in the table keeps
// its text. Only a value that is not a string gives nothing.
std::optional<PlanType> plan_type_of(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  static const std::pair<std::string_view, KnownPlan> kPlans[] = {
      {"free", KnownPlan::Free}, {"plus", KnownPlan::Plus}, {"pro", KnownPlan::Pro}, {"team", KnownPlan::Team},
      {"business", KnownPlan::Business}, {"enterprise", KnownPlan::Enterprise}, {"edu", KnownPlan::Edu}};
  for (const auto& [name, plan] : kPlans) {
    if (text == name) return PlanType{plan};
  }
  return PlanType{text};
}

// "503 Service Unavailable"; "599 <unknown status code>".
std::string status_with_reason(std::uint16_t status) {
  std::string text = http_status_text(status);
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

// None, or Some("...") with quotes, backslashes and control characters escaped.
std::string debug_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(";
  quenlor::codec::append_debug_text(out, *text);
  out += ')';
  return out;
}

// Accepts the characters HTTP allows in a header name. Spaces, colons, control characters and an
// empty name are refused.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Refuses control characters except tab. CR and LF must not pass, since they would end the header
// line. Bytes from 0x80 up and an empty value are accepted, which makes this wider than
// visible_ascii.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return false;
  }
  return true;
}

// Read for each outgoing request and written only when the propagator is replaced, hence a shared
// mutex.
struct PropagatorSlot {
  std::shared_mutex mutex;
  std::shared_ptr<const TextMapPropagator> propagator;
};

// A function-local static is constructed on first use, and thread-safely, so the slot is ready
// even when called during static initialization.
PropagatorSlot& propagator_slot() {
  static PropagatorSlot slot;
  return slot;
}

// Keeps order and repeated names, so a header sent twice by the server appears twice in the
// result.
HeaderList header_list(const std::vector<quenlor::http::HttpHeader>& headers) {
  HeaderList out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

}  // namespace

// Returns the first match, or null. The pointer goes into the list and is invalid once the list
// changes, for example through set_header.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (same_header_name(n, name)) return &v;
  }
  return nullptr;
}

// Removes every entry of that name before appending, so the name occurs once, at the end. Both
// strings are taken by value, so they may be copies of an entry that is erased here.
void set_header(HeaderList& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return same_header_name(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

TransportError TransportError::http(std::uint16_t status, std::optional<HeaderList> headers, std::optional<std::string> body) {
  TransportError e;
  e.kind_ = Kind::Http;
  e.status_ = status;
  e.headers_ = std::move(headers);
  e.body_ = std::move(body);
  // Reads body_ and not the parameter, which has been moved from. Status 503 without a body reads
  // "http 503 Service Unavailable: None".
  e.display_ = "http " + status_with_reason(status) + ": " + debug_text(e.body_);
  return e;
}

TransportError TransportError::timeout() {
  TransportError e;
  e.kind_ = Kind::Timeout;
  e.display_ = "timeout";
  return e;
}

// The bare message is stored beside the prefixed display text, because map_api_error passes on the
// message alone.
TransportError TransportError::network(std::string message) {
  TransportError e;
  e.kind_ = Kind::Network;
  e.message_ = std::move(message);
  e.display_ = "network error: " + e.message_;
  return e;
}

TransportError TransportError::retry_limit() {
  TransportError e;
  e.kind_ = Kind::RetryLimit;
  e.display_ = "retry limit reached";
  return e;
}

TransportError TransportError::build(std::string message) {
  TransportError e;
  e.kind_ = Kind::Build;
  e.message_ = std::move(message);
  e.display_ = "request build error: " + e.message_;
  return e;
}

// The order of the names decides, not the order of the headers: cf-ray wins even if x-request-id
// comes first in the reply. A value that is not printable ASCII is skipped and the search goes on
// with the next header or name.
std::optional<std::string> extract_request_id(const HeaderList* headers) {
  if (!headers) return std::nullopt;
  for (std::string_view name : {"cf-ray", "x-request-id", "x-oai-request-id"}) {
    for (const auto& [n, v] : *headers) {
      if (same_header_name(n, name) && visible_ascii(v)) return v;
    }
  }
  return std::nullopt;
}

// Maps the API error kinds directly, then a transport error by its kind, and finally an HTTP error
// by status and body. An error of kind Transport must have its transport set, since it is
// dereferenced without a check.
OrdanoErr map_api_error(ApiError error) {
  using K = ApiError::Kind;
  switch (error.kind) {
    case K::ContextWindowExceeded: return OrdanoErr(OrdanoErr::Kind::ContextWindowExceeded);
    case K::QuotaExceeded: return OrdanoErr(OrdanoErr::Kind::QuotaExceeded);
    case K::UsageNotIncluded: return OrdanoErr(OrdanoErr::Kind::UsageNotIncluded);
    case K::Retryable: return OrdanoErr::stream(std::move(error.message), error.delay);
    // Only Retryable passes on a delay; these two become a stream error without one.
    case K::Stream:
    case K::RateLimit: return OrdanoErr::stream(std::move(error.message));
    case K::Api: return OrdanoErr::unexpected_status({error.status, std::move(error.message), std::nullopt});
    case K::Transport: break;
  }
  TransportError& t = *error.transport;
  switch (t.kind()) {
    case TransportError::Kind::Network:
    case TransportError::Kind::Build: return OrdanoErr::stream(t.message());
    case TransportError::Kind::Timeout: return OrdanoErr(OrdanoErr::Kind::Timeout);
    // A retry-limit error has no HTTP status of its own, so 500 is reported.
    case TransportError::Kind::RetryLimit: return OrdanoErr::retry_limit({500, std::nullopt});
    case TransportError::Kind::Http: break;
  }
  const std::uint16_t status = t.status();
  std::string body = t.body().value_or("");
  // Points into the error parameter, which lives until this function returns, so the header
  // readers below may use it.
  const HeaderList* headers = t.headers() ? &*t.headers() : nullptr;
  if (status == 400) {
    // Recognized by the wording in the reply. Any other 400 keeps its body as the message of an
    // invalid request.
    if (body.find("The image data you provided does not represent a valid image") != std::string::npos) {
      return OrdanoErr(OrdanoErr::Kind::InvalidImageRequest);
    }
    return OrdanoErr::invalid_request(std::move(body));
  }
  if (status == 429) {
    // Parsing without exceptions: a body that is not JSON gives a discarded value, fails
    // is_object() and falls through to the plain retry-limit error. The contains check is needed
    // because indexing a const object with a missing key is undefined.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
      const nlohmann::json& e = doc["error"];
      const auto type = e.find("type");
      if (type != e.end() && type->is_string()) {
        if (*type == "usage_not_included") return OrdanoErr(OrdanoErr::Kind::UsageNotIncluded);
        if (*type == "usage_limit_reached") {
          UsageLimitReachedError limit;
          if (const auto plan = e.find("plan_type"); plan != e.end()) limit.plan_type = plan_type_of(*plan);
          if (const auto at = e.find("resets_at"); at != e.end() && at->is_number_integer()) {
            // A time the system clock cannot hold (about 292 years either
            // side of 1970) reads as no reset time.
            const std::int64_t seconds = at->get<std::int64_t>();
            // The largest count of nanoseconds is 9,223,372,036 whole seconds; less two days, the
            // bound is 9,223,199,236. So 1,700,000,000 is kept and 10,000,000,000 leaves resets_at
            // unset instead of overflowing when converted to the clock's ticks.
            constexpr std::int64_t kClockSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 2 * 86'400;
            if (seconds > -kClockSeconds && seconds < kClockSeconds) {
              limit.resets_at = std::chrono::sys_seconds{std::chrono::seconds{seconds}};
            }
          }
          if (headers) limit.rate_limits = std::make_shared<const RateLimitSnapshot>(parse_rate_limit(*headers));
          return OrdanoErr::usage_limit_reached(std::move(limit));
        }
      }
    }
    // Any other 429: a body that is not JSON, has no error object, or names a type not handled
    // above.
    return OrdanoErr::retry_limit({429, extract_request_id(headers)});
  }
  if (status == 500) return OrdanoErr(OrdanoErr::Kind::InternalServerError);
  return OrdanoErr::unexpected_status({status, std::move(body), extract_request_id(headers)});
}

// Collects one id per name, where extract_request_id stops at the first it finds. The names come
// out in the lower-case spelling of this list, whatever the server wrote.
std::vector<std::pair<std::string, std::string>> extract_request_ids(const std::vector<quenlor::http::HttpHeader>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : {"cf-ray", "x-request-id", "x-oai-request-id"}) {
    for (const auto& h : headers) {
      if (same_header_name(h.name, name)) {
        if (visible_ascii(h.value)) out.emplace_back(std::string(name), h.value);
        // Only the first header of a name is considered; if its value is not printable, that name
        // is left out.
        break;
      }
    }
  }
  return out;
}

OrdanoRequestBuilder::OrdanoRequestBuilder(std::shared_ptr<const quenlor::http::HttpClient> client, std::string method,
                                           std::string url)
    : client_(std::move(client)), method_(std::move(method)) {
  // Reads method_ because the parameter has been moved from. method_ keeps the text as given, for
  // the log.
  request_.method = method_ == "POST" ? quenlor::http::Method::post : quenlor::http::Method::get;
  request_.url = std::move(url);
}

// Replaces same-named headers whatever their case, so of several calls with one name the last
// wins.
OrdanoRequestBuilder& OrdanoRequestBuilder::header(std::string name, std::string value) {
  std::erase_if(request_.headers, [&](const auto& h) { return same_header_name(h.name, name); });
  request_.headers.push_back({std::move(name), std::move(value)});
  return *this;
}

OrdanoRequestBuilder& OrdanoRequestBuilder::timeout(std::chrono::milliseconds limit) {
  request_.timeout = limit;
  return *this;
}

OrdanoRequestBuilder& OrdanoRequestBuilder::idle_timeout(std::chrono::milliseconds limit) {
  request_.stall_timeout = limit;
  return *this;
}

// Takes text that is already serialized. The content type is added only if none was set, and a
// later header() call can still replace it, so the order of the two calls does not matter.
OrdanoRequestBuilder& OrdanoRequestBuilder::json(std::string compact_json) {
  request_.body = std::move(compact_json);
  bool has_type = false;
  for (const auto& h : request_.headers) has_type = has_type || same_header_name(h.name, "content-type");
  if (!has_type) request_.headers.push_back({"Content-Type", "application/json"});
  return *this;
}

// Silently drops a pair that is not a valid header, so a propagator's odd entry costs only itself
// and not the request.
void HeaderMapInjector::set(std::string_view key, std::string_view value) {
  if (!is_header_name(key) || !is_header_value(value)) return;
  set_header(headers_, std::string(key), std::string(value));
}

// Waits for injections in progress to finish. A null propagator turns trace headers off.
void set_text_map_propagator(std::shared_ptr<const TextMapPropagator> propagator) {
  PropagatorSlot& slot = propagator_slot();
  std::unique_lock lock(slot.mutex);
  slot.propagator = std::move(propagator);
}

HeaderList trace_headers() {
  HeaderList headers;
  PropagatorSlot& slot = propagator_slot();
  // Held while inject runs, so the propagator stays in place during the call. An inject that
  // called set_text_map_propagator would deadlock on this mutex.
  std::shared_lock lock(slot.mutex);
  if (slot.propagator) {
    HeaderMapInjector injector(headers);
    slot.propagator->inject(injector);
  }
  return headers;
}

namespace {

// The request with the trace context of the current span (an entry
// replaces same-named headers).
quenlor::http::HttpRequest with_trace_headers(const quenlor::http::HttpRequest& request) {
  // Works on a copy, so the builder's own request stays unchanged and a repeated send picks up the
  // trace context current at that time.
  quenlor::http::HttpRequest out = request;
  for (auto& header : trace_headers()) {
    // (a named variable: clang 14 cannot capture a structured binding)
    const std::string& name = header.first;
    std::erase_if(out.headers, [&](const auto& h) { return same_header_name(h.name, name); });
    out.headers.push_back({std::move(header.first), std::move(header.second)});
  }
  return out;
}

void log_outcome(const quenlor::http::HttpResult& result, const std::string& method, const std::string& url) {
  // Returns before the ids are gathered, as that work serves only the debug line.
  if (!quenlor::log::enabled(quenlor::log::Level::debug)) return;
  if (!result) {
    quenlor::log::debug("Request failed", {{"method", method}, {"url", url}, {"error", result.error().message}});
    return;
  }
  // Builds text such as "cf-ray:abc,x-request-id:def"; it stays empty when the reply has none of
  // the known headers.
  std::string ids;
  for (const auto& [name, value] : extract_request_ids(result.value().headers)) {
    if (!ids.empty()) ids += ",";
    ids += name + ":" + value;
  }
  quenlor::log::debug("Request completed", {{"method", method},
                                            {"url", url},
                                            {"status", result.value().status},
                                            {"request_ids", ids},
                                            {"version", result.value().version}});
}

}  // namespace

// Returns the result whatever its status; telling success from failure is left to the caller, as
// in HttpClientTransport::execute.
quenlor::http::HttpResult OrdanoRequestBuilder::send() const {
  quenlor::http::HttpResult result = client_->send(with_trace_headers(request_));
  log_outcome(result, method_, request_.url);
  return result;
}

quenlor::http::HttpResult OrdanoRequestBuilder::stream(const quenlor::http::HttpClient::HeadCallback& on_head,
                                                       const std::function<bool(std::string_view)>& on_chunk) const {
  quenlor::http::HttpResult result = client_->stream(with_trace_headers(request_), on_head, on_chunk);
  // Runs after the stream has ended, so the log line marks the end of the exchange and not the
  // arrival of its head.
  log_outcome(result, method_, request_.url);
  return result;
}

// Valid text is copied unchanged. Otherwise valid sequences are kept and the rest becomes U+FFFD:
// the bytes 61 FF 62 give "a", one replacement character and "b".
std::string lossy_utf8(std::string_view bytes) {
  if (quenlor::codec::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Sequence length from the lead byte's high bits: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
    // continuation byte such as 0x80, or 0xFF, gives 0 and cannot start a character.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is tested first, so a sequence cut off at the end is not accepted: E2 82 as the
    // last two bytes needs a third and becomes a single replacement character.
    if (n > 0 && i + n <= bytes.size() && quenlor::codec::is_valid_utf8(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // One replacement for the lead byte and the continuation bytes after it.
    out += "\xEF\xBF\xBD";
    ++i;
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 && n != 1) ++i;
  }
  return out;
}

OrdanoHttpClient OrdanoHttpClient::build(quenlor::http::HttpSettings settings) {
  OrdanoHttpClient client;
  settings.user_agent = get_ordano_user_agent();
  const char* sandbox = std::getenv("ORDANO_SANDBOX");
  // getenv returns null for an unset variable, so the pointer is tested before it is compared.
  if (sandbox && std::string_view(sandbox) == "seatbelt") settings.use_environment_proxy = false;
  try {
    client.client_ = std::make_shared<const quenlor::http::HttpClient>(settings);
    client.originator_ = originator().header_value;
  } catch (const std::exception&) {
    // Settings that make the construction throw lead to a client with default settings, so client_
    // is filled either way unless this second construction throws too.
    client.client_ = std::make_shared<const quenlor::http::HttpClient>();
  }
  return client;
}

OrdanoRequestBuilder OrdanoHttpClient::request(std::string_view method, std::string url) const {
  OrdanoRequestBuilder builder(client_, std::string(method), std::move(url));
  // Set before the caller adds anything, so a header of the same name added later replaces it.
  builder.header("originator", originator_);
  return builder;
}

OrdanoRequestBuilder HttpClientTransport::builder_for(const Request& request) const {
  // A request without a time limit of its own has no whole-request limit:
  // the client's connect time-out, TCP keep-alive and, for a stream, the
  // longest silence between bytes bound it. The HTTP client's totals (30 s
  // for a reply, 30 min for a stream) would cut a long compaction or a long
  // answer, and the retry loop would send it again. That client refuses an
  // unbounded request, so a day stands for none.
  constexpr std::chrono::hours kNoWholeRequestLimit{24};
  OrdanoRequestBuilder builder = client_.request(request.method, request.url);
  // header() replaces, so a name that occurs twice in request.headers is sent once, with its last
  // value.
  for (const auto& [name, value] : request.headers) builder.header(name, value);
  builder.timeout(request.timeout.value_or(kNoWholeRequestLimit));
  // A silence longer than the whole request may last cannot end it any
  // sooner, and a longer one (a provider's "never", the largest count it
  // can write) would overflow the client's clock arithmetic and stall the
  // stream at its first pause: it is held at that limit.
  if (request.idle_timeout)
    builder.idle_timeout(std::min(*request.idle_timeout, std::chrono::milliseconds(kNoWholeRequestLimit)));
  if (request.json_body) builder.json(*request.json_body);
  return builder;
}

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

// Edits the messages in place and leaves other roles alone. String content is replaced whole; in a
// list of parts only the "text" members are, so the shape of the conversation stays readable in
// the log.
void redact_user_messages(nlohmann::ordered_json& messages) {
  if (!messages.is_array()) return;
  for (auto& message : messages) {
    if (!message.is_object() || message.value("role", "") != "user") continue;
    const auto content = message.find("content");
    if (content == message.end()) continue;
    if (content->is_string()) {
      *content = kRedacted;
    } else if (content->is_array()) {
      for (auto& part : *content) {
        if (part.is_object() && part.contains("text")) part["text"] = kRedacted;
      }
    }
  }
}

}  // namespace

// Gives the body for the trace log, with user text removed unless the request allows it. Ordered
// JSON keeps the members in the order they were sent.
std::string loggable_body(const Request& request) {
  if (!request.json_body) return "null";
  if (request.log_user_prompt) return *request.json_body;
  auto body = nlohmann::ordered_json::parse(*request.json_body, nullptr, false);
  // A body that cannot be parsed into an object offers no way to find the user's text, so all of
  // it is withheld.
  if (body.is_discarded() || !body.is_object()) return std::string(kRedacted);
  for (const char* list : {"input", "messages"}) {
    if (const auto found = body.find(list); found != body.end()) redact_user_messages(*found);
  }
  // With the replace handler, invalid UTF-8 is written as replacement characters; the default
  // handler would throw from a call that only serves logging.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The callbacks run during the call and the outcome is judged after it, so an error can be thrown
// when chunks have already been delivered. A caller that retries has to allow for that.
void HttpClientTransport::stream(const Request& request, const std::function<void(const StreamHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_chunk) const {
  // Tested first because building the loggable body may parse and rewrite the whole request.
  if (quenlor::log::enabled(quenlor::log::Level::trace)) {
    quenlor::log::trace(request.method + " to " + request.url + ": " + loggable_body(request));
  }
  quenlor::http::HttpResult result = builder_for(request).stream(
      [&](const quenlor::http::HttpResponse& head) {
        on_head(StreamHead{static_cast<std::uint16_t>(head.status), header_list(head.headers)});
      },
      on_chunk);
  if (!result) {
    // Kept apart from other network failures because map_api_error gives a time-out a kind of its
    // own; should_retry treats the two alike.
    if (result.error().kind == quenlor::http::HttpErrorKind::timed_out) throw TransportError::timeout();
    throw TransportError::network(result.error().message);
  }
  const quenlor::http::HttpResponse& reply = result.value();
  if (!reply.success()) {
    throw TransportError::http(static_cast<std::uint16_t>(reply.status), header_list(reply.headers),
                               decode_body_text(reply.body, reply.header("content-type")));
  }
}

// Returns the reply only for a success status; a failed exchange or any other status is thrown as
// TransportError, so callers need not check the status for failure.
Response HttpClientTransport::execute(const Request& request) const {
  quenlor::http::HttpResult result = builder_for(request).send();
  if (!result) {
    if (result.error().kind == quenlor::http::HttpErrorKind::timed_out) throw TransportError::timeout();
    throw TransportError::network(result.error().message);
  }
  quenlor::http::HttpResponse& reply = result.value();
  HeaderList headers = header_list(reply.headers);
  const auto status = static_cast<std::uint16_t>(reply.status);
  if (!reply.success()) {
    std::optional<std::string> body;
    // A body that is not valid UTF-8 is left out, and the error text then shows None for it.
    if (quenlor::codec::is_valid_utf8(reply.body)) body = std::move(reply.body);
    throw TransportError::http(status, std::move(headers), std::move(body));
  }
  return Response{status, std::move(headers), std::move(reply.body)};
}

// attempt counts from 0: with max_retries 3, attempts 0, 1 and 2 may be followed by another and
// attempt 3 may not. A zero limit turns retries off.
bool RetryOn::should_retry(const TransportError& error, std::uint64_t attempt, std::uint64_t max_retries) const noexcept {
  if (attempt >= max_retries) return false;
  switch (error.kind()) {
    case TransportError::Kind::Timeout:
    case TransportError::Kind::Network: return retry_transport;
    case TransportError::Kind::RetryLimit:
    // Repeating cannot help here: the retries are already used up, or the request could not be
    // built in the first place.
    case TransportError::Kind::Build: return false;
    case TransportError::Kind::Http:
      // 429 and the 5xx range have separate switches; any other status, such as 404, is final.
      return (error.status() == 429 && retry_429) || (error.status() >= 500 && error.status() <= 599 && retry_5xx);
  }
  return false;
}

// Doubles the base for each attempt after the first and varies it by up to a tenth either way, so
// that clients do not retry in step. A base of 200 ms at attempt 3 gives 200 * 4 = 800 ms, so
// about 720 to 880 ms. Attempt 0 returns the base without variation.
std::chrono::milliseconds backoff(std::chrono::milliseconds base, std::uint64_t attempt) {
  if (attempt == 0) return base;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t base_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base.count()));
  // Shifting a 64-bit value by 64 or more is undefined, so from attempt 65 on the factor is the
  // largest value instead.
  const std::uint64_t factor = attempt - 1 >= 64 ? kMax : (std::uint64_t{1} << (attempt - 1));
  std::uint64_t product = 0;
  // An overflowing product is held at the maximum; wrapping around could turn a very long wait
  // into a very short one.
  if (__builtin_mul_overflow(base_ms, factor, &product)) product = kMax;
  // One generator per thread, seeded on first use, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> jitter(0.9, 1.1);
  const double delay = static_cast<double>(product) * jitter(generator);
  // As a double the largest int64 rounds up to 2^63, which no longer fits. The comparison below
  // therefore has to be >=, since converting a value outside the range is undefined.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds{delay >= kLimit ? std::numeric_limits<std::int64_t>::max()
                                                   : static_cast<std::int64_t>(delay)};
}

// A given sleeper replaces the real wait; with an empty one the calling thread blocks.
void sleep_between_attempts(const Sleeper& sleep, std::chrono::milliseconds wait) {
  if (sleep) {
    sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

// Joins base and path with exactly one slash: "host/v1/" and "/responses" give
// "host/v1/responses". An empty path adds no slash at the end.
std::string url_for_path(const ApiProvider& provider, std::string_view path) {
  std::string_view base = provider.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  if (!path.empty()) {
    url += '/';
    url += path;
  }
  // Parameters are appended as they stand, the first after "?" and the others after "&", as in
  // "?a=1&b=2". They must already be URL-encoded, and the base must not contain a query of its
  // own.
  if (provider.query_params && !provider.query_params->empty()) {
    char sep = '?';
    for (const auto& [k, v] : *provider.query_params) {
      url += sep;
      url += k + "=" + v;
      sep = '&';
    }
  }
  return url;
}

// Fills in method, address and the provider's headers; body and time limits are left for the
// caller. A header appended later under the same name wins, because builder_for applies them in
// order.
Request build_request(const ApiProvider& provider, std::string method, std::string_view path) {
  Request request;
  request.method = std::move(method);
  request.url = url_for_path(provider, path);
  for (const auto& [name, value] : provider.headers) request.headers.emplace_back(name, value);
  return request;
}

// True only for the Responses wire protocol, and then by the provider's name in any case or by a
// marker anywhere in its base URL.
bool is_azure_responses_endpoint(const ApiProvider& provider) {
  if (provider.wire != WireApi::Responses) return false;
  if (same_header_name(provider.name, "azure")) return true;
  std::string base;
  // Only the URL is lowered, so the markers themselves must be written in lower case to match.
  for (char c : provider.base_url) base += ascii_lower(c);
  for (std::string_view marker : kAzureHostMarkers) {
    if (base.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ordano::api
