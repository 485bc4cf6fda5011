// The OpenRouter client: its headers, the fixed keys of its body, its reply
// records and their conversion (empty texts kept), against the fake model
// API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/openrouter/client.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace openrouter_test {

namespace orr = llm::openrouter;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::prompt, provider_cases::request,
    provider_cases::tool;
using nlohmann::json;

// Builds a new client for each call, so variables and options set just before it take effect.
// value() takes success for granted, so a test that expects a refused client must call from_url
// itself, as the one with a line feed in the title does.
orr::CompletionModel model_at(const std::string& base, orr::Client::Options options = {}) {
  return orr::Client::from_url("or-test", base, std::move(options)).value().completion_model("zazero/zuz-4o-mini");
}
std::string body(CompletionRequest r) { return body_of(model_at("https://openrouter.ai/api/v1"), std::move(r)); }

// The two fixed keys that end a body with no extra parameters; the closing brace is left to the
// caller. A body whose extra parameters change parallel_tool_calls or add keys can't use it and is
// spelled out in full.
const std::string kTail = R"("parallel_tool_calls":true,"usage":{"include":true})";

// Bodies are compared as text, so the order of the keys counts as well as their values.
// Temperature and tools are written as null when unset, and a preamble of three spaces still
// becomes a system message, untrimmed.
TEST(OpenRouterBody, HoldsItsFixedKeysAndNothingElse) {
  EXPECT_EQ(body(prompt("hi", "   ")),
            R"({"model":"zazero/zuz-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":"   "}]},)"
            R"({"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":null,"tools":null,)" + kTail + "}");
  // Temperature and tools now replace their nulls in the same places. The limit of 10 set below
  // must leave no trace in the body, and the tools bring no tool_choice with them.
  CompletionRequest tools = prompt("hi");
  tools.tools = {tool("calc")};
  tools.temperature = 1.0;
  tools.max_tokens = 10;
  EXPECT_EQ(body(std::move(tools)),
            R"({"model":"zazero/zuz-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":1.0,)"
            R"("tools":[{"type":"function","function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}],)" + kTail + "}")
      << "no tool_choice, no max_tokens";
  // Extra parameters are merged over the fixed keys: parallel_tool_calls turns false but keeps its
  // place, while max_tokens, a new key, goes to the end. That is how a token limit reaches this
  // body, since the request's own field is left out.
  CompletionRequest extra = prompt("hi");
  extra.additional_params = json_of(R"({"parallel_tool_calls":false,"max_tokens":64})");
  EXPECT_EQ(body(std::move(extra)),
            R"({"model":"zazero/zuz-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":null,"tools":null,)"
            R"("parallel_tool_calls":false,"usage":{"include":true},"max_tokens":64})");
  // An image as a tool result has no form in these messages, so the conversion fails and the
  // caller gets an error instead of a body with the image dropped.
  const auto failing = request({assistant({call("c", "f")}),
                                Message::user(OneOrMany<UserContent>::one(UserContent::tool_result(
                                    "c", OneOrMany<llm::ToolResultContent>::one(llm::ToolResultContent{llm::Image{"x", {}, {}, {}}}))))});
  EXPECT_EQ(body(failing), "error: RequestError: Message conversion error: Tool result content does not support non-text");
}

TEST(OpenRouterClient, SendsTheKeyRefererAndTitleInThisOrder) {
  {
    // The inner block limits these two overrides to the default case; they end before the same
    // variables are set again below.
    test_support::ScopedEnv referer(orr::kRefererVariable, std::nullopt);
    test_support::ScopedEnv title(orr::kTitleVariable, std::nullopt);
    const auto wire = model_at("https://openrouter.ai/api/v1").wire_request(prompt("hi")).value();
    EXPECT_EQ(wire.url, "https://openrouter.ai/api/v1/chat/completions");
    // The whole list is compared, which fixes the order too. The checks below rely on it when they
    // pick the referer by index 1 and the title by index 2.
    EXPECT_EQ(headers_of(wire), (std::vector<std::string>{"Authorization: Bearer or-test", "HTTP-Referer: https://quenlor.com",
                                                          "X-Title: Quenlor", "Content-Type: application/json"}));
  }
  test_support::ScopedEnv referer(orr::kRefererVariable, "https://desk.example.com");
  test_support::ScopedEnv title(orr::kTitleVariable, "Desk");
  EXPECT_EQ(headers_of(model_at("https://h").wire_request(prompt("hi")).value())[2], "X-Title: Desk");
  // Only the title is given as an option, so the two sources can be told apart: the referer still
  // comes from the environment, while "Mine" wins over the variable's "Desk".
  orr::Client::Options given;
  given.title = "Mine";
  EXPECT_EQ(headers_of(model_at("https://h", given).wire_request(prompt("hi")).value())[1],
            "HTTP-Referer: https://desk.example.com");
  EXPECT_EQ(headers_of(model_at("https://h", given).wire_request(prompt("hi")).value())[2], "X-Title: Mine");
  // A line break can't stand in a header value, so the client is refused when it is built, before
  // there is a request to send.
  given.title = "two\nlines";
  EXPECT_EQ(orr::Client::from_url("k", "https://h", given).error().kind(), llm::CompletionError::Kind::HttpError);
}

// Wraps the choices in an otherwise complete reply, so a case differs from the next in its choices
// alone. read_reply is given the status and text directly, and no server is needed.
std::string reply_of(const std::string& choices, int status = 200) {
  return answer_of(model_at("https://h").read_reply(
      status, R"({"id":"gen-1","object":"chat.completion","created":1,"model":"m","choices":)" + choices + "}"));
}

TEST(OpenRouterReply, TheFirstChoiceGivesEveryTextThenTheCalls) {
  // A refusal counts as text and keeps its place before the later text, with the calls after both.
  // Only the first choice is read: null content there is an error even though the second choice
  // says "later". A first message from the user role is an error as well.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"index":0,"message":{"role":"assistant","content":""}}])", "text "},
      {R"([{"index":0,"native_finish_reason":null,"message":{"role":"assistant","content":[{"type":"refusal","refusal":"no"},)"
       R"({"type":"text","text":"ok"}],"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"stop"}])",
       "text no | text ok | call c1 f {}"},
      {R"([{"index":0,"message":{"role":"assistant","content":null}},{"index":1,"message":{"role":"assistant","content":"later"}}])",
       "error: ResponseError: Response contained no message or tool call (empty)"},
      {R"([{"index":0,"message":{"role":"user","content":"hi"}}])",
       "error: ResponseError: Response did not contain a valid message or tool call"},
      {"[]", "error: ResponseError: Response contained no choices"},
  };
  for (const auto& [choices, expected] : cases) EXPECT_EQ(reply_of(choices), expected) << choices;
  // These are whole reply bodies, so they go to read_reply without the wrapper. A message at the
  // top level is the provider's error even with status 200. An object matching no known form is a
  // decoding error at its last column, 22 for this 22-character text. With status 401 the body is
  // passed on as it is, JSON or not.
  const std::pair<std::pair<int, std::string>, std::string> bodies[] = {
      {{200, R"({"message":"No endpoints found"})"}, "error: ProviderError: No endpoints found"},
      {{200, R"({"error":{"code":400}})"},
       "error: HttpError: error decoding response body: data did not match any variant of untagged enum ApiResponse at line 1 column 22"},
      {{200, "{"}, "error: HttpError: error decoding response body: EOF while parsing an object at line 1 column 1"},
      {{401, "no auth"}, "error: ProviderError: no auth"},
  };
  for (const auto& [reply, expected] : bodies) {
    EXPECT_EQ(answer_of(model_at("https://h").read_reply(reply.first, reply.second)), expected) << reply.second;
  }
}

TEST(OpenRouterCompletion, AnswersThroughTheFakeAndLogsTheUsage) {
  CapturedLog log;
  quenlor::testing::FakeModelServer server;
  // Two replies for one route, taken in turn: the first reports its usage, the second is made
  // without any, which gives the two log lines checked at the end.
  server.route("POST /api/v1/chat/completions",
               {quenlor::testing::zazero_chat_reply({"hello"}, json::array(),
                                                    {{"prompt_tokens", 4}, {"completion_tokens", 2}, {"total_tokens", 6}}),
                quenlor::testing::zazero_chat_reply({"again"})});
  const auto model = model_at(server.url("/api/v1"));
  const auto first = llm_test::run(model.completion(prompt("hi")));
  EXPECT_EQ(answer_of(first), "text hello");
  EXPECT_EQ(first.value().raw_response.usage->completion_tokens, 2u);
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text again");
  const auto sent = server.request_log().at(0);
  // Both values are the defaults, so the two variables must be absent from the environment while
  // this test runs.
  EXPECT_EQ(sent["headers"]["http-referer"], "https://quenlor.com");
  EXPECT_EQ(sent["headers"]["x-title"], "Quenlor");
  // The line shows the prompt and total counts, 4 and 6; the 2 completion tokens are checked on
  // the raw response above instead.
  EXPECT_TRUE(log.has(R"(OpenRouter completion token usage: "Prompt tokens: 4 Total tokens: 6" target=lorvic)"));
  EXPECT_TRUE(log.has(R"(OpenRouter completion token usage: "N/A")"));
}

}  // namespace openrouter_test
