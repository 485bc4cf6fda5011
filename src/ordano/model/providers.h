#pragma once
// The model provider table: ModelProviderInfo (where a model API lives, its
// wire form, headers, query parameters, API key variable and retry budgets),
// the four built-in providers, and to_api_provider, which turns a provider
// into the request settings of the model API client (ApiProvider).
//
// Built-in providers (environment read at each call of
// built_in_model_providers; a variable counts as absent when unset, empty,
// only white space or not UTF-8, and is otherwise used as written):
//   "zazero"   "ZazeRO"   ZAZERO_BASE_URL else none (then chosen by the
//              credential mode), responses, header version: 0.0.0, headers
//              ZazeRO-Organization / ZazeRO-Project from ZAZERO_ORGANIZATION /
//              ZAZERO_PROJECT, requires ZazeRO credentials
//   "ollama"   "zuz-oss"  the local open-source server, port 11434, chat
//   "lmstudio" "zuz-oss"  the local open-source server, port 1234, responses
//   "quenlor"  "Quenlor"  QUENLOR_BASE_URL else kQuenlorApiBase, chat,
//              Content-Type: application/json; its credentials come from the
//              request-auth delegate the application registers
// The local server is ORDANO_OSS_BASE_URL when present (used as written),
// else http://localhost:PORT/v1 with PORT = ORDANO_OSS_PORT when it is
// decimal digits, optionally after one "+", from 0 to 65535 (no white
// space), else the provider's default port.
//
// Derived values: request_retry_budget (request_max_retries capped at 100,
// 4 when absent), stream_retry_budget (stream_max_retries capped at 100, 5
// when absent), stream_idle_timeout (stream_idle_timeout_ms, 300 s when
// absent).
//
// Errors: api_key throws OrdanoErr (EnvVar: "Missing environment variable:
// `X`." and the instructions after a blank when configured); nothing else
// here fails. Header names and values that HTTP refuses are dropped.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/field_table.h"

namespace ordano {

inline constexpr std::string_view kZazeroApiBase = "https://api.zazero.com/v1";
inline constexpr std::string_view kZizezadBackendBase = "https://zizezad.com/backend-api/";
inline constexpr std::string_view kZizezadOrdanoBase = "https://zizezad.com/backend-api/ordano";
inline constexpr std::string_view kQuenlorApiBase = "https://api.quenlor.com/v1";
inline constexpr std::uint16_t kOllamaDefaultPort = 11434;
inline constexpr std::uint16_t kLmStudioDefaultPort = 1234;

enum class WireApi { Responses, Chat };

constexpr auto enum_table(WireApi) {
  return quenlor::codec::enumeration<WireApi>("WireApi",
                                              {{WireApi::Responses, "Responses", "responses"}, {WireApi::Chat, "Chat", "chat"}});
}

// "responses", "chat".
std::string_view wire_api_text(WireApi wire) noexcept;

// The kind of the current credentials: an API key or a ZizeZAD login.
enum class AuthMode { ApiKey, ZizeZAD };

// "ApiKey", "ZizeZAD".
std::string_view auth_mode_text(AuthMode mode) noexcept;

struct ApiRetryConfig {
  std::uint64_t max_retries = 4;  // retries after the first attempt
  std::chrono::milliseconds base_delay{200};
  bool retry_429 = false;
  bool retry_5xx = true;
  bool retry_transport = true;

  bool operator==(const ApiRetryConfig&) const = default;
};

// The model API client's settings of one provider.
struct ApiProvider {
  std::string name;
  std::string base_url;
  std::optional<std::map<std::string, std::string>> query_params;
  WireApi wire = WireApi::Chat;
  // Header names in lower case (HTTP names ignore case), one value each.
  std::map<std::string, std::string> headers;
  ApiRetryConfig retry;
  std::chrono::milliseconds stream_idle_timeout{300000};

  bool operator==(const ApiProvider&) const = default;
};

struct ModelProviderInfo {
  std::string name;
  std::optional<std::string> base_url;
  std::optional<std::string> env_key;
  std::optional<std::string> env_key_instructions;
  std::optional<std::string> experimental_bearer_token;
  WireApi wire_api = WireApi::Chat;
  std::optional<std::map<std::string, std::string>> query_params;
  std::optional<std::map<std::string, std::string>> http_headers;
  std::optional<std::map<std::string, std::string>> env_http_headers;
  std::optional<std::uint64_t> request_max_retries;
  std::optional<std::uint64_t> stream_max_retries;
  std::optional<std::uint64_t> stream_idle_timeout_ms;
  bool requires_zazero_auth = false;

  std::uint64_t request_retry_budget() const noexcept;
  std::uint64_t stream_retry_budget() const noexcept;
  std::chrono::milliseconds stream_idle_timeout() const noexcept;

  // The API key: none without `env_key`; the variable's value when present;
  // otherwise throws OrdanoErr (EnvVar) naming the variable.
  std::optional<std::string> api_key() const;

  // The client's settings for the current credentials (none: no
  // credentials). The base URL is `base_url`, else the ZizeZAD backend for a
  // ZizeZAD login, else the ZazeRO API base.
  ApiProvider to_api_provider(std::optional<AuthMode> auth_mode) const;

  // The built-in "zazero" entry.
  static ModelProviderInfo create_zazero_provider();

  bool operator==(const ModelProviderInfo&) const = default;
};

using ModelProviderTable = std::map<std::string, ModelProviderInfo>;

ModelProviderTable built_in_model_providers();
ModelProviderInfo create_oss_provider(std::uint16_t default_port, WireApi wire);
ModelProviderInfo create_oss_provider_with_base_url(std::string base_url, WireApi wire);

// ORDANO_OSS_PORT's reading: the port, or none when the text is not one.
std::optional<std::uint16_t> parse_oss_port(std::string_view text) noexcept;

// An environment variable by the rule above.
std::optional<std::string> provider_env_var(const char* name);

// Whether HTTP takes these as a header name (a token) and a header value
// (every byte but 0-8, 10-31 and 127).
bool is_valid_header_name(std::string_view name) noexcept;
bool is_valid_header_value(std::string_view value) noexcept;

// Supplies extra headers for model requests; shared and read from any
// thread.
struct RequestAuthContext {
  std::string session_id;
  std::uint64_t new_message_count = 0;
  std::int32_t turn_index = 0;
};

class RequestAuthDelegate {
 public:
  virtual ~RequestAuthDelegate() = default;
  // Type and header names, never values.
  virtual std::string describe() const = 0;
  virtual std::map<std::string, std::string> headers() const = 0;
  virtual std::map<std::string, std::string> headers_for_request(const RequestAuthContext* context) const = 0;
};

// The delegate over a fixed set of headers.
class StaticAuthHeaders final : public RequestAuthDelegate {
 public:
  explicit StaticAuthHeaders(std::map<std::string, std::string> headers) : headers_(std::move(headers)) {}
  std::string describe() const override;
  std::map<std::string, std::string> headers() const override { return headers_; }
  std::map<std::string, std::string> headers_for_request(const RequestAuthContext*) const override {
    return headers_;
  }

 private:
  std::map<std::string, std::string> headers_;
};

// The process-wide delegate slot (empty at start): registering replaces it,
// the lookup returns the current delegate or null.
void register_global_request_auth_delegate(std::shared_ptr<const RequestAuthDelegate> delegate);
std::shared_ptr<const RequestAuthDelegate> get_global_request_auth_delegate();

}  // namespace ordano
