#pragma once
// The chat history of a recorded session: its rollout documents turned into
// the user's and the assistant's messages.
//
//   sort_rollout_items_desc   newest first: "timestamp" text descending
//                             (byte-wise), then "sequence" descending; stable
//   apply_rollout_cursor      with a message id: only documents without _id
//                             or whose _id is below the id's first 12 bytes
//   rollout_docs_to_messages  oldest first; consecutive "agent_message"
//                             events merge into one AI message (its text
//                             joined without separator, the last document's
//                             id and time); a "user_message" event with a raw
//                             prompt length, or a user message item whose
//                             input text carries one, is a Human message (a
//                             turn recorded both ways is kept once); any
//                             other item ends the running AI message, except
//                             another message item and a user_message event
//                             without a raw prompt length. Of the result the
//                             last `limit` messages are kept, moved to start
//                             at a Human message when there is one.
//
// A message id is the document's 12 ObjectId bytes (the first 12 bytes of
// the session id when there is none, zeros when that is no UUID), then the
// low 32 bits of its sequence, big-endian; its time the "timestamp" read as
// RFC 3339 (the present time when it does not read). Nothing here fails.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/content_items.h"
#include "ordano/records/user_input.h"
#include "vesko/memory/recall/documents.h"

namespace vesko {

using RecallTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using MessageId = std::array<std::uint8_t, 16>;

enum class MessageRole : std::uint8_t { Human, AI, System };

// "Human", "AI", "System".
std::string_view message_role_name(MessageRole role) noexcept;

struct RecallMessage {
  MessageId id{};
  std::string text;
  MessageRole role = MessageRole::AI;
  RecallTime timestamp{};
  std::optional<std::string> image_url;
  std::optional<ordano::ContentMetadata> metadata;
  bool operator==(const RecallMessage&) const = default;
};

// The debug form of a list of messages, as the history's log line shows it.
std::string debug_messages(const std::vector<RecallMessage>& messages);

void sort_rollout_items_desc(std::vector<RolloutItemDocument>& documents);
void apply_rollout_cursor(std::vector<RolloutItemDocument>& documents, const std::optional<MessageId>& cursor);
std::vector<RecallMessage> rollout_docs_to_messages(const std::vector<RolloutItemDocument>& documents,
                                                    std::size_t limit);
std::optional<RecallMessage> response_user_message(const RolloutItemDocument& document, const std::string& role,
                                                   const std::vector<ordano::ContentItem>& content);
void push_user_message(std::vector<RecallMessage>& messages, RecallMessage message);

// The id and the time of a message made from `document`.
MessageId message_id_of(const RolloutItemDocument& document);
RecallTime message_time_of(const RolloutItemDocument& document);

}  // namespace vesko
