// build/vesko end to end: the record kinds, the request a completion sends,
// the reading of replies, completions and prompts against
// build/tests/fake-model-api started on 127.0.0.1 by the tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;

ToolRun vesko(const std::vector<std::string>& args, const std::string* input = nullptr) {
  return test_support::run_tool(VESKO_TOOL, args, input);
}
ToolRun vesko(const std::vector<std::string>& args, const std::string& input) { return vesko(args, &input); }

json line_of(const ToolRun& run) {
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
  return parsed;
}

struct Canon {
  const char* kind;
  const char* input;
  const char* expected;  // the canonical text, or "error: " and the start of the message
};

TEST(VeskoRecords, CanonReadsWhatVendorsSendAndNamesWhatIsWrong) {
  const Canon cases[] = {
      {"zazero-message", R"({"role":"user","content":"hi"})", R"({"role":"user","content":[{"type":"text","text":"hi"}]})"},
      {"zazero-message", R"({"role":"tool","tool_call_id":"c","content":"hi"})",
       "error: invalid type: string \"hi\", expected a sequence of at least one element"},
      {"zazero-message", R"({"role":"user","content":[{"type":"image","image":"x"}]})",
       "error: unknown variant `image`, expected one of `text`, `image_url`, `input_audio`"},
      {"zazero-tool-call", R"({"id":"c1","function":{"name":"f","arguments":"{}"}})",
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})"},
      {"zazero-tool-call", R"({"id":"c1","function":{"name":"f","arguments":{}}})", "error: invalid type: map, expected a string"},
      {"zazero-tool-call", R"({"id":"c1","function":{"name":"f","arguments":"{\"x\": 1}"},"extra_content":{"k":[1]}})",
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"},"extra_content":{"k":[1]}})"},
      {"assistant-content", R"({"text":"hi","id":"c1"})", R"({"text":"hi"})"},
      {"assistant-content", R"({"id":"c1"})", "error: data did not match any variant of untagged enum AssistantContent"},
      {"image-detail", R"("High")", "error: unknown variant `High`, expected one of `low`, `high`, `auto`"},
      {"image-detail", "2", R"("auto")"},
      {"image-detail", "3", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"audio-media-type", R"("pcm16")", R"("pcm16")"},
      {"zazero-reply", R"({"message":"quota"})", R"({"message":"quota"})"},
  };
  for (const Canon& c : cases) {
    const ToolRun run = vesko({"records", "canon", c.kind}, std::string(c.input));
    const std::string expected = c.expected;
    if (expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(run.exit_code, 1) << c.input;
      const json out = line_of(run);
      EXPECT_EQ(out["error"]["kind"], "JsonError");
      EXPECT_EQ(out["error"]["message"].get<std::string>().rfind(expected.substr(7), 0), 0u) << out.dump();
      EXPECT_EQ(run.err.rfind("vesko records canon: " + expected.substr(7), 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 0) << c.input << run.err;
      EXPECT_EQ(run.out, expected + "\n");
    }
  }
  const ToolRun kinds = vesko({"records", "kinds"});
  EXPECT_EQ(kinds.exit_code, 0);
  EXPECT_EQ(line_of(kinds).size(), 23u);
  EXPECT_EQ(vesko({"records", "canon", "no-such-kind"}, std::string("1")).exit_code, 2);
}

const std::string kCheckRequest =
    R"({"preamble":"You are a helpful assistant.","chat_history":[{"role":"user","content":"hi"}]})";

TEST(VeskoBody, ShowsTheRequestWithSecretsHidden) {
  ScopedEnv key("VESKO_API_KEY", "sk-secret");
  ScopedEnv base("ZAZERO_BASE_URL", "https://gateway.example.com/v1/");
  const ToolRun run = vesko({"body", "--provider", "zazero", "--model", "zuz-4o-mini"}, kCheckRequest);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"method":"POST","url":"https://gateway.example.com/v1/chat/completions","headers":{"Authorization":"***","Content-Type":"application/json"},)"
            R"("body":{"model":"zuz-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":"You are a helpful assistant."}]},{"role":"user","content":[{"type":"text","text":"hi"}]}]}})"
            "\n");
  EXPECT_EQ(run.out.find("sk-secret"), std::string::npos);

  TempFolder folder;
  const auto file = folder.file(
      "request.json",
      R"({"chat_history":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":0.7,"max_tokens":9,)"
      R"("tools":[{"name":"calc","description":"adds","parameters":{"type":"object"}}]})");
  const ToolRun tools = vesko({"body", "--provider", "zazero", "--model", "m", "--base-url", "http://127.0.0.1:9/x", "--request",
                               file.string()});
  ASSERT_EQ(tools.exit_code, 0) << tools.err;
  const json out = line_of(tools);
  EXPECT_EQ(out["url"], "http://127.0.0.1:9/x/chat/completions");
  EXPECT_NE(tools.out.find(R"("tools":[{"type":"function","function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}],"tool_choice":"auto","temperature":0.7})"),
            std::string::npos)
      << tools.out;
  EXPECT_EQ(tools.out.find("max_tokens"), std::string::npos);
}

TEST(VeskoBody, RefusesABadRequestAndBadFlags) {
  const ToolRun bad = vesko({"body", "--provider", "zazero", "--model", "m"},
                            std::string(R"({"chat_history":[{"role":"user","content":[{"type":"reasoning","text":"r"}]}]})"));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(line_of(bad)["error"]["kind"], "InputError");
  EXPECT_NE(bad.err.find("message 1: a user message cannot hold a `reasoning` item"), std::string::npos) << bad.err;
  EXPECT_EQ(vesko({"body", "--provider", "nobody", "--model", "m"}, kCheckRequest).exit_code, 2);
  EXPECT_EQ(vesko({"body", "--model", "m"}, kCheckRequest).exit_code, 2);
  EXPECT_EQ(vesko({"body", "--provider", "zazero", "--provider", "zazero", "--model", "m"}, kCheckRequest).exit_code, 2);
}

std::string reply_body(const json& usage) {
  return quenlor::testing::zazero_chat_reply({"hello"}, json::array(), usage)["body"].dump();
}

TEST(VeskoReply, ReadsRepliesAsTheCompletionDoes) {
  ScopedEnv level("QUENLOR_LOG", "info");
  const ToolRun used = vesko({"reply", "--provider", "zazero", "--model", "m"}, reply_body({{"prompt_tokens", 12}, {"total_tokens", 40}}));
  ASSERT_EQ(used.exit_code, 0) << used.err;
  EXPECT_EQ(line_of(used)["choice"], json::parse(R"([{"type":"text","text":"hello"}])"));
  EXPECT_EQ(line_of(used)["raw"]["usage"]["total_tokens"], 40);
  EXPECT_NE(used.err.find(R"(ZazeRO completion token usage: "Prompt tokens: 12 Total tokens: 40" target=lorvic)"), std::string::npos)
      << used.err;
  const ToolRun unused = vesko({"reply", "--provider", "zazero", "--model", "m"}, reply_body(nullptr));
  EXPECT_NE(unused.err.find(R"(ZazeRO completion token usage: "N/A")"), std::string::npos) << unused.err;

  const struct {
    const char* status;
    std::string body;
    const char* kind;
    std::string message;
  } failures[] = {
      {"429", "slow down", "ProviderError", "ProviderError: slow down"},
      {"200", R"({"message":"quota"})", "ProviderError", "ProviderError: quota"},
      {"200", R"({"id":"r","object":"o","created":1,"model":"m","choices":[]})", "ResponseError",
       "ResponseError: Response contained no choices"},
      {"200", "not json", "JsonError", "JsonError: expected ident at line 1 column 2"},
  };
  for (const auto& f : failures) {
    const ToolRun run = vesko({"reply", "--provider", "zazero", "--model", "m", "--status", f.status}, f.body);
    EXPECT_EQ(run.exit_code, 1);
    const json out = line_of(run);
    EXPECT_EQ(out["error"]["kind"], f.kind);
    EXPECT_EQ(out["error"]["message"], f.message);
    EXPECT_NE(run.err.find("vesko reply: " + f.message + "\n"), std::string::npos) << run.err;
  }
}

struct AgainstTheFake : ::testing::Test {
  TempFolder folder;
  ScopedEnv key{"VESKO_API_KEY", "sk-test"};

  std::vector<std::string> model_flags(const FakeModelApiProcess& api) {
    return {"--provider", "zazero", "--model", "zuz-4o-mini", "--base-url", api.url() + "/v1"};
  }
  json script(std::vector<json> replies) { return {{"routes", {{"POST /v1/chat/completions", replies}}}}; }
};

TEST_F(AgainstTheFake, CompleteSendsOneRequestAndPrintsChoiceAndRaw) {
  FakeModelApiProcess api(folder, script({quenlor::testing::zazero_chat_reply(
                                      {"a", "b"}, json::array({{{"id", "c1"}, {"name", "f"}, {"arguments", {{"x", 1}}}}}))}));
  std::vector<std::string> args = {"complete"};
  for (const auto& flag : model_flags(api)) args.push_back(flag);
  const ToolRun run = vesko(args, kCheckRequest);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = line_of(run);
  EXPECT_EQ(out["choice"], json::parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"},)"
                                       R"({"type":"tool_call","id":"c1","function":{"name":"f","arguments":{"x":1}}}])"));
  EXPECT_EQ(out["raw"]["id"], "chatcmpl-1");
  const auto sent = api.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/v1/chat/completions");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer sk-test");
  EXPECT_EQ(sent[0]["raw_body"],
            R"({"model":"zuz-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":"You are a helpful assistant."}]},{"role":"user","content":[{"type":"text","text":"hi"}]}]})");
}

TEST_F(AgainstTheFake, APlainHttpBaseElsewhereFailsUnsentAndASlowOneTimesOut) {
  const ToolRun refused = vesko({"complete", "--provider", "zazero", "--model", "m", "--base-url", "http://models.example.com/v1"},
                                kCheckRequest);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(line_of(refused)["error"]["kind"], "HttpError");
  EXPECT_EQ(line_of(refused)["error"]["message"].get<std::string>().rfind(
                "HttpError: Refusing to send credentials to models.example.com over plain http", 0),
            0u);

  FakeModelApiProcess api(folder, script({{{"delay_ms", 3000}, {"body", "late"}}}));
  std::vector<std::string> args = {"complete", "--timeout-ms", "500"};
  for (const auto& flag : model_flags(api)) args.push_back(flag);
  const ToolRun slow = vesko(args, kCheckRequest);
  EXPECT_EQ(slow.exit_code, 1);
  const std::string message = line_of(slow)["error"]["message"];
  EXPECT_NE(message.find("timed out after 0.5 s"), std::string::npos) << message;

  ScopedEnv no_key("VESKO_API_KEY", std::nullopt);
  const ToolRun keyless = vesko(args, kCheckRequest);
  EXPECT_EQ(keyless.exit_code, 1);
  EXPECT_EQ(line_of(keyless)["error"]["message"], "the API key variable VESKO_API_KEY is not set");
}

TEST_F(AgainstTheFake, PromptAnswersWithThePreambleAndRunsToolsUpToTheLimit) {
  FakeModelApiProcess api(folder, script({quenlor::testing::zazero_chat_reply({}, json::array({{{"id", "c1"}, {"name", "look"}, {"arguments", {{"q", "x"}}}}})),
                                          quenlor::testing::zazero_chat_reply({"it is x"})}));
  const auto tools = folder.file("tools.json", R"([{"name":"look","description":"finds {prompt}","output":"x found"}])");
  std::vector<std::string> args = {"prompt", "--preamble", "You are a helpful assistant.", "--tools", tools.string(),
                                   "--tool-name", "look"};
  for (const auto& flag : model_flags(api)) args.push_back(flag);
  args.push_back("what is x?");
  const ToolRun run = vesko(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(line_of(run), json::parse(R"({"answer":"it is x"})"));
  const auto sent = api.requests();
  ASSERT_EQ(sent.size(), 2u);
  const json first = json::parse(sent[0]["raw_body"].get<std::string>());
  EXPECT_EQ(first["messages"][0]["content"][0]["text"], "You are a helpful assistant.");
  EXPECT_EQ(first["tools"][0]["function"]["description"], "finds what is x?");
  const json second = json::parse(sent[1]["raw_body"].get<std::string>());
  EXPECT_EQ(second["messages"].back(), json::parse(R"({"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"x found"}]})"));
}

TEST_F(AgainstTheFake, PromptAtTheLimitReportsTheHistoryAndThePendingResults) {
  FakeModelApiProcess api(folder, script({quenlor::testing::zazero_chat_reply({}, json::array({{{"id", "c1"}, {"name", "echo"}, {"arguments", {{"n", 1}}}}}))}));
  const auto tools = folder.file("tools.json", R"([{"name":"echo","echo":true},{"name":"broken","error":"disk full"}])");
  const auto history = folder.file("history.json", R"([{"role":"user","content":"earlier"},{"role":"assistant","content":[{"type":"text","text":"ok"}]}])");
  std::vector<std::string> args = {"prompt", "--tools", tools.string(), "--history", history.string()};
  for (const auto& flag : model_flags(api)) args.push_back(flag);
  args.push_back("go");
  const ToolRun run = vesko(args);
  EXPECT_EQ(run.exit_code, 1);
  const json out = line_of(run);
  EXPECT_EQ(out["error"]["kind"], "MaxDepthError");
  EXPECT_EQ(out["error"]["message"], "MaxDepthError: (reached limit: 0)");
  EXPECT_EQ(out["error"]["max_depth"], 0);
  EXPECT_EQ(out["error"]["chat_history"].size(), 6u) << "two earlier, then prompt, call, results, call";
  EXPECT_EQ(out["error"]["prompt"], json::parse(R"({"role":"user","content":[{"type":"tool_result","id":"c1","content":[{"type":"text","text":"{\"n\":1}"}]}]})"));
  EXPECT_EQ(out["history"], out["error"]["chat_history"]);
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(run.err, "vesko prompt: MaxDepthError: (reached limit: 0)\n");
}

TEST_F(AgainstTheFake, PromptFailuresNameTheMissingToolAndTheFailingOne) {
  FakeModelApiProcess api(folder, script({quenlor::testing::zazero_chat_reply({}, json::array({{{"id", "c1"}, {"name", "lookup"}}}))}));
  std::vector<std::string> args = {"prompt", "--tool-name", "a", "--tool-name", "missing"};
  const auto tools = folder.file("tools.json", R"([{"name":"a","output":"x"}])");
  args.push_back("--tools");
  args.push_back(tools.string());
  for (const auto& flag : model_flags(api)) args.push_back(flag);
  args.push_back("hi");
  const ToolRun run = vesko(args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(line_of(run)["error"]["message"], "CompletionError: RequestError: ToolNotFoundError: lookup");
  EXPECT_NE(run.err.find("Tool implementation not found in toolset: missing"), std::string::npos) << run.err;
  const json first = json::parse(api.requests().at(0)["raw_body"].get<std::string>());
  ASSERT_EQ(first["tools"].size(), 1u);
  EXPECT_EQ(first["tools"][0]["function"]["name"], "a");

  const auto bad_tools = folder.file("bad.json", R"([{"name":"a"}])");
  std::vector<std::string> bad = {"prompt", "--tools", bad_tools.string(), "--provider", "zazero", "--model", "m", "hi"};
  const ToolRun refused = vesko(bad);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(line_of(refused)["error"]["kind"], "InputError");
}

}  // namespace
