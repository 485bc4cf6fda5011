#pragma once
// The ZazeRO chat-completions client.
//
//   auto client = zazero::Client::create(key);          // base: ZAZERO_BASE_URL, else the vendor's + "/v1"
//   auto client = zazero::Client::from_url(key, base);  // the base kept as given
//   zazero::CompletionModel model = client.value().completion_model("zuz-4o-mini");
//   auto answer = co_await model.completion(std::move(request));
//
// A client holds its base URL and one HTTP layer (provider_http.h) whose
// default header is "Authorization: Bearer <key>"; copies and the model
// handles made from it share that layer. The key lives only in the header.
//
// The request body (create_completion_request): "model"; "messages" (a system
// message of the preamble when there is one, then the documents' message,
// then the history converted by conversion.h); with tools "tools" and
// "tool_choice": "auto"; "temperature" when set (null when not finite);
// then the additional parameters merged in (merge). max_tokens is not sent.
//
// completion(): the body posted to base + "/chat/completions". A transport
// failure is HttpError; a status outside 2xx is ProviderError holding the
// body. A 2xx body is logged at debug ("ZazeRO completion error: " + body,
// target=lorvic) and read as ApiResponse: a failure is JsonError, an error
// record ProviderError holding its message; a completion logs at info
// "ZazeRO completion token usage: \"Prompt tokens: P Total tokens: T\""
// (or "\"N/A\"") and is converted (its ResponseError unchanged). No retry.
// A history message that does not convert is RequestError, nothing sent.
//
// Errors: create/from_url fail with HttpError for a key that cannot be a
// header value.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/core/dyn_model.h"
#include "llm/providers/provider_http.h"
#include "llm/providers/zazero/records.h"

namespace llm::zazero {

inline constexpr const char* kBaseUrlVariable = "ZAZERO_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.zazero.com/v1";

class CompletionModel;

class Client {
 public:
  struct Options {
    // The whole request; else QUENLOR_LLM_TIMEOUT_MS, else 120 s.
    std::optional<std::chrono::milliseconds> request_timeout;
  };

  static Result<Client, CompletionError> create(std::string_view api_key, Options options = {});
  static Result<Client, CompletionError> from_url(std::string_view api_key, std::string base_url, Options options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const ProviderHttp& http() const noexcept { return http_; }
  // A JSON POST of `body` to base + "/" + path, doubled slashes collapsed.
  WireRequest post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  Client(std::string base_url, ProviderHttp http) : base_url_(std::move(base_url)), http_(std::move(http)) {}
  std::string base_url_;
  ProviderHttp http_;
};

class CompletionModel {
 public:
  using Response = CompletionResponse;

  CompletionModel(Client client, std::string_view model) : client_(std::move(client)), model_(model) {}

  const std::string& model() const noexcept { return model_; }

  // The body as a JSON value.
  Result<JsonData, CompletionError> create_completion_request(llm::CompletionRequest request) const;
  // The same body as JSON text, without building a JSON value when no
  // additional parameters are merged in.
  Result<std::string, CompletionError> completion_request_text(llm::CompletionRequest request) const;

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

}  // namespace llm::zazero
