// The Cloudflare Workers AI client: the model-run URL and what may enter it,
// its simplified messages, the envelope and the result's conversion, against
// the fake model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/cloudflare/client.h"
#include "llm/providers/cloudflare/conversion.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace cloudflare_test {

namespace cf = llm::cloudflare;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::image, provider_cases::prompt,
    provider_cases::request, provider_cases::result, provider_cases::result_text, provider_cases::text,
    provider_cases::tool, provider_cases::user;
using nlohmann::json;

// Neither id is checked at this point: the URL test passes ids that must be refused and still
// needs a model back, because the refusal belongs to wire_request.
cf::CompletionModel model_at(const std::string& base, const std::string& account = "acc123",
                             const std::string& model = "@cf/meta/llama-3.1-8b-instruct") {
  return cf::Client::from_url(account, "cf-test", base).value().completion_model(model);
}
// Calls the conversion directly with a short model name, so body tests need neither a client nor a
// valid URL.
std::string body(CompletionRequest r) { return quenlor::codec::to_json_text(cf::request_body(std::move(r), "m")); }

TEST(CloudflareBody, MessagesAreTextAndOnlySetOptionsAreWritten) {
  EXPECT_EQ(body(prompt("hi", " \t\n")), R"({"messages":[{"role":"user","content":"hi"}],"model":"m"})")
      << "a blank preamble adds no system message; no tools, temperature, max_tokens or stream";
  // The preamble's blanks only matter when there is nothing else: " p " is sent with its spaces,
  // while the all-blank one above is dropped. Tools are written without a type key or a
  // tool_choice.
  CompletionRequest full = prompt("hi", " p ");
  full.tools = {tool("calc")};
  full.temperature = 0.5;
  full.max_tokens = 64;
  full.documents.push_back({"d1", "not sent", {}});
  full.additional_params = json_of(R"({"seed":1})");
  EXPECT_EQ(body(std::move(full)),
            R"({"messages":[{"role":"system","content":" p "},{"role":"user","content":"hi"}],"model":"m","temperature":0.5,)"
            R"("max_tokens":64,"tools":[{"function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}]})")
      << "documents and additional parameters have no place in this body";
}

TEST(CloudflareBody, EachNeutralMessageIsOnePlainMessage) {
  // A user message is decided by its first item. If that is text, it alone is sent and "b" is
  // lost; if not, the content is a debug print of the whole list, even when text follows. An
  // assistant's texts and reasoning are joined by line breaks with empty ones skipped, so "", "b"
  // and "r" give "b\nr" and not a leading break. Calls sit beside that text, their arguments under
  // "parameters", and the content stays an empty string when there is only a call.
  const std::pair<Message, const char*> cases[] = {
      {user({text("a"), text("b")}), R"({"role":"user","content":"a"})"},
      {user({result("c1", {result_text("42")})}),
       R"({"role":"user","content":"OneOrMany { first: ToolResult(ToolResult { id: \"c1\", content: OneOrMany { first: Text(Text { text: \"42\" }), rest: [] } }), rest: [] }"})"},
      {user({UserContent{image(llm::ContentFormat::Base64, llm::ImageMediaType::PNG)}, text("t")}),
       R"({"role":"user","content":"OneOrMany { first: Image(Image { data: \"aGVsbG8=\", format: Some(Base64), media_type: Some(PNG), detail: None }), rest: [Text(Text { text: \"t\" })] }"})"},
      {assistant({AssistantContent::text(""), AssistantContent::text("b"), AssistantContent::reasoning("r")}),
       R"({"role":"assistant","content":"b\nr"})"},
      {assistant({call("c1", "f", R"({"x":1})"), AssistantContent::text("t")}),
       R"({"role":"assistant","content":"t","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","description":"","parameters":{"x":1}}}]})"},
      {assistant({call("c1", "f")}),
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","description":"","parameters":{}}}]})"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(quenlor::codec::to_json_text(cf::to_message(message)), expected);
  }
}

TEST(CloudflareUrl, AccountAndModelIdsAreCheckedBeforeTheyEnterTheUrl) {
  // The slashes inside the model id are kept as path separators and not escaped, which is why the
  // id needs the checks below.
  const auto wire = model_at("https://api.cloudflare.com/client/v4/accounts").wire_request(prompt("hi"));
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire.value().url, "https://api.cloudflare.com/client/v4/accounts/acc123/ai/run/@cf/meta/llama-3.1-8b-instruct");
  EXPECT_EQ(headers_of(wire.value()), (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer cf-test"}));

  // The second member is the id that must be named in the error. An account may not be empty or
  // hold a slash. A model id may hold slashes, but not a leading one, an empty segment as in
  // "@cf//m", or a "." or ".." segment, which could lead the path elsewhere. A question mark would
  // start a query, and a percent sign could bring in an escaped slash.
  const std::pair<std::pair<const char*, const char*>, const char*> refused[] = {
      {{"acc/../x", "@cf/m"}, "acc/../x"},
      {{"", "@cf/m"}, ""},
      {{"acc", "@cf/../secrets"}, "@cf/../secrets"},
      {{"acc", "@cf//m"}, "@cf//m"},
      {{"acc", "/@cf/m"}, "/@cf/m"},
      {{"acc", "m?x=1"}, "m?x=1"},
      {{"acc", "./m"}, "./m"},
      {{"acc", "@cf/m%2F"}, "@cf/m%2F"},
  };
  for (const auto& [ids, value] : refused) {
    // No connection is made to this base: the check has to fail while the request is still being
    // built.
    const auto failed = model_at("https://h", ids.first, ids.second).wire_request(prompt("hi"));
    ASSERT_FALSE(failed.ok()) << ids.first << " " << ids.second;
    EXPECT_EQ(failed.error().display(), "RequestError: `" + std::string(value) + "` cannot be placed in a request URL");
  }
  // The characters that real ids need, such as the at sign, dot, colon, underscore and hyphen,
  // must stay allowed when the rule is changed.
  for (const char* model : {"@cf/meta/llama-3.1-8b-instruct", "@hf/x_y:z-1", "m"}) EXPECT_TRUE(cf::is_url_model_id(model)) << model;
}

// Wraps a result in the service's envelope and reads it as a 200 reply, so a failure can come only
// from the envelope's fields or the result.
std::string result_of(const json& result, bool success = true, const json& errors = json::array()) {
  return answer_of(model_at("https://h").read_reply(200, quenlor::testing::cloudflare_envelope(result, success, errors)["body"].dump()));
}

TEST(CloudflareReply, TheEnvelopeAndTheResultDecide) {
  const json call_entry = {{"id", "c1"}, {"type", "function"},
                           {"function", {{"name", "f"}, {"description", "d"}, {"parameters", {{"x", 1}}}}}};
  // Empty text counts as no text: with a call beside it only the call comes out, and alone it is
  // an error. An empty tool_calls list is the same as none.
  EXPECT_EQ(result_of({{"response", "hello"}}), "text hello");
  EXPECT_EQ(result_of({{"response", "hello"}, {"tool_calls", json::array()}}), "text hello");
  EXPECT_EQ(result_of({{"response", ""}, {"tool_calls", {call_entry}}}), R"(call c1 f {"x":1})");
  EXPECT_EQ(result_of({{"response", "t"}, {"tool_calls", {call_entry}}}), R"(text t | call c1 f {"x":1})");
  // An error inside the result wins over its text, even though the envelope reports success.
  EXPECT_EQ(result_of({{"response", "text"}, {"error", "model overloaded"}}), "error: ProviderError: model overloaded");
  EXPECT_EQ(result_of({{"response", ""}}), "error: ResponseError: Response contained no content");
  // When success is false the text is ignored as well. The errors are printed as a quoted list,
  // with inner quotes escaped, so an empty list still shows as [].
  EXPECT_EQ(result_of({{"response", "x"}}, false, json::array()), "error: ProviderError: Cloudflare API error: []");
  EXPECT_EQ(result_of({{"response", "x"}}, false, {"a", "b \"c\""}), R"(error: ProviderError: Cloudflare API error: ["a", "b \"c\""])");

  // 4294967296 is 2 to the power 32, one above the largest unsigned 32-bit value, so the count
  // must be rejected and not wrapped to 0. The error then repeats the entire body after the
  // parser's message.
  const std::string big = quenlor::testing::cloudflare_envelope(
      {{"response", "x"}, {"usage", {{"prompt_tokens", 4294967296LL}, {"completion_tokens", 1}, {"total_tokens", 1}}}})["body"].dump();
  const std::string parsed = answer_of(model_at("https://h").read_reply(200, big));
  EXPECT_EQ(parsed.rfind("error: ResponseError: Failed to parse response: ", 0), 0u) << parsed;
  EXPECT_NE(parsed.find("u32"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(", Response: " + big), std::string::npos) << parsed;
  // Each body breaks the expected shape once: a null result, an error entry that is an object, no
  // messages key, and a null content. The first two also carry success false, yet give a parse
  // error, so the shape is settled before the flag is looked at.
  for (const std::string bad : {R"({"result":null,"success":false,"errors":[],"messages":[]})",
                                R"({"result":{"response":"x"},"success":false,"errors":[{"code":7}],"messages":[]})",
                                R"({"result":{"response":"x"},"success":true,"errors":[]})",
                                R"({"result":{"response":"x","content":null},"success":true,"errors":[],"messages":[]})"}) {
    EXPECT_EQ(answer_of(model_at("https://h").read_reply(200, bad)).rfind("error: ResponseError: Failed to parse response: ", 0), 0u)
        << bad;
  }
  // A failing status skips the envelope, so a body that is not JSON still reaches the caller as it
  // came.
  EXPECT_EQ(answer_of(model_at("https://h").read_reply(500, "upstream")), "error: ProviderError: upstream");
}

TEST(CloudflareCompletion, RunsTheModelOfTheAccountAndNeverLogsTheKey) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  // The route is the full path with the account and model in it, so a wrongly built URL would not
  // reach this reply.
  server.route("POST /client/v4/accounts/ACC/ai/run/@cf/meta/llama-3.1-8b-instruct",
               {quenlor::testing::cloudflare_envelope({{"response", "hello"}})});
  const auto model = model_at(server.url("/client/v4/accounts"), "ACC");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi", "sys")))), "text hello");
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer cf-test");
  // The model is named in the body as well as in the path.
  EXPECT_EQ(sent["raw_body"], R"({"messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],"model":"@cf/meta/llama-3.1-8b-instruct"})");
  // The logged URL is complete, but four asterisks stand in place of the key.
  EXPECT_TRUE(log.has("POST " + server.url("/client/v4/accounts") +
                      "/ACC/ai/run/@cf/meta/llama-3.1-8b-instruct with Bearer token **** target=lorvic::providers::cloudflare::client"));
  // The request is logged indented, with each line break written as backslash and n, unlike the
  // compact body that is sent.
  EXPECT_TRUE(log.has("Sending completion request to Cloudflare Workers AI {\\n  \"messages\": ["));
  EXPECT_TRUE(log.has("Raw response: {"));
  EXPECT_FALSE(log.has("cf-test"));

  // create() takes its base from the environment, so the variable is cleared first; otherwise a
  // value set on the test machine would hide the built-in default.
  test_support::ScopedEnv unset(cf::kBaseUrlVariable, std::nullopt);
  EXPECT_EQ(cf::Client::create("a", "k").value().base_url(), "https://api.cloudflare.com/client/v4/accounts");
}

}  // namespace cloudflare_test
