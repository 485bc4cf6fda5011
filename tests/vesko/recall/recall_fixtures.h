/*
 * Builds rollout items in memory and wraps them as stored documents, without touching a database.
 * The item builders return a bare ordano::RolloutItem, and document() then gives it a session, a
 * time and a sequence. The id and the sequence come from the same number, so ordering by either
 * gives the same result.
 */
#pragma once
// Rollout documents for the recall tests: one per kind of item the
// conversion tells apart, numbered by sequence, all at one time unless told.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/rollout.h"
#include "vesko/memory/recall/documents.h"

namespace recall_test {

inline constexpr const char* kTime = "2025-03-05T10:00:00.000Z";

// An ObjectId that sorts by `n`.
inline vesko::ObjectIdBytes oid(std::uint64_t n) {
  // Writes n big-endian into bytes 4 to 11, because ids compare byte by byte from the front: 258
  // puts 1 in byte 10 and 2 in byte 11. The first four bytes are the same for each n.
  vesko::ObjectIdBytes id{};
  for (int i = 0; i < 8; ++i) id[11 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id[0] = 0x65;
  return id;
}

inline vesko::RolloutItemDocument document(std::uint64_t sequence, ordano::RolloutItem item,
                                           std::string session = "0195f3a2-7b1c-7d4e-8f00-112233445566") {
  vesko::RolloutItemDocument d;
  d.id = oid(sequence);
  d.session_id = std::move(session);
  d.item = std::move(item);
  d.timestamp = kTime;
  d.sequence = sequence;
  return d;
}

inline ordano::RolloutItem agent(std::string text) {
  return ordano::RolloutItem{ordano::EventMsg{ordano::AgentMessageEvent{std::move(text)}}};
}

inline ordano::RolloutItem user_event(std::string text, std::optional<std::uint64_t> raw_length,
                                      std::optional<std::string> client_id = std::nullopt) {
  ordano::UserMessageEvent event;
  event.message = std::move(text);
  // Metadata stays unset when neither value is given, which is a different input from metadata
  // with empty fields.
  if (raw_length || client_id) event.metadata = ordano::ContentMetadata{std::nullopt, raw_length, client_id};
  return ordano::RolloutItem{ordano::EventMsg{std::move(event)}};
}

inline ordano::RolloutItem message_item(std::string role, std::vector<std::string> texts,
                                        std::optional<std::uint64_t> raw_length) {
  ordano::ResponseItem::Message message;
  message.role = std::move(role);
  for (auto& text : texts) {
    ordano::ContentItem::InputText part{std::move(text), std::nullopt};
    // Each part gets the same raw_length, whatever the size of its own text.
    if (raw_length) part.metadata = ordano::ContentMetadata{std::nullopt, raw_length, std::nullopt};
    message.content.push_back(ordano::ContentItem{std::move(part)});
  }
  return ordano::RolloutItem{ordano::ResponseItem{std::move(message)}};
}

inline ordano::RolloutItem token_count() { return ordano::RolloutItem{ordano::EventMsg{ordano::TokenCountEvent{}}}; }

inline ordano::RolloutItem raw_reasoning(std::string text) {
  return ordano::RolloutItem{ordano::EventMsg{ordano::AgentReasoningRawContentEvent{std::move(text)}}};
}

}  // namespace recall_test
