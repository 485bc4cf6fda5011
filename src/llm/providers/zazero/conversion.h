#pragma once
// Between the neutral model and the ZazeRO chat records; nothing here talks
// to the network, and nothing depends on which chat-completions vendor is
// addressed.
//
//   to_messages(message)     a user message holding tool results: one tool
//                            message per result, the other items dropped (a
//                            result's non-text item: "Tool result content does
//                            not support non-text"); otherwise one user message
//                            (an image as "image_url", its detail or "auto";
//                            audio as "input_audio", its media type or "mp3"; a
//                            document as a text part). An assistant message: one
//                            message, a text part per text or reasoning item,
//                            the tool calls with their "extra_content".
//   to_tool_definitions      each definition under "function", "type" "function"
//   to_response(reply)       the first choice's non-empty texts (text and
//                            refusal parts), then its tool calls; ResponseError
//                            "Response contained no choices", "Response did not
//                            contain a valid message or tool call", "Response
//                            contained no message or tool call (empty)"

#include <vector>

#include "llm/core/message.h"
#include "llm/core/request.h"
#include "llm/providers/zazero/records.h"

namespace llm::zazero {

Result<std::vector<Message>, MessageError> to_messages(llm::Message message);
// Every message in order, appended to `out`; the first failure stops it.
Result<Unit, MessageError> append_messages(std::vector<Message>& out, llm::Message message);

// The messages of a request, taken out of it: a system message of the
// preamble when there is one (also an empty one), the documents' message,
// then the history. The first message that does not convert stops it:
// RequestError holding its MessageError.
Result<std::vector<Message>, CompletionError> request_messages(llm::CompletionRequest& request);

std::vector<ToolDefinition> to_tool_definitions(std::vector<llm::ToolDefinition> tools);

// A ChatBody's temperature and, when the request has tools, its "tools" and
// "tool_choice": "auto" (the tools moved out of the request).
template <class M>
void take_chat_options(ChatBody<M>& body, llm::CompletionRequest& request) {
  body.temperature = request.temperature;
  if (!request.tools.empty()) {
    body.tools = to_tool_definitions(std::move(request.tools));
    body.tool_choice = "auto";
  }
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply);

}  // namespace llm::zazero
