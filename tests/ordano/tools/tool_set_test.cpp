/*
 * Checks the way from configuration to the tools the model sees. build_specs takes a ToolsConfig,
 * an optional map of server tools and a set of handlers, and returns a builder with an ordered
 * list of specs and a map from names to handlers. The two need not match: a name may be routed
 * without being offered, and the provider's search is offered without a handler. The tests compare
 * both sides through names() and tag_of(), and the later ones cover schema conversion and the JSON
 * written from the specs.
 */
#include "ordano/tools/tool_set.h"

#include <gtest/gtest.h>

#include "ordano/config/features.h"
#include "ordano/model/model_family.h"
#include "ordano/tools/builtin_tools.h"
#include "ordano/tools/external_tools.h"
#include "tools_test_support.h"

namespace ordano {
namespace {

using tools_test::CapturedLog;
using tools_test::TaggedHandler;

// Gives each slot a handler with a tag of its own, so tag_of can tell which slot a tool name was
// routed to. The mcp slot also needs the Mcp kind, as its payloads differ from function calls.
ToolHandlers tagged_handlers() {
  ToolHandlers h;
  h.shell = std::make_shared<TaggedHandler>("shell");
  h.shell_command = std::make_shared<TaggedHandler>("shell_command");
  h.unified_exec = std::make_shared<TaggedHandler>("unified_exec");
  h.mcp_resource = std::make_shared<TaggedHandler>("mcp_resource");
  h.plan = std::make_shared<TaggedHandler>("plan");
  h.apply_patch = std::make_shared<TaggedHandler>("apply_patch");
  h.grep_files = std::make_shared<TaggedHandler>("grep_files");
  h.list_dir = std::make_shared<TaggedHandler>("list_dir");
  h.web = std::make_shared<TaggedHandler>("web");
  h.view_image = std::make_shared<TaggedHandler>("view_image");
  h.mcp = std::make_shared<TaggedHandler>("mcp", ToolKind::Mcp);
  return h;
}

// Keeps the builder's order, which is what most comparisons below are about.
std::vector<std::string> names(const ToolRegistryBuilder& builder) {
  std::vector<std::string> out;
  for (const auto& c : builder.specs()) out.push_back(c.spec.spec_name());
  return out;
}

// Answers "none" for a name without a handler. The cast is unchecked, so the builder must have
// been filled with TaggedHandler objects, as tagged_handlers() does.
std::string tag_of(const ToolRegistryBuilder& builder, const std::string& name) {
  const auto it = builder.handlers().find(name);
  if (it == builder.handlers().end()) return "none";
  return static_cast<const TaggedHandler&>(*it->second).tag();
}

mcp::Tool server_tool(std::optional<std::string> description = std::nullopt) {
  mcp::Tool tool;
  tool.description = std::move(description);
  return tool;
}

// Starts from a known state: the eight switches listed are turned off and ShellTool is turned on
// again, so changed defaults for them do not alter the expected lists. A test then switches on
// just what it is about.
struct ToolSetFixture : ::testing::Test {
  ModelFamily family;
  Features features = Features::with_defaults();
  ToolSetFixture() {
    for (Feature f : {Feature::ShellTool, Feature::UnifiedExec, Feature::ApplyPatchFreeform, Feature::WebSearchRequest,
                      Feature::WebFetchTool, Feature::WebSearchTool, Feature::AgenticSearchTool,
                      Feature::ViewImageTool}) {
      features.disable(f);
    }
    features.enable(Feature::ShellTool);
  }
  // Built anew on each call, so changes to family or features show up in the next config and leave
  // earlier ones as they were.
  ToolsConfig config() const { return ToolsConfig({family, features}); }
};

// With the terminal tools on, shell is no longer offered, yet its names keep their handlers. A
// model that calls shell or container.exec out of habit is still served instead of getting an
// unsupported call.
TEST_F(ToolSetFixture, TerminalToolsComeFirstAndShellCallsStillReachTheShellHandler) {
  features.enable(Feature::UnifiedExec);
  const auto builder = build_specs(config(), nullptr, tagged_handlers());
  EXPECT_EQ(names(builder), (std::vector<std::string>{"exec_command", "write_stdin", "list_mcp_resources",
                                                      "list_mcp_resource_templates", "read_mcp_resource",
                                                      "update_plan"}));
  EXPECT_EQ(tag_of(builder, "exec_command"), "unified_exec");
  EXPECT_EQ(tag_of(builder, "write_stdin"), "unified_exec");
  for (const char* alias : {"shell", "container.exec", "local_shell"}) EXPECT_EQ(tag_of(builder, alias), "shell");
  EXPECT_EQ(tag_of(builder, "shell_command"), "shell_command");
  EXPECT_EQ(tag_of(builder, "update_plan"), "plan");
  // In the order of the specs above: the three resource tools may run side by side, while the
  // terminal tools and update_plan may not.
  const std::vector<bool> parallel = {false, false, true, true, true, false};
  for (std::size_t i = 0; i < parallel.size(); ++i) {
    EXPECT_EQ(builder.specs()[i].supports_parallel_tool_calls, parallel[i]) << builder.specs()[i].spec.name;
  }
}

// The first spec shows which shell form was chosen. When there is none, the resource tools move to
// the front, so list_mcp_resources in that place stands for no shell at all.
TEST_F(ToolSetFixture, ShellFormsAndTheirAbsence) {
  struct Case {
    ConfigShellToolType family_shell;
    bool shell_tool;
    std::string first;
  };
  const std::vector<Case> cases = {
      {ConfigShellToolType::Default, true, "shell"},
      {ConfigShellToolType::Local, true, "local_shell"},
      {ConfigShellToolType::ShellCommand, true, "shell_command"},
      {ConfigShellToolType::Default, false, "list_mcp_resources"},
      {ConfigShellToolType::Disabled, true, "list_mcp_resources"},
  };
  for (const auto& c : cases) {
    // The fixture's state carries over from one case to the next, so the shell type and the switch
    // are both set each time.
    family.shell_type = c.family_shell;
    if (c.shell_tool) {
      features.enable(Feature::ShellTool);
    } else {
      features.disable(Feature::ShellTool);
    }
    const auto builder = build_specs(config(), nullptr, tagged_handlers());
    EXPECT_EQ(names(builder).front(), c.first);
    // Without a shell form even the unoffered names must be gone from the registry; otherwise a
    // model could still run commands by calling one of them.
    const bool offered = c.first != "list_mcp_resources";
    for (const char* name : {"shell", "container.exec", "local_shell", "shell_command", "exec_command", "write_stdin"}) {
      if (!offered) {
        EXPECT_EQ(tag_of(builder, name), "none") << name;
      }
    }
    // Whichever form is offered, local_shell leads to the shell handler.
    if (offered) {
      EXPECT_EQ(tag_of(builder, "local_shell"), "shell");
    }
  }
  EXPECT_EQ(create_local_shell_tool().spec_name(), "local_shell");
}

// The patch tool is both offered and registered only when a form is settled. It takes index 5,
// right after the five tools of the bare configuration.
TEST_F(ToolSetFixture, PatchToolOnlyWithAForm) {
  auto builder = build_specs(config(), nullptr, tagged_handlers());
  EXPECT_EQ(tag_of(builder, "apply_patch"), "none");
  EXPECT_EQ(names(builder).size(), 5u) << "the shell, the three resource tools and update_plan";

  features.enable(Feature::ApplyPatchFreeform);
  builder = build_specs(config(), nullptr, tagged_handlers());
  EXPECT_EQ(builder.specs().at(5).spec.kind, ToolSpec::Kind::Freeform);
  EXPECT_EQ(builder.specs().at(5).spec.format_syntax, "lark");
  EXPECT_EQ(tag_of(builder, "apply_patch"), "apply_patch");

  // The freeform switch is still on, so this also shows that the family's form wins over it.
  family.apply_patch_tool_type = ApplyPatchToolType::Function;
  builder = build_specs(config(), nullptr, tagged_handlers());
  const auto& json = builder.specs().at(5).spec;
  EXPECT_EQ(json.kind, ToolSpec::Kind::Function);
  EXPECT_EQ(json.parameters.required, std::vector<std::string>{"input"});
}

// The family's list only selects. Its order, the repeated list_dir and the unknown name have no
// effect: the builder adds the tools it knows once, in its own order.
TEST_F(ToolSetFixture, ExperimentalToolsInTheirOwnOrder) {
  family.experimental_supported_tools = {"list_dir", "grep_files", "no_such_tool", "list_dir"};
  const auto builder = build_specs(config(), nullptr, tagged_handlers());
  const auto all = names(builder);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), (std::vector<std::string>{"grep_files", "list_dir"}));
  EXPECT_EQ(tag_of(builder, "no_such_tool"), "none");
}

// With both flags on, a function tool and the provider's own search could be offered under the
// same purpose. The function wins, and its calls go to the web handler.
TEST_F(ToolSetFixture, BothWebSearchFlagsGiveOnlyTheFunction) {
  features.enable(Feature::WebSearchRequest).enable(Feature::WebSearchTool);
  auto builder = build_specs(config(), nullptr, tagged_handlers());
  int searches = 0;
  for (const auto& c : builder.specs()) {
    EXPECT_NE(c.spec.kind, ToolSpec::Kind::WebSearch);
    if (c.spec.spec_name() == "web_search") {
      ++searches;
      EXPECT_EQ(c.spec.kind, ToolSpec::Kind::Function);
    }
  }
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(tag_of(builder, "web_search"), "web");

  // Just the request flag is left, so the provider's kind of spec appears. It gets no handler
  // because no call for it comes back to be dispatched.
  features.disable(Feature::WebSearchTool);
  builder = build_specs(config(), nullptr, tagged_handlers());
  EXPECT_EQ(builder.specs().back().spec.kind, ToolSpec::Kind::WebSearch);
  EXPECT_EQ(tag_of(builder, "web_search"), "none") << "the provider searches itself";
}

// The map is filled out of order on purpose: b__x goes in first but must come out last. Server
// tools follow the built-in ones, here after view_image.
TEST_F(ToolSetFixture, ServerToolsComeLastInByteOrder) {
  features.enable(Feature::ViewImageTool);
  mcp::ToolMap tools;
  tools.emplace("b__x", server_tool("x"));
  tools.emplace("a__y", server_tool("y"));
  tools.emplace("a__b", server_tool());
  const auto builder = build_specs(config(), &tools, tagged_handlers());
  const auto all = names(builder);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
            (std::vector<std::string>{"view_image", "a__b", "a__y", "b__x"}));
  // Third from the end is a__b, the tool made without a description or a schema. It still gets an
  // object schema for its parameters.
  EXPECT_EQ(builder.specs()[all.size() - 3].spec.description, "") << "no description: the empty text";
  EXPECT_EQ(builder.specs()[all.size() - 3].spec.parameters.kind, JsonSchema::Kind::Object);
  EXPECT_EQ(tag_of(builder, "a__b"), "mcp");
  EXPECT_FALSE(builder.specs().back().supports_parallel_tool_calls);
}

// Both switches are on, yet review_tools_config must leave the two tools out.
TEST_F(ToolSetFixture, AReviewTurnNeverOffersImagesOrTheProvidersSearch) {
  features.enable(Feature::ViewImageTool).enable(Feature::WebSearchRequest);
  auto budget = std::make_shared<ToolCallBudget>(std::nullopt, 5);
  const ToolsConfig review = review_tools_config(family, features, budget);
  // The pointers are compared: the config must hold the very budget passed in, so that its calls
  // are counted where the caller can see them.
  EXPECT_EQ(review.tool_call_budget, budget);
  EXPECT_TRUE(review.external_tool_names.empty());
  const auto builder = build_specs(review, nullptr, tagged_handlers());
  for (const auto& c : builder.specs()) {
    EXPECT_NE(c.spec.spec_name(), "view_image");
    EXPECT_NE(c.spec.kind, ToolSpec::Kind::WebSearch);
  }
  // The fixture's features were not changed by the call above. view_image comes last here, after
  // the provider's search.
  const auto session_turn = build_specs(config(), nullptr, tagged_handlers());
  EXPECT_EQ(names(session_turn).back(), "view_image") << "the session's own turns do offer it";
}

// A schema whose properties nest `depth` objects deep.
mcp::Tool nested_tool(int depth) {
  ToolJson properties = ToolJson::object();
  // Points at the property being filled. Later inserts happen inside that property, so the pointer
  // stays valid while the tree grows. A depth of 1 gives p as an object whose own p is a string.
  ToolJson* cursor = &properties["p"];
  for (int i = 0; i < depth; ++i) {
    (*cursor)["type"] = "object";
    cursor = &(*cursor)["properties"]["p"];
  }
  (*cursor)["type"] = "string";
  mcp::Tool tool;
  tool.input_schema.properties = quenlor::codec::JsonData(std::move(properties));
  return tool;
}

// A schema over the limit costs only its own tool: it is neither offered nor registered, and the
// other server tools are built as usual.
TEST_F(ToolSetFixture, SchemasNestedTooDeepAreLeftOutWithTheirLogLine) {
  CapturedLog log;
  mcp::ToolMap tools;
  // 3 + 2 levels per nested object: 31 give 65 levels, 30 give 63.
  tools.emplace("srv__deep", nested_tool(31));
  // Far beyond the limit, to show that a very deep schema is turned away just like one that is
  // barely too deep.
  tools.emplace("srv__deeper", nested_tool(300));
  tools.emplace("srv__fine", nested_tool(20));
  tools.emplace("srv__edge", nested_tool(30));
  const auto builder = build_specs(config(), &tools, tagged_handlers());
  const auto all = names(builder);
  // srv__edge has 63 levels and srv__fine 43, both within 64. They stand in byte order, with
  // nothing left where the two deep ones would have been.
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), (std::vector<std::string>{"srv__edge", "srv__fine"}));
  EXPECT_EQ(tag_of(builder, "srv__deep"), "none");
  EXPECT_EQ(tag_of(builder, "srv__deeper"), "none");
  const auto lines = log.containing("Failed to convert \"srv__deep\" MCP tool to ZazeRO tool: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("deeper than 64 levels"), std::string::npos) << lines[0];

  // A scalar has depth 0 and an object without members 1, so it is containers that are counted,
  // not values. The second argument is the limit the caller cares about.
  EXPECT_LE(json_nesting_depth(ToolJson::parse("[[[1]]]"), 64), 3u);
  EXPECT_EQ(json_nesting_depth(ToolJson(1), 64), 0u);
  EXPECT_EQ(json_nesting_depth(ToolJson::object(), 64), 1u);
}

// Reading a server's schema where it is gives what sanitising a copy and
// reading that gives, failures and their messages included.
TEST(ToolSchemaTest, ReadingInPlaceMatchesSanitisingACopy) {
  // Covers missing types, lists of types, true as a schema, tuple-like items, null members and an
  // unknown type. Which of them fail is not written down here; the two ways just have to agree.
  const std::vector<std::string> schemas = {
      R"({"a":{"type":"string","description":"d"},"b":{"type":["null","integer"]},"c":true})",
      R"({"a":{"items":{"properties":{"x":{"enum":[1]}}}},"b":{"minimum":1},"c":{"format":"date"}})",
      R"({"a":{"type":"object","additionalProperties":{"type":"number"}},"b":{"additionalProperties":7}})",
      R"({"a":{"type":"array"},"b":{"type":"array","items":[{"type":"string"}]}})",
      R"({"a":{"type":"mystery"}})",
      R"({"a":{"type":"object","properties":null}})",
      R"({"a":{"type":"object","required":["x",1]}})",
      R"({"a":{"anyOf":[{"type":"string"}],"description":"kept"}})",
      R"({"a":3})",
  };
  for (const auto& text : schemas) {
    // Wrapped in an object schema, because a server tool carries only the properties while the
    // reference functions expect the whole schema.
    ToolJson copy = ToolJson{{"type", "object"}, {"properties", ToolJson::parse(text)}};
    std::string expected_error;
    JsonSchema expected;
    // Either step may throw. The message is kept, since the conversion must report the same text
    // as its error.
    try {
      sanitize_json_schema(copy);
      expected = read_json_schema(copy);
    } catch (const std::exception& e) {
      expected_error = e.what();
    }
    mcp::Tool tool;
    // Parsed again from the text, because sanitising has changed copy and the conversion must
    // start from the schema as the server sent it.
    tool.input_schema.properties = quenlor::codec::JsonData(ToolJson::parse(text));
    const auto converted = mcp_tool_to_spec("s__t", tool);
    // An empty error text means that the reference way succeeded. The two sides are then compared
    // as parsed schemas, not as JSON text.
    if (expected_error.empty()) {
      ASSERT_TRUE(std::holds_alternative<ToolSpec>(converted)) << text << ": " << std::get<std::string>(converted);
      EXPECT_EQ(std::get<ToolSpec>(converted).parameters, expected) << text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(converted)) << text;
      EXPECT_EQ(std::get<std::string>(converted), expected_error) << text;
    }
  }
}

class EchoExternal final : public ExternalToolHandler {
 public:
  explicit EchoExternal(std::string prefix) : prefix_(std::move(prefix)) {}
  boost::asio::awaitable<ExternalToolAnswer> call(std::string arguments, std::optional<std::string>) override {
    if (arguments == "fail") co_return ExternalToolFailure{"no luck"};
    co_return prefix_ + arguments;
  }

 private:
  std::string prefix_;
};

// Registration goes through free functions into a table that outlives this test, so the ext_ names
// stay registered for later tests in the same process. Registering ext_a again replaces the first
// entry, description and parallel flag included.
TEST_F(ToolSetFixture, ExternalToolsResolveInOrderAndBadSchemasAreLeftOut) {
  CapturedLog log;
  register_external_tool({"ext_a", "first", ToolJson{{"type", "object"}, {"properties", ToolJson::object()}},
                          std::make_shared<EchoExternal>("1:"), false});
  register_external_tool({"ext_a", "second", ToolJson{{"type", "object"}, {"properties", ToolJson::object()}},
                          std::make_shared<EchoExternal>("2:"), true});
  register_external_tool({"ext_c", "c", ToolJson{{"type", "object"}, {"properties", ToolJson::object()}},
                          std::make_shared<EchoExternal>("c:"), false});
  // Registering does not look at the schema, so this succeeds; the unknown type is found later, in
  // build_specs.
  register_external_tool({"ext_bad", "bad", ToolJson{{"type", "mystery"}}, std::make_shared<EchoExternal>("x"), false});

  // The result follows the requested order. ext_b was not registered, so it is skipped with one
  // log line and ext_c moves up to index 1.
  const auto resolved = resolve_external_tools({"ext_a", "ext_b", "ext_c"});
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].description, "second");
  EXPECT_TRUE(resolved[0].supports_parallel_tool_calls);
  EXPECT_EQ(resolved[1].name, "ext_c");
  EXPECT_EQ(log.containing("external tool 'ext_b' requested but not registered; skipping").size(), 1u);
  EXPECT_TRUE(resolve_external_tools({}).empty());

  // The names are set directly, as the family and features do not supply them. ext_bad comes first
  // to show that dropping it does not stop ext_a from being added.
  ToolsConfig with_external = config();
  with_external.external_tool_names = {"ext_bad", "ext_a"};
  const auto builder = build_specs(with_external, nullptr, tagged_handlers());
  EXPECT_EQ(names(builder).back(), "ext_a");
  EXPECT_TRUE(builder.specs().back().supports_parallel_tool_calls);
  EXPECT_EQ(builder.handlers().count("ext_bad"), 0u);
  EXPECT_EQ(log.containing("external tool 'ext_bad' has an unsupported parameters schema: unknown variant `mystery`")
                .size(),
            1u);
}

// The later handler wins, and the one warning comes from the second call, since the first finds
// the name free.
TEST(ToolRegistryBuilderTest, RegisteringANameTwiceKeepsTheSecondAndWarnsOnce) {
  CapturedLog log;
  ToolRegistryBuilder builder;
  builder.register_handler("x", std::make_shared<TaggedHandler>("first"));
  builder.register_handler("x", std::make_shared<TaggedHandler>("second"));
  EXPECT_EQ(static_cast<const TaggedHandler&>(*builder.handlers().at("x")).tag(), "second");
  EXPECT_EQ(log.containing("overwriting handler for tool x").size(), 1u);
}

// The tools text is written directly from the specs, and it must equal, byte for byte, what
// building the JSON and dumping it gives. The switches bring together function, freeform, local
// shell and provider search specs so that the different forms are written.
TEST_F(ToolSetFixture, TheToolsTextIsTheDumpOfTheirJson) {
  features.enable(Feature::ApplyPatchFreeform).enable(Feature::WebSearchRequest).enable(Feature::ViewImageTool);
  family.experimental_supported_tools = {"read_file", "test_sync_tool"};
  family.shell_type = ConfigShellToolType::Local;
  mcp::ToolMap tools;
  mcp::Tool odd = nested_tool(3);
  // Covers what a JSON writer has to escape: a quote, a backslash, a newline, a tab and a control
  // character without a short form. The two-byte character checks text beyond ASCII.
  odd.description = "quotes \" and \\ and \n\t\x01 and \xC3\xA9";
  tools.emplace("srv__odd", odd);
  mcp::Tool extra;
  extra.input_schema.properties = quenlor::codec::JsonData(
      ToolJson::parse(R"({"m":{"type":"object","additionalProperties":{"type":"integer"}},"n":{"additionalProperties":true}})"));
  tools.emplace("srv__extra", extra);
  // Empty handlers will do, because only the specs are compared and no tool is called.
  auto [specs, registry] = build_specs(config(), &tools, ToolHandlers{}).build();
  std::vector<ToolSpec> offered;
  for (auto& c : specs) offered.push_back(c.spec);
  // Added by hand because the family has no form and the switch gives the freeform tool; this way
  // the JSON form of the patch tool is compared too.
  offered.push_back(create_apply_patch_json_tool());
  ToolJson array = ToolJson::array();
  for (auto& tool : create_tools_json_for_responses_api(offered)) array.push_back(std::move(tool));
  EXPECT_EQ(tools_json_text_for_responses_api(offered), array.dump());
}

// The JSON the model receives for the built-in definitions.
TEST(BuiltinToolsTest, ShellParametersInOrderWithTheirFlags) {
  // Searched as text rather than parsed, because the order of the members is part of what is
  // checked. Each search starts where the last key was found, so a key standing too early is not
  // found.
  const std::string shell = write_tool_spec(create_shell_tool()).dump();
  std::size_t at = 0;
  for (const char* key : {"\"command\"", "\"justification\"", "\"sandbox_permissions\"", "\"timeout_ms\"",
                          "\"workdir\""}) {
    const auto found = shell.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << shell;
    at = found;
  }
  EXPECT_NE(shell.find("\"additionalProperties\":false"), std::string::npos) << shell;
  EXPECT_NE(shell.find("\"strict\":false"), std::string::npos) << shell;
  EXPECT_NE(shell.find("\"required\":[\"command\"]"), std::string::npos) << shell;
  EXPECT_NE(shell.find(R"("command":{"type":"array","items":{"type":"string"},"description":"The command to execute"})"),
            std::string::npos)
      << "array items carry no description: " << shell;
}

// A tool without mandatory arguments leaves out the required member instead of writing an empty
// list. additionalProperties is false in both groups.
TEST(BuiltinToolsTest, RequiredMembersWhereTheyBelong) {
  struct Case {
    ToolSpec spec;
    bool has_required;
  };
  const std::vector<Case> cases = {
      {create_list_mcp_resources_tool(), false},   {create_list_mcp_resource_templates_tool(), false},
      {create_test_sync_tool(), false},            {create_read_mcp_resource_tool(), true},
      {create_web_fetch_tool(), true},             {create_exec_command_tool(), true},
  };
  for (const auto& c : cases) {
    const auto json = write_tool_spec(c.spec);
    EXPECT_EQ(json["parameters"].contains("required"), c.has_required) << c.spec.name << ": " << json.dump();
    EXPECT_EQ(json["parameters"]["additionalProperties"], false) << c.spec.name;
  }
  const auto read_file = write_tool_spec(create_read_file_tool());
  // The same holds for a nested object: indentation has no mandatory members, while barrier below
  // names two, in the order given.
  EXPECT_FALSE(read_file["parameters"]["properties"]["indentation"].contains("required"));
  const auto sync = write_tool_spec(create_test_sync_tool());
  EXPECT_EQ(sync["parameters"]["properties"]["barrier"]["required"], (ToolJson{"id", "participants"}));
  EXPECT_EQ(write_tool_spec(create_web_fetch_tool())["parameters"]["required"], (ToolJson{"url", "prompt"}));
  // Fixes the length of the description in bytes, so a changed text that is longer or shorter
  // fails here.
  EXPECT_EQ(plan_tool().description.size(), 157u);
  EXPECT_EQ(&plan_tool(), &plan_tool()) << "built once";
}

}  // namespace
}  // namespace ordano
