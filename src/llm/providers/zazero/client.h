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
#include "llm/providers/vendor_client.h"
#include "llm/providers/zazero/records.h"

namespace llm::zazero {

inline constexpr const char* kBaseUrlVariable = "ZAZERO_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.zazero.com/v1";

class CompletionModel;

struct ClientSettings {
  static constexpr const char* base_url_variable = kBaseUrlVariable;
  static constexpr const char* default_base_url = kDefaultBaseUrl;
};
using Client = BearerClient<ClientSettings, CompletionModel>;

// The handle's create_completion_request (the body as a JSON value),
// completion_request_text (the same as JSON text, without building a JSON
// value when no additional parameters are merged in), wire_request (the POST
// completion() sends) and completion() come from ModelHandle.
class CompletionModel : public ModelHandle<CompletionModel, Client, CompletionResponse> {
 public:
  static constexpr std::string_view kPath = "/chat/completions";
  using ModelHandle::ModelHandle;

  // The body's own keys, without the additional parameters.
  Result<RequestBody, CompletionError> body(llm::CompletionRequest&& request) const;
  // The reading of a reply (status and body text).
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::zazero
