#include "ordano/model/responses_request.h"

#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "ordano/model/request_headers.h"

namespace ordano::api {
namespace {

ResponseItem item(const std::string& json) { return quenlor::codec::read_json_text<ResponseItem>(json); }

ToolSpec freeform_apply_patch() { return ToolSpec{ToolSpec::Kind::Freeform, "apply_patch", "", false, {}, "grammar", "lark", "x"}; }

TEST(StructuredShellOutput, Rendering) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"output":"hi","metadata":{"exit_code":0,"duration_seconds":1.5}})", "Exit code: 0\nWall time: 1.5 seconds\nOutput:\nhi"},
      {R"({"output":"x","metadata":{"exit_code":-2,"duration_seconds":2.0}})", "Exit code: -2\nWall time: 2 seconds\nOutput:\nx"},
      {R"({"output":"Total output lines: 3\n\nabc","metadata":{"exit_code":1,"duration_seconds":0.1}})",
       "Exit code: 1\nWall time: 0.1 seconds\nTotal output lines: 3\nOutput:\nabc"},
      {R"({"output":"Total output lines: x\nabc","metadata":{"exit_code":1,"duration_seconds":1}})",
       "Exit code: 1\nWall time: 1 seconds\nOutput:\nTotal output lines: x\nabc"},
      {R"({"output":"Total output lines: -3\nabc","metadata":{"exit_code":1,"duration_seconds":1}})",
       "Exit code: 1\nWall time: 1 seconds\nOutput:\nTotal output lines: -3\nabc"},
      {R"({"output":"Total output lines: 3","metadata":{"exit_code":1,"duration_seconds":1}})",
       "Exit code: 1\nWall time: 1 seconds\nOutput:\nTotal output lines: 3"},
      {R"({"output":"hi"})", std::nullopt},
      {R"({"output":"hi","metadata":{"exit_code":0,"duration_seconds":1}} trailing)", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_structured_shell_output(in), out) << in;
}

TEST(ApiPrompt, ShellOutputsAreRewrittenOnlyWithAFreeformApplyPatchTool) {
  Prompt prompt;
  prompt.input = {item(R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"})"),
                  item(R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"hi\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":1.5}}"})"),
                  item(R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"again\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":1.5}}"})")};
  prompt.tools = {freeform_apply_patch()};
  const ApiPrompt rewritten = build_api_prompt(prompt, "i", {});
  const auto& first = std::get<ResponseItem::FunctionCallOutput>(rewritten.input[1].value);
  EXPECT_EQ(first.output.content, "Exit code: 0\nWall time: 1.5 seconds\nOutput:\nhi");
  const auto& second = std::get<ResponseItem::FunctionCallOutput>(rewritten.input[2].value);
  EXPECT_TRUE(second.output.content.starts_with("{")) << "a second output of the same call stays";

  prompt.tools = {ToolSpec{ToolSpec::Kind::Function, "apply_patch", "", false, JsonSchema{JsonSchema::Kind::Object}}};
  const ApiPrompt unchanged = build_api_prompt(prompt, "i", {});
  EXPECT_TRUE(std::get<ResponseItem::FunctionCallOutput>(unchanged.input[1].value).output.content.starts_with("{"));
}

TEST(FullInstructions, ThePatchToolTextIsAddedOnlyWhenNeeded) {
  ModelFamily family = find_family_for_model("unknown-model");
  family.base_instructions = "base";
  family.needs_apply_patch_instructions = true;
  Prompt prompt;
  EXPECT_EQ(prompt.get_full_instructions(family), "base\n" + std::string(kApplyPatchToolInstructions));
  prompt.tools = {freeform_apply_patch()};
  EXPECT_EQ(prompt.get_full_instructions(family), "base");
  prompt.tools.clear();
  prompt.base_instructions_override = "mine";
  EXPECT_EQ(prompt.get_full_instructions(family), "mine");
  EXPECT_TRUE(kApplyPatchToolInstructions.starts_with("## `apply_patch`"));
}

ApiProvider provider(std::string name = "test", WireApi wire = WireApi::Responses) {
  ApiProvider p;
  p.name = std::move(name);
  p.base_url = "https://example.com/v1";
  p.wire = wire;
  return p;
}

TEST(ResponsesBody, NothingOptionalSet) {
  const std::vector<ResponseItem> input = {item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]})")};
  const BuiltRequest r = ResponsesRequestBuilder("m", "i", input)
                             .prompt_cache_key("conv-1")
                             .conversation("conv-1")
                             .build(provider());
  EXPECT_EQ(r.body.dump(),
            R"({"model":"m","instructions":"i","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
            R"("tools":[],"tool_choice":"auto","parallel_tool_calls":false,"reasoning":null,"store":false,"stream":true,"include":[],)"
            R"("prompt_cache_key":"conv-1"})");
  EXPECT_EQ(*find_header(r.headers, "conversation_id"), "conv-1");
  EXPECT_EQ(*find_header(r.headers, "session_id"), "conv-1");
  EXPECT_FALSE(find_header(r.headers, "x-zazero-subagent"));
}

TEST(ResponsesBody, ReasoningTextStoreAndItemIds) {
  const std::vector<ResponseItem> input = {
      item(R"({"type":"message","id":"m1","role":"assistant","content":[]})"),
      item(R"({"type":"reasoning","id":"r1","summary":[],"encrypted_content":null})"),
      item(R"({"type":"function_call","id":"","name":"f","arguments":"{}","call_id":"c"})"),
      item(R"({"type":"function_call_output","call_id":"c","output":"ok"})")};
  ToolJson schema = ToolJson::parse(R"({"type":"object"})");
  const BuiltRequest azure = ResponsesRequestBuilder("m", "i", input)
                                 .reasoning(Reasoning{})
                                 .text(create_text_param_for_request(Verbosity::Low, schema))
                                 .session_source(SessionSource{SubAgentSource{SubAgentSource::Review{}}})
                                 .build(provider("Azure"));
  EXPECT_EQ(azure.body["reasoning"].dump(), "{}");
  EXPECT_EQ(azure.body["store"], true);
  EXPECT_EQ(azure.body["input"][0]["id"], "m1");
  EXPECT_EQ(azure.body["input"][1]["id"], "r1");
  EXPECT_FALSE(azure.body["input"][2].contains("id")) << "an empty id is skipped";
  EXPECT_FALSE(azure.body["input"][3].contains("id"));
  EXPECT_EQ(azure.body["text"].dump(),
            R"({"verbosity":"low","format":{"type":"json_schema","strict":true,"schema":{"type":"object"},"name":"ordano_output_schema"}})");
  EXPECT_EQ(*find_header(azure.headers, "x-zazero-subagent"), "review");

  const BuiltRequest stored = ResponsesRequestBuilder("m", "i", input).store_override(true).build(provider());
  EXPECT_EQ(stored.body["store"], true);
  EXPECT_FALSE(stored.body["input"][0].contains("id")) << "stored but not on Azure: no ids";
  const BuiltRequest not_stored = ResponsesRequestBuilder("m", "i", input).store_override(false).build(provider("azure"));
  EXPECT_FALSE(not_stored.body["input"][0].contains("id"));

  Reasoning effort{ReasoningEffort::Medium, std::nullopt};
  EXPECT_EQ(ResponsesRequestBuilder("m", "i", input).reasoning(effort).build(provider()).body["reasoning"].dump(),
            R"({"effort":"medium"})");
  EXPECT_EQ(ResponsesRequestBuilder("m", "i", input).text(create_text_param_for_request(std::nullopt, schema)).build(provider()).body["text"].size(), 1u);
}

TEST(ResponsesBody, MissingParts) {
  const std::vector<std::pair<ResponsesRequestBuilder, std::string>> cases = {
      {ResponsesRequestBuilder(std::nullopt, "i", std::vector<ResponseItem>{}), "missing model for responses request"},
      {ResponsesRequestBuilder("m", std::nullopt, std::vector<ResponseItem>{}), "missing instructions for responses request"},
      {ResponsesRequestBuilder("m", "i", std::nullopt), "missing input for responses request"},
  };
  for (const auto& [builder, message] : cases) {
    try {
      builder.build(provider());
      ADD_FAILURE() << message;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.message, message);
    }
  }
}

struct FixedDelegate final : RequestAuthDelegate {
  std::map<std::string, std::string> pairs;
  std::string describe() const override { return "fixed"; }
  std::map<std::string, std::string> headers() const override { return pairs; }
  std::map<std::string, std::string> headers_for_request(const RequestAuthContext*) const override { return pairs; }
};

TEST(ExtraHeaders, DelegatesBetaFeaturesAndConversations) {
  FixedDelegate d;
  d.pairs = {{"Authorization", "tok"}, {"x-bad", "a\nb"}, {"X-Email", "e@x"}};
  const HeaderList h = delegate_headers(&d, nullptr);
  EXPECT_EQ(*find_header(h, "authorization"), "Bearer tok");
  EXPECT_FALSE(find_header(h, "x-bad"));
  EXPECT_EQ(*find_header(h, "x-email"), "e@x");
  d.pairs = {{"authorization", "BEARER t"}};
  EXPECT_EQ(*find_header(delegate_headers(&d, nullptr), "authorization"), "BEARER t");
  EXPECT_TRUE(delegate_headers(nullptr, nullptr).empty());

  EXPECT_TRUE(beta_feature_headers({}).empty());
  EXPECT_EQ(*find_header(beta_feature_headers({"a", "b"}), "x-ordano-beta-features"), "a,b");
  EXPECT_TRUE(build_conversation_headers(std::nullopt).empty());
  EXPECT_FALSE(subagent_header(SessionSource{SessionSource::Cli{}}));
  EXPECT_EQ(subagent_header(SessionSource{SubAgentSource{std::string("label")}}), "label");

  auto conv = std::make_shared<FixedDelegate>();
  register_request_auth_delegate("conv-x", conv);
  EXPECT_EQ(get_registered_request_auth_delegate("conv-x"), conv);
  EXPECT_EQ(get_registered_request_auth_delegate("conv-other"), get_global_request_auth_delegate());
}

}  // namespace
}  // namespace ordano::api
