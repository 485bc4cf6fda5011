// Turn items and their content parts, and the plan records, read from JSON
// text, a JSON value and BSON and written back; the plan tool's direct
// reader of its argument text.
#include <gtest/gtest.h>

#include <string>

#include "ordano/records/plan.h"
#include "ordano/records/turn_items.h"
#include "record_rows.h"

namespace turn_items_plan_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// Each row holds an input and then the result expected from JSON text, from a JSON value and from
// BSON, in that order, so the last cell shows where BSON answers differently. In JSON a numeric
// tag is a zero-based position in the variant list: 3 is WebSearch and 4 is already out of range.
// BSON refuses both numbers because it takes the tag by name.
TEST(TurnItem, ReadsByTagNameOrJsonIndex) {
  // In the array form the first element is the tag, and lengths count only what follows it:
  // ["WebSearch","w1"] is length 1 where 2 are needed, and adding "q" and "x" makes 3. The tag may
  // also stand after the other members of an object. A missing raw_content becomes an empty list
  // and is written out, but summary_text must be present, and null does not pass for an empty
  // list.
  check_rows<TurnItem>({
      {R"({"type":"WebSearch","id":"w1","query":"q"})", R"({"type":"WebSearch","id":"w1","query":"q"})"},
      {R"({"id":"w1","query":"q","x":1,"type":"WebSearch"})", R"({"type":"WebSearch","id":"w1","query":"q"})"},
      {R"({"type":3,"id":"w1","query":"q"})", R"({"type":"WebSearch","id":"w1","query":"q"})", kSame,
       "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"type":4,"id":"w1"})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4", kSame,
       "error: invalid type: integer `4`, expected variant identifier"},
      {R"({"type":"reasoning","id":"r"})",
       "error: unknown variant `reasoning`, expected one of `UserMessage`, `AgentMessage`, `Reasoning`, `WebSearch`"},
      {R"({"id":"u","content":[]})", "error: missing field `type`"},
      {R"("WebSearch")", "error: invalid type: string \"WebSearch\", expected internally tagged enum TurnItem"},
      {R"({"type":"Reasoning","id":"r1","summary_text":[]})",
       R"({"type":"Reasoning","id":"r1","summary_text":[],"raw_content":[]})"},
      {R"({"type":"Reasoning","id":"r1"})", "error: missing field `summary_text`"},
      {R"({"type":"Reasoning","id":"r1","summary_text":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"(["WebSearch","w1","q"])", R"({"type":"WebSearch","id":"w1","query":"q"})"},
      {R"(["WebSearch","w1"])", "error: invalid length 1, expected struct WebSearchItem with 2 elements"},
      {R"(["WebSearch","w1","q","x"])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["Reasoning","r1",["s"]])", R"({"type":"Reasoning","id":"r1","summary_text":["s"],"raw_content":[]})"},
      {R"({"type":"UserMessage","id":"u","content":[{"type":"text","text":"hi"}]})",
       R"({"type":"UserMessage","id":"u","content":[{"type":"text","text":"hi"}]})"},
      {R"({"type":"UserMessage","content":[]})", "error: missing field `id`"},
  });
}

// Agent message parts are tagged with a capitalised `Text`, whereas the parts of a UserMessage use
// `text`. The spellings are not interchangeable: the lower-case one is an unknown variant here.
TEST(TurnItem, AgentMessagePartsAreTaggedText) {
  // With a single variant the one valid index is 0, so 1 already fails 0 <= i < 1. For
  // ["Text","t","u"] the tag is taken off first, which leaves two values for one member and gives
  // length 2. The unknown key x is dropped, not refused.
  check_rows<TurnItem>({
      {R"({"type":"AgentMessage","id":"a","content":[]})", R"({"type":"AgentMessage","id":"a","content":[]})"},
      {R"({"type":"AgentMessage","id":"a","content":[{"text":"t","x":1,"type":"Text"}]})",
       R"({"type":"AgentMessage","id":"a","content":[{"type":"Text","text":"t"}]})"},
      {R"({"type":"AgentMessage","id":"a","content":[{"type":"text","text":"t"}]})",
       "error: unknown variant `text`, expected `Text`"},
      {R"({"type":"AgentMessage","id":"a","content":[["Text","t"]]})",
       R"({"type":"AgentMessage","id":"a","content":[{"type":"Text","text":"t"}]})"},
      {R"({"type":"AgentMessage","id":"a","content":[["Text","t","u"]]})",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"AgentMessage","id":"a","content":[{"type":0,"text":"t"}]})",
       R"({"type":"AgentMessage","id":"a","content":[{"type":"Text","text":"t"}]})", kSame,
       "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"type":"AgentMessage","id":"a","content":[{"type":1,"text":"t"}]})",
       "error: invalid value: integer `1`, expected variant index 0 <= i < 1", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"AgentMessage","content":[]})", "error: missing field `id`"},
      {R"({"type":"AgentMessage","id":"a","content":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
  });
}

// Plan records are strict where turn items are lenient: an extra or differently cased key fails
// the read, both at the top level and inside a plan item.
TEST(Plan, RecordsRefuseKeysTheyDoNotName) {
  // A missing explanation and a null one read alike and are written as null. Two items may be
  // in_progress at once; the reader sets no limit. A status is a name, or a map with that name as
  // its one key and null under it. For [] the message says length 1, not 0, because the missing
  // explanation is let through and the count stops at plan. An empty map under the status key is
  // accepted from text here but refused from a JSON value.
  check_rows<UpdatePlanArgs>({
      {R"({"plan":[]})", R"({"explanation":null,"plan":[]})"},
      {R"({"explanation":null,"plan":[]})", R"({"explanation":null,"plan":[]})"},
      {R"({"explanation":"","plan":[]})", R"({"explanation":"","plan":[]})"},
      {R"({"explanation":"e"})", "error: missing field `plan`"},
      {R"({"plan":[],"extra":1})", "error: unknown field `extra`, expected `explanation` or `plan`"},
      {R"({"Plan":[]})", "error: unknown field `Plan`, expected `explanation` or `plan`"},
      {R"({"plan":[{"step":"s","status":"pending","note":1}]})",
       "error: unknown field `note`, expected `step` or `status`"},
      {R"({"plan":[{"step":"s"}]})", "error: missing field `status`"},
      {R"({"plan":[{}]})", "error: missing field `step`"},
      {R"({"plan":[{"step":"a","status":"in_progress"},{"step":"b","status":"in_progress"}]})",
       R"({"explanation":null,"plan":[{"step":"a","status":"in_progress"},{"step":"b","status":"in_progress"}]})"},
      {R"({"plan":[{"step":"s","status":"In_progress"}]})",
       "error: unknown variant `In_progress`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"plan":[{"step":"s","status":"in-progress"}]})",
       "error: unknown variant `in-progress`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"plan":[{"step":"s","status":{"completed":null}}]})",
       R"({"explanation":null,"plan":[{"step":"s","status":"completed"}]})"},
      {R"({"plan":[{"step":"s","status":{"completed":1}}]})", "error: invalid type: integer `1`, expected unit"},
      {R"({"plan":[{"step":"s","status":{"completed":{}}}]})",
       R"({"explanation":null,"plan":[{"step":"s","status":"completed"}]})",
       "error: invalid type: map, expected unit"},
      {R"({"plan":[{"step":"s","status":{}}]})", "error: invalid value: map, expected map with a single key"},
      {R"({"plan":[{"step":"s","status":{"pending":null,"completed":null}}]})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"plan":[{"step":"s","status":5}]})", "error: invalid type: integer `5`, expected string or map"},
      {R"([null,[["s","completed"]]])", R"({"explanation":null,"plan":[{"step":"s","status":"completed"}]})"},
      {R"([])", "error: invalid length 1, expected struct UpdatePlanArgs with 2 elements"},
      {R"([null,[["s"]]])", "error: invalid length 1, expected struct PlanItemArg with 2 elements"},
      {R"([null,[],1])", "error: invalid length 3, expected 2 elements in sequence",
       "error: invalid length 3, expected fewer elements in array"},
      {R"("plan")", "error: invalid type: string \"plan\", expected struct UpdatePlanArgs"},
      {R"({"plan":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"plan":[],"plan":[]})", "error: duplicate field `plan`", nullptr, nullptr},
      {R"({"explanation":null,"explanation":"e","plan":[]})", "error: duplicate field `explanation`", nullptr, nullptr},
  });
}

// Folds success and failure into one string, so a single EXPECT_EQ can check either. Only
// CodecError becomes text; any other exception leaves the helper and fails the test.
std::string parsed(std::string_view text) {
  try {
    // Writing the record back makes filled-in members visible too, such as the null explanation.
    return quenlor::codec::to_json_text(parse_update_plan_arguments(text));
  } catch (const quenlor::codec::CodecError& error) {
    // The message keeps its line and column, which the check_rows tables leave out.
    return "error: " + error.message();
  }
}

TEST(Plan, ToolArgumentsAreReadStraightFromTheText) {
  // Spaces, a newline and a tab after the value are not trailing characters.
  EXPECT_EQ(parsed("{\"plan\":[]}  \n\t"), R"({"explanation":null,"plan":[]})");
  // The object fills columns 1 to 11 and the space is 12, so x stands at 13.
  EXPECT_EQ(parsed(R"({"plan":[]} x)"), "error: trailing characters at line 1 column 13");
  // The table above reports the same input as invalid length 3; this reader calls the extra
  // element trailing characters.
  EXPECT_EQ(parsed(R"([null,[],1])"), "error: trailing characters at line 1 column 11");
  // Column 21 is the closing brace, the last character, and not the refused key, which starts at
  // column 12.
  EXPECT_EQ(parsed(R"({"plan":[],"extra":1})"),
            "error: unknown field `extra`, expected `explanation` or `plan` at line 1 column 21");
}

TEST(Plan, ToolArgumentStatusesAreWordedAsTheTextIsRead) {
  // The tool's reader goes through the text once: a status that is neither
  // a name nor a one-key object is "expected value", and {} under the key is
  // a map, not a unit.
  struct Case {
    // Raw JSON that is spliced in as it stands, so a status name has to bring its own quotes.
    const char* status;
    const char* expected;
  };
  // The text before the status is 30 characters long and the closing }]} adds 3, so each expected
  // column is the status length plus 33, the end of the whole text: 5 gives 34, null gives 37 and
  // "Pending" with its quotes gives 42. Changing the surrounding text shifts every one of them.
  const Case cases[] = {
      {R"("completed")", R"({"explanation":null,"plan":[{"step":"s","status":"completed"}]})"},
      {R"({"completed":null})", R"({"explanation":null,"plan":[{"step":"s","status":"completed"}]})"},
      {R"("Pending")",
       "error: unknown variant `Pending`, expected one of `pending`, `in_progress`, `completed` at line 1 column 42"},
      {"5", "error: expected value at line 1 column 34"},
      {"null", "error: expected value at line 1 column 37"},
      {"[]", "error: expected value at line 1 column 35"},
      {"{}", "error: expected value at line 1 column 35"},
      {R"({"pending":null,"completed":null})", "error: expected value at line 1 column 66"},
      {R"({"completed":{}})", "error: invalid type: map, expected unit at line 1 column 49"},
      {R"({"completed":1})", "error: invalid type: integer `1`, expected unit at line 1 column 48"},
  };
  for (const Case& c : cases) {
    // The std::string is needed because two plain C strings cannot be joined with +.
    EXPECT_EQ(parsed(std::string(R"({"plan":[{"step":"s","status":)") + c.status + "}]}"), c.expected) << c.status;
  }
}

}  // namespace turn_items_plan_test
