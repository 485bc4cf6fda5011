/*
 * Turns the first choice of a reply into neutral content items and hands them on together with the
 * whole reply; later choices are not looked at.
 */
#include "llm/providers/openrouter/conversion.h"

#include "llm/providers/vendor_client.h"

namespace llm::openrouter {

std::string Usage::display() const {
  // The total is the vendor's own figure, not a sum made here.
  return "Prompt tokens: " + std::to_string(prompt_tokens) + " Total tokens: " + std::to_string(total_tokens);
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply) {
  if (reply.choices.empty()) return CompletionError::response("Response contained no choices");
  const auto* message = std::get_if<zazero::Message::Assistant>(&reply.choices.front().message.value);
  if (message == nullptr) return CompletionError::response("Response did not contain a valid message or tool call");
  std::vector<llm::AssistantContent> items;
  items.reserve(message->content.size() + message->tool_calls.size());
  // Texts and call fields are copied, not moved: message points into reply, which must still be
  // whole when it is moved out at the end.
  for (const zazero::AssistantContent& part : message->content) items.push_back(llm::AssistantContent::text(part.text()));
  for (const zazero::ToolCall& call : message->tool_calls) {
    items.push_back(llm::AssistantContent::tool_call(call.id, call.function.name, call.function.arguments.value));
  }
  return response_of(std::move(items), std::move(reply));
}

}  // namespace llm::openrouter
