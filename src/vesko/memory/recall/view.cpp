/*
 * Builds the JSON the chat view reads from recalled conversations and messages. The page and
 * history builders walk their input in the order given and pass each element to a single-record
 * builder, so sorting must be finished before they are called. Nothing is kept between calls.
 * Message ids go through ordano::ConversationId in both directions, which keeps their text and
 * byte forms in step.
 */
#include "vesko/memory/recall/view.h"

#include <stdexcept>

#include "common/codec/json_value_codec.h"
#include "common/utc_text.h"

namespace vesko {

JsonValue conversation_summary_payload(const ConversationSummary& summary, const std::optional<std::string>& status) {
  JsonValue out = JsonValue::object();
  out["id"] = summary.session_id;
  // Both branches are wrapped in JsonValue because the conditional needs one common type; the key
  // stays present with null.
  out["last_message"] = summary.last_message ? JsonValue(*summary.last_message) : JsonValue(nullptr);
  out["updated_at"] = quenlor::rfc3339_with_offset(summary.updated_at);
  if (status) out["status"] = *status;
  return out;
}

JsonValue conversations_page_payload(const ConversationsPage& page) {
  JsonValue items = JsonValue::array();
  // No status is passed, so items of a page carry no "status" key.
  for (const auto& summary : page.items) items.push_back(conversation_summary_payload(summary));
  JsonValue out = JsonValue::object();
  out["items"] = std::move(items);
  out["next_cursor"] = page.next_cursor ? JsonValue(*page.next_cursor) : JsonValue(nullptr);
  return out;
}

JsonValue message_metadata_dto(const ordano::ContentMetadata& metadata) {
  // The record's own JSON form is the view's: its keys, absent members left out.
  return quenlor::codec::to_json_value(metadata);
}

std::string message_id_text(const MessageId& id) { return ordano::ConversationId(id).to_string(); }

std::optional<MessageId> parse_message_id(std::string_view text) {
  // Malformed text arrives as std::invalid_argument and becomes an empty result; other exceptions
  // pass through to the caller.
  try {
    return ordano::ConversationId::from_string(text).bytes();
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

JsonValue frontend_message(const RecallMessage& message) {
  JsonValue out = JsonValue::object();
  // A recalled message has a single time, so its context starts and ends at the same instant.
  const std::string at = quenlor::rfc3339_with_offset(message.timestamp);
  out["id"] = message_id_text(message.id);
  out["role"] = std::string(message_role_name(message.role));
  out["text"] = message.text;
  out["context_start"] = at;
  out["context_end"] = at;
  out["sender_name"] = message.role == MessageRole::Human ? "you" : "quenlor";
  if (message.metadata) out["metadata"] = message_metadata_dto(*message.metadata);
  return out;
}

JsonValue messages_payload(const RecalledMessages& recalled, bool had_cursor) {
  JsonValue messages = JsonValue::array();
  for (const auto& m : recalled.messages) messages.push_back(frontend_message(m));
  JsonValue out = JsonValue::object();
  out["conversation_id"] = recalled.session_id ? JsonValue(recalled.session_id->to_string()) : JsonValue(nullptr);
  out["messages"] = std::move(messages);
  out["action"] = had_cursor ? "prepend" : "replace";
  return out;
}

}  // namespace vesko
