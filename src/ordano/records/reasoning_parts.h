#pragma once
// The parts of a reasoning item: its readable summary and the reasoning
// text itself. Tagged by "type" (anywhere in an object, written first, a
// JSON integer naming the part by position); no catch-all part.

#include <string>
#include <variant>

#include "ordano/records/record_rules.h"

namespace ordano {

struct ReasoningItemReasoningSummary {
  struct SummaryText {
    std::string text;

    QUENLOR_RECORD(SummaryText, QUENLOR_FIELD(text, "text"))
    bool operator==(const SummaryText&) const = default;
  };

  std::variant<SummaryText> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ReasoningItemReasoningSummary", "type", {"summary_text"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const ReasoningItemReasoningSummary&) const = default;
};

struct ReasoningItemContent {
  struct ReasoningText {
    std::string text;

    QUENLOR_RECORD(ReasoningText, QUENLOR_FIELD(text, "text"))
    bool operator==(const ReasoningText&) const = default;
  };
  struct Text {
    std::string text;

    QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"))
    bool operator==(const Text&) const = default;
  };

  std::variant<ReasoningText, Text> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ReasoningItemContent", "type", {"reasoning_text", "text"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const ReasoningItemContent&) const = default;

  // The part's text, of either kind.
  const std::string& text() const {
    return std::visit([](const auto& part) -> const std::string& { return part.text; }, value);
  }
};

}  // namespace ordano
