// The Groq client: its request body and plain messages, the refusal of a
// history tool call, its reading of ZazeRO replies (decoding failures as
// HttpError) and the usage line, against the fake model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/groq/client.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace groq_test {

namespace gq = llm::groq;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::image, provider_cases::prompt,
    provider_cases::request, provider_cases::result, provider_cases::result_text, provider_cases::text,
    provider_cases::tool, provider_cases::user;
using nlohmann::json;

// Makes a client for the given base with a fixed key and model. Tests of bodies and replies pass
// an address that is never contacted; the others pass the fake server's.
gq::CompletionModel model_at(const std::string& base) {
  return gq::Client::from_url("gsk-test", base).value().completion_model("llama-3.1-8b-instant");
}
std::string body(CompletionRequest r) { return body_of(model_at("https://api.groq.com/zazero/v1"), std::move(r)); }
// Returns the messages array of the body for a history. Going through the json type sorts the
// keys, so content stands before role in the expected texts here, while the raw body writes role
// first.
std::string messages_of(std::vector<Message> history) {
  const json sent = json::parse(body(request(std::move(history))), nullptr, false);
  return sent.is_discarded() ? body(request(std::move(history))) : sent["messages"].dump();
}

TEST(GroqBody, TemperatureIsAlwaysThirdAndToolsFollowIt) {
  // An unset temperature is written as null and not left out, and the system prompt is an ordinary
  // first message.
  EXPECT_EQ(body(prompt("hi", "You are a helpful assistant.")),
            R"({"model":"llama-3.1-8b-instant","messages":[{"role":"system","content":"You are a helpful assistant."},)"
            R"({"role":"user","content":"hi"}],"temperature":null})");
  // With tools present, tool_choice is added as "auto" and the additional parameters follow at the
  // end. The max_tokens of 9 does not appear in the expected body: this client does not send it.
  CompletionRequest tools = prompt("hi");
  tools.tools = {tool("calc")};
  tools.temperature = 0.2;
  tools.max_tokens = 9;
  tools.additional_params = json_of(R"({"seed":1})");
  EXPECT_EQ(body(std::move(tools)),
            R"({"model":"llama-3.1-8b-instant","messages":[{"role":"user","content":"hi"}],"temperature":0.2,)"
            R"("tools":[{"type":"function","function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}],"tool_choice":"auto","seed":1})");
}

TEST(GroqBody, EachMessageIsOnePlainMessage) {
  // A user message is reduced to its first text: the tool result before "a" and the "b" after it
  // are both lost. An image alone leaves null as the content. Assistant items are treated
  // differently, with texts and reasoning joined by line breaks in their order.
  const std::pair<std::vector<Message>, const char*> cases[] = {
      {{user({result("c1", {result_text("42")}), text("a"), text("b")})}, R"([{"content":"a","role":"user"}])"},
      {{user({UserContent{image(llm::ContentFormat::Base64, llm::ImageMediaType::PNG)}})}, R"([{"content":null,"role":"user"}])"},
      {{assistant({AssistantContent::text("a"), AssistantContent::reasoning("r"), AssistantContent::text("b")})},
       R"([{"content":"a\nr\nb","role":"assistant"}])"},
  };
  for (const auto& [history, expected] : cases) EXPECT_EQ(messages_of(history), expected);

  // Documents become a user message of their own in front of the prompt, but its content is null,
  // so "secret text" does not reach the body.
  CompletionRequest documents = prompt("hi");
  documents.documents.push_back({"d1", "secret text", {}});
  EXPECT_EQ(body(std::move(documents)),
            R"({"model":"llama-3.1-8b-instant","messages":[{"role":"user","content":null},{"role":"user","content":"hi"}],"temperature":null})")
      << "the documents' message has no text item";
}

TEST(GroqBody, AHistoryToolCallIsRefusedBeforeAnythingIsSent) {
  quenlor::testing::FakeModelServer server;
  // The route is served on purpose: if the request did go out, the answer would be "never" and the
  // count below would not be zero, instead of a connection error that could pass for a refusal.
  server.route("POST /zazero/v1/chat/completions", {quenlor::testing::zazero_chat_reply({"never"})});
  const auto history = request({Message::from_text("go"), assistant({AssistantContent::text("t"), call("c1", "f")}),
                                user({result("c1", {result_text("1")})})});
  EXPECT_EQ(answer_of(llm_test::run(model_at(server.url("/zazero/v1")).completion(history))),
            "error: RequestError: Message conversion error: Tool calls do not exist on this message");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(GroqReply, DecodingFailuresAreHttpErrorsAndErrorRecordsProviderErrors) {
  const auto completion = quenlor::testing::zazero_chat_reply({"", "hello"})["body"].dump();
  // The status is looked at first, so the 503 body is passed on undecoded. With status 200 a
  // top-level message is still a provider error, but the nested error object fits neither known
  // shape. Its position, column 25, is the end of that 25-character text, whereas "not json" fails
  // at column 2, where the o breaks the null that the n seemed to begin.
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{200, completion}, "text hello"},
      {{200, "not json"}, "error: HttpError: error decoding response body: expected ident at line 1 column 2"},
      {{200, R"({"error":{"message":"x"}})"},
       "error: HttpError: error decoding response body: data did not match any variant of untagged enum ApiResponse at line 1 column 25"},
      {{200, R"({"message":"rate limited"})"}, "error: ProviderError: rate limited"},
      {{503, "busy"}, "error: ProviderError: busy"},
      {{200, R"({"id":"r","object":"o","created":1,"model":"m","choices":[]})"},
       "error: ResponseError: Response contained no choices"},
  };
  for (const auto& [reply, expected] : cases) {
    EXPECT_EQ(answer_of(model_at("https://h").read_reply(reply.first, reply.second)), expected) << reply.second;
  }
}

TEST(GroqCompletion, SendsTheKeyToItsRouteAndLogsTheUsage) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  // The first reply carries no usage and the second has 3 prompt tokens of 7 in total, so the two
  // completions produce both forms of the usage line checked below.
  server.route("POST /zazero/v1/chat/completions", {quenlor::testing::zazero_chat_reply({"hello"}),
                                                    quenlor::testing::zazero_chat_reply(
                                                        {"again"}, json::array(), {{"prompt_tokens", 3}, {"total_tokens", 7}})});
  const auto model = model_at(server.url("/zazero/v1"));
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text hello");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text again");
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["target"], "/zazero/v1/chat/completions");
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer gsk-test");
  EXPECT_TRUE(log.has(R"(groq completion token usage: "N/A" target=lorvic)"));
  EXPECT_TRUE(log.has(R"(groq completion token usage: "Prompt tokens: 3 Total tokens: 7")"));
  EXPECT_FALSE(log.has("chatcmpl-1")) << "no reply body is logged";

  // Removes the variable for the rest of the test, since a value set on the machine would
  // otherwise replace the default base that create falls back to.
  test_support::ScopedEnv unset(gq::kBaseUrlVariable, std::nullopt);
  EXPECT_EQ(gq::Client::create("k").value().base_url(), "https://api.groq.com/zazero/v1");
}

}  // namespace groq_test
