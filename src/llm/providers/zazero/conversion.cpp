/*
 * Converts between the neutral messages and the chat records in both directions. On the way out,
 * request_messages() gathers preamble, documents and history into one list, passing all but the
 * preamble through append_messages(), which splits by role. On the way back, to_response()
 * flattens the first choice into neutral items. The outbound functions move strings out of their
 * input, so a request is spent after conversion, even a failed one.
 */
#include "llm/providers/zazero/conversion.h"

#include <algorithm>

#include "llm/providers/vendor_client.h"

namespace llm::zazero {

namespace {

// Maps one user item to one part by visiting its variant; the overloads take rvalues so that large
// media data is moved, not copied.
UserContent user_part(llm::UserContent&& item) {
  struct Visit {
    UserContent operator()(llm::Text&& text) const { return {UserContent::Text{std::move(text.text)}}; }
    UserContent operator()(llm::Image&& image) const {
      // The data goes as the URL exactly as held: no prefix, no look at
      // its format or media type.
      return {UserContent::Image{ImageUrl{std::move(image.data), image.detail.value_or(ImageDetail::Auto)}}};
    }
    UserContent operator()(llm::Audio&& audio) const {
      return {UserContent::Audio{InputAudio{std::move(audio.data), audio.media_type.value_or(AudioMediaType::MP3)}}};
    }
    UserContent operator()(llm::Document&& document) const {
      return {UserContent::Text{std::move(document.data)}};
    }
    // Precondition: append_user() calls this only for messages without a tool result, so arriving
    // here is a programming error and not bad input.
    UserContent operator()(llm::ToolResult&&) const { fatal("tool results are split off before user parts"); }
  };
  return std::visit(Visit{}, std::move(item.value));
}

// A single tool result switches the whole message to the second path. For example, [text, result
// A, result B] appends two tool messages, while [text, image] appends one user message with two
// parts.
Result<Unit, MessageError> append_user(std::vector<Message>& out, llm::Message::User&& user) {
  const bool has_results = std::any_of(user.content.begin(), user.content.end(), [](const llm::UserContent& item) {
    return std::holds_alternative<llm::ToolResult>(item.value);
  });
  if (!has_results) {
    out.push_back(Message{Message::User{
        std::move(user.content).map([](llm::UserContent&& item) { return user_part(std::move(item)); }),
        std::nullopt}});
    return Unit{};
  }
  // Tool results go back as tool messages, each on its own; whatever else
  // the message held is not sent.
  std::vector<Message> tool_messages;
  // Results are gathered in a local list first, so a failure leaves `out` as it was: if the second
  // of two results holds an image, the first is not appended either.
  for (llm::UserContent& item : user.content) {
    llm::ToolResult* result = std::get_if<llm::ToolResult>(&item.value);
    if (result == nullptr) continue;
    std::vector<ToolResultContent> parts;
    parts.reserve(result->content.size());
    for (llm::ToolResultContent& part : result->content) {
      llm::Text* text = std::get_if<llm::Text>(&part.value);
      if (text == nullptr) return MessageError::conversion("Tool result content does not support non-text");
      parts.push_back(ToolResultContent{TextType::Text, std::move(text->text)});
    }
    tool_messages.push_back(Message{Message::ToolResult{
        std::move(result->id),
        OneOrMany<ToolResultContent>::of_non_empty(std::move(parts), "a tool result holds content")}});
  }
  for (Message& m : tool_messages) out.push_back(std::move(m));
  return Unit{};
}

// Folds all items into one message with separate lists for text and calls. Order is kept within
// each list but not between them: text, call, text becomes two content parts and one call.
void append_assistant(std::vector<Message>& out, llm::Message::Assistant&& assistant) {
  Message::Assistant message;
  for (llm::AssistantContent& item : assistant.content) {
    if (llm::ToolCall* call = std::get_if<llm::AssistantContent::kToolCall>(&item.value)) {
      message.tool_calls.push_back(ToolCall{std::move(call->id), ToolType::Function,
                                            Function{std::move(call->function.name),
                                                     StringifiedJson{std::move(call->function.arguments)}},
                                            std::move(call->extra)});
    } else {
      // An item that is neither call nor text is taken to be reasoning; std::get would throw on
      // another kind.
      std::string& text = item.is_text() ? std::get<llm::AssistantContent::kText>(item.value).text
                                         : std::get<llm::AssistantContent::kReasoning>(item.value).text;
      message.content.push_back(AssistantContent{AssistantContent::Text{std::move(text)}});
    }
  }
  out.push_back(Message{std::move(message)});
}

}  // namespace

Result<Unit, MessageError> append_messages(std::vector<Message>& out, llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) return append_user(out, std::move(*user));
  append_assistant(out, std::move(std::get<llm::Message::Assistant>(message.value)));
  return Unit{};
}

Result<std::vector<Message>, MessageError> to_messages(llm::Message message) {
  std::vector<Message> out;
  auto appended = append_messages(out, std::move(message));
  if (!appended) return std::move(appended).error();
  return out;
}

// The order of the steps is the order the model sees: preamble, documents, history. The request is
// taken by reference because the caller still needs its tools and temperature afterwards.
Result<std::vector<Message>, CompletionError> request_messages(llm::CompletionRequest& request) {
  std::vector<Message> messages;
  // Two extra places for the preamble and the documents; a history message with several tool
  // results can still make the list grow.
  messages.reserve(request.chat_history.size() + 2);
  if (request.preamble) {
    messages.push_back(Message{Message::System{
        OneOrMany<SystemContent>::one(SystemContent::from_text(std::move(*request.preamble))), std::nullopt}});
  }
  if (std::optional<llm::Message> documents = request.normalized_documents()) {
    auto appended = append_messages(messages, std::move(*documents));
    if (!appended) return CompletionError::request(std::move(appended).error());
  }
  for (llm::Message& message : request.chat_history) {
    auto appended = append_messages(messages, std::move(message));
    if (!appended) return CompletionError::request(std::move(appended).error());
  }
  return messages;
}

std::vector<ToolDefinition> to_tool_definitions(std::vector<llm::ToolDefinition> tools) {
  std::vector<ToolDefinition> out;
  out.reserve(tools.size());
  for (llm::ToolDefinition& tool : tools) out.push_back(ToolDefinition{"function", std::move(tool)});
  return out;
}

// Only the first choice is used, and it must hold an assistant message. Texts come before tool
// calls in the items, and empty texts are skipped, so a reply of "" plus one call yields just the
// call.
Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply) {
  if (reply.choices.empty()) return CompletionError::response("Response contained no choices");
  const Message::Assistant* message = std::get_if<Message::Assistant>(&reply.choices.front().message.value);
  if (message == nullptr) return CompletionError::response("Response did not contain a valid message or tool call");
  std::vector<llm::AssistantContent> items;
  items.reserve(message->content.size() + message->tool_calls.size());
  for (const AssistantContent& part : message->content) {
    if (!part.text().empty()) items.push_back(llm::AssistantContent::text(part.text()));
  }
  for (const ToolCall& call : message->tool_calls) {
    items.push_back(llm::AssistantContent::tool_call_with_extra(call.id, call.function.name,
                                                                call.function.arguments.value, call.extra_content));
  }
  // `message` points into `reply`, so the reply is moved only after the loops are done. The items
  // were copied from it because the whole reply is handed on beside them.
  return response_of(std::move(items), std::move(reply));
}

}  // namespace llm::zazero
