#pragma once
// The Groq chat-completions client. Groq replies in ZazeRO's reply form,
// read into zazero::CompletionResponse and converted as ZazeRO's replies are.
//
//   auto client = groq::Client::create(key);   // base: QUENLOR_LLM_GROQ_BASE_URL, else the vendor's ".../zazero/v1"
//   groq::CompletionModel model = client.value().completion_model("llama-3.1-8b-instant");
//
// A client holds its base URL and one HTTP layer whose default header is
// "Authorization: Bearer <key>"; copies and model handles share it.
//
// The body: "model"; "messages" (a system message of the preamble, also an
// empty one, then the documents' message and the history, each one plain
// message, conversion.h); "temperature" (null when unset or not finite);
// with tools "tools" (ZazeRO's form) and "tool_choice": "auto"; then the
// additional parameters merged in. max_tokens is not sent. A history
// message that does not convert (a tool call) is RequestError, nothing sent.
//
// completion(): the body posted to base + "/chat/completions". A transport
// failure is HttpError; a status outside 2xx ProviderError holding the
// body. A 2xx body that does not read as ZazeRO's ApiResponse is HttpError
// ("error decoding response body: " + the reader's message); an error record
// ProviderError holding its message; a completion logs at info "groq
// completion token usage: \"Prompt tokens: P Total tokens: T\"" (or "\"N/A\"",
// target=lorvic) and is converted. No body is logged, nothing retried.
//
// Errors: create/from_url fail with HttpError for a key that cannot be a
// header value.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/groq/records.h"
#include "llm/providers/vendor_client.h"
#include "llm/providers/zazero/records.h"

namespace llm::groq {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_GROQ_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.groq.com/zazero/v1";

class CompletionModel;

struct ClientSettings {
  static constexpr const char* base_url_variable = kBaseUrlVariable;
  static constexpr const char* default_base_url = kDefaultBaseUrl;
};
using Client = BearerClient<ClientSettings, CompletionModel>;

class CompletionModel : public ModelHandle<CompletionModel, Client, zazero::CompletionResponse> {
 public:
  static constexpr std::string_view kPath = "/chat/completions";
  using ModelHandle::ModelHandle;

  // The body's own keys, without the additional parameters.
  Result<zazero::ChatBody<Message>, CompletionError> body(llm::CompletionRequest&& request) const;
  // The reading of a reply (status and body text).
  Result<llm::CompletionResponse<zazero::CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::groq
