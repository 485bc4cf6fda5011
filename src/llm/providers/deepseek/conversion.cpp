/*
 * Translates messages between the neutral model and DeepSeek's records. One neutral message can
 * become several wire messages, so the append functions push onto a shared output list, and their
 * push order is the order sent. Replies go the other way: the first choice becomes a list of
 * assistant items.
 */
#include "llm/providers/deepseek/conversion.h"

#include "llm/providers/vendor_client.h"

#include "common/codec/utf8.h"

namespace llm::deepseek {

namespace {

// Walks the content twice: texts "a" and "b" around a result r1 give tool r1, user "a", user "b".
// Chat-completions APIs expect tool messages right after the assistant message that made the
// calls, so a text must not come between.
void append_user(std::vector<Message>& out, llm::Message::User&& user) {
  // Tool results go first, whatever their place among the texts.
  for (llm::UserContent& item : user.content) {
    llm::ToolResult* result = std::get_if<llm::ToolResult>(&item.value);
    if (result == nullptr) continue;
    const std::string* text = result->content.first().text_of();
    out.push_back(Message{Message::ToolResult{std::move(result->id), text != nullptr ? *text : std::string("[Image]")}});
  }
  for (llm::UserContent& item : user.content) {
    if (llm::Text* text = std::get_if<llm::Text>(&item.value)) {
      out.push_back(Message{Message::User{std::move(text->text), std::nullopt}});
    }
  }
}

void append_assistant(std::vector<Message>& out, llm::Message::Assistant&& assistant) {
  Message::Assistant calls;
  // Gathers all calls into one message before any text goes out: a text followed by calls c1 and
  // c2 gives one message with both calls, then one with the text.
  for (llm::AssistantContent& item : assistant.content) {
    llm::ToolCall* call = std::get_if<llm::AssistantContent::kToolCall>(&item.value);
    if (call == nullptr) continue;
    calls.tool_calls.push_back(ToolCall{std::move(call->id), 0, zazero::ToolType::Function,
                                        zazero::Function{std::move(call->function.name),
                                                         StringifiedJson{std::move(call->function.arguments)}}});
  }
  if (!calls.tool_calls.empty()) out.push_back(Message{std::move(calls)});
  for (llm::AssistantContent& item : assistant.content) {
    // Calls moved from above still hold the tool call alternative, so this test still skips them;
    // without it the std::get for reasoning would throw.
    if (item.is_tool_call()) continue;
    std::string& text = item.is_text() ? std::get<llm::AssistantContent::kText>(item.value).text
                                       : std::get<llm::AssistantContent::kReasoning>(item.value).text;
    out.push_back(Message{Message::Assistant{std::move(text), std::nullopt, {}}});
  }
}

}  // namespace

void append_messages(std::vector<Message>& out, llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) {
    append_user(out, std::move(*user));
  } else {
    append_assistant(out, std::move(std::get<llm::Message::Assistant>(message.value)));
  }
}

std::vector<Message> to_messages(llm::Message message) {
  std::vector<Message> out;
  append_messages(out, std::move(message));
  return out;
}

// Takes the reply by value because it is handed on whole at the end, beside the neutral items.
Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply) {
  if (reply.choices.empty()) return CompletionError::response("Response contained no choices");
  const Message::Assistant* message = std::get_if<Message::Assistant>(&reply.choices.front().message.value);
  if (message == nullptr) return CompletionError::response("Response did not contain a valid message or tool call");
  std::vector<llm::AssistantContent> items;
  items.reserve(1 + message->tool_calls.size());
  // Trimming serves the test alone: " hi " is kept with its spaces, while "  " adds no item.
  if (!quenlor::codec::trim_unicode_white_space(message->content).empty()) {
    items.push_back(llm::AssistantContent::text(message->content));
  }
  for (const ToolCall& call : message->tool_calls) {
    items.push_back(llm::AssistantContent::tool_call(call.id, call.function.name, call.function.arguments.value));
  }
  // The message pointer looks into reply, so the items are copied out of it before this move and
  // it must not be used afterwards.
  return response_of(std::move(items), std::move(reply));
}

}  // namespace llm::deepseek
