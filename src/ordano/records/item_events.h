#pragma once
// The payloads that report the items of a turn and the text streaming into
// them. Every field is always written, in declared order. The two item
// events hold the conversation's id as a ConversationId (36 or 32 digits
// on reading, always 36 when written); the delta events keep "thread_id"
// as plain text, unchecked. The reasoning deltas' indexes read as 0 when
// missing (and may be left off the positional form) and are BSON int64.
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "ordano/records/conversation_id.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/response_item.h"
#include "ordano/records/turn_items.h"

namespace ordano {

struct RawResponseItemEvent {
  static constexpr std::string_view event_tag = "raw_response_item";
  ResponseItem item;
  QUENLOR_RECORD(RawResponseItemEvent, QUENLOR_FIELD(item, "item"))
  bool operator==(const RawResponseItemEvent&) const = default;
};

struct ItemStartedEvent {
  static constexpr std::string_view event_tag = "item_started";
  ConversationId thread_id;
  std::string turn_id;
  TurnItem item;
  QUENLOR_RECORD(ItemStartedEvent, QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(turn_id, "turn_id"),
                 QUENLOR_FIELD(item, "item"))
  bool operator==(const ItemStartedEvent&) const = default;
};

struct ItemCompletedEvent {
  static constexpr std::string_view event_tag = "item_completed";
  ConversationId thread_id;
  std::string turn_id;
  TurnItem item;
  QUENLOR_RECORD(ItemCompletedEvent, QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(turn_id, "turn_id"),
                 QUENLOR_FIELD(item, "item"))
  bool operator==(const ItemCompletedEvent&) const = default;
};

struct AgentMessageContentDeltaEvent {
  static constexpr std::string_view event_tag = "agent_message_content_delta";
  std::string thread_id;
  std::string turn_id;
  std::string item_id;
  std::string delta;
  QUENLOR_RECORD(AgentMessageContentDeltaEvent, QUENLOR_FIELD(thread_id, "thread_id"),
                 QUENLOR_FIELD(turn_id, "turn_id"), QUENLOR_FIELD(item_id, "item_id"), QUENLOR_FIELD(delta, "delta"))
  bool operator==(const AgentMessageContentDeltaEvent&) const = default;
};

struct ReasoningContentDeltaEvent {
  static constexpr std::string_view event_tag = "reasoning_content_delta";
  std::string thread_id;
  std::string turn_id;
  std::string item_id;
  std::string delta;
  std::int64_t summary_index = 0;
  QUENLOR_RECORD(ReasoningContentDeltaEvent, QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(turn_id, "turn_id"),
                 QUENLOR_FIELD(item_id, "item_id"), QUENLOR_FIELD(delta, "delta"),
                 QUENLOR_FIELD(summary_index, "summary_index").with_default())
  bool operator==(const ReasoningContentDeltaEvent&) const = default;
};

struct ReasoningRawContentDeltaEvent {
  static constexpr std::string_view event_tag = "reasoning_raw_content_delta";
  std::string thread_id;
  std::string turn_id;
  std::string item_id;
  std::string delta;
  std::int64_t content_index = 0;
  QUENLOR_RECORD(ReasoningRawContentDeltaEvent, QUENLOR_FIELD(thread_id, "thread_id"),
                 QUENLOR_FIELD(turn_id, "turn_id"), QUENLOR_FIELD(item_id, "item_id"), QUENLOR_FIELD(delta, "delta"),
                 QUENLOR_FIELD(content_index, "content_index").with_default())
  bool operator==(const ReasoningRawContentDeltaEvent&) const = default;
};

}  // namespace ordano
