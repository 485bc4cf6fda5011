// Tools, their schemas and hints, tool lists and the name map of tools.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "ordano/records/mcp_tools.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::Row;

// The smallest tool as it is written. The schema type is filled in with "object" even when the
// input gave an empty schema, so this text is the expected output for several shorter or
// null-filled inputs.
constexpr const char* kBareTool = R"({"inputSchema":{"type":"object"},"name":"t"})";

TEST(McpTool, ReadsAndWritesByTheRules) {
  // Null counts as absent for optional fields only; for name and inputSchema it is a type error.
  // When both required fields are missing, inputSchema is reported first, following the record's
  // order. In array form [] therefore fails at index 2, the schema, and an array that ends after
  // the schema fails at index 3, the name.
  check_rows<Tool>({
      {R"({"name":"t","inputSchema":{}})", kBareTool},
      {R"({"name":"t"})", "error: missing field `inputSchema`"},
      {R"({"inputSchema":{}})", "error: missing field `name`"},
      {"{}", "error: missing field `inputSchema`"},
      {R"({"name":null,"inputSchema":{}})", "error: invalid type: null, expected a string", record_rows::kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"name":"t","inputSchema":null})", "error: invalid type: null, expected struct ToolInputSchema",
       record_rows::kSame, "error: invalid type: unit value, expected struct ToolInputSchema"},
      {R"({"name":"t","inputSchema":{},"outputSchema":null,"annotations":null,"title":null,"description":null})",
       kBareTool},
      // The tool's own title and its hints' title are two fields.
      {R"({"title":"A","name":"t","inputSchema":{},"annotations":{"title":"B"}})",
       R"({"annotations":{"title":"B"},"inputSchema":{"type":"object"},"name":"t","title":"A"})"},
      {R"({"_meta":{"x":[1,{"y":null}]},"name":"t","inputSchema":{}})", kBareTool},
      // No aliases and no case folding.
      {R"({"Name":"t","inputSchema":{}})", "error: missing field `name`"},
      {R"({"name":"t","input_schema":{}})", "error: missing field `inputSchema`"},
      {R"({"name":"t","name":"u","inputSchema":{}})", "error: duplicate field `name`", nullptr, nullptr},
      {R"({"name":5,"inputSchema":{}})", "error: invalid type: integer `5`, expected a string"},
      {R"({"name":"t","inputSchema":{},"annotations":"x"})",
       "error: invalid type: string \"x\", expected struct ToolAnnotations"},
      {R"({"name":"t","inputSchema":{},"outputSchema":5})",
       "error: invalid type: integer `5`, expected struct ToolOutputSchema"},
      {R"("t")", "error: invalid type: string \"t\", expected struct Tool"},
      {R"({"annotations":{"readOnlyHint":true},"description":"d","inputSchema":{"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"},"name":"t","outputSchema":{"type":"object"},"title":"T"})",
       R"({"annotations":{"readOnlyHint":true},"description":"d","inputSchema":{"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"},"name":"t","outputSchema":{"type":"object"},"title":"T"})"},
      // Positional: six elements; the first two are skipped only by null.
      {R"([null,null,{},"t"])", kBareTool},
      {R"(["t"])", "error: invalid type: string \"t\", expected struct ToolAnnotations"},
      {"[]", "error: invalid length 2, expected struct Tool with 6 elements"},
      {R"([null,null,{}])", "error: invalid length 3, expected struct Tool with 6 elements"},
      {R"([null,null,{},"t",null,null,1])", "error: invalid length 7, expected 6 elements in sequence",
       "error: invalid length 7, expected fewer elements in array"},
  });
}

TEST(McpTool, WithOnlyItsRequiredFieldsIsTwoBsonElements) {
  // Only the name is set. The schema still has content, because a default ToolInputSchema already
  // has the type "object".
  Tool tool;
  tool.name = "t";
  const auto document = quenlor::codec::to_bson(tool);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init(&iter, document.get()));
  ASSERT_TRUE(bson_iter_next(&iter));
  // Elements come in the writer's order, so inputSchema precedes name.
  EXPECT_STREQ(bson_iter_key(&iter), "inputSchema");
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_DOCUMENT);
  ASSERT_TRUE(bson_iter_next(&iter));
  EXPECT_STREQ(bson_iter_key(&iter), "name");
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_UTF8);
  // The end must come after two elements: empty optional fields are left out of the document and
  // not stored as BSON nulls.
  EXPECT_FALSE(bson_iter_next(&iter));
  EXPECT_EQ(quenlor::codec::read_bson<Tool>(document), tool);
}

TEST(McpTool, DiagnosticTextAndDeepCopies) {
  Tool tool = quenlor::codec::read_json_text<Tool>(R"({"name":"t","inputSchema":{"properties":{"a":1}}})");
  // The diagnostic text uses the member names, such as input_schema, and not the JSON keys. Empty
  // fields appear as None here, whereas the JSON leaves them out.
  EXPECT_EQ(quenlor::codec::debug_text(tool),
            R"(Tool { annotations: None, description: None, input_schema: ToolInputSchema { properties: Some({"a":1}), )"
            R"(required: None, type: "object" }, name: "t", output_schema: None, title: None })");
  Tool copy = tool;
  // Changes a value deep inside the copy. If copies shared their properties, the original would
  // now read {"a":2} and the check below would fail.
  copy.input_schema.properties->value()["a"] = 2;
  copy.name = "u";
  EXPECT_EQ(tool.input_schema.properties->text(), R"({"a":1})");
  EXPECT_EQ(tool.name, "t");
  EXPECT_NE(copy, tool);
}

// The two schemas follow one set of rules under their own names.
template <class Schema>
void check_schema_rows(const char* name) {
  // Kept in a named string so that the pointer given to the row stays valid during the call. The
  // type name is part of the message, which is why the caller passes it in.
  const std::string not_a_record = std::string("error: invalid type: string \"x\", expected struct ") + name;
  // An absent type becomes "object", but an explicit null is an error, so null does not select the
  // default. Properties may be any JSON value, even 5, and keep the key order of the input: z
  // stays before a. Other schema keywords, such as additionalProperties, are dropped. In array
  // form elements are checked before the length: [null,5,"object",1] fails on the 5 and not on its
  // fourth element. An empty array is valid because every field can be missing.
  check_rows<Schema>({
      {"{}", R"({"type":"object"})"},
      {R"({"type":"array"})", R"({"type":"array"})"},
      {R"({"type":null})", "error: invalid type: null, expected a string", record_rows::kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"properties":null,"required":null})", R"({"type":"object"})"},
      {R"({"properties":[1,"a",{"b":-2.5}]})", R"({"properties":[1,"a",{"b":-2.5}],"type":"object"})"},
      {R"({"properties":"s"})", R"({"properties":"s","type":"object"})"},
      {R"({"properties":5})", R"({"properties":5,"type":"object"})"},
      {R"({"properties":{}})", R"({"properties":{},"type":"object"})"},
      {R"({"required":[]})", R"({"required":[],"type":"object"})"},
      {R"({"required":["a",1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"required":"a"})", "error: invalid type: string \"a\", expected a sequence"},
      {R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false})",
       R"({"properties":{"a":{"type":"string"}},"type":"object"})"},
      {R"({"properties":{"z":1,"a":2}})", R"({"properties":{"z":1,"a":2},"type":"object"})"},
      {R"({"type":"object","type":"array"})", "error: duplicate field `type`", nullptr, nullptr},
      {"[]", R"({"type":"object"})"},
      {R"([null,null,"object"])", R"({"type":"object"})"},
      {R"([{"a":1},["a"]])", R"({"properties":{"a":1},"required":["a"],"type":"object"})"},
      {R"([null,null,null])", "error: invalid type: null, expected a string", record_rows::kSame,
       "error: invalid type: unit value, expected a string"},
      {R"([null,5,"object",1])", "error: invalid type: integer `5`, expected a sequence"},
      {R"([null,null,"object",1])", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
      {R"("x")", not_a_record.c_str()},
      // Properties BSON cannot hold: the JSON forms keep them.
      {R"({"properties":{"n":18446744073709551615}})", R"({"properties":{"n":18446744073709551615},"type":"object"})",
       record_rows::kSame, nullptr},
  });
}

TEST(McpToolSchema, InputAndOutputSchemasShareTheirRules) {
  // The name must match the struct name in the reader's errors, or the row for the input "x"
  // fails.
  check_schema_rows<ToolInputSchema>("ToolInputSchema");
  check_schema_rows<ToolOutputSchema>("ToolOutputSchema");
}

TEST(McpToolSchema, AnUnsignedIntegerBeyondSignedRangeFailsTheBsonWriteOfTheTool) {
  // The number is 2^64 - 1, above the signed maximum of 9223372036854775807. Reading it from JSON
  // succeeds, so the failure appears only when the tool is written as BSON.
  const Tool tool =
      quenlor::codec::read_json_text<Tool>(R"({"name":"t","inputSchema":{"properties":{"n":18446744073709551615}}})");
  // The write must fail with this message and not wrap the number to -1 or turn it into a double.
  EXPECT_EQ(record_rows::bson_write_failure(tool),
            "integer `18446744073709551615` is out of range for a BSON 64-bit integer");
  // The failed BSON write leaves the tool usable, and its JSON text still has the exact number.
  EXPECT_EQ(quenlor::codec::to_json_text(tool),
            R"({"inputSchema":{"properties":{"n":18446744073709551615},"type":"object"},"name":"t"})");
}

TEST(McpToolAnnotations, HintsKeepThreeStates) {
  // A hint is absent, false or true. False is written out and so stays apart from absent, while
  // null reads as absent. In array form the first element is destructiveHint, so [true] sets that
  // one and leaves the other four absent.
  check_rows<ToolAnnotations>({
      {"{}", "{}"},
      {R"({"readOnlyHint":false})", R"({"readOnlyHint":false})"},
      {R"({"destructiveHint":null})", "{}"},
      {R"({"readOnlyHint":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
      {R"({"title":"T","openWorldHint":true,"idempotentHint":false,"destructiveHint":true,"readOnlyHint":true})",
       R"({"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":true,"title":"T"})"},
      {"[true]", R"({"destructiveHint":true})"},
      {"[null,null,null,null,null,null]", "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
  });
}

TEST(McpListToolsResult, ReadsAPageOfTools) {
  // A tool without a schema fails the whole page, even after a valid first tool. The expected text
  // built with append is a temporary, and its pointer lasts until this call is complete.
  check_rows<ListToolsResult>({
      {R"({"tools":[]})", R"({"tools":[]})"},
      {R"({"_meta":{},"tools":[],"nextCursor":"c"})", R"({"nextCursor":"c","tools":[]})"},
      {R"({"tools":[],"nextCursor":null})", R"({"tools":[]})"},
      {R"({"tools":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"tools":null})", "error: invalid type: null, expected a sequence", record_rows::kSame,
       "error: invalid type: unit value, expected a sequence"},
      {"{}", "error: missing field `tools`"},
      {R"({"tools":[{"name":"a","inputSchema":{}},{"name":"b"}]})", "error: missing field `inputSchema`"},
      {R"({"nextCursor":5,"tools":[]})", "error: invalid type: integer `5`, expected a string"},
      // Element 0 is the cursor.
      {R"([[{"name":"t","inputSchema":{}}]])", "error: invalid type: sequence, expected a string"},
      {R"([null,[{"name":"t","inputSchema":{}}]])", std::string("{\"tools\":[").append(kBareTool).append("]}").c_str()},
      {"[null]", "error: invalid length 1, expected struct ListToolsResult with 2 elements"},
      {R"([null,[],null])", "error: invalid length 3, expected 2 elements in sequence",
       "error: invalid length 3, expected fewer elements in array"},
  });
}

TEST(McpListToolsRequestParams, WrittenAsAnObjectWithTheCursorWhenThereIsOne) {
  // An empty cursor leaves no key, neither null nor an empty string.
  EXPECT_EQ(quenlor::codec::to_json_value(ListToolsRequestParams{}).dump(), "{}");
  EXPECT_EQ(quenlor::codec::to_json_value(ListToolsRequestParams{"c2"}).dump(), R"({"cursor":"c2"})");
}

TEST(McpToolMap, ReadsAnyOrderAndKeepsTheLaterOfARepeatedName) {
  ToolMap map;
  // Indexing creates a default tool under the key, which is then given its name. Key and name are
  // separate values: the entry srv__a holds a tool called a, and neither is derived from the
  // other.
  map["srv__a"].name = "a";
  map["srv__b"].name = "b";
  map["srv__b"].title = "B";
  const std::string text = quenlor::codec::to_json_text(map);
  // The round trip compares maps and not text, so the check does not depend on the order in which
  // entries were written.
  EXPECT_EQ(quenlor::codec::read_json_text<ToolMap>(text), map);
  EXPECT_EQ(quenlor::codec::read_bson<ToolMap>(quenlor::codec::to_bson(map)), map);
  // The second "a" replaces the first tool as a whole, leaving one entry named y. The same
  // repetition inside a single tool, as with two name fields, is an error instead.
  const ToolMap twice = quenlor::codec::read_json_text<ToolMap>(
      R"({"a":{"name":"x","inputSchema":{}},"a":{"name":"y","inputSchema":{}}})");
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.at("a").name, "y");
  // The values follow the rules of Tool, so one entry without inputSchema fails the whole map.
  check_rows<ToolMap>({
      {"{}", "{}"},
      {"[]", "error: invalid type: sequence, expected a map"},
      {R"({"a":{"name":"x"}})", "error: missing field `inputSchema`"},
  });
}

}  // namespace
