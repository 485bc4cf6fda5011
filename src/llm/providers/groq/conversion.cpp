/*
 * Flattens a neutral message into one role and one string, the user branch stopping at its first
 * text and the assistant branch visiting items until one is a tool call.
 */
#include "llm/providers/groq/conversion.h"

namespace llm::groq {

Result<Message, MessageError> to_message(llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) {
    for (llm::UserContent& item : user->content) {
      if (llm::Text* text = std::get_if<llm::Text>(&item.value)) return Message{Role::User, std::move(text->text)};
    }
    return Message{Role::User, std::nullopt};
  }
  std::string joined;
  bool first = true;
  for (const llm::AssistantContent& item : std::get<llm::Message::Assistant>(message.value).content) {
    const std::string* text = item.text_of();
    if (text == nullptr) return MessageError::conversion("Tool calls do not exist on this message");
    // A flag, not joined.empty(), decides the separator, so "" followed by "b" gives "\nb".
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(*text);
  }
  return Message{Role::Assistant, std::move(joined)};
}

}  // namespace llm::groq
