#pragma once
// The records the chat view and the native side exchange about agent
// conversations besides the live-session record (conversation.h): the
// request of a user message with its references, hidden context and
// metadata, and the messages and conversation pages of the history
// commands. JSON keys in the written order; argument records use camelCase,
// the history records snake_case.
//
// Reading an argument record: an object by key (unknown keys ignored), or
// an array of the field values in declaration order. SendMessageRequest
// needs only "message" in an array; the others need every field, an
// optional one given as null; an array longer than the record fails. Null
// for "uriAnnotations" or "hiddenContextItems" of a request fails as an
// invalid type (they may be left out); null for any optional field is none.
// The reasons are the codec's ("missing field `message`", "invalid type:
// null, expected a sequence").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "ordano/records/user_input.h"

namespace quenlor::app {

struct UriAnnotationDto {
  std::string uri;
  std::string display_name;
  std::string uri_type;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::optional<std::string> mime_type;

  static constexpr std::size_t positional_minimum = 6;
  QUENLOR_RECORD(UriAnnotationDto, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(display_name, "displayName"),
                 QUENLOR_FIELD(uri_type, "uriType"), QUENLOR_FIELD(start_offset, "startOffset"),
                 QUENLOR_FIELD(end_offset, "endOffset"), QUENLOR_FIELD(mime_type, "mimeType"))
  bool operator==(const UriAnnotationDto&) const = default;
};

struct HiddenContextItemDto {
  std::string name;
  std::string content;
  std::string uri_type;
  std::string uri_value;

  QUENLOR_RECORD(HiddenContextItemDto, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(uri_type, "uriType"), QUENLOR_FIELD(uri_value, "uriValue"))
  bool operator==(const HiddenContextItemDto&) const = default;
};

struct MessageMetadataDto {
  std::optional<std::vector<UriAnnotationDto>> uri_annotations;
  std::optional<std::uint64_t> raw_prompt_length;
  std::optional<std::string> client_message_id;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(MessageMetadataDto, QUENLOR_FIELD(uri_annotations, "uriAnnotations"),
                 QUENLOR_FIELD(raw_prompt_length, "rawPromptLength"),
                 QUENLOR_FIELD(client_message_id, "clientMessageId"))
  bool operator==(const MessageMetadataDto&) const = default;
};

struct SendMessageRequest {
  std::string message;
  std::optional<std::string> conversation_id;
  std::optional<MessageMetadataDto> metadata;
  std::vector<UriAnnotationDto> uri_annotations;
  std::vector<HiddenContextItemDto> hidden_context_items;

  QUENLOR_RECORD(SendMessageRequest, QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(conversation_id, "conversationId"), QUENLOR_FIELD(metadata, "metadata"),
                 QUENLOR_FIELD(uri_annotations, "uriAnnotations").with_default(),
                 QUENLOR_FIELD(hidden_context_items, "hiddenContextItems").with_default())
  bool operator==(const SendMessageRequest&) const = default;
};

// One message of a past conversation.
struct FrontendMessage {
  std::string id;
  std::string role;  // "Human", "AI", "System"
  std::string text;
  std::string context_start;
  std::string context_end;
  std::string sender_name;  // "you" or "quenlor"
  std::optional<MessageMetadataDto> metadata;

  QUENLOR_RECORD(FrontendMessage, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(text, "text"),
                 QUENLOR_FIELD(context_start, "context_start"), QUENLOR_FIELD(context_end, "context_end"),
                 QUENLOR_FIELD(sender_name, "sender_name"), QUENLOR_FIELD(metadata, "metadata"))
  bool operator==(const FrontendMessage&) const = default;
};

struct ConversationSummaryPayload {
  std::string id;
  std::optional<std::string> last_message;
  std::string updated_at;
  std::optional<std::string> status;  // only for a conversation live in the listed workspace and project

  QUENLOR_RECORD(ConversationSummaryPayload, QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(last_message, "last_message").null_when_absent(),
                 QUENLOR_FIELD(updated_at, "updated_at"), QUENLOR_FIELD(status, "status"))
  bool operator==(const ConversationSummaryPayload&) const = default;
};

struct MessagesPayload {
  std::optional<std::string> conversation_id;
  std::vector<FrontendMessage> messages;
  std::string action;  // "prepend" after a cursor, else "replace"

  QUENLOR_RECORD(MessagesPayload, QUENLOR_FIELD(conversation_id, "conversation_id").null_when_absent(),
                 QUENLOR_FIELD(messages, "messages"), QUENLOR_FIELD(action, "action"))
  bool operator==(const MessagesPayload&) const = default;
};

struct ConversationSummariesPagePayload {
  std::vector<ConversationSummaryPayload> items;
  std::optional<std::string> next_cursor;

  QUENLOR_RECORD(ConversationSummariesPagePayload, QUENLOR_FIELD(items, "items"),
                 QUENLOR_FIELD(next_cursor, "next_cursor").null_when_absent())
  bool operator==(const ConversationSummariesPagePayload&) const = default;
};

// Field for field, both ways.
inline ordano::UriAnnotation to_uri_annotation(UriAnnotationDto dto) {
  return {std::move(dto.uri),        std::move(dto.display_name), std::move(dto.uri_type),
          dto.start_offset,          dto.end_offset,              std::move(dto.mime_type)};
}
inline UriAnnotationDto from_uri_annotation(const ordano::UriAnnotation& annotation) {
  return {annotation.uri,          annotation.display_name, annotation.uri_type,
          annotation.start_offset, annotation.end_offset,   annotation.mime_type};
}

}  // namespace quenlor::app
