#pragma once
// The chat view's records of recalled conversations, as JSON for the web
// view and for `vesko recall`. Times are RFC 3339 in UTC with "+00:00", a
// fraction only when it is not zero (3, 6 or 9 digits).
//
//   ConversationSummaryPayload  {"id", "last_message": text or null,
//                               "updated_at", "status"} ("status" only from
//                               a caller that knows the running sessions)
//   FrontendMessage             {"id", "role", "text", "context_start",
//                               "context_end", "sender_name" ("you" for a
//                               Human, else "quenlor"), "metadata"} with
//                               "metadata" the view's form of the message's
//                               metadata ("uriAnnotations", "rawPromptLength",
//                               "clientMessageId", absent members left out),
//                               itself left out when there is none
//   page                        {"items": [...], "next_cursor": text or null}
//   history                     {"conversation_id": id or null, "messages":
//                               [...], "action": "prepend" after a message
//                               cursor, else "replace"}

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"
#include "vesko/memory/recall/recall_memory.h"

namespace vesko {

using quenlor::codec::JsonValue;

JsonValue conversation_summary_payload(const ConversationSummary& summary,
                                       const std::optional<std::string>& status = std::nullopt);
JsonValue conversations_page_payload(const ConversationsPage& page);
JsonValue frontend_message(const RecallMessage& message);
JsonValue messages_payload(const RecalledMessages& recalled, bool had_cursor);
// The view's form of a message's metadata.
JsonValue message_metadata_dto(const ordano::ContentMetadata& metadata);

// A message id as hyphenated UUID text, and back (none when it is no UUID).
std::string message_id_text(const MessageId& id);
std::optional<MessageId> parse_message_id(std::string_view text);

}  // namespace vesko
