// The Vesko service client: its body, the forms its reply comes in and
// their conversion with the usage line, and the client against the fake
// model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/registry.h"
#include "llm/providers/vesko/client.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace vesko_test {

namespace vs = llm::vesko;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::prompt, provider_cases::request,
    provider_cases::result, provider_cases::result_text, provider_cases::text, provider_cases::user;
using nlohmann::json;

// Calls the body builder directly, with no client or address. A failure becomes text starting with
// "error: ", so one comparison serves both outcomes.
std::string body(CompletionRequest r) {
  auto made = vs::create_request_body("a@b.c", "m", std::move(r));
  return made ? quenlor::codec::to_json_text(made.value()) : "error: " + made.error().display();
}
std::string converted(Message message) { return quenlor::codec::to_json_text(vs::to_message(std::move(message))); }

// The text comparison fixes the order of the members. Unset ones are left out rather than written
// as null, as the first case shows.
TEST(VeskoBody, MembersComeInTheirOrderAndTheLimitsHold) {
  EXPECT_EQ(body(prompt("hi")), R"({"email":"a@b.c","model":"m","prompt":"","messages":[{"role":"user","content":"hi"}]})");
  CompletionRequest full = prompt("hi", "sys");
  full.temperature = 0.5;
  // The largest value 32 bits can hold, 2^32 - 1, and still accepted. The case further down goes
  // one higher.
  full.max_tokens = 4294967295u;
  full.additional_params = json_of(R"({"z":"1","a":"2"})");
  full.tools = {tool("calc")};
  // The document must not reach the body: neither its id nor its text occurs in the expected JSON.
  full.documents.push_back({"d1", "secret", {}});
  EXPECT_EQ(body(std::move(full)),
            R"({"email":"a@b.c","model":"m","prompt":"","system_prompt":"sys","temperature":0.5,"max_tokens":4294967295,)"
            R"("messages":[{"role":"user","content":"hi"}],"prompt_args":{"z":"1","a":"2"},)"
            R"("tools":[{"name":"calc","description":"adds","parameters":{"type":"object"}}]})");
  // Two things are wrong with this request, the limit of 4294967296 and a parameter that is not a
  // string. The expected error names the limit, so that check has to come first.
  CompletionRequest over = prompt("hi");
  over.max_tokens = 4294967296u;
  over.additional_params = json_of(R"({"k":1})");
  EXPECT_EQ(body(std::move(over)), "error: RequestError: Max tokens value 4294967296 exceeds the u32 limit for Vesko provider.");
  // Parameters must be an object whose values are strings: the number 1 fails, and so does an
  // array. Only the start of the error is compared, because the parser's own words follow it.
  for (const char* params : {R"({"k":1})", "[1]"}) {
    CompletionRequest bad = prompt("hi");
    bad.additional_params = json_of(params);
    EXPECT_TRUE(body(std::move(bad)).starts_with(
        "error: RequestError: Failed to deserialize additional_params into HashMap<String, String>: ")) << params;
  }
}

TEST(VeskoMessages, EachMessageIsOneTextOrAListOfParts) {
  // Makes an audio part with no content format, so the media type alone decides the format that is
  // written.
  const auto audio = [](std::optional<llm::AudioMediaType> type) { return UserContent{llm::Audio{"QUJD", std::nullopt, type}}; };
  // Audio is what brings the list form in these cases; everything else is joined into one string
  // with line breaks. Audio without a type is sent as "wav". Images leave a short note in their
  // place, a document passes on its text whatever its declared type, and a tool call becomes a
  // line of JSON after the assistant's text.
  const std::pair<Message, std::string> cases[] = {
      {user({text("a"), audio(llm::AudioMediaType::MP3)}),
       R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"input_audio","input_audio":{"data":"QUJD","format":"mp3"}}]})"},
      {user({audio(std::nullopt)}), R"({"role":"user","content":[{"type":"input_audio","input_audio":{"data":"QUJD","format":"wav"}}]})"},
      {user({UserContent{image(std::nullopt, llm::ImageMediaType::PNG)}}), R"({"role":"user","content":"[image attachment omitted]"})"},
      {user({result("c", {result_text("")})}), R"({"role":"user","content":""})"},
      {user({result("c", {result_text(""), result_text("")})}), R"({"role":"user","content":"\n"})"},
      {user({result("c", {result_text("a"), llm::ToolResultContent{image(std::nullopt, llm::ImageMediaType::PNG)}})}),
       R"({"role":"user","content":"a\n[tool result image omitted]"})"},
      {user({UserContent{llm::Document{"doc text", llm::ContentFormat::Base64, llm::DocumentMediaType::PDF}}}),
       R"({"role":"user","content":"doc text"})"},
      {assistant({AssistantContent::text("a"), call("c1", "f")}), R"({"role":"assistant","content":"a\n{\"name\":\"f\",\"arguments\":{}}"})"},
      {assistant({AssistantContent::reasoning("r"), AssistantContent::text("t")}), R"({"role":"assistant","content":"r\nt"})"},
      {assistant({AssistantContent::text("")}), R"({"role":"assistant","content":""})"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(converted(message), expected);
}

// Takes the whole reply body, since the outer form is what varies here. Status 200 is fixed, and
// the address is not contacted.
std::string reply_of(std::string_view reply) {
  auto model = vs::Client::from_url("a@b.c", "T", "https://v.example").value().completion_model("m");
  return answer_of(model.read_reply(200, std::string(reply)));
}

TEST(VeskoReply, EachFormIsTriedInTurn) {
  // A reply that fits no known form is not an error: its JSON becomes the answer's text. The
  // fallback can be narrow or wide. An unknown part turns just the content list into text, while a
  // missing model or a cost with nothing but its total turns the entire reply into text. An array
  // is read by position, so its first item is the content. A candidates list without entries is an
  // error and doesn't fall back.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"content":"hello","model":"m"})", "text hello"},
      {R"({"content":[{"text":"a"},{"text":"b"}],"model":"m","usage":null})", "text a | text b"},
      {R"({"content":[],"model":"m"})", "text []"},
      {R"({"content":[{"text":"a"},{"id":"c1","function":{"name":"f","arguments":{"x":1}}}],"model":"m"})",
       R"(text a | call c1 f {"x":1})"},
      {R"({"content":[{"text":"a"},{"reasoning":"r"}],"model":"m"})", R"(text [{"text":"a"},{"reasoning":"r"}])"},
      {R"(["hi",null,"m"])", "text hi"},
      {R"({"content":{"n":1},"model":"m"})", R"(text {"n":1})"},
      {R"({"content":"x"})", R"(text {"content":"x"})"},
      {R"({"n":1})", R"(text {"n":1})"},
      {R"("bare")", R"(text "bare")"},
      {R"({"candidates":[{"content":{"parts":"g"}}]})", "text g"},
      {R"({"candidates":[]})", "error: ResponseError: No response candidates in response"},
      {R"({"content":"c","model":"m","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2,"cost":{"total_cost":1}}})",
       R"(text {"content":"c","model":"m","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2,"cost":{"total_cost":1}}})"},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(reply_of(reply), expected) << reply;
  // Text that isn't JSON at all has no value to fall back on, so it is an error.
  EXPECT_TRUE(reply_of("not json").starts_with("error: ResponseError: Failed to parse JSON response: ")) << reply_of("not json");
}

TEST(VeskoCompletion, PostsToTheChatRouteAndLogsUsageAndCost) {
  CapturedLog log(quenlor::log::Level::info);
  quenlor::testing::FakeModelServer server;
  const json usage = {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}};
  // A copy, so that the plain usage stays without a cost for the second reply.
  json costed = usage;
  costed["cost"] = {{"input_cost", 0.01}, {"output_cost", 0.0023456789}, {"total_cost", 0.0123456789}, {"currency", "USD"}};
  // Three replies, used up in order by the three completions below: usage with cost, usage alone,
  // then a failure whose body becomes the error text.
  server.route("POST /v1/chat/completions",
               {{{"body", {{"content", "one"}, {"model", "m"}, {"usage", costed}}}},
                {{"body", {{"content", "two"}, {"model", "m"}, {"usage", usage}}}},
                {{"status", 503}, {"body", "busy"}}});
  // The two added slashes must not show in the request's target. The base carries no /v1, so that
  // part of the path comes from the client.
  const auto model = vs::Client::from_url("a@b.c", "T", server.base_url() + "//").value().completion_model("m");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text one");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text two");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "error: ProviderError: busy");
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["target"], "/v1/chat/completions");
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer T");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  // The total cost is rounded to six decimals: 0.0123456789 is logged as 0.012346. The input and
  // output costs are not in the line.
  EXPECT_TRUE(log.has("Vesko completion usage: Prompt tokens: 10, Completion tokens: 5, Total tokens: 15, Total cost: $0.012346"));
  // The target follows straight after the total tokens, which shows that no cost is written when
  // the reply has none.
  EXPECT_TRUE(log.has("Vesko completion usage: Prompt tokens: 10, Completion tokens: 5, Total tokens: 15 target=lorvic"));
}

TEST(VeskoClient, TheBaseComesFromItsSettingsInTurn) {
  {
    // A trailing /v1 is cut off here, because the client adds it again in its route.
    test_support::ScopedEnv api(vs::kApiBaseVariable, "http://127.0.0.1:9/v1");
    EXPECT_EQ(vs::base_url_from_environment(), "http://127.0.0.1:9");
    // Set while the other variable still holds port 9, so the answer with port 8 shows that this
    // one has precedence. Its trailing slash is removed too.
    test_support::ScopedEnv own(vs::kBaseUrlVariable, "http://127.0.0.1:8/");
    EXPECT_EQ(vs::base_url_from_environment(), "http://127.0.0.1:8");
  }
  test_support::ScopedEnv none(vs::kApiBaseVariable, "");
  EXPECT_EQ(vs::base_url_from_environment(), vs::kDefaultBaseUrl);
  // This part goes through the registry, where the key, email, model and base come from the
  // settings instead of the environment.
  llm::ProviderSettings settings;
  settings.api_key = "T";
  settings.email = "a@b.c";
  settings.model = "m";
  settings.base_url = "http://api.example.com";
  const auto remote = llm::find_provider("vesko")->make(settings);
  // Making the model succeeds even with a plain http base on a remote host; the refusal comes when
  // a completion would send the token. The fake servers' local http addresses are accepted in the
  // other tests.
  ASSERT_TRUE(remote.ok());
  const std::string refused = answer_of(llm_test::run(remote.value().completion(prompt("hi"))));
  EXPECT_TRUE(refused.starts_with("error: HttpError: Refusing to send credentials to api.example.com")) << refused;
}

}  // namespace vesko_test

namespace vesko_test {

TEST(VeskoHosted, TheMakersModelServiceAnswersALiveTokenOnly) {
  quenlor::testing::FakeHosted hosted;
  // Kept in a variable so that the exported settings last for the whole test. They must be in
  // place before create, which takes no base address and has to find it in the environment.
  const auto env = hosted.export_settings();
  // Issued for the same email that the client is made with and later sends in the body.
  const std::string token = hosted.issue_access_token("u1", "a@b.c");
  const auto model = vs::Client::create("a@b.c", token).value().completion_model("@@quenlor-model:chat");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("echo me", "You are a helpful assistant.")))), "text echo me");
  // A bad token is no obstacle to building the client. It is the service that turns it down, so
  // the error is a provider error and comes with the completion.
  const auto stale = vs::Client::create("a@b.c", "not-a-token").value().completion_model("m");
  const std::string refused = answer_of(llm_test::run(stale.completion(prompt("hi"))));
  EXPECT_TRUE(refused.starts_with("error: ProviderError: ")) << refused;
  // Entry 0 is the accepted request, sent before the one with the bad token. Its preamble travels
  // as system_prompt, not as a message.
  const auto sent = hosted.log().at(0);
  EXPECT_EQ(sent["path"], "/api/v1/chat/completions");
  EXPECT_EQ(sent["body"]["email"], "a@b.c");
  EXPECT_EQ(sent["body"]["system_prompt"], "You are a helpful assistant.");
}

}  // namespace vesko_test
