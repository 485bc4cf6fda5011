#pragma once
// The DeepSeek chat-completions client.
//
//   auto client = deepseek::Client::create(key);   // base: QUENLOR_LLM_DEEPSEEK_BASE_URL, else the vendor's
//   deepseek::CompletionModel model = client.value().completion_model("deepseek-chat");
//   auto answer = co_await model.completion(std::move(request));
//
// A client holds its base URL and one HTTP layer (provider_http.h) whose
// default header is "Authorization: Bearer <key>"; copies and model handles
// share it.
//
// The body (create_completion_request): "model"; "messages" (a system
// message of the preamble when there is one, then the history converted by
// conversion.h; the request's documents give no message); "temperature"
// (null when unset or not finite); with tools "tools" and "tool_choice":
// "auto"; then the additional parameters merged in (merge). max_tokens is
// not sent.
//
// completion(): the body posted to base + "/chat/completions" (doubled
// slashes collapsed). A transport failure is HttpError; a status outside 2xx
// ProviderError holding the body. A 2xx body is logged at debug
// ("DeepSeek completion: " + body, target=lorvic) and read as ApiResponse:
// a failure is JsonError, an error record ProviderError holding its message,
// a completion is converted (its ResponseError unchanged). No retry.
//
// Errors: create/from_url fail with HttpError for a key that cannot be a
// header value.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/deepseek/records.h"
#include "llm/providers/provider_http.h"

namespace llm::deepseek {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_DEEPSEEK_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";

class CompletionModel;

class Client : public ProviderClient {
 public:
  static Result<Client, CompletionError> create(std::string_view api_key, ClientOptions options = {});
  static Result<Client, CompletionError> from_url(std::string_view api_key, std::string base_url,
                                                  ClientOptions options = {});

  CompletionModel completion_model(std::string_view model) const;

 private:
  using ProviderClient::ProviderClient;
};

class CompletionModel {
 public:
  using Response = CompletionResponse;

  CompletionModel(Client client, std::string_view model) : client_(std::move(client)), model_(model) {}

  const std::string& model() const noexcept { return model_; }
  const ProviderHttp& http() const noexcept { return client_.http(); }

  Result<JsonData, CompletionError> create_completion_request(llm::CompletionRequest request) const;

  boost::asio::awaitable<Result<llm::CompletionResponse<CompletionResponse>, CompletionError>> completion(
      llm::CompletionRequest request) const;

  // The two halves of completion(): the POST it sends, and the reading of
  // the reply (status and body text).
  Result<WireRequest, CompletionError> wire_request(llm::CompletionRequest request) const;
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;

 private:
  Client client_;
  std::string model_;
};

}  // namespace llm::deepseek
