#pragma once
// The items of a turn, as the item events carry them: the user's message,
// a reply of the agent, a block of reasoning, a web search. A turn item is
// one object whose "type" ("UserMessage", "AgentMessage", "Reasoning",
// "WebSearch", case counts; a JSON index 0-3 too) comes first, then its
// record's members; every member is always written. A reasoning item's
// "raw_content" reads as empty when missing; other keys are required.
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).
// Building an item, its id and its older events never fail.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/records/user_input.h"

namespace ordano {

struct AgentMessageContent {
  struct Text {
    std::string text;
    QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"))
    bool operator==(const Text&) const = default;
  };
  std::variant<Text> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("AgentMessageContent", "type", {"Text"})
                                          .with_index_tags()
                                          .with_struct_variants();
  bool operator==(const AgentMessageContent&) const = default;
};

struct AgentMessageItem {
  std::string id;
  std::vector<AgentMessageContent> content;
  QUENLOR_RECORD(AgentMessageItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(content, "content"))
  bool operator==(const AgentMessageItem&) const = default;
};

struct UserMessageItem {
  std::string id;
  std::vector<UserInput> content;
  QUENLOR_RECORD(UserMessageItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(content, "content"))
  bool operator==(const UserMessageItem&) const = default;

  // An item of these parts under a fresh random (version 4) UUID.
  static UserMessageItem make(std::vector<UserInput> parts);
  // The texts of the text parts, joined with nothing between them.
  std::string message() const;
  // The URL of each image part, in order.
  std::vector<std::string> image_urls() const;
};

struct ReasoningItem {
  std::string id;
  std::vector<std::string> summary_text;
  std::vector<std::string> raw_content;
  QUENLOR_RECORD(ReasoningItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(summary_text, "summary_text"),
                 QUENLOR_FIELD(raw_content, "raw_content").with_default())
  bool operator==(const ReasoningItem&) const = default;
};

struct WebSearchItem {
  std::string id;
  std::string query;
  QUENLOR_RECORD(WebSearchItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(query, "query"))
  bool operator==(const WebSearchItem&) const = default;
};

struct TurnItem {
  std::variant<UserMessageItem, AgentMessageItem, ReasoningItem, WebSearchItem> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("TurnItem", "type", {"UserMessage", "AgentMessage", "Reasoning", "WebSearch"})
          .with_index_tags()
          .newtype_variant("UserMessage", "UserMessage")
          .newtype_variant("AgentMessage", "AgentMessage")
          .newtype_variant("Reasoning", "Reasoning")
          .newtype_variant("WebSearch", "WebSearch");
  bool operator==(const TurnItem&) const = default;

  // The id of whichever record the item holds.
  std::string id() const;
};

}  // namespace ordano
