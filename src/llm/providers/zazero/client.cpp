/*
 * Turns a neutral request into the chat body and a raw reply back into a neutral response. body()
 * fills the vendor's own keys with the help of the conversion functions; read_reply() checks
 * status, then parses, logs usage and converts, leaving at the first step that fails.
 */
#include "llm/providers/zazero/client.h"

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::zazero {


std::string Usage::display() const {
  return "Prompt tokens: " + std::to_string(prompt_tokens) + " Total tokens: " + std::to_string(total_tokens);
}

Result<RequestBody, CompletionError> CompletionModel::body(llm::CompletionRequest&& request) const {
  RequestBody body;
  body.model = model();
  auto messages = request_messages(request);
  if (!messages) return std::move(messages).error();
  body.messages = std::move(messages).value();
  // Without tools both fields stay unset, so neither key is written.
  if (!request.tools.empty()) {
    body.tools = to_tool_definitions(std::move(request.tools));
    body.tool_choice = "auto";
  }
  body.temperature = request.temperature;
  return body;
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  // The status comes first, so an error body reaches the caller unparsed.
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("ZazeRO completion error: " + body, {{"target", "lorvic"}});
  }
  auto completion = read_api_reply<ApiResponse>(body, &reader_error);
  if (!completion) return std::move(completion).error();
  // Usage is read before the next line moves the completion away.
  log_token_usage("ZazeRO completion token usage: ", completion.value().usage);
  return to_response(std::move(completion).value());
}

}  // namespace llm::zazero
