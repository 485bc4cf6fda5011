/*
 * Maps the neutral model to Workers AI's flat messages, where content is one string, and maps a
 * result back. A request becomes an optional system message followed by the history, each message
 * going through to_message by role. A result is checked for its own error first, then its text and
 * tool calls are gathered into one list that must not be empty.
 */
#include "llm/providers/cloudflare/conversion.h"

#include "common/codec/utf8.h"

namespace llm::cloudflare {

namespace {

// Only the first item decides the form: a text "hi" followed by an image sends "hi", while an
// image followed by "hi" sends the debug text of both.
Message user_message(llm::Message::User&& user) {
  if (llm::Text* text = std::get_if<llm::Text>(&user.content.first().value)) {
    return Message{Role::User, std::move(text->text), std::nullopt, std::nullopt, std::nullopt};
  }
  return Message{Role::User, quenlor::codec::debug_text(user.content), std::nullopt, std::nullopt, std::nullopt};
}

// Texts and calls are gathered apart, so their relative order is lost: text "a", a call, text "b"
// gives the content "a\nb" and one tool call.
Message assistant_message(llm::Message::Assistant&& assistant) {
  Message out{Role::Assistant, {}, std::nullopt, std::nullopt, std::nullopt};
  std::vector<ToolCall> calls;
  for (llm::AssistantContent& item : assistant.content) {
    if (llm::ToolCall* call = std::get_if<llm::AssistantContent::kToolCall>(&item.value)) {
      calls.push_back(ToolCall{std::move(call->id), "function",
                               Function{std::move(call->function.name), "", std::move(call->function.arguments)}});
      // Skipping the rest keeps tool calls away from text_of, whose result is dereferenced below
      // without a check.
      continue;
    }
    if (!out.content.empty()) out.content.push_back('\n');
    out.content.append(*item.text_of());
  }
  // Without calls the field stays unset; it does not become an empty list.
  if (!calls.empty()) out.tool_calls = std::move(calls);
  return out;
}

}  // namespace

Message to_message(llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) return user_message(std::move(*user));
  return assistant_message(std::move(std::get<llm::Message::Assistant>(message.value)));
}

CompletionRequest request_body(llm::CompletionRequest request, std::string_view model) {
  CompletionRequest body;
  body.messages.reserve(request.chat_history.size() + 1);
  // Trimming serves only the blank test; the preamble is sent with its white space intact.
  if (request.preamble && !quenlor::codec::trim_unicode_white_space(*request.preamble).empty()) {
    body.messages.push_back(Message{Role::System, std::move(*request.preamble), std::nullopt, std::nullopt, std::nullopt});
  }
  for (llm::Message& message : request.chat_history) body.messages.push_back(to_message(std::move(message)));
  body.model = std::string(model);
  body.temperature = request.temperature;
  body.max_tokens = request.max_tokens;
  if (!request.tools.empty()) {
    std::vector<Tool> tools;
    tools.reserve(request.tools.size());
    for (llm::ToolDefinition& tool : request.tools) {
      tools.push_back(Tool{Function{std::move(tool.name), std::move(tool.description), std::move(tool.parameters)}});
    }
    body.tools = std::move(tools);
  }
  return body;
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse result) {
  // An error wins over any response text or tool calls that came with it.
  if (result.error) return CompletionError::provider(*result.error);
  std::vector<llm::AssistantContent> items;
  // The text is copied, as are the calls below, since the result is moved whole into the return
  // value.
  if (!result.response.empty()) items.push_back(llm::AssistantContent::text(result.response));
  if (result.tool_calls) {
    for (const ToolCall& call : *result.tool_calls) {
      items.push_back(llm::AssistantContent::tool_call(call.id, call.function.name, call.function.parameters));
    }
  }
  // An empty response with absent or empty tool calls leaves no items, so many yields no list and
  // the error follows.
  auto choice = OneOrMany<llm::AssistantContent>::many(std::move(items));
  if (!choice) return CompletionError::response("Response contained no content");
  return llm::CompletionResponse<CompletionResponse>{std::move(choice).value(), std::move(result)};
}

}  // namespace llm::cloudflare
