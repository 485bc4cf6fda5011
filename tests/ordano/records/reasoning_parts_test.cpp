// Reasoning summary and content parts.
#include <gtest/gtest.h>

#include "ordano/records/reasoning_parts.h"
#include "record_rows.h"

namespace {

using ordano::ReasoningItemContent;
using ordano::ReasoningItemReasoningSummary;
using record_rows::check_rows;
using record_rows::kSame;

TEST(ReasoningSummary, ReadsAndWritesByTheRules) {
  // The tag may stand anywhere in an object but is written first. An integer tag counts as a
  // variant index in JSON text and JSON values: 0 is the sole variant and 1 is out of range, while
  // BSON refuses both by type. In an array the tag comes first and is not counted in the reported
  // length, so `["summary_text"]` has length 0 and `["summary_text","a","b"]` has length 2. An
  // empty array lacks the tag itself, hence the missing `type`.
  check_rows<ReasoningItemReasoningSummary>({
      {R"({"type":"summary_text","text":"s"})", R"({"type":"summary_text","text":"s"})"},
      {R"({"text":"s","type":"summary_text","extra":[1]})", R"({"type":"summary_text","text":"s"})"},
      {R"({"type":"summary_text","text":""})", R"({"type":"summary_text","text":""})"},
      {R"({"type":"Summary_Text","text":"s"})", "error: unknown variant `Summary_Text`, expected `summary_text`"},
      {R"({"type":0,"text":"s"})", R"({"type":"summary_text","text":"s"})", kSame,
       "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"type":1,"text":"s"})", "error: invalid value: integer `1`, expected variant index 0 <= i < 1", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"summary_text"})", "error: missing field `text`"},
      {R"({"type":"summary_text","text":"a","text":"b"})", "error: duplicate field `text`", nullptr, nullptr},
      {R"({"text":"s"})", "error: missing field `type`"},
      {R"({"type":"summary_text","type":"summary_text","text":"s"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"("s")", "error: invalid type: string \"s\", expected internally tagged enum ReasoningItemReasoningSummary"},
      {R"(["summary_text","s"])", R"({"type":"summary_text","text":"s"})"},
      {"[]", "error: missing field `type`"},
      {R"(["summary_text"])",
       "error: invalid length 0, expected struct variant ReasoningItemReasoningSummary::SummaryText with 1 element"},
      {R"(["summary_text","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
  });
}

TEST(ReasoningContent, ReadsAndWritesByTheRules) {
  // With two variants the index follows the order in the error text: 1 reads as `text` and is
  // written back by name, 2 is past the end. Reordering the variants would therefore change what
  // an integer tag means. The array rows name the variant the tag chose, which shows that the tag
  // is settled before the remaining elements are counted.
  check_rows<ReasoningItemContent>({
      {R"({"type":"reasoning_text","text":"r"})", R"({"type":"reasoning_text","text":"r"})"},
      {R"({"text":"t","type":"text"})", R"({"type":"text","text":"t"})"},
      {R"({"type":1,"text":"t"})", R"({"type":"text","text":"t"})", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":2,"text":"t"})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":"Text","text":"t"})", "error: unknown variant `Text`, expected `reasoning_text` or `text`"},
      {R"({"type":"text"})", "error: missing field `text`"},
      {R"({"type":"text","text":5})", "error: invalid type: integer `5`, expected a string"},
      {"5", "error: invalid type: integer `5`, expected internally tagged enum ReasoningItemContent"},
      {R"(["reasoning_text"])",
       "error: invalid length 0, expected struct variant ReasoningItemContent::ReasoningText with 1 element"},
      {R"(["text"])", "error: invalid length 0, expected struct variant ReasoningItemContent::Text with 1 element"},
      {R"(["text","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
  });
}

TEST(ReasoningParts, ListsKeepTheirOrderAndFailAsAWhole) {
  // The texts run "b" then "a", so a reader or writer that sorted them would fail. In the third
  // row the first element is good, yet the result is only the error: no partial list comes back.
  check_rows<std::vector<ReasoningItemReasoningSummary>>({
      {"[]", "[]"},
      {R"([{"type":"summary_text","text":"b"},{"type":"summary_text","text":"a"}])",
       R"([{"type":"summary_text","text":"b"},{"type":"summary_text","text":"a"}])"},
      {R"([{"type":"summary_text","text":"b"},{"type":"summary_text"}])", "error: missing field `text`"},
      {R"("x")", "error: invalid type: string \"x\", expected a sequence"},
  });
  // Each element carries its own tag, so one list can hold both kinds, and neither is grouped or
  // moved.
  check_rows<std::vector<ReasoningItemContent>>({
      {R"([{"type":"text","text":"a"},{"type":"reasoning_text","text":"b"}])",
       R"([{"type":"text","text":"a"},{"type":"reasoning_text","text":"b"}])"},
  });
}

TEST(ReasoningParts, TextOfEitherKindAndDiagnosticText) {
  // The same record type holds either variant, so callers can use text() without asking which one
  // is inside.
  const ReasoningItemContent raw{ReasoningItemContent::ReasoningText{"r"}};
  const ReasoningItemContent plain{ReasoningItemContent::Text{"t"}};
  EXPECT_EQ(raw.text(), "r");
  EXPECT_EQ(plain.text(), "t");
  // Diagnostic text names the variant by its C++ type and leaves out the `type` key, unlike the
  // JSON form, where the tag is `reasoning_text`.
  EXPECT_EQ(quenlor::codec::debug_text(raw), R"(ReasoningText { text: "r" })");
  // The summary has a single variant, and its diagnostic text still shows that variant's name
  // instead of the record's.
  EXPECT_EQ(quenlor::codec::debug_text(ReasoningItemReasoningSummary{{ReasoningItemReasoningSummary::SummaryText{"s"}}}),
            R"(SummaryText { text: "s" })");
}

}  // namespace
