// build/vesko over each vendor: the requests it would send with the vendors'
// own flags, the reading of their replies, their record kinds, and a prompt
// answered by each through build/tests/fake-model-api.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace vesko_vendors_test {

using nlohmann::json;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;

ToolRun vesko(const std::vector<std::string>& args, const std::string& input = "") {
  return test_support::run_tool(VESKO_TOOL, args, &input);
}

json line_of(const ToolRun& run) {
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
  return parsed;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kHi = R"({"preamble":"You are a helpful assistant.","chat_history":[{"role":"user","content":"hi"}]})";

TEST(VeskoVendorBody, EachVendorShowsItsUrlHeadersAndBody) {
  ScopedEnv key("VESKO_API_KEY", "sk-secret");
  const struct {
    std::vector<std::string> flags;
    const char* url;
    json headers;
    const char* body_start;
  } cases[] = {
      {{"--provider", "deepseek", "--model", "deepseek-chat", "--base-url", "https://ds.example.com"},
       "https://ds.example.com/chat/completions",
       {{"Authorization", "***"}, {"Content-Type", "application/json"}},
       R"({"model":"deepseek-chat","messages":[{"role":"system","content":"You are a helpful assistant."},{"role":"user","content":"hi"}],"temperature":null})"},
      {{"--provider", "groq", "--model", "llama", "--base-url", "https://groq.example.com/zazero/v1"},
       "https://groq.example.com/zazero/v1/chat/completions",
       {{"Authorization", "***"}, {"Content-Type", "application/json"}},
       R"({"model":"llama","messages":[{"role":"system","content":"You are a helpful assistant."},{"role":"user","content":"hi"}],"temperature":null})"},
      {{"--provider", "openrouter", "--model", "a/b", "--base-url", "https://or.example.com/api/v1", "--referer",
        "https://desk.example.com", "--title", "Desk"},
       "https://or.example.com/api/v1/chat/completions",
       {{"Authorization", "***"}, {"HTTP-Referer", "https://desk.example.com"}, {"X-Title", "Desk"}, {"Content-Type", "application/json"}},
       R"({"model":"a/b","messages":[{"role":"system","content":[{"type":"text","text":"You are a helpful assistant."}]},)"},
      {{"--provider", "cloudflare", "--model", "@cf/meta/llama-3.1-8b-instruct", "--account-id", "ACC1", "--base-url",
        "https://cf.example.com/client/v4/accounts"},
       "https://cf.example.com/client/v4/accounts/ACC1/ai/run/@cf/meta/llama-3.1-8b-instruct",
       {{"Content-Type", "application/json"}, {"Authorization", "***"}},
       R"({"messages":[{"role":"system","content":"You are a helpful assistant."},{"role":"user","content":"hi"}],"model":"@cf/meta/llama-3.1-8b-instruct"})"},
      {{"--provider", "anthropic", "--model", "claude-3-haiku-20240307", "--base-url", "https://an.example.com/", "--beta", "b1",
        "--beta", "b2"},
       "https://an.example.com/v1/messages",
       {{"x-api-key", "***"}, {"anthropic-version", "2023-06-01"}, {"anthropic-beta", "b1,b2"}, {"Content-Type", "application/json"}},
       R"({"model":"claude-3-haiku-20240307","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"max_tokens":4096,"system":"You are a helpful assistant."})"},
  };
  for (const auto& c : cases) {
    const ToolRun run = vesko(joined({"body"}, c.flags), kHi);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json out = line_of(run);
    EXPECT_EQ(out["url"], c.url);
    EXPECT_EQ(json::parse(run.out)["headers"], c.headers) << run.out;
    const std::size_t body_at = run.out.find(R"("body":)");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_EQ(run.out.substr(body_at + 7, std::string(c.body_start).size()), c.body_start) << run.out;
    EXPECT_EQ(run.out.find("sk-secret"), std::string::npos);
  }
}

TEST(VeskoVendorBody, VendorFlagsBelongToTheirVendorAndUnsafeIdsAreRefused) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"body", "--provider", "zazero", "--model", "m", "--account-id", "A"}, 2, "--account-id is not a setting of zazero (only of cloudflare)"},
      {{"body", "--provider", "groq", "--model", "m", "--beta", "x"}, 2, "--beta is not a setting of groq (only of anthropic)"},
      {{"body", "--provider", "anthropic", "--model", "m", "--title", "x"}, 2, "--title is not a setting of anthropic (only of openrouter)"},
      {{"body", "--provider", "cloudflare", "--model", "m"}, 2, "--provider cloudflare needs --account-id"},
      {{"body", "--provider", "cloudflare", "--model", "@cf/../../zones", "--account-id", "A"}, 1,
       "RequestError: `@cf/../../zones` cannot be placed in a request URL"},
      {{"body", "--provider", "cloudflare", "--model", "m", "--account-id", "A/../B"}, 1,
       "RequestError: `A/../B` cannot be placed in a request URL"},
      {{"body", "--provider", "anthropic", "--model", "claude-2"}, 1, "RequestError: `max_tokens` must be set for Anthropic"},
  };
  for (const auto& c : cases) {
    const ToolRun run = vesko(c.args, kHi);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message << run.err;
    EXPECT_EQ(line_of(run)["error"]["message"], c.message);
  }
}

TEST(VeskoVendorReply, EachVendorReadsItsRepliesAndFailsInItsOwnKind) {
  ScopedEnv level("QUENLOR_LOG", "info");
  const json text_block = json::array({{{"type", "text"}, {"text", "hello"}}});
  const struct {
    std::vector<std::string> flags;
    std::string body;
    const char* kind;  // "" for an answer
    std::string expected;  // the choice's JSON, or the error message
  } cases[] = {
      {{"--provider", "deepseek"}, quenlor::testing::deepseek_reply("hello")["body"].dump(), "", R"([{"type":"text","text":"hello"}])"},
      {{"--provider", "deepseek"}, R"({"choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":null}}]})",
       "JsonError", "JsonError: data did not match any variant of untagged enum ApiResponse at line 1 column 94"},
      {{"--provider", "groq"}, quenlor::testing::zazero_chat_reply({"hello"})["body"].dump(), "", R"([{"type":"text","text":"hello"}])"},
      {{"--provider", "groq"}, "oops", "HttpError", "HttpError: error decoding response body: expected value at line 1 column 1"},
      {{"--provider", "openrouter"}, R"({"message":"no credits"})", "ProviderError", "ProviderError: no credits"},
      {{"--provider", "cloudflare"}, quenlor::testing::cloudflare_envelope({{"response", "hello"}})["body"].dump(), "",
       R"([{"type":"text","text":"hello"}])"},
      {{"--provider", "cloudflare"}, quenlor::testing::cloudflare_envelope({{"response", ""}}, false, {"bad key"})["body"].dump(),
       "ProviderError", R"(ProviderError: Cloudflare API error: ["bad key"])"},
      {{"--provider", "anthropic"}, quenlor::testing::anthropic_reply(text_block)["body"].dump(), "", R"([{"type":"text","text":"hello"}])"},
      {{"--provider", "anthropic"}, R"({"type":"error","message":"overloaded"})", "ProviderError", "ProviderError: overloaded"},
  };
  for (const auto& c : cases) {
    const ToolRun run = vesko(joined(joined({"reply"}, c.flags), {"--model", "claude-3-haiku-20240307"}), c.body);
    const json out = line_of(run);
    if (std::string(c.kind).empty()) {
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(out["choice"], json::parse(c.expected));
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(out["error"]["kind"], c.kind);
      EXPECT_EQ(out["error"]["message"], c.expected);
    }
  }
  const ToolRun anthropic = vesko({"reply", "--provider", "anthropic", "--model", "m"}, quenlor::testing::anthropic_reply(text_block)["body"].dump());
  EXPECT_NE(anthropic.err.find(R"(Anthropic completion token usage: Input tokens: 10\nCache read input tokens: n/a\nCache creation input tokens: n/a\nOutput tokens: 5)"),
            std::string::npos)
      << anthropic.err;
  const ToolRun groq = vesko({"reply", "--provider", "groq", "--model", "m"}, quenlor::testing::zazero_chat_reply({"x"})["body"].dump());
  EXPECT_NE(groq.err.find(R"(groq completion token usage: "N/A")"), std::string::npos) << groq.err;
}

TEST(VeskoVendorRecords, TheNewKindsReadWhatTheVendorsSend) {
  const struct {
    const char* kind;
    const char* input;
    const char* expected;  // the canonical text, or "error: " and the start of the message
  } cases[] = {
      {"deepseek-message", R"({"role":"assistant","content":"x","tool_calls":null})", R"({"role":"assistant","content":"x"})"},
      {"deepseek-message", R"({"role":"assistant","content":null})", "error: invalid type: null, expected a string"},
      {"deepseek-reply", R"({"message":"quota","extra":1})", R"({"message":"quota"})"},
      {"openrouter-reply",
       R"({"id":"g","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"x"}}]})",
       R"({"id":"g","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":[{"type":"text","text":"x"}]}}]})"},
      {"cloudflare-envelope", R"({"result":{"response":"x","tool_calls":null},"success":true,"errors":[],"messages":[]})",
       R"({"result":{"response":"x","content":""},"success":true,"errors":[],"messages":[]})"},
      {"cloudflare-envelope", R"({"result":{"response":"x"},"success":true,"errors":[],"messages":[],"success":false})",
       "error: duplicate field `success`"},
      {"anthropic-content", R"({"text":"hi","type":"text","citations":[]})", R"({"type":"text","text":"hi"})"},
      {"anthropic-content", R"({"type":"image","source":{"data":"x","media_type":"image/bmp","type":"base64"}})",
       "error: unknown variant `image/bmp`, expected one of `image/jpeg`, `image/png`, `image/gif`, `image/webp`"},
      {"anthropic-reply", R"({"message":"busy","type":"error"})", R"({"type":"error","message":"busy"})"},
      {"gemini-content", R"({"parts":"hi","role":"model"})", R"({"parts":[{"text":"hi"}],"role":"model"})"},
      {"gemini-part", R"({"text":"a","extra":1})", "error: "},
      {"gemini-reply", R"({"candidates":[{"content":{"parts":"x"},"finishReason":"WEIRD"}]})", "error: unknown variant `WEIRD`"},
      {"gemini-schema", R"({"type":"string","maxItems":2})", R"({"type":"string"})"},
      {"gemini-generation-config", R"({"topK":40,"temperature":0.2})", R"({"temperature":0.2,"topK":40})"},
      {"vesko-reply", R"({"n":1})", R"({"Raw":"{\"n\":1}"})"},
  };
  for (const auto& c : cases) {
    const ToolRun run = vesko({"records", "canon", c.kind}, c.input);
    const std::string expected = c.expected;
    if (expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(run.exit_code, 1) << c.input;
      EXPECT_EQ(line_of(run)["error"]["message"].get<std::string>().rfind(expected.substr(7), 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, 0) << c.input << run.err;
      EXPECT_EQ(run.out, expected + "\n");
    }
  }
}

TEST(VeskoVendorPrompt, GeminiAnswersWithItsKeyInTheQuery) {
  ScopedEnv key("VESKO_API_KEY", "sk-test");
  TempFolder folder;
  FakeModelApiProcess api(folder, {{"routes", {{"POST /v1beta/models/gemini-2.0-flash-lite:generateContent",
                                                {quenlor::testing::gemini_reply(json::array({{{"text", "hello"}}}))}}}}});
  const ToolRun run = vesko({"prompt", "--provider", "gemini", "--model", "gemini-2.0-flash-lite", "--base-url", api.url(), "hi"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(line_of(run), json::parse(R"({"answer":"hello"})"));
  const auto sent = api.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"]["key"], "sk-test");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST(VeskoVendorPrompt, EachVendorAnswersAPromptThroughTheFake) {
  ScopedEnv key("VESKO_API_KEY", "sk-test");
  const json text_block = json::array({{{"type", "text"}, {"text", "hello from the vendor"}}});
  const struct {
    const char* provider;
    const char* route;
    const char* base_path;
    json reply;
    std::vector<std::string> flags;
    const char* key_header;
  } cases[] = {
      {"deepseek", "POST /chat/completions", "", quenlor::testing::deepseek_reply("hello from the vendor"), {}, "authorization"},
      {"groq", "POST /zazero/v1/chat/completions", "/zazero/v1", quenlor::testing::zazero_chat_reply({"hello from the vendor"}), {},
       "authorization"},
      {"openrouter", "POST /api/v1/chat/completions", "/api/v1", quenlor::testing::zazero_chat_reply({"hello from the vendor"}), {},
       "authorization"},
      {"cloudflare", "POST /client/v4/accounts/ACC/ai/run/@cf/meta/m", "/client/v4/accounts",
       quenlor::testing::cloudflare_envelope({{"response", "hello from the vendor"}}), {"--account-id", "ACC"}, "authorization"},
      {"anthropic", "POST /v1/messages", "", quenlor::testing::anthropic_reply(text_block), {}, "x-api-key"},
      {"vertexai", "POST /europe-west4/v1/projects/P/locations/europe-west4/publishers/google/models/claude-3-5-haiku-20241022:generateContent",
       "/{region}", quenlor::testing::gemini_reply(json::array({{{"text", "hello from the vendor"}}})),
       {"--project", "P", "--location", "europe-west4", "--token-env", "VESKO_API_KEY"}, "authorization"},
      {"vesko", "POST /v1/chat/completions", "", json{{"body", {{"content", "hello from the vendor"}, {"model", "m"}}}},
       {"--email", "a@b.c", "--token-env", "VESKO_API_KEY"}, "authorization"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    FakeModelApiProcess api(folder, {{"routes", {{c.route, {c.reply}}}}});
    const std::string model = std::string(c.provider) == "cloudflare" ? "@cf/meta/m" : "claude-3-5-haiku-20241022";
    std::vector<std::string> args = {"prompt", "--provider", c.provider, "--model", model, "--base-url", api.url() + c.base_path,
                                     "--preamble", "You are a helpful assistant."};
    args = joined(args, c.flags);
    args.push_back("hi");
    const ToolRun run = vesko(args);
    ASSERT_EQ(run.exit_code, 0) << c.provider << ": " << run.out << run.err;
    EXPECT_EQ(line_of(run), json::parse(R"({"answer":"hello from the vendor"})")) << c.provider;
    const auto sent = api.requests();
    ASSERT_EQ(sent.size(), 1u) << c.provider;
    EXPECT_NE(sent[0]["headers"][c.key_header].get<std::string>().find("sk-test"), std::string::npos) << c.provider;
    EXPECT_NE(sent[0]["raw_body"].get<std::string>().find("You are a helpful assistant."), std::string::npos) << c.provider;
  }
}

TEST(VeskoVendorPrompt, EveryVendorsRequestIsBoundedByTheTimeOut) {
  ScopedEnv key("VESKO_API_KEY", "sk-test");
  const std::vector<std::vector<std::string>> vendors = {
      {"--provider", "deepseek"},   {"--provider", "groq"},      {"--provider", "openrouter"},
      {"--provider", "cloudflare", "--account-id", "ACC"}, {"--provider", "anthropic"},
  };
  for (const auto& vendor : vendors) {
    TempFolder folder;
    FakeModelApiProcess api(folder, {{"routes", {{"POST /chat/completions", {{{"delay_ms", 3000}, {"body", "late"}}}},
                                                 {"POST /ACC/ai/run/m", {{{"delay_ms", 3000}, {"body", "late"}}}},
                                                 {"POST /v1/messages", {{{"delay_ms", 3000}, {"body", "late"}}}}}}});
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = vesko(joined({"complete", "--timeout-ms", "300", "--model", "m", "--base-url", api.url()}, vendor),
                              R"({"chat_history":[{"role":"user","content":"hi"}],"max_tokens":5})");
    EXPECT_EQ(run.exit_code, 1) << vendor[1];
    EXPECT_EQ(line_of(run)["error"]["kind"], "HttpError") << vendor[1];
    EXPECT_NE(run.out.find("timed out after 0.3 s"), std::string::npos) << vendor[1] << run.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << vendor[1];
  }
}

}  // namespace vesko_vendors_test
