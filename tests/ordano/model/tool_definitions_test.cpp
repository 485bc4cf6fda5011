/*
 * Checks how tool definitions are prepared for a model API. Loose JSON schemas are first repaired
 * in place by sanitize_json_schema, then read into a JsonSchema and written back, and whole
 * ToolSpecs are turned into the JSON of two wire forms. Results are mostly compared as dumped
 * text, so the order of members counts as well as their values.
 */
#include "ordano/model/tool_definitions.h"

#include <gtest/gtest.h>

namespace ordano {
namespace {

// Both sides are JSON text. Members that the repair adds stand behind those already there, so out
// also fixes the order in which they are added.
struct SanitizeCase {
  std::string in;
  std::string out;
};

TEST(SanitizeJsonSchema, EveryNodeGetsATypeAndWhatItsKindNeeds) {
  // A missing type is derived from the other members: format wins over minimum, so both together
  // give string, while minimum alone gives number. A type list shrinks to its non-null entry, or
  // to string if there is none, but a plain "null" stays. Objects gain properties and arrays gain
  // items. The repair goes down into properties, prefixItems, anyOf and a schema under
  // additionalProperties; a false there is kept, and a value like 3 is left alone.
  const std::vector<SanitizeCase> cases = {
      {"{}", R"({"type":"string"})"},
      {"true", R"({"type":"string"})"},
      {R"({"enum":["a"]})", R"({"enum":["a"],"type":"string"})"},
      {R"({"minimum":1})", R"({"minimum":1,"type":"number"})"},
      {R"({"format":"x","minimum":1})", R"({"format":"x","minimum":1,"type":"string"})"},
      {R"({"required":["a"]})", R"({"required":["a"],"type":"object","properties":{}})"},
      {R"({"type":["null","integer"]})", R"({"type":"integer"})"},
      {R"({"type":["null"]})", R"({"type":"string"})"},
      {R"({"type":"null"})", R"({"type":"null"})"},
      {R"({"type":"array"})", R"({"type":"array","items":{"type":"string"}})"},
      {R"({"prefixItems":[true]})", R"({"prefixItems":[{"type":"string"}],"type":"array","items":{"type":"string"}})"},
      {R"({"anyOf":[true,{}]})", R"({"anyOf":[{"type":"string"},{"type":"string"}],"type":"string"})"},
      {R"({"$ref":"#/x"})", R"({"$ref":"#/x","type":"string"})"},
      {R"({"type":"object","properties":{"p":true},"additionalProperties":false})",
       R"({"type":"object","properties":{"p":{"type":"string"}},"additionalProperties":false})"},
      {R"({"type":"object","additionalProperties":{"properties":{}}})",
       R"({"type":"object","additionalProperties":{"properties":{},"type":"object"},"properties":{}})"},
      {"3", "3"},
  };
  for (const SanitizeCase& c : cases) {
    ToolJson value = ToolJson::parse(c.in);
    sanitize_json_schema(value);
    EXPECT_EQ(value.dump(), c.out) << c.in;
    ToolJson again = value;
    sanitize_json_schema(again);
    EXPECT_EQ(again, value) << "sanitising twice changes nothing: " << c.in;
  }
}

TEST(JsonSchema, ReadsTheSubsetAndWritesItBackInOrder) {
  ToolJson value = ToolJson::parse(
      R"({"type":"object","description":"dropped","properties":{"b":{"type":["null","integer"],"description":"n"},)"
      R"("a":{"type":"array","items":{"type":"boolean"},"minItems":1}},"required":["a"],"additionalProperties":true})");
  // This has to run before reading: it turns the list ["null","integer"] into the single type
  // "integer", which the reader then stores as Number.
  sanitize_json_schema(value);
  const JsonSchema schema = read_json_schema(value);
  EXPECT_EQ(schema.properties.at("b").kind, JsonSchema::Kind::Number);
  // Members outside the subset are gone, here minItems and the top-level description. Properties
  // come out sorted by name, a before b, although the input had b first, and integer is written as
  // number.
  EXPECT_EQ(write_json_schema(schema).dump(),
            R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"boolean"}},)"
            R"("b":{"type":"number","description":"n"}},"required":["a"],"additionalProperties":true})");
  // These texts go to the reader without the repair, which would have given "{}" a type and the
  // bare array its items. The messages are compared whole, so any change of wording fails here.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"null", "invalid type: null, expected internally tagged enum JsonSchema"},
      {"{}", "missing field `type`"},
      {R"({"type":"null"})", "unknown variant `null`, expected one of `boolean`, `string`, `integer`, `number`, `array`, `object`"},
      {R"({"type":"array"})", "missing field `items`"},
      {R"({"type":"object"})", "missing field `properties`"},
      {R"({"type":"object","properties":{},"additionalProperties":3})",
       "data did not match any variant of untagged enum AdditionalProperties"},
  };
  for (const auto& [text, message] : errors) {
    try {
      read_json_schema(ToolJson::parse(text));
      // ADD_FAILURE lets the loop go on, so one schema accepted by mistake does not hide the
      // remaining cases.
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(ToolSpecs, BothWireForms) {
  // The last three strings belong to the freeform kind; b below shows their order: format type,
  // syntax, definition.
  ToolSpec a{ToolSpec::Kind::Function, "a", "", false, JsonSchema{JsonSchema::Kind::Object}, {}, {}, {}};
  ToolSpec c = a;
  c.name = "c";
  c.strict = true;
  const ToolSpec b{ToolSpec::Kind::Freeform, "b", "free", false, {}, "grammar", "lark", "start: x"};
  // The checks below go by position in this list, so a new tool belongs at the end or the indexes
  // must change.
  const std::vector<ToolSpec> tools = {ToolSpec{ToolSpec::Kind::LocalShell}, a, ToolSpec{ToolSpec::Kind::WebSearch}, b, c};
  const auto responses = create_tools_json_for_responses_api(tools);
  ASSERT_EQ(responses.size(), 5u);
  EXPECT_EQ(responses[0].dump(), R"({"type":"local_shell"})");
  EXPECT_EQ(responses[1].dump(),
            R"({"type":"function","name":"a","description":"","strict":false,"parameters":{"type":"object","properties":{}}})");
  EXPECT_EQ(responses[3].dump(),
            R"({"type":"custom","name":"b","description":"free","format":{"type":"grammar","syntax":"lark","definition":"start: x"}})");
  // Only function tools exist in this form: of the five, a and c remain, in their order. The name
  // appears twice, outside and inside the function object.
  const auto chat = create_tools_json_for_chat_completions_api(tools);
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].dump(),
            R"({"type":"function","name":"a","function":{"name":"a","description":"","strict":false,"parameters":{"type":"object","properties":{}}}})");
  EXPECT_EQ(chat[1]["name"], "c");
  EXPECT_TRUE(create_tools_json_for_chat_completions_api({}).empty());
  EXPECT_EQ(tools[2].spec_name(), "web_search");
  EXPECT_EQ(tools[0].spec_name(), "local_shell");
  // The loop must bind by reference: the address of json minus the start of the vector gives the
  // index of the matching tool. Reading back also covers web_search and the strict tool c, whose
  // texts are not compared above.
  for (const auto& json : responses) EXPECT_EQ(read_tool_spec(json), tools[&json - responses.data()]);
}

}  // namespace
}  // namespace ordano
