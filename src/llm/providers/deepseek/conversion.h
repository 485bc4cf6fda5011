#pragma once
// Between the neutral model and DeepSeek's records; nothing here talks to
// the network.
//
//   append_messages(out, message)  a user message: one "tool" message per tool
//                       result (its first item's text, "[Image]" for an image),
//                       then one "user" message per text; media and documents
//                       are not sent. An assistant message: one message with
//                       empty content holding every tool call (each "index"
//                       0, "type" "function") when there is one, then one
//                       message per text or reasoning item. Never fails.
//   to_response(reply)  the first choice's content when it is not blank (kept
//                       untrimmed), then its tool calls; ResponseError
//                       "Response contained no choices", "Response did not
//                       contain a valid message or tool call", "Response
//                       contained no message or tool call (empty)"

#include <vector>

#include "llm/core/message.h"
#include "llm/core/request.h"
#include "llm/providers/deepseek/records.h"

namespace llm::deepseek {

void append_messages(std::vector<Message>& out, llm::Message message);
std::vector<Message> to_messages(llm::Message message);

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply);

}  // namespace llm::deepseek
