// Conversation items: the tag and its kinds, each kind's fields in the
// object and the positional forms, and what writing leaves out.
#include <gtest/gtest.h>

#include <limits>

#include "common/codec/json_value_codec.h"
#include "ordano/records/response_item.h"
#include "record_rows.h"

namespace {

using ordano::ResponseItem;
using record_rows::check_rows;
using record_rows::kSame;

// What several differing inputs below are written as. Writing drops the id and status, so inputs
// with and without them meet in this one text.
constexpr const char* kUserHello = R"({"type":"message","role":"user","content":[]})";

// The tag is found wherever it stands in the object and is matched by exact case, so Message is
// not message. A tag that matches nothing is no error: the item becomes other and its remaining
// fields are lost, so reading and rewriting an unknown kind does not preserve it. The name
// compaction_summary is accepted on input and comes out as compaction.
TEST(ResponseItem, TheTagPicksTheKind) {
  // Each row gives an input and its expected output or error, and may add two more expectations. A
  // null shows why they exist: the last column words it as unit value where the others say null.
  // Rows that repeat a key give nullptr for both. In the array form the tag is the first element
  // and is not counted in lengths, so other followed by 1 and 2 fails with length 2.
  check_rows<ResponseItem>({
      {R"({"type":"message","role":"user","content":[]})", kUserHello},
      {R"({"role":"user","content":[],"type":"message"})", kUserHello},
      {R"({"type":"message","role":"user","content":[],"status":"done","id":"m1"})", kUserHello},
      {R"({"type":"message","id":null,"role":"user","content":[]})", kUserHello},
      {R"({"type":"compaction_summary","encrypted_content":"e"})", R"({"type":"compaction","encrypted_content":"e"})"},
      {R"({"type":"compaction","encrypted_content":""})", R"({"type":"compaction","encrypted_content":""})"},
      {R"({"type":"Message","role":"user","content":[]})", R"({"type":"other"})"},
      {R"({"type":"","x":1})", R"({"type":"other"})"},
      {R"({"type":"other"})", R"({"type":"other"})"},
      {R"({"type":"image_generation_call","result":{"deep":[1,2,{"a":null}]}})", R"({"type":"other"})"},
      {R"({"role":"user","content":[]})", "error: missing field `type`"},
      {R"({"type":"message","type":"message","role":"user","content":[]})", "error: duplicate field `type`", nullptr,
       nullptr},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier", kSame,
       "error: invalid type: unit value, expected variant identifier"},
      // Never a position, from any source.
      {R"({"type":0,"role":"user","content":[]})", "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"type":10})", "error: invalid type: integer `10`, expected variant identifier"},
      {R"("message")", "error: invalid type: string \"message\", expected internally tagged enum ResponseItem"},
      {"5", "error: invalid type: integer `5`, expected internally tagged enum ResponseItem"},
      {"null", "error: invalid type: null, expected internally tagged enum ResponseItem", kSame,
       "error: invalid type: unit value, expected internally tagged enum ResponseItem"},
      {"[]", "error: missing field `type`"},
      {R"(["other"])", R"({"type":"other"})"},
      {R"(["nothing-known"])", R"({"type":"other"})"},
      {R"(["other",1,2])", "error: invalid length 2, expected 0 elements in sequence"},
  });
}

// Several missing fields are reported by the first one in field order: a bare message lacks both
// role and content, and the error names role. An optional id is not treated alike in both kinds: a
// message accepts a null id, while reasoning may leave the id out but refuses null.
TEST(ResponseItem, MessagesAndReasoning) {
  // Reasoning content has three outcomes. Absent or null content is written as null. A list
  // without a reasoning_text part, empty or not, leaves the key out altogether. A list with at
  // least one such part is written whole, its plain text parts included. The encrypted_content key
  // is written in every case, as null when it was not given.
  check_rows<ResponseItem>({
      {R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"}]})",
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"}]})"},
      {R"({"type":"message"})", "error: missing field `role`"},
      {R"({"type":"message","role":"user"})", "error: missing field `content`"},
      {R"({"type":"message","role":null,"content":[]})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"type":"message","role":"user","role":"user","content":[]})", "error: duplicate field `role`", nullptr, nullptr},
      {R"({"type":"message","role":"user","content":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"message","role":"user","content":[{"type":"INPUT_TEXT","text":"a"}]})",
       "error: unknown variant `INPUT_TEXT`, expected one of `input_text`, `input_image`, `output_text`"},
      // A wrong kind met before a repeated key wins.
      {R"({"type":"message","role":5,"role":"user","content":[]})", "error: invalid type: integer `5`, expected a string",
       nullptr, nullptr},
      {R"({"type":"reasoning","summary":[]})",
       R"({"type":"reasoning","summary":[],"content":null,"encrypted_content":null})"},
      {R"({"type":"reasoning","summary":[],"content":null})",
       R"({"type":"reasoning","summary":[],"content":null,"encrypted_content":null})"},
      {R"({"type":"reasoning","summary":[],"content":[]})",
       R"({"type":"reasoning","summary":[],"encrypted_content":null})", kSame, nullptr},
      {R"({"type":"reasoning","summary":[],"content":[{"type":"text","text":"a"}]})",
       R"({"type":"reasoning","summary":[],"encrypted_content":null})", kSame, nullptr},
      {R"({"type":"reasoning","id":"r","summary":[{"type":"summary_text","text":"s"}],)"
       R"("content":[{"type":"text","text":"a"},{"type":"reasoning_text","text":"b"}],"encrypted_content":"E"})",
       R"({"type":"reasoning","summary":[{"type":"summary_text","text":"s"}],)"
       R"("content":[{"type":"text","text":"a"},{"type":"reasoning_text","text":"b"}],"encrypted_content":"E"})"},
      {R"({"type":"reasoning","id":null,"summary":[]})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"type":"reasoning"})", "error: missing field `summary`"},
      {R"({"type":"reasoning","summary":[{"type":"summary","text":"s"}]})",
       "error: unknown variant `summary`, expected `summary_text`"},
  });
}

// These kinds differ in how strict they are. A shell call's status must be one of three names and
// its action must be exec. The arguments of a function call must be a string but are never parsed,
// so text with a missing closing brace and uneven spacing comes back byte for byte, while a real
// JSON object in their place is refused.
TEST(ResponseItem, ShellCallsFunctionCallsAndTheirOutputs) {
  // The written form of an action that gave only its command: the four optional fields appear as
  // null instead of being left out.
  constexpr const char* kLs = R"({"type":"exec","command":["ls"],"timeout_ms":null,"working_directory":null,"env":null,"user":null})";
  // The rows built with c_str() point into temporary strings that live until the end of this one
  // statement, so a pointer kept past the check_rows call would dangle. In the data, extra keeps
  // any JSON value with its key order, z before a, but null reads as absent. The success flag of
  // an output is read past and not written, and content blocks come out with type first and
  // unknown keys dropped. An output that is neither a string nor a list fails with one message
  // that names no inner cause.
  check_rows<ResponseItem>({
      {R"({"type":"local_shell_call","status":"completed","action":{"type":"exec","command":["ls"]}})",
       (std::string(R"({"type":"local_shell_call","call_id":null,"status":"completed","action":)") + kLs + "}").c_str()},
      {R"({"type":"local_shell_call","id":"i","call_id":"c","status":"in_progress","action":{"type":"exec","command":["ls"]}})",
       (std::string(R"({"type":"local_shell_call","call_id":"c","status":"in_progress","action":)") + kLs + "}").c_str()},
      {R"({"type":"local_shell_call","status":"failed","action":{"type":"exec","command":["ls"]}})",
       "error: unknown variant `failed`, expected one of `completed`, `in_progress`, `incomplete`"},
      {R"({"type":"local_shell_call"})", "error: missing field `status`"},
      {R"({"type":"local_shell_call","status":"completed","action":{"type":"run"}})",
       "error: unknown variant `run`, expected `exec`"},
      {R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1","id":"x"})",
       R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"})"},
      {R"({"type":"function_call","name":"f","arguments":"{ \"b\": 1,  \"a\": [ ] ","call_id":"c"})",
       R"({"type":"function_call","name":"f","arguments":"{ \"b\": 1,  \"a\": [ ] ","call_id":"c"})"},
      {R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":{"z":1,"a":[true]}})",
       R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":{"z":1,"a":[true]}})"},
      {R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":null})",
       R"({"type":"function_call","name":"f","arguments":"","call_id":"c"})"},
      {R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":2.5})",
       R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":2.5})"},
      {R"({"type":"function_call","name":"f","arguments":{},"call_id":"c"})", "error: invalid type: map, expected a string"},
      {R"({"type":"function_call","name":"f","call_id":"c"})", "error: missing field `arguments`"},
      {R"({"type":"function_call","name":"f","arguments":"{}"})", "error: missing field `call_id`"},
      {R"({"type":"function_call"})", "error: missing field `name`"},
      {R"({"type":"function_call","name":"f","name":"g","arguments":"","call_id":"c"})", "error: duplicate field `name`",
       nullptr, nullptr},
      {R"({"type":"function_call_output","call_id":"c","output":"done","success":true})",
       R"({"type":"function_call_output","call_id":"c","output":"done"})"},
      {R"({"type":"function_call_output","call_id":"c","output":[{"text":"ok","type":"input_text","x":1}]})",
       R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"ok"}]})"},
      {R"({"type":"function_call_output","call_id":"c"})", "error: missing field `output`"},
      {R"({"type":"function_call_output","output":"x"})", "error: missing field `call_id`"},
      {R"({"type":"function_call_output","call_id":"c","output":null})",
       "error: data did not match any variant of untagged enum FunctionCallOutputPayloadSerde"},
      {R"({"type":"function_call_output","call_id":"c","output":5})",
       "error: data did not match any variant of untagged enum FunctionCallOutputPayloadSerde"},
  });
}

// Custom tool calls are looser and tighter than their function counterparts. The status takes any
// string, unlike that of a shell call, and is left out when absent or null. The output must be a
// plain string, so the content list that function_call_output accepts is an error here.
TEST(ResponseItem, CustomToolCallsWebSearchesSnapshotsAndCompactions) {
  // An unknown key such as arguments is ignored and dropped. An unknown web search action, here
  // scroll, becomes other just as an unknown item tag does, but a null action is an error. A ghost
  // commit without a parent is written with parent null, so the output can hold more keys than the
  // input did.
  check_rows<ResponseItem>({
      {R"({"type":"custom_tool_call","call_id":"c","name":"n","input":""})",
       R"({"type":"custom_tool_call","call_id":"c","name":"n","input":""})"},
      {R"({"type":"custom_tool_call","id":null,"status":null,"call_id":"c","name":"n","input":"i","arguments":"x"})",
       R"({"type":"custom_tool_call","call_id":"c","name":"n","input":"i"})"},
      {R"({"type":"custom_tool_call","id":"i","status":"whatever","call_id":"c","name":"n","input":"i"})",
       R"({"type":"custom_tool_call","status":"whatever","call_id":"c","name":"n","input":"i"})"},
      {R"({"type":"custom_tool_call","status":null,"status":"x","call_id":"c","name":"n","input":"i"})",
       "error: duplicate field `status`", nullptr, nullptr},
      {R"({"type":"custom_tool_call","call_id":"c"})", "error: missing field `name`"},
      {R"({"type":"custom_tool_call"})", "error: missing field `call_id`"},
      {R"({"type":"custom_tool_call","call_id":5,"name":"n","input":"i"})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"custom_tool_call_output","call_id":"c","output":"text"})",
       R"({"type":"custom_tool_call_output","call_id":"c","output":"text"})"},
      {R"({"type":"custom_tool_call_output","call_id":"c","output":[{"type":"input_text","text":"a"}]})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type":"custom_tool_call_output","call_id":"c","output":{}})", "error: invalid type: map, expected a string"},
      {R"({"type":"custom_tool_call_output","call_id":"c"})", "error: missing field `output`"},
      {R"({"type":"custom_tool_call_output"})", "error: missing field `call_id`"},
      {R"({"type":"web_search_call","action":{"type":"search","query":"q"}})",
       R"({"type":"web_search_call","action":{"type":"search","query":"q"}})"},
      {R"({"type":"web_search_call","id":"w","status":"completed","action":{"type":"scroll"}})",
       R"({"type":"web_search_call","status":"completed","action":{"type":"other"}})"},
      {R"({"type":"web_search_call"})", "error: missing field `action`"},
      {R"({"type":"web_search_call","action":null})",
       "error: invalid type: null, expected internally tagged enum WebSearchAction", kSame,
       "error: invalid type: unit value, expected internally tagged enum WebSearchAction"},
      {R"({"type":"ghost_snapshot","ghost_commit":{"id":"g","preexisting_untracked_files":["a"],"preexisting_untracked_dirs":[]}})",
       R"({"type":"ghost_snapshot","ghost_commit":{"id":"g","parent":null,"preexisting_untracked_files":["a"],"preexisting_untracked_dirs":[]}})"},
      {R"({"type":"ghost_snapshot"})", "error: missing field `ghost_commit`"},
      {R"({"type":"compaction"})", "error: missing field `encrypted_content`"},
  });
}

// After the tag come the fields in their fixed order, with the id among them although the object
// form never writes it: a message takes id, role and content, which makes three elements. Adding
// or moving a field changes what every later position means.
TEST(ResponseItem, PositionalForms) {
  // For an array that is too short, the length in the error is the position of the first element
  // that cannot be left out, not the number given. A bare custom_tool_call passes over id and
  // status and fails at 2. Reasoning with an id and a summary passes over content and fails at 3.
  // A shell call with only its id fails at 1, because there call_id may be null but not missing.
  // Surplus elements are simply counted: a message with four fails with length 4.
  check_rows<ResponseItem>({
      {R"(["message",null,"user",[]])", kUserHello},
      {R"(["message"])", "error: invalid length 1, expected struct variant ResponseItem::Message with 3 elements"},
      {R"(["message",null,"user",[],1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["reasoning","r",[]])", "error: invalid length 3, expected struct variant ResponseItem::Reasoning with 4 elements"},
      {R"(["reasoning","r",[],null,null])",
       R"({"type":"reasoning","summary":[],"content":null,"encrypted_content":null})"},
      {R"(["reasoning"])", "error: invalid length 1, expected struct variant ResponseItem::Reasoning with 4 elements"},
      {R"(["local_shell_call",null])",
       "error: invalid length 1, expected struct variant ResponseItem::LocalShellCall with 4 elements"},
      {R"(["function_call",null,"f","{}","c"])", R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c"})"},
      {R"(["function_call",null,"f","{}","c",{"k":1}])",
       R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c","extra":{"k":1}})"},
      {R"(["function_call_output","c"])",
       "error: invalid length 1, expected struct variant ResponseItem::FunctionCallOutput with 2 elements"},
      {R"(["function_call_output","c","out",1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["custom_tool_call",null,null,"c","n","i"])", R"({"type":"custom_tool_call","call_id":"c","name":"n","input":"i"})"},
      {R"(["custom_tool_call"])", "error: invalid length 2, expected struct variant ResponseItem::CustomToolCall with 5 elements"},
      {R"(["custom_tool_call_output","c"])",
       "error: invalid length 1, expected struct variant ResponseItem::CustomToolCallOutput with 2 elements"},
      {R"(["web_search_call"])", "error: invalid length 2, expected struct variant ResponseItem::WebSearchCall with 3 elements"},
      {R"(["ghost_snapshot"])", "error: invalid length 0, expected struct variant ResponseItem::GhostSnapshot with 1 element"},
      {R"(["compaction","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["compaction_summary","a"])", R"({"type":"compaction","encrypted_content":"a"})"},
  });
}

TEST(ResponseItem, ListsFailAsAWholeOnTheirFirstBadItem) {
  // The second row holds two bad items, one without a type and one without a role. Only the first
  // is reported, and the valid item before it is not returned either.
  check_rows<std::vector<ResponseItem>>({
      {R"([{"type":"other"},{"type":"compaction","encrypted_content":"e"},{"type":"message","role":"r","content":[]}])",
       R"([{"type":"other"},{"type":"compaction","encrypted_content":"e"},{"type":"message","role":"r","content":[]}])"},
      {R"([{"type":"other"},{"role":"r"},{"type":"message"}])", "error: missing field `type`"},
      {R"("items")", "error: invalid type: string \"items\", expected a sequence"},
  });
}

TEST(ResponseItem, TheExtraValueOfAFunctionCallIsWrittenAsItIsOrRefusedByBson) {
  // The number is 2^64 - 1, the largest unsigned 64-bit integer. A double cannot hold it exactly,
  // so any detour through floating point would show up in the digits.
  const auto item = quenlor::codec::read_json_text<ResponseItem>(
      R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":18446744073709551615})");
  EXPECT_EQ(quenlor::codec::to_json_text(item),
            R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":18446744073709551615})");
  // The same number again, this time by way of the JSON value in memory, which must keep unsigned
  // integers as well.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(item)),
            R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":18446744073709551615})");
  // BSON integers are signed and end at 9223372036854775807. The write fails with an error instead
  // of wrapping to -1 or rounding to a double.
  EXPECT_EQ(record_rows::bson_write_failure(item),
            "integer `18446744073709551615` is out of range for a BSON 64-bit integer");
  // A present JSON null is written as null.
  ResponseItem::FunctionCall call{std::nullopt, "f", "", "c", quenlor::codec::JsonData{}};
  // The extra field is set here and holds a JSON null, a state that reading cannot produce, since
  // a null extra is read as absent. Such an item therefore does not survive a round trip: the null
  // is written once and gone after the next read.
  EXPECT_EQ(quenlor::codec::to_json_text(ResponseItem{call}), R"({"type":"function_call","name":"f","arguments":"","call_id":"c","extra":null})");
}

TEST(ResponseItem, ReasoningContentIsWrittenOnlyWithReasoningText) {
  using ordano::ReasoningItemContent;
  using Parts = std::optional<std::vector<ReasoningItemContent>>;
  // The two kinds of part, used below alone and mixed, because the decision depends on the kinds
  // in the list and not on its length.
  const ReasoningItemContent text{ReasoningItemContent::Text{"t"}};
  const ReasoningItemContent reasoning{ReasoningItemContent::ReasoningText{"r"}};
  // Go by the values here and not by the name: true goes with the lists that the writer leaves
  // out, false with content that it writes. Absent content gives false, and is written as null.
  EXPECT_FALSE(ordano::should_serialize_reasoning_content(Parts{}));
  // An empty list holds no reasoning_text, so it is treated like a list of plain text parts.
  EXPECT_TRUE(ordano::should_serialize_reasoning_content(Parts{std::vector<ReasoningItemContent>{}}));
  EXPECT_TRUE(ordano::should_serialize_reasoning_content(Parts{{text, text}}));
  // One reasoning_text part is enough to turn the answer, and its place after a text part does not
  // matter.
  EXPECT_FALSE(ordano::should_serialize_reasoning_content(Parts{{text, reasoning}}));
  // An empty list (or one of text parts only) is left out, reads back
  // absent and is then written as null, from every source.
  for (const char* json : {R"({"type":"reasoning","summary":[],"content":[]})",
                           R"({"type":"reasoning","summary":[],"content":[{"type":"text","text":"a"}]})"}) {
    // The item is stored under the key v of a document, which is why the read below asks for that
    // element by name.
    const auto document = record_rows::bson_of(json);
    EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_bson_element<ResponseItem>(document, "v")),
              R"({"type":"reasoning","summary":[],"encrypted_content":null})");
  }
  // An empty list is left out, reads back absent and is then written as null.
  const std::string once = quenlor::codec::to_json_text(
      quenlor::codec::read_json_text<ResponseItem>(R"({"type":"reasoning","summary":[],"content":[]})"));
  EXPECT_EQ(once, R"({"type":"reasoning","summary":[],"encrypted_content":null})");
  // The text needs two passes to settle: the first drops the key, the second reads it as absent
  // and writes null. From then on null reads back as absent and gives the same text again.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_json_text<ResponseItem>(once)),
            R"({"type":"reasoning","summary":[],"content":null,"encrypted_content":null})");
}

TEST(ResponseItem, DiagnosticTextShowsTheIdAndCutsLongContent) {
  const auto item = quenlor::codec::read_json_text<ResponseItem>(
      R"({"type":"message","id":"m1","role":"user","content":[{"type":"input_text","text":"hi"}]})");
  // Diagnostic text is the place where the id can be seen, since the JSON form drops it. Optional
  // fields show as Some or None, so the missing metadata is visible too.
  EXPECT_EQ(quenlor::codec::debug_text(item),
            R"(Message { id: Some("m1"), role: "user", content: [InputText { text: "hi", metadata: None }] })");
  EXPECT_EQ(quenlor::codec::debug_text(ResponseItem{ResponseItem::Other{}}), "Other");
  // Long enough to pass the limit, as the ending checked below proves.
  ResponseItem::CustomToolCallOutput big{"c", std::string(100000, 'x')};
  const std::string text = quenlor::codec::debug_text(ResponseItem{big});
  // The three extra bytes are the UTF-8 form of the ellipsis, which is added after the cut and not
  // counted in the limit.
  EXPECT_LE(text.size(), ordano::kDebugTextLimit + 3);
  EXPECT_TRUE(text.ends_with("\xe2\x80\xa6"));
}

}  // namespace
