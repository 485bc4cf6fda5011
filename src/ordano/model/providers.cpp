/*
 * Describes model providers and turns one into the settings a request needs.
 * built_in_model_providers fills the table, reading base URLs and the local port from the
 * environment at that moment; to_api_provider later picks the final base URL, reads the variables
 * behind the environment headers and applies the retry and timeout limits. Header pairs pass
 * through the two validity checks on the way. The last part keeps one process-wide auth delegate
 * behind a reader-writer lock.
 */
#include "ordano/model/providers.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "common/codec/utf8.h"
#include "ordano/common/ordano_err.h"
#include "ordano/common/white_space.h"

namespace ordano {

std::string_view wire_api_text(WireApi wire) noexcept { return wire == WireApi::Responses ? "responses" : "chat"; }

std::string_view auth_mode_text(AuthMode mode) noexcept { return mode == AuthMode::ApiKey ? "ApiKey" : "ZizeZAD"; }

// Folds unset, blank and badly encoded values into one "none", so callers need a single test. The
// text is copied because the buffer getenv returns may change when the environment does.
std::optional<std::string> provider_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  const std::string_view text(value);
  if (!quenlor::codec::is_valid_utf8(text)) return std::nullopt;
  if (is_blank(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::uint16_t> parse_oss_port(std::string_view text) noexcept {
  // Only one plus is taken off: "+80" reads as 80, "++80" fails at the digit test, and a lone "+"
  // becomes empty and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits give at most 99999, so the sum below can't overflow 32 bits.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Five digits can still be too large for a port: 65535 passes, 65536 is refused.
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool special = std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!alnum && !special) return false;
  }
  return true;
}

// An empty value is valid, unlike an empty name. The cast to unsigned matters: where char is
// signed, bytes from 128 up would be negative, fall under 32 and be refused, and with them any
// UTF-8 text beyond ASCII.
bool is_valid_header_value(std::string_view value) noexcept {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 32 || c == 127) return false;
  }
  return true;
}

// Presence is tested, not the value, so a configured 0 stays 0 and means no retries; 250 becomes
// 100.
std::uint64_t ModelProviderInfo::request_retry_budget() const noexcept {
  return request_max_retries ? std::min<std::uint64_t>(*request_max_retries, 100) : 4;
}

std::uint64_t ModelProviderInfo::stream_retry_budget() const noexcept {
  return stream_max_retries ? std::min<std::uint64_t>(*stream_max_retries, 100) : 5;
}

std::chrono::milliseconds ModelProviderInfo::stream_idle_timeout() const noexcept {
  if (!stream_idle_timeout_ms) return std::chrono::milliseconds(300000);
  // Held at the largest count a millisecond duration carries.
  const std::uint64_t ms = std::min<std::uint64_t>(*stream_idle_timeout_ms, static_cast<std::uint64_t>(INT64_MAX));
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// A key variable that is configured but blank throws just like an unset one. The variable is read
// at each call, so a key set later is picked up.
std::optional<std::string> ModelProviderInfo::api_key() const {
  if (!env_key) return std::nullopt;
  if (auto value = provider_env_var(env_key->c_str())) return value;
  throw OrdanoErr::env_var(EnvVarError{*env_key, env_key_instructions});
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower-casing the name makes different spellings share one key, and the later call wins: "X-Id"
// followed by "x-id" leaves a single entry. A pair that fails either check is dropped without a
// sign to the caller.
void insert_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name) || !is_valid_header_value(value)) return;
  headers[lower(name)] = std::string(value);
}

}  // namespace

ApiProvider ModelProviderInfo::to_api_provider(std::optional<AuthMode> auth_mode) const {
  ApiProvider out;
  out.name = name;
  // A configured base URL wins for any credentials. Without one, an API key and no credentials at
  // all lead to the same address.
  if (base_url) out.base_url = *base_url;
  else if (auth_mode == AuthMode::ZizeZAD) out.base_url = std::string(kZizezadOrdanoBase);
  else out.base_url = std::string(kZazeroApiBase);
  out.query_params = query_params;
  out.wire = wire_api;
  if (http_headers) {
    for (const auto& [header, value] : *http_headers) insert_header(out.headers, header, value);
  }
  // These come after the fixed headers, so a variable that is present overrides a fixed header of
  // the same name, and an absent one leaves it in place.
  if (env_http_headers) {
    for (const auto& [header, variable] : *env_http_headers) {
      if (auto value = provider_env_var(variable.c_str())) insert_header(out.headers, header, *value);
    }
  }
  // Only the request budget is carried over; the delay and the retry switches keep their
  // ApiRetryConfig defaults. ApiProvider has no field for the stream budget, so it must be asked
  // of the provider itself.
  out.retry.max_retries = request_retry_budget();
  out.stream_idle_timeout = stream_idle_timeout();
  return out;
}

ModelProviderInfo ModelProviderInfo::create_zazero_provider() {
  ModelProviderInfo p;
  p.name = "ZazeRO";
  p.base_url = provider_env_var("ZAZERO_BASE_URL");
  p.wire_api = WireApi::Responses;
  p.http_headers = std::map<std::string, std::string>{{"version", "0.0.0"}};
  // The map holds variable names, not values. They are read in to_api_provider, so a later change
  // to them still counts, while the base URL above is settled here.
  p.env_http_headers = std::map<std::string, std::string>{{"ZazeRO-Organization", "ZAZERO_ORGANIZATION"},
                                                          {"ZazeRO-Project", "ZAZERO_PROJECT"}};
  p.requires_zazero_auth = true;
  return p;
}

ModelProviderInfo create_oss_provider_with_base_url(std::string base_url, WireApi wire) {
  ModelProviderInfo p;
  p.name = "zuz-oss";
  p.base_url = std::move(base_url);
  p.wire_api = wire;
  return p;
}

// A base URL from the environment makes both ports irrelevant. Otherwise a port text that doesn't
// parse, such as " 8080" with its blank, leaves the default standing.
ModelProviderInfo create_oss_provider(std::uint16_t default_port, WireApi wire) {
  if (auto base = provider_env_var("ORDANO_OSS_BASE_URL")) return create_oss_provider_with_base_url(*base, wire);
  std::uint16_t port = default_port;
  if (const char* raw = std::getenv("ORDANO_OSS_PORT")) {
    if (auto parsed = parse_oss_port(raw)) port = *parsed;
  }
  return create_oss_provider_with_base_url("http://localhost:" + std::to_string(port) + "/v1", wire);
}

// Both local entries read the same variables: with ORDANO_OSS_PORT at 8080 and no base URL set,
// "ollama" and "lmstudio" share one address and differ in their wire form.
ModelProviderTable built_in_model_providers() {
  ModelProviderTable table;
  table.emplace("zazero", ModelProviderInfo::create_zazero_provider());
  table.emplace("ollama", create_oss_provider(kOllamaDefaultPort, WireApi::Chat));
  table.emplace("lmstudio", create_oss_provider(kLmStudioDefaultPort, WireApi::Responses));
  ModelProviderInfo quenlor;
  quenlor.name = "Quenlor";
  quenlor.base_url = provider_env_var("QUENLOR_BASE_URL").value_or(std::string(kQuenlorApiBase));
  quenlor.wire_api = WireApi::Chat;
  quenlor.http_headers = std::map<std::string, std::string>{{"Content-Type", "application/json"}};
  table.emplace("quenlor", std::move(quenlor));
  return table;
}

// Leaves the values out because they may be credentials. Headers a and b give "StaticAuthHeaders {
// headers: [a, b] }".
std::string StaticAuthHeaders::describe() const {
  std::string out = "StaticAuthHeaders { headers: [";
  bool first = true;
  for (const auto& [name, value] : headers_) {
    if (!first) out += ", ";
    first = false;
    out += name;
  }
  out += "] }";
  return out;
}

namespace {

// The lock guards the pointer only. The delegate behind it is called without this lock and must
// cope with several threads by itself.
struct DelegateSlot {
  std::shared_mutex lock;
  std::shared_ptr<const RequestAuthDelegate> delegate;
};

// Built at the first call, so the slot is ready even for code that registers during static
// initialisation.
DelegateSlot& delegate_slot() {
  static DelegateSlot slot;
  return slot;
}

}  // namespace

// Registering null empties the slot again.
void register_global_request_auth_delegate(std::shared_ptr<const RequestAuthDelegate> delegate) {
  DelegateSlot& slot = delegate_slot();
  std::unique_lock guard(slot.lock);
  slot.delegate = std::move(delegate);
}

// The caller gets its own share of the delegate, which therefore stays alive if another thread
// replaces it meanwhile.
std::shared_ptr<const RequestAuthDelegate> get_global_request_auth_delegate() {
  DelegateSlot& slot = delegate_slot();
  std::shared_lock guard(slot.lock);
  return slot.delegate;
}

}  // namespace ordano
