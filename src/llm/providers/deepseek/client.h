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
#include "llm/providers/vendor_client.h"
#include "llm/providers/zazero/records.h"

namespace llm::deepseek {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_DEEPSEEK_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";

class CompletionModel;

struct ClientSettings {
  static constexpr const char* base_url_variable = kBaseUrlVariable;
  static constexpr const char* default_base_url = kDefaultBaseUrl;
};
using Client = BearerClient<ClientSettings, CompletionModel>;

class CompletionModel : public ModelHandle<CompletionModel, Client, CompletionResponse> {
 public:
  static constexpr std::string_view kPath = "/chat/completions";
  using ModelHandle::ModelHandle;

  // The body's own keys, without the additional parameters.
  Result<zazero::ChatBody<Message>, CompletionError> body(llm::CompletionRequest&& request) const;
  // The reading of a reply (status and body text).
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::deepseek
