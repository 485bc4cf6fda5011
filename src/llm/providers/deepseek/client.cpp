/*
 * Builds the DeepSeek request body and reads its reply. The body takes the preamble first, then
 * what the documents and the history convert to, then the chat options; a reply passes the status
 * check, the JSON reading and to_response in turn.
 */
#include "llm/providers/deepseek/client.h"

#include "common/log/log.h"
#include "llm/providers/deepseek/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::deepseek {

Result<zazero::ChatBody<Message>, CompletionError> CompletionModel::body(llm::CompletionRequest&& request) const {
  zazero::ChatBody<Message> body;
  body.model = model();
  // One slot per history message plus the preamble; a message may convert to several or none, so
  // this is a starting capacity and not a bound.
  body.messages.reserve(request.chat_history.size() + 1);
  if (request.preamble) body.messages.push_back(Message{Message::System{std::move(*request.preamble), std::nullopt}});
  // The documents' message holds document items only, which DeepSeek's
  // messages cannot carry: it is converted like any other and gives nothing.
  if (std::optional<llm::Message> documents = request.normalized_documents()) {
    append_messages(body.messages, std::move(*documents));
  }
  for (llm::Message& message : request.chat_history) append_messages(body.messages, std::move(message));
  zazero::take_chat_options(body, request);
  return body;
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  // Checked before any parsing, so a non-2xx body reaches the caller as raw text even when it is
  // not JSON.
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("DeepSeek completion: " + body, {{"target", "lorvic"}});
  }
  auto completion = read_api_reply<ApiResponse>(body, &reader_error);
  if (!completion) return std::move(completion).error();
  return to_response(std::move(completion).value());
}

}  // namespace llm::deepseek
