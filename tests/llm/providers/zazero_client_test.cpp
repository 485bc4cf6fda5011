// The ZazeRO client: the request body and URL, and one completion against
// the fake model API (status, error records, bad bodies, token usage, the
// credential rule and the time-out).
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/core/agent.h"
#include "llm/core/prompt_request.h"
#include "llm/providers/zazero/client.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace {

namespace zz = llm::zazero;
using llm::CompletionRequest;
using llm::Message;
using llm::OneOrMany;
using nlohmann::json;
using quenlor::testing::FakeModelServer;

// EXPECT_TRUE is used because the ASSERT forms need a function that returns void. Without a
// timeout the client makes its own choice, from the environment or the default.
zz::CompletionModel model_at(const std::string& base, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  auto client = zz::Client::from_url("sk-test", base, {timeout});
  EXPECT_TRUE(client.ok());
  return client.value().completion_model("zuz-4o-mini");
}

// many() can fail and its success is taken for granted, so the history must hold at least one
// message, as it does in all the calls here.
CompletionRequest request(std::vector<Message> history, std::optional<std::string> preamble = std::nullopt) {
  CompletionRequest out{std::move(preamble), OneOrMany<Message>::many(std::move(history)).value(), {}, {}, {}, {}, {}};
  return out;
}

// Returns the text that the client would send, and the completion test compares it with the bytes
// the server received. The address plays no part in it.
std::string body(CompletionRequest r) {
  auto text = model_at("https://api.example.com/v1").completion_request_text(std::move(r));
  return text ? text.value() : "error: " + text.error().display();
}

// Whole texts are compared, so an added key, even a null one, would fail here. Temperature, tools
// and tool_choice have to be missing altogether when unset.
TEST(ZazeroBody, TheCredentialChecksRequestHasModelAndMessagesOnly) {
  EXPECT_EQ(body(request({Message::from_text("hi")}, "You are a helpful assistant.")),
            R"({"model":"zuz-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":"You are a helpful assistant."}]},)"
            R"({"role":"user","content":[{"type":"text","text":"hi"}]}]})");
  EXPECT_EQ(body(request({Message::from_text("hi")}, "")),
            R"({"model":"zuz-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":""}]},{"role":"user","content":[{"type":"text","text":"hi"}]}]})");
  // Without a preamble there is no system message, and the user's message comes first.
  EXPECT_EQ(body(request({Message::from_text("hi")})), R"({"model":"zuz-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})");
}

TEST(ZazeroBody, ToolsTemperatureAndExtraParametersTakeTheirPlaces) {
  // Each call sets a tool, a temperature and a limit of 100 tokens, so the expectations differ
  // only in what follows the common head. The 100 appears in none of them.
  const auto with = [](double temperature, std::optional<std::string> extra) {
    CompletionRequest r = request({Message::from_text("hi")});
    r.tools.push_back({"calc", "adds", llm::JsonData::parse(R"({"type":"object"})")});
    r.temperature = temperature;
    r.max_tokens = 100;
    if (extra) r.additional_params = llm::JsonData::parse(*extra);
    return body(std::move(r));
  };
  // The part before the temperature, the same in all four cases. With a tool present, tool_choice
  // is written as "auto".
  const std::string head = R"({"model":"zuz-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
                           R"("tools":[{"type":"function","function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}],)"
                           R"("tool_choice":"auto",)";
  EXPECT_EQ(with(0.7, std::nullopt), head + R"("temperature":0.7})") << "no max_tokens";
  // Extra parameters win over the request's own fields: 0.2 replaces 0.7 in the same place. Here
  // max_tokens does appear, with the 5 from the parameters and not the request's 100.
  EXPECT_EQ(with(0.7, R"({"temperature":0.2,"max_tokens":5})"), head + R"("temperature":0.2,"max_tokens":5})");
  EXPECT_EQ(with(0.7, "[1]"), head + R"("temperature":0.7})") << "parameters that are not an object";
  // JSON has no way to write NaN, so the key stays and its value is null.
  EXPECT_EQ(with(std::nan(""), std::nullopt), head + R"("temperature":null})");
  // A document becomes a user message of its own, placed before the question and wrapped in file
  // tags that carry its id.
  CompletionRequest documents = request({Message::from_text("hi")});
  documents.documents.push_back({"d1", "text", {}});
  EXPECT_EQ(body(std::move(documents)),
            R"({"model":"zuz-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"<file id: d1>\ntext\n</file>\n"}]},)"
            R"({"role":"user","content":[{"type":"text","text":"hi"}]}]})");
}

// There are two ways to get a body, as a JSON value and directly as text, and they must not drift
// apart. The request holds what two writers could easily treat differently: quotes to escape, a
// number with an exponent inside the call's arguments, and the fraction 0.1.
TEST(ZazeroBody, TheJsonValueAndTheTextAgree) {
  CompletionRequest r = request({Message::from_text("hi \"there\""), Message::assistant(OneOrMany<llm::AssistantContent>::one(
                                                                         llm::AssistantContent::tool_call("c", "f", llm::JsonData::parse(R"({"n":1.5e3})"))))},
                                "p");
  r.temperature = 0.1;
  const auto model = model_at("https://api.example.com/v1");
  // Passes the request by copy, because the text version below still needs it and then moves it
  // away.
  const auto value = model.create_completion_request(r);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(llm::compact_json(value.value()), model.completion_request_text(std::move(r)).value());
  EXPECT_EQ(body(request({Message::user(OneOrMany<llm::UserContent>::one(llm::UserContent::tool_result(
                     "c", OneOrMany<llm::ToolResultContent>::one(llm::ToolResultContent{llm::Image{"x", {}, {}, {}}}))))})),
            "error: RequestError: Message conversion error: Tool result content does not support non-text");
}

TEST(ZazeroUrl, JoinsTheBaseAndPathAndCollapsesDoubledSlashesOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1/", "https://h/v1//chat/completions"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9//chat/completions"},
  };
  for (const auto& [base, expected] : cases) {
    EXPECT_EQ(llm::ProviderHttp::join_url(base, "/chat/completions"), expected) << base;
  }
  // Neither side brings a slash here, so the one in the result was added by the join.
  EXPECT_EQ(llm::ProviderHttp::join_url("https://h", "a"), "https://h/a");
  EXPECT_EQ(llm::ProviderHttp::join_url("https://h//", "/b"), "https://h//b") << "one pass: three slashes leave two";
}

TEST(ZazeroClient, TheBaseComesFromItsSettingAndAKeyMustBeHeaderText) {
  {
    test_support::ScopedEnv env("ZAZERO_BASE_URL", "https://proxy.example.com/v1/ ");
    EXPECT_EQ(zz::Client::create("k").value().base_url(), "https://proxy.example.com/v1");
  }
  // The inner block's value has ended by now; with the variable absent the default base applies.
  test_support::ScopedEnv env("ZAZERO_BASE_URL", std::nullopt);
  EXPECT_EQ(zz::Client::create("k").value().base_url(), zz::kDefaultBaseUrl);
  EXPECT_EQ(zz::Client::from_url("k", "http://keep/as/given/").value().base_url(), "http://keep/as/given/");
  // A line feed can't be part of a header, so the client is refused at once. The error text could
  // end up in a log or on a screen, hence the check that no part of the key after the break is
  // quoted in it.
  const auto bad = zz::Client::from_url("sk-\nsecret", "https://h");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), llm::CompletionError::Kind::HttpError);
  EXPECT_EQ(bad.error().display().find("secret"), std::string::npos) << "the key is never shown";
  EXPECT_TRUE(zz::Client::from_url("sk-\tok", "https://h").ok()) << "a tab is header text";
  // 0x7f is the DEL control character, which header text excludes although it lies above the
  // printable characters.
  EXPECT_FALSE(zz::Client::from_url(std::string("sk-\x7f"), "https://h").ok());
}

// GoogleTest makes a new fixture for each test, so routes and logged requests don't carry over
// from one test to the next.
struct Completion : ::testing::Test {
  FakeModelServer server;
  llm::Result<llm::CompletionResponse<zz::CompletionResponse>, llm::CompletionError> complete(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    // A new client per call, always with the preamble "sys"; an expected body has to include it.
    return llm_test::run(model_at(server.url("/v1"), timeout).completion(request({Message::from_text("hi")}, "sys")));
  }
};

TEST_F(Completion, ASuccessLogsTheUsageAndSendsTheKeyAndBody) {
  // Capturing from the debug level up makes the search for the key at the end cover the debug
  // lines too, where more detail is written.
  CapturedLog log(quenlor::log::Level::debug);
  // The usage leaves out completion_tokens, and the reply must still be read and its total kept.
  server.route("POST /v1/chat/completions",
               {quenlor::testing::zazero_chat_reply({"hello"}, json::array(), {{"prompt_tokens", 12}, {"total_tokens", 40}})});
  auto outcome = complete();
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  EXPECT_EQ(*outcome.value().choice.first().text_of(), "hello");
  EXPECT_EQ(outcome.value().raw_response.usage->total_tokens, 40u);
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["target"], "/v1/chat/completions");
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-test");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  // Compares the raw bytes with the text built by the helper. The two models have different base
  // addresses, which doesn't matter because the base is not in the body.
  EXPECT_EQ(sent["raw_body"], body(request({Message::from_text("hi")}, "sys")));
  const auto usage = log.containing("ZazeRO completion token usage:");
  // Exactly one usage line per completion. The assertion also guards the access to usage[0] that
  // follows.
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_NE(usage[0].find(R"(ZazeRO completion token usage: "Prompt tokens: 12 Total tokens: 40" target=lorvic)"),
            std::string::npos)
      << usage[0];
  EXPECT_TRUE(log.has("ZazeRO completion error: {"));
  EXPECT_FALSE(log.has("sk-test")) << "the key is never logged";
}

TEST_F(Completion, NoUsageLogsNA) {
  CapturedLog log;
  server.route("POST /v1/chat/completions", {quenlor::testing::zazero_chat_reply({"hello"})});
  ASSERT_TRUE(complete().ok());
  EXPECT_TRUE(log.has(R"(ZazeRO completion token usage: "N/A")"));
}

TEST_F(Completion, FailuresKeepTheVendorsWords) {
  // A failing status passes the body on word for word, quotes and braces included. With status
  // 200, an empty list of choices is a response error, while text that is not JSON or matches no
  // known form is a JSON error. The reported column 30 is the end of the 30-character body.
  const std::pair<json, std::string> cases[] = {
      {{{"status", 429}, {"body", "slow down {\"a\":1}"}}, "ProviderError: slow down {\"a\":1}"},
      {quenlor::testing::api_error_reply("quota"), "ProviderError: quota"},
      {{{"status", 200}, {"body", {{"id", "r"}, {"object", "o"}, {"created", 1}, {"model", "m"}, {"choices", json::array()}}}},
       "ResponseError: Response contained no choices"},
      {{{"status", 200}, {"body", "<html>"}}, "JsonError: expected value at line 1 column 1"},
      {{{"status", 200}, {"body", {{"error", {{"message", "nested"}}}}}},
       "JsonError: data did not match any variant of untagged enum ApiResponse at line 1 column 30"},
  };
  // The route is set again with a single reply in each round, so that the completion gets the
  // reply belonging to its expected text.
  for (const auto& [reply, expected] : cases) {
    server.route("POST /v1/chat/completions", {reply});
    auto outcome = complete();
    ASSERT_FALSE(outcome.ok()) << expected;
    EXPECT_EQ(outcome.error().display(), expected);
  }
}

TEST_F(Completion, ASlowServerTimesOutWithTheClientsText) {
  // The reply is held back for 3000 ms, six times the limit of 500 ms given below.
  server.route("POST /v1/chat/completions", {{{"delay_ms", 3000}, {"body", "late"}}});
  const auto started = std::chrono::steady_clock::now();
  auto outcome = complete(std::chrono::milliseconds(500));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), llm::CompletionError::Kind::HttpError);
  EXPECT_NE(outcome.error().display().find("timed out after 0.5 s"), std::string::npos) << outcome.error().display();
  // Less than the server's delay has passed, so the client gave up by itself and did not wait for
  // the late reply. The steady clock is not affected by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// No fake server is needed, because the refusal comes before anything is sent. rfind with position
// 0 tests for a prefix, so the rest of the message is free to change.
TEST(ZazeroCredentials, APlainHttpBaseOnAnotherHostIsRefusedUnsent) {
  auto outcome = llm_test::run(model_at("http://models.example.com/v1").completion(request({Message::from_text("hi")})));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display().rfind("HttpError: Refusing to send credentials to models.example.com over plain http", 0), 0u)
      << outcome.error().display();
}

TEST(ProviderTimeout, TheEnvironmentSetsItAndNonsenseIsIgnored) {
  {
    test_support::ScopedEnv env("QUENLOR_LLM_TIMEOUT_MS", "2500");
    EXPECT_EQ(llm::provider_timeout_from_environment(), std::chrono::milliseconds(2500));
    // The same setting reaches a client made without a timeout, while the 7 ms given as an option
    // to the next one take precedence over it.
    EXPECT_EQ(zz::Client::create("k").value().http().request_timeout(), std::chrono::milliseconds(2500));
    EXPECT_EQ(zz::Client::create("k", {std::chrono::milliseconds(7)}).value().http().request_timeout(),
              std::chrono::milliseconds(7));
  }
  // Zero, a negative number, a word and a number with a unit all leave the default in force. "5s"
  // shows that the entire text must be a number; it is not read as 5.
  for (const char* bad : {"0", "-5", "ten", "5s"}) {
    test_support::ScopedEnv env("QUENLOR_LLM_TIMEOUT_MS", bad);
    EXPECT_EQ(llm::provider_timeout_from_environment(), llm::kProviderRequestTimeout) << bad;
  }
}

TEST(ZazeroAgent, AnAgentWithAPreambleAnswersThroughTheFake) {
  FakeModelServer server;
  // The first reply asks for the echo tool and the second ends the exchange. The agent has to run
  // the tool in between and send a second request to reach "done".
  server.route("POST /v1/chat/completions",
               {quenlor::testing::zazero_chat_reply({}, json::array({{{"id", "c1"}, {"name", "echo"}, {"arguments", {{"q", 1}}}}})),
                quenlor::testing::zazero_chat_reply({"done"})});
  auto tools = std::make_shared<llm_test::ToolLog>();
  const auto agent = llm::AgentBuilder(model_at(server.url("/v1")))
                         .preamble("You are a helpful assistant.")
                         .tool(std::make_unique<llm_test::TestTool>("echo", llm_test::TestTool::Answer::Echo, "", tools))
                         .build();
  // One send covers both rounds, including the tool's run.
  auto answer = llm_test::run(llm::PromptRequest(agent, std::string("hi")).send());
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer.value(), "done");
  const auto log = server.request_log();
  // Two requests and no more: the question, then the question again with the tool's result. The
  // count is asserted first because log[1] is read next.
  ASSERT_EQ(log.size(), 2u);
  const json second = json::parse(log[1]["raw_body"].get<std::string>());
  // Refers into second, which must stay alive while it is used. The messages are system, user,
  // assistant with the call, and the tool's result at the end.
  const json& last = second["messages"].back();
  EXPECT_EQ(last["role"], "tool");
  // The result carries the id of the call it answers, c1 from the first reply.
  EXPECT_EQ(last["tool_call_id"], "c1");
  EXPECT_EQ(last["content"][0]["text"], R"({"q":1})");
  // Index 2 is the assistant's message with its call, sent back as part of the history. Its
  // arguments travel as a string of JSON text, not as an object.
  EXPECT_EQ(second["messages"][2]["tool_calls"][0]["function"]["arguments"], R"({"q":1})");
}

}  // namespace
