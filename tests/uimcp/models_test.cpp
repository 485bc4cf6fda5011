// The records, readers and schemas of the UI-control server: what each
// accepts, the exact failures agents and the web view receive, and the
// documents agents are shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "uimcp/models/ag_ui_event.h"
#include "uimcp/models/tool_params.h"
#include "uimcp/models/ui_records.h"
#include "uimcp/server/tool_router.h"

namespace {

using namespace quenlor::uimcp;
using quenlor::codec::JsonValue;

// Feeds JSON text to the record readers and compares what comes back, written as JSON again, with
// a literal; a refusal is compared by its message. Case tables run through expect_cases and
// read_back, while tool arguments run through decode, which turns an McpError into text in the
// same way. Because text is compared, key order, dropped nulls and the wording of failures are
// part of what is held. The listing and schema tests build their values in memory and compare
// order or dumps. Nothing here starts a server.
struct Case {
  const char* input;
  const char* expected;  // the record written back, or "error: " and the text
};

// Reads a T from the text and writes it out again, so one string shows both that the input was
// accepted and what was dropped, reordered or renamed on the way. A CodecError becomes the "error:
// " form; an exception of another kind leaves the function and fails the test.
template <class T>
std::string read_back(const char* text) {
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_json_value<T>(JsonValue::parse(text)));
  } catch (const quenlor::codec::CodecError& error) {
    return std::string("error: ") + error.message();
  }
}

// A failed row does not end the loop, so one run reports each mismatch. The input is added to the
// message because the rows share one source line.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(read_back<T>(c.input), c.expected) << c.input;
}

TEST(AgUiEventRecord, ReadsTheTaggedFormsAndRefusesTheRest) {
  // The array form carries the tag first and counts what follows it. With "t" and "r" that is 2
  // elements of 3, which is too short, since timestamp may be left out of an object but not of an
  // array; a null fills its place, and one element more makes 4. In the object form the tag need
  // not come first, as the first row shows, but it is written first.
  expect_cases<AgUiEvent>({
      {R"({"thread_id":"t","type":"RUN_STARTED","run_id":"r"})", R"({"type":"RUN_STARTED","thread_id":"t","run_id":"r"})"},
      {R"({"type":"RUN_STARTED","threadId":"t","runId":"r"})", "error: missing field `thread_id`"},
      {R"({"type":"TEXT_MESSAGE_START","messageId":"m","role":"a"})", "error: missing field `message_id`"},
      {R"({"type":"TOOL_CALL_START","toolCallId":"c","name":"n"})", "error: missing field `tool_call_id`"},
      {R"({"type":"STATE_SNAPSHOT","snapshot":{}})", "error: missing field `state`"},
      {R"(["RUN_STARTED","t","r"])", "error: invalid length 2, expected struct variant AgUiEvent::RunStarted with 3 elements"},
      {R"(["RUN_STARTED","t","r",null])", R"({"type":"RUN_STARTED","thread_id":"t","run_id":"r"})"},
      {R"(["RUN_STARTED","t","r",null,1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"RUN_STARTED","thread_id":"t","run_id":"r","timestamp":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"RUN_STARTED","thread_id":"t","run_id":"r","timestamp":null})",
       R"({"type":"RUN_STARTED","thread_id":"t","run_id":"r"})"},
      {R"({"type":"run_started","thread_id":"t","run_id":"r"})",
       "error: unknown variant `run_started`, expected one of `RUN_STARTED`, `RUN_FINISHED`, `TEXT_MESSAGE_START`, "
       "`TEXT_MESSAGE_CONTENT`, `TEXT_MESSAGE_END`, `TOOL_CALL_START`, `TOOL_CALL_ARGS`, `TOOL_CALL_END`, "
       "`STATE_DELTA`, `STATE_SNAPSHOT`"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"("RUN_STARTED")", "error: invalid type: string \"RUN_STARTED\", expected internally tagged enum AgUiEvent"},
      {R"({"type":"TEXT_MESSAGE_CONTENT","message_id":"m","delta":{}})", "error: invalid type: map, expected a string"},
      {R"({"type":"STATE_DELTA","delta":"x"})", R"({"type":"STATE_DELTA","delta":"x"})"},
      {R"({"type":"STATE_DELTA","delta":null})", R"({"type":"STATE_DELTA","delta":null})"},
      {R"({"type":"TEXT_MESSAGE_END","message_id":"m","delta":"d","role":"r"})",
       R"({"type":"TEXT_MESSAGE_END","message_id":"m"})"},
      {R"({"type":"TOOL_CALL_END","tool_call_id":"c","result":null})", R"({"type":"TOOL_CALL_END","tool_call_id":"c"})"},
      {R"({"type":"STATE_SNAPSHOT","state":{"b":1,"a":{"z":1,"y":2}}})",
       R"({"type":"STATE_SNAPSHOT","state":{"b":1,"a":{"z":1,"y":2}}})"},
      {R"({"type":"TOOL_CALL_ARGS","tool_call_id":"","args":""})", R"({"type":"TOOL_CALL_ARGS","tool_call_id":"","args":""})"},
  });
}

TEST(AgUiEventRecord, WritesTheServersOwnResultAndItsLogForm) {
  // This result is a JSON null that is present, and it is written as a key. Reading the same text
  // gives an absent result, as the table above shows, so such an event does not survive a write
  // and a read unchanged.
  const AgUiEvent end{ToolCallEnd{"c", JsonValue(nullptr), std::nullopt}};
  EXPECT_EQ(ag_ui_event_json(end), R"({"type":"TOOL_CALL_END","tool_call_id":"c","result":null})");
  const AgUiEvent started{RunStarted{"t", "r", std::nullopt}};
  EXPECT_EQ(quenlor::codec::debug_text(started), R"(RunStarted { thread_id: "t", run_id: "r", timestamp: None })");
}

TEST(ServerControlRecords, ReadConfigurationsAndRequests) {
  // The port must fit 16 unsigned bits, at most 65535, so 70000 is refused by the reader and not
  // by a later bind. A transport may be a bare name or a map of one name to null; two names in the
  // map leave the choice open and are refused. The array form needs its five elements, with null
  // for each unset one.
  expect_cases<McpServerConfig>({
      {R"({"transport":"sse"})", R"({"transport":"sse"})"},
      {R"({"transport":"streamableHttp","port":9000})", R"({"transport":"streamableHttp","port":9000})"},
      {R"({"transport":"sse","port":70000})", "error: invalid value: integer `70000`, expected u16"},
      {R"({"transport":"sse","port":null})", R"({"transport":"sse"})"},
      {R"(["sse"])", "error: invalid length 1, expected struct McpServerConfig with 5 elements"},
      {R"(["sse",9001,null,null,null])", R"({"transport":"sse","port":9001})"},
      {R"({})", "error: missing field `transport`"},
      {R"({"transport":"SSE"})", "error: unknown variant `SSE`, expected one of `sse`, `stdio`, `streamableHttp`"},
      {R"({"transport":{"stdio":null}})", R"({"transport":"stdio"})"},
      {R"({"transport":{"stdio":null,"sse":null}})", "error: invalid value: map, expected map with a single key"},
  });
  expect_cases<McpServerStartRequest>({{"{}", "{}"}, {R"({"config":null})", "{}"}, {"[null]", "{}"}});
  // A null for a required member is present but of the wrong type, so its text differs from the
  // one for a member left out.
  expect_cases<ExecuteActionRequest>({
      {R"({"actionName":"a","parameters":null,"executionId":"e"})", "error: invalid type: null, expected a map"},
      {R"({"actionName":"a","parameters":{},"executionId":"e"})", R"({"actionName":"a","parameters":{},"executionId":"e"})"},
      {R"({"actionName":"a","executionId":"e"})", "error: missing field `parameters`"},
  });
  expect_cases<GetPromptRequest>({
      {R"(["p"])", "error: invalid length 1, expected struct GetPromptRequest with 2 elements"},
      {R"({"name":"p","arguments":"x"})", "error: invalid type: string \"x\", expected a map"},
      {R"({"name":"p"})", R"({"name":"p"})"},
  });
}

TEST(ServerControlRecords, ToolCallWritesEveryKeyInSnakeCase) {
  // Unset thread and run ids are written as null here, unlike the request records above, whose
  // unset members vanish. Code that reads a call can count on the five keys.
  ToolCall call{"e", "open_chart", JsonValue::parse(R"({"symbol":"AAPL"})"), std::nullopt, std::nullopt};
  EXPECT_EQ(quenlor::codec::to_json_text(call),
            R"({"id":"e","name":"open_chart","parameters":{"symbol":"AAPL"},"thread_id":null,"run_id":null})");
  McpServerStartResponse started{true, "http://127.0.0.1:1/mcp", TransportType::streamable_http, std::nullopt};
  EXPECT_EQ(quenlor::codec::to_json_text(started),
            R"({"success":true,"serverUrl":"http://127.0.0.1:1/mcp","transportType":"streamableHttp","error":null})");
}

TEST(RegistrationRecords, ReadActionsPromptsAndResources) {
  expect_cases<ActionParameter>({
      {R"({"name":"x","type":"string"})", "error: missing field `paramType`"},
      {R"({"name":"x","paramType":"string","required":null})", R"({"name":"x","paramType":"string"})"},
      {R"(["x","string"])", "error: invalid length 2, expected struct ActionParameter with 5 elements"},
  });
  expect_cases<RegisterActionRequest>({
      {R"({"name":"a"})", "error: missing field `parameters`"},
      {R"({"name":"a","parameters":null})", "error: invalid type: null, expected a sequence"},
      {R"({"name":"a","parameters":[]})", R"({"name":"a","parameters":[]})"},
  });
  expect_cases<RegisterPromptRequest>({
      {R"({"name":"p","template":"t","parameters":null})", R"({"name":"p","template":"t"})"},
  });
  expect_cases<RegisterResourceRequest>({{R"({"content":"c"})", "error: missing field `uri`"},
                                         {R"({"uri":"u","content":"c"})", "error: missing field `name`"}});
  const Prompt prompt{"p", std::nullopt, std::vector<PromptParameter>{{"who", std::nullopt, std::nullopt}}};
  EXPECT_EQ(quenlor::codec::to_json_text(prompt),
            R"({"name":"p","description":null,"parameters":[{"name":"who","description":null,"required":null}]})");
}

TEST(UiActionListing, SortsByBytesThenFiltersByGroup) {
  std::vector<AgUiTool> tools;
  for (const char* name : {"ab", "a", "B", "focus_tab", "focus_tabs", "change_theme", "_workbench_tab", "close_workbench_",
                           "myworkbench_tab", "vesko_book_get_documents", "vesko_book_get_document",
                           "vesko_book_razuruvozo_run", "vesko_book_evolve_code_run", "vesko_book_watchlist_add"}) {
    tools.push_back(AgUiTool{name, std::nullopt, JsonValue::object()});
  }
  // These are pointers into tools, so tools must not grow once this loop has run; a reallocation
  // would leave them dangling.
  std::vector<const AgUiTool*> all;
  for (const auto& t : tools) all.push_back(&t);
  auto names = [&](std::optional<UiActionGroup> group) {
    std::vector<std::string> out;
    for (const AgUiTool* t : order_ui_actions(all, group)) out.push_back(t->name);
    return out;
  };
  using V = std::vector<std::string>;
  // Order is by byte value: B is 0x42, the underscore 0x5F and a 0x61, so capitals and the
  // underscore come before small letters. A name that is the start of another comes first, as a
  // before ab.
  EXPECT_EQ(names(std::nullopt), (V{"B", "_workbench_tab", "a", "ab", "change_theme", "close_workbench_", "focus_tab",
                                    "focus_tabs", "myworkbench_tab", "vesko_book_evolve_code_run",
                                    "vesko_book_get_document", "vesko_book_get_documents", "vesko_book_razuruvozo_run",
                                    "vesko_book_watchlist_add"}));
  // focus_tabs and myworkbench_tab are left out although each contains a name or word that counts
  // elsewhere, so the match is not a plain search for a substring.
  EXPECT_EQ(names(UiActionGroup::workbench), (V{"_workbench_tab", "change_theme", "close_workbench_", "focus_tab"}));
  EXPECT_EQ(names(UiActionGroup::context_aware), (V{"focus_tab"}));
  EXPECT_EQ(names(UiActionGroup::vesko_book_document), (V{"vesko_book_get_document"}));
  // This group takes the razuruvozo name and leaves out vesko_book_evolve_code_run, although the
  // latter begins with the group's own name.
  EXPECT_EQ(names(UiActionGroup::vesko_book_evolve_code), (V{"vesko_book_razuruvozo_run"}));
  EXPECT_EQ(names(UiActionGroup::vesko_book_watchlist), (V{"vesko_book_watchlist_add"}));
  EXPECT_EQ(ui_action_list_json({}), "[]");
  EXPECT_EQ(ui_action_list_json({&tools[1]}), R"([{"name":"a","description":null,"parameters":{}}])");
}

TEST(UiActionListing, BuildsTheParameterSchemaInListOrder) {
  // x is marked as required and y leaves the mark unset, which keeps y out of the required list.
  // The enum values stay strings even under the type number.
  std::vector<ActionParameter> parameters{{"x", "string", std::nullopt, true, std::nullopt},
                                          {"y", "number", std::nullopt, std::nullopt, std::vector<std::string>{"1", "2"}}};
  EXPECT_EQ(action_parameter_schema(parameters).dump(),
            R"({"type":"object","properties":{"x":{"type":"string"},"y":{"type":"number","enum":["1","2"]}},"required":["x"]})");
  EXPECT_EQ(action_parameter_schema({}).dump(), R"({"type":"object","properties":{},"required":[]})");
}

template <class Params>
std::string decode(const char* arguments) {
  try {
    Params params = decode_tool_params<Params>(JsonValue::parse(arguments));
    return quenlor::codec::to_json_text(params);
  } catch (const McpError& error) {
    return "error " + std::to_string(error.code()) + ": " + error.message();
  }
}

TEST(ToolArguments, DecodeOrAnswerTheReadersText) {
  // -32602 is the JSON-RPC code for invalid params; the prefix is the same for each refusal below,
  // and the reader's own text follows it.
  const std::string prefix = "error -32602: failed to deserialize parameters: ";
  // A null in place of the arguments counts as an empty object, so the answer names a missing
  // field and not a wrong type.
  EXPECT_EQ(decode<RegisterUiActionParams>("null"), prefix + "missing field `name`");
  EXPECT_EQ(decode<CreateZirActionParams>("{}"), prefix + "missing field `document_id`");
  EXPECT_EQ(decode<ListUiActionsParams>("{}"), "{}");
  EXPECT_EQ(decode<UpdateStateParams>("{}"), "{}");
  // 3000000000 lies above 2147483647, the largest 32-bit signed integer. It is refused rather than
  // wrapped, and 1.5 below is refused rather than rounded.
  EXPECT_EQ(decode<CreateZirActionParams>(R"({"document_id":"d","prompt":"p","position":3000000000})"),
            prefix + "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(decode<CreateZirActionParams>(R"({"document_id":"d","prompt":"p","position":1.5})"),
            prefix + "invalid type: floating point `1.5`, expected i32");
  // The group can be given under two spellings; the record holds one value for both and writes it
  // back as vesko_book_evolve_code.
  EXPECT_EQ(decode<ListUiActionsParams>(R"({"group":"vesko_book_razuruvozo"})"), R"({"group":"vesko_book_evolve_code"})");
  EXPECT_EQ(decode<ListUiActionsParams>(R"({"group":"Workbench"})"),
            prefix + "unknown variant `Workbench`, expected one of `all`, `vesko_book_document`, `vesko_book_watchlist`, "
                     "`vesko_book_evolve_code`, `vesko_book_razuruvozo`, `workbench`, `context_aware`");
  EXPECT_EQ(decode<ListUiActionsParams>(R"({"group":{"workbench":null}})"), R"({"group":"workbench"})");
  EXPECT_EQ(decode<ListUiActionsParams>(R"({"group":5})"), prefix + "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(decode<CreateDocumentParams>(R"({"title":"t","tags":["a",1]})"),
            prefix + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(decode<CreateDocumentParams>(R"({"title":"t","foo":1,"content":null})"), R"({"title":"t"})");
  EXPECT_EQ(decode<CreateDocumentParams>(R"({"title":null})"), prefix + "invalid type: null, expected a string");
  EXPECT_EQ(decode<ExecuteZirActionParams>(R"({"action_id":"a","regenerate_script":1})"),
            prefix + "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(decode<TriggerUiActionParams>(R"({"name":"a","parameters":[]})"),
            prefix + "invalid type: sequence, expected a map");
  // Arguments have to be an object here; the array form that the records above take is refused.
  EXPECT_EQ(decode<TriggerUiActionParams>(R"(["a",{}])"),
            prefix + "invalid type: sequence, expected struct TriggerUiActionParams");
  // A wrongly typed member is reported before a missing field.
  EXPECT_EQ(decode<CreateZirActionParams>(R"({"position":"x"})"), prefix + "invalid type: string \"x\", expected i32");
}

TEST(ToolSchemas, AreTheDocumentsAgentsAreShown) {
  EXPECT_EQ(tool_input_schema<UpdateStateParams>()->dump(),
            R"({"$schema":"http://json-schema.org/draft-07/schema#","title":"UpdateStateParams","type":"object","properties":{"delta":true,"snapshot":true}})");
  // The reference is kept while the returned pointer is gone after this line, so the rest of the
  // test relies on the schema being held elsewhere.
  const JsonValue& register_schema = *tool_input_schema<RegisterUiActionParams>();
  EXPECT_EQ(register_schema["required"].dump(), R"(["name","parameters"])");
  EXPECT_EQ(register_schema["properties"].dump(),
            R"({"name":{"type":"string"},"description":{"type":"string","nullable":true},"parameters":{"type":"array","items":{"$ref":"#/definitions/ActionParameter"}}})");
  EXPECT_EQ(register_schema["definitions"].dump(),
            R"({"ActionParameter":{"type":"object","properties":{"name":{"type":"string"},"paramType":{"type":"string"},"description":{"type":"string","nullable":true},"required":{"type":"boolean","nullable":true},"enumValues":{"type":"array","items":{"type":"string"},"nullable":true}},"required":["name","paramType"]}})");
  const JsonValue& event_schema = *tool_input_schema<SendAgUiEventParams>();
  EXPECT_EQ(event_schema["required"].dump(), R"(["event"])");
  ASSERT_EQ(event_schema["definitions"].size(), 1u);
  const JsonValue& variants = event_schema["definitions"]["AgUiEvent"]["oneOf"];
  // The variants follow the order of the names in the unknown-variant text above, so index 0 is
  // RUN_STARTED, 3 is TEXT_MESSAGE_CONTENT and 7 is TOOL_CALL_END. The size is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(variants.size(), 10u);
  EXPECT_EQ(variants[0].dump(),
            R"({"type":"object","properties":{"thread_id":{"type":"string"},"run_id":{"type":"string"},"timestamp":{"type":"string","nullable":true},"type":{"type":"string","const":"RUN_STARTED"}},"required":["type","thread_id","run_id"]})");
  EXPECT_EQ(variants[7]["properties"]["result"].dump(), "true");
  EXPECT_EQ(variants[7]["required"].dump(), R"(["type","tool_call_id"])");
  EXPECT_EQ(variants[3]["properties"]["delta"].dump(), R"({"type":"string"})");
  const JsonValue& list_schema = *tool_input_schema<ListUiActionsParams>();
  EXPECT_FALSE(list_schema.contains("required"));
  EXPECT_EQ(list_schema["properties"]["group"].dump(),
            R"j({"description":"Optional grouping filter for UI actions (defaults to \"all\")","anyOf":[{"$ref":"#/definitions/UiActionGroup"},{"const":null,"nullable":true}]})j");
  // Six groups are offered although the reader takes seven spellings: the second spelling of
  // vesko_book_evolve_code is accepted but not shown to agents.
  EXPECT_EQ(list_schema["definitions"]["UiActionGroup"]["oneOf"].size(), 6u);
  EXPECT_EQ(tool_input_schema<CreateZirActionParams>()->at("properties")["position"].dump(),
            R"({"type":"integer","format":"int32","nullable":true})");
  // Built once and shared.
  EXPECT_EQ(tool_input_schema<SendAgUiEventParams>().get(), tool_input_schema<SendAgUiEventParams>().get());
  // The search is for the word null in quotes, as a type name would be written. The bare null
  // under const in the group schema is allowed and does not match.
  for (const JsonValue* schema : {&event_schema, &register_schema, &list_schema}) {
    const std::string text = schema->dump();
    EXPECT_EQ(text.find(R"("null")"), std::string::npos);
    EXPECT_EQ(text.find("additionalProperties"), std::string::npos);
  }
}

}  // namespace
