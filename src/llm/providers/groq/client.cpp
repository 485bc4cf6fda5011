#include "llm/providers/groq/client.h"

#include "llm/providers/groq/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::groq {

Result<zazero::ChatBody<Message>, CompletionError> CompletionModel::body(llm::CompletionRequest&& request) const {
  zazero::ChatBody<Message> body;
  body.model = model();
  body.messages.reserve(request.chat_history.size() + 2);
  if (request.preamble) body.messages.push_back(Message{Role::System, std::move(*request.preamble)});
  auto appended = append_converted(body.messages, request, &to_message);
  if (!appended) return std::move(appended).error();
  zazero::take_chat_options(body, request);
  return body;
}

Result<llm::CompletionResponse<zazero::CompletionResponse>, CompletionError> CompletionModel::read_reply(
    int status, std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  auto completion = read_api_reply<zazero::ApiResponse>(body, &decoding_error);
  if (!completion) return std::move(completion).error();
  log_token_usage("groq completion token usage: ", completion.value().usage);
  return zazero::to_response(std::move(completion).value());
}

}  // namespace llm::groq
