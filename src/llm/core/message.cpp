/*
 * Picks a message's retrieval text, joins message lists and words the conversion error.
 */
#include "llm/core/message.h"

namespace llm {

std::optional<std::string> Message::rag_text() const {
  const User* user = as_user();
  if (user == nullptr) return std::nullopt;
  for (const UserContent& item : user->content) {
    // The first Text item wins even when empty, giving "" rather than nullopt; text inside a tool
    // result is not searched.
    if (const std::string* text = item.text_of()) return *text;
  }
  return std::nullopt;
}

std::vector<Message> concat_messages(std::initializer_list<std::span<const Message>> lists) {
  std::size_t total = 0;
  // Lists of 2 and 3 messages reserve 5, so the inserts below never reallocate.
  for (const auto& list : lists) total += list.size();
  std::vector<Message> out;
  out.reserve(total);
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::string MessageError::display() const { return "Message conversion error: " + message_; }

std::string MessageError::debug() const { return "ConversionError(" + debug_quoted(message_) + ")"; }

}  // namespace llm
