// Tool-call parameters, results and the outcome an agent event carries.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "common/codec/json_value_codec.h"
#include "ordano/records/mcp_calls.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::kSame;

// Just content is required. structuredContent takes any JSON value and keeps the key order inside
// it, but a null there reads as absent and is not written back. Unknown keys such as `_meta` are
// dropped.
TEST(McpCallToolResult, ReadsAndWritesByTheRules) {
  // A block that fits no alternative fails the whole result, with the block's general message and
  // not the missing text field as the cause. In array form the order is content, isError,
  // structuredContent: `[[],true]` leaves the last one unset, while `[]` fails because content has
  // no default.
  check_rows<CallToolResult>({
      {R"({"content":[]})", R"({"content":[]})"},
      {R"({"content":[],"isError":false})", R"({"content":[],"isError":false})"},
      {R"({"content":[],"isError":null})", R"({"content":[]})"},
      {R"({"structuredContent":5,"content":[]})", R"({"content":[],"structuredContent":5})"},
      {R"({"content":[],"structuredContent":"s"})", R"({"content":[],"structuredContent":"s"})"},
      {R"({"content":[],"structuredContent":[1,{"b":2,"a":1}]})", R"({"content":[],"structuredContent":[1,{"b":2,"a":1}]})"},
      {R"({"content":[],"structuredContent":null})", R"({"content":[]})"},
      {R"({"isError":true})", "error: missing field `content`"},
      {R"({"content":[],"content":[]})", "error: duplicate field `content`", nullptr, nullptr},
      {R"({"content":[],"_meta":{"a":1}})", R"({"content":[]})"},
      {R"({"content":[],"isError":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"content":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text"}]})",
       "error: data did not match any variant of untagged enum ContentBlock"},
      {"[[]]", R"({"content":[]})"},
      {"[[],true]", R"({"content":[],"isError":true})"},
      {"[]", "error: invalid length 0, expected struct CallToolResult with 3 elements"},
      {"[[],null,null,1]", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
      {R"("x")", "error: invalid type: string \"x\", expected struct CallToolResult"},
      {R"({"content":[],"structuredContent":{"n":18446744073709551615}})",
       R"({"content":[],"structuredContent":{"n":18446744073709551615}})", kSame, nullptr},
  });
}

// Structured content can hold an unsigned number that BSON cannot. Reading it from JSON works, and
// the failure comes when the value is written to BSON.
TEST(McpCallToolResult, StructuredContentBeyondSignedRangeFailsOnlyTheBsonWrite) {
  const auto result = quenlor::codec::read_json_text<CallToolResult>(
      R"({"content":[],"structuredContent":18446744073709551615})");
  // The result sits inside an outcome here, which shows that the error from the nested value comes
  // out with its message unchanged.
  EXPECT_EQ(record_rows::bson_write_failure(CallToolOutcome{result}),
            "integer `18446744073709551615` is out of range for a BSON 64-bit integer");
}

// The single key picks the alternative and its value is then read as that type, so errors from
// inside, such as a missing content, surface as they are. The bare string "Ok" names a known
// variant but brings no value, which gives a different error from the unknown name "ok".
TEST(McpCallToolOutcome, AOneMemberObjectOkOrErr) {
  check_rows<CallToolOutcome>({
      {R"({"Err":"boom"})", R"({"Err":"boom"})"},
      {R"({"Ok":{"content":[{"type":"text","text":"a"}],"isError":false}})",
       R"({"Ok":{"content":[{"text":"a","type":"text"}],"isError":false}})"},
      {R"({"Ok":{"content":[]},"Err":"x"})", "error: invalid value: map, expected map with a single key"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"("Ok")", "error: invalid type: unit variant, expected newtype variant"},
      {R"("ok")", "error: unknown variant `ok`, expected `Ok` or `Err`"},
      {R"({"ok":{"content":[]}})", "error: unknown variant `ok`, expected `Ok` or `Err`"},
      {"5", "error: invalid type: integer `5`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map", kSame,
       "error: invalid type: unit value, expected string or map"},
      {"[]", "error: invalid type: sequence, expected string or map"},
      {R"({"Err":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"Ok":{}})", "error: missing field `content`"},
  });
}

TEST(McpCallToolOutcome, ErrIsOneBsonStringElement) {
  const auto document = quenlor::codec::to_bson(CallToolOutcome{std::string("boom")});
  bson_iter_t iter;
  // A freshly set iterator stands before the first element, so it has to be advanced once before
  // its key and type can be read.
  ASSERT_TRUE(bson_iter_init(&iter, document.get()));
  ASSERT_TRUE(bson_iter_next(&iter));
  EXPECT_STREQ(bson_iter_key(&iter), "Err");
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_UTF8);
  // A second step must find nothing, which proves that the document holds no tag or other element
  // beside Err.
  EXPECT_FALSE(bson_iter_next(&iter));
}

TEST(McpCallToolOutcome, DiagnosticTextIsCutLikeEveryRecords) {
  CallToolResult result;
  result.content.push_back(ContentBlock{TextContent{std::nullopt, "a", "text"}});
  // The block's name appears twice: the outer one is the alternative held, the inner one the
  // record inside it.
  EXPECT_EQ(quenlor::codec::debug_text(CallToolOutcome{result}),
            R"(Ok(CallToolResult { content: [TextContent(TextContent { annotations: None, text: "a", type: "text" })], )"
            R"(is_error: None, structured_content: None }))");
  // A huge tool result is kept whole, but its diagnostic text stops at 4 KiB.
  result.content.push_back(ContentBlock{TextContent{std::nullopt, std::string(1 << 20, 'x'), "text"}});
  // Both large parts are 1 << 20 = 1,048,576 characters long, so either of them alone would pass
  // the limit.
  result.structured_content = JsonData::parse(R"({"rows":[")" + std::string(1 << 20, 'y') + R"("]})");
  const std::string text = quenlor::codec::debug_text(CallToolOutcome{result});
  // The closing ellipsis takes three bytes in UTF-8 and is added after the limit: 4096 + 3 = 4099
  // bytes in total.
  EXPECT_EQ(text.size(), ordano::kDebugTextLimit + 3);
  EXPECT_EQ(text.substr(text.size() - 3), "\xe2\x80\xa6");
  // Index 1 is the large block, since the short one was added first. Its full length shows that
  // the cut touches the diagnostic text and not the record.
  EXPECT_EQ(std::get<TextContent>(result.content[1].value).text.size(), std::size_t{1} << 20);
  // A plain list of blocks is cut at the same length, without an outcome around it.
  EXPECT_EQ(quenlor::codec::debug_text(std::vector<ContentBlock>(result.content)).size(), ordano::kDebugTextLimit + 3);
}

// Unset arguments are left out of the output, whereas arguments that hold a JSON null are written
// as null. The two states must stay apart in the optional.
TEST(McpCallToolRequestParams, ArgumentsBeforeTheName) {
  EXPECT_EQ(quenlor::codec::to_json_value(CallToolRequestParams{std::nullopt, "t"}).dump(), R"({"name":"t"})");
  EXPECT_EQ(quenlor::codec::to_json_value(CallToolRequestParams{JsonData::parse(R"({"b":1,"a":2})"), "t"}).dump(),
            R"({"arguments":{"b":1,"a":2},"name":"t"})");
  EXPECT_EQ(quenlor::codec::to_json_value(CallToolRequestParams{JsonData{}, "t"}).dump(), R"({"arguments":null,"name":"t"})");
}

}  // namespace
