/*
 * Sets up a client with OpenRouter's headers, builds the request body and reads the reply.
 * create() only picks the base URL and leaves the rest to from_url(), so both report a bad header
 * the same way. body() and read_reply() touch no network: one runs before the post, the other
 * takes its status and text.
 */
#include "llm/providers/openrouter/client.h"

#include <cstdlib>

#include "common/http/url.h"
#include "llm/providers/openrouter/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::openrouter {

namespace {

// A given value wins even when it is empty, while an empty environment variable counts as unset
// and yields the fallback.
std::string setting(std::optional<std::string> given, const char* variable, const char* fallback) {
  if (given) return std::move(*given);
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

Result<Client, CompletionError> Client::create(std::string_view api_key, Options options) {
  return from_url(api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), std::move(options));
}

Result<Client, CompletionError> Client::from_url(std::string_view api_key, std::string base_url, Options options) {
  auto made = http_with({bearer_header(api_key),
                         {"HTTP-Referer", setting(std::move(options.referer), kRefererVariable, kDefaultReferer), false},
                         {"X-Title", setting(std::move(options.title), kTitleVariable, kDefaultTitle), false}},
                        options);
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::move(made).value());
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<RequestBody, CompletionError> CompletionModel::body(llm::CompletionRequest&& request) const {
  RequestBody body;
  body.model = model();
  auto messages = zazero::request_messages(request);
  if (!messages) return std::move(messages).error();
  body.messages = std::move(messages).value();
  body.temperature = request.temperature;
  // Without tools the optional stays unset, so the key is written as null and not as an empty
  // list.
  if (!request.tools.empty()) body.tools = zazero::to_tool_definitions(std::move(request.tools));
  return body;
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  // The status is tested before any parsing, so an error page that is not JSON still reaches the
  // caller word for word.
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  auto completion = read_api_reply<ApiResponse>(body, &decoding_error);
  if (!completion) return std::move(completion).error();
  // The usage must be logged before the next line moves the completion away.
  log_token_usage("OpenRouter completion token usage: ", completion.value().usage);
  return to_response(std::move(completion).value());
}

}  // namespace llm::openrouter
