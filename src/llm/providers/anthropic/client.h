#pragma once
// The Anthropic messages client.
//
//   auto client = anthropic::ClientBuilder(key).build();   // base: QUENLOR_LLM_ANTHROPIC_BASE_URL, else the vendor's
//   auto client = anthropic::ClientBuilder(key).base_url(url).anthropic_version("2023-06-01")
//                     .anthropic_betas({"a", "b"}).build();
//   anthropic::CompletionModel model = client.value().completion_model("claude-3-5-sonnet-20241022");
//
// A client holds its base URL and one HTTP layer whose default headers are
// "x-api-key" (the key), "anthropic-version" (the version, "2023-06-01"
// unless given) and, when betas are given, "anthropic-beta" (their names
// joined by ","); copies and model handles share it.
//
// A model's default token limit comes from the start of its name:
// "claude-3-5-sonnet" and "claude-3-5-haiku" 8192, "claude-3-opus",
// "claude-3-sonnet" and "claude-3-haiku" 4096, anything else none.
//
// The body: "model"; "messages" (the documents' message, then the history,
// conversion.h); "max_tokens" (the request's, else the model's default; with
// neither RequestError "`max_tokens` must be set for Anthropic", nothing
// sent); "system" (the preamble, "" without one); "temperature" when set;
// with tools "tools" ({"name", "description", "input_schema"}) and
// "tool_choice": {"type": "auto"}; then the additional parameters merged in.
// It is logged at debug ("Anthropic completion request: " + body,
// target=lorvic).
//
// completion(): the body posted to the base and "/v1/messages" joined by one
// slash. A transport failure is HttpError; a status outside 2xx
// ProviderError holding the body. A 2xx body that does not read as
// ApiResponse is HttpError ("error decoding response body: " + the reader's
// message); an "error" envelope ProviderError holding its message; a
// "message" logs its usage at info ("Anthropic completion token usage: " +
// Usage::display(), target=lorvic) and is converted. No retry.
//
// Errors: build() fails with HttpError for a key, version or beta name that
// cannot be a header value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/anthropic/records.h"
#include "llm/providers/vendor_client.h"

namespace llm::anthropic {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_ANTHROPIC_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kDefaultApiVersion = "2023-06-01";

class Client;
class CompletionModel;

class ClientBuilder {
 public:
  explicit ClientBuilder(std::string api_key) : api_key_(std::move(api_key)) {}

  ClientBuilder& base_url(std::string url) {
    base_url_ = std::move(url);
    return *this;
  }
  ClientBuilder& anthropic_version(std::string version) {
    api_version_ = std::move(version);
    return *this;
  }
  ClientBuilder& anthropic_betas(std::vector<std::string> names) {
    betas_ = std::move(names);
    return *this;
  }
  ClientBuilder& options(ClientOptions options) {
    options_ = options;
    return *this;
  }

  Result<Client, CompletionError> build() const;

 private:
  std::string api_key_;
  std::optional<std::string> base_url_;
  std::string api_version_ = kDefaultApiVersion;
  std::optional<std::vector<std::string>> betas_;
  ClientOptions options_;
};

class Client {
 public:
  const std::string& base_url() const noexcept { return base_url_; }
  const ProviderHttp& http() const noexcept { return http_; }
  // A JSON POST of `body` to the base and `path` joined by exactly one slash.
  WireRequest post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  friend class ClientBuilder;
  Client(std::string base_url, ProviderHttp http) : base_url_(std::move(base_url)), http_(std::move(http)) {}
  std::string base_url_;
  ProviderHttp http_;
};

// The default token limit of a model name; none when no prefix matches.
std::optional<std::uint64_t> default_max_tokens(std::string_view model);

class CompletionModel : public ModelHandle<CompletionModel, Client, CompletionResponse> {
 public:
  CompletionModel(Client client, std::string_view model)
      : ModelHandle(std::move(client), model), default_max_tokens_(anthropic::default_max_tokens(model)) {}

  static constexpr std::string_view kPath = "/v1/messages";

  std::optional<std::uint64_t> default_max_tokens() const noexcept { return default_max_tokens_; }

  // The body's own keys, without the additional parameters.
  Result<RequestBody, CompletionError> body(llm::CompletionRequest&& request) const;
  // ModelHandle's, the body logged at debug.
  Result<WireRequest, CompletionError> wire_request(llm::CompletionRequest request) const;
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;

 private:
  std::optional<std::uint64_t> default_max_tokens_;
};

}  // namespace llm::anthropic
