#pragma once
// The OpenRouter chat-completions client.
//
//   auto client = openrouter::Client::create(key);   // base: QUENLOR_LLM_OPENROUTER_BASE_URL, else ".../api/v1"
//   openrouter::CompletionModel model = client.value().completion_model("zazero/zuz-4o-mini");
//
// A client holds its base URL and one HTTP layer whose default headers are,
// in this order, "Authorization: Bearer <key>", "HTTP-Referer" (the
// application's address: the option, else QUENLOR_LLM_OPENROUTER_REFERER,
// else "https://quenlor.com") and "X-Title" (the option, else
// QUENLOR_LLM_OPENROUTER_TITLE, else "Quenlor"); copies and model handles
// share it.
//
// The body: "model"; "messages" (ZazeRO's messages: a system message of the
// preamble, also a blank one, then the documents' message and the history,
// zazero/conversion.h); "temperature" (null when unset or not finite);
// "tools" (ZazeRO's form, null without tools); "parallel_tool_calls": true;
// "usage": {"include": true}; then the additional parameters merged in. No
// "tool_choice", no "max_tokens" (pass it in the additional parameters).
//
// completion(): the body posted to base + "/chat/completions". A transport
// failure is HttpError; a status outside 2xx ProviderError holding the
// body. A 2xx body that does not read as ApiResponse is HttpError ("error
// decoding response body: " + the reader's message); an error record
// ProviderError holding its message; a completion logs at info "OpenRouter
// completion token usage: \"Prompt tokens: P Total tokens: T\"" (or
// "\"N/A\"", target=lorvic) and is converted (conversion.h). No retry.
//
// Errors: create/from_url fail with HttpError for a key, address or title
// that cannot be a header value.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/openrouter/records.h"
#include "llm/providers/vendor_client.h"

namespace llm::openrouter {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_OPENROUTER_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://openrouter.ai/api/v1";
inline constexpr const char* kRefererVariable = "QUENLOR_LLM_OPENROUTER_REFERER";
inline constexpr const char* kDefaultReferer = "https://quenlor.com";
inline constexpr const char* kTitleVariable = "QUENLOR_LLM_OPENROUTER_TITLE";
inline constexpr const char* kDefaultTitle = "Quenlor";

class CompletionModel;

class Client : public ProviderClient {
 public:
  struct Options : ClientOptions {
    // "HTTP-Referer" and "X-Title"; none: the setting, else the default.
    std::optional<std::string> referer;
    std::optional<std::string> title;
  };

  static Result<Client, CompletionError> create(std::string_view api_key, Options options = {});
  static Result<Client, CompletionError> from_url(std::string_view api_key, std::string base_url, Options options = {});

  CompletionModel completion_model(std::string_view model) const;

 private:
  using ProviderClient::ProviderClient;
};

class CompletionModel : public ModelHandle<CompletionModel, Client, CompletionResponse> {
 public:
  static constexpr std::string_view kPath = "/chat/completions";
  using ModelHandle::ModelHandle;

  // The body's own keys, without the additional parameters.
  Result<RequestBody, CompletionError> body(llm::CompletionRequest&& request) const;
  // The reading of a reply (status and body text).
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::openrouter
