// The DeepSeek client: its request body and messages, the reading of its
// replies, and one completion against the fake model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/deepseek/client.h"
#include "llm/providers/deepseek/conversion.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace deepseek_test {

namespace ds = llm::deepseek;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::image, provider_cases::prompt,
    provider_cases::request, provider_cases::result, provider_cases::result_text, provider_cases::text,
    provider_cases::tool, provider_cases::user;
using nlohmann::json;

// The base is given outright, so a base URL set in the environment does not affect the tests that
// use this model.
ds::CompletionModel model_at(const std::string& base) {
  return ds::Client::from_url("sk-test", base).value().completion_model("deepseek-chat");
}
std::string body(CompletionRequest r) { return body_of(model_at("https://api.deepseek.com"), std::move(r)); }

TEST(DeepSeekBody, KeysComeInTheirOrderAndMaxTokensIsNeverSent) {
  const std::string hi = R"({"role":"user","content":"hi"})";
  // An unset temperature is written as null, not left out, whereas the system message and the tool
  // keys disappear when there is nothing to put in them.
  EXPECT_EQ(body(prompt("hi")), R"({"model":"deepseek-chat","messages":[)" + hi + R"(],"temperature":null})");
  EXPECT_EQ(body(prompt("hi", "be brief")),
            R"({"model":"deepseek-chat","messages":[{"role":"system","content":"be brief"},)" + hi + R"(],"temperature":null})");

  // Temperature 0.5 becomes 0.1 at its existing place. The 5 for max_tokens comes only from the
  // additional parameters and lands at the end, because the body has no such key to replace.
  CompletionRequest tools = prompt("hi");
  tools.tools = {tool("calc")};
  tools.temperature = 0.5;
  tools.max_tokens = 100;
  tools.additional_params = json_of(R"({"max_tokens":5,"temperature":0.1})");
  EXPECT_EQ(body(std::move(tools)),
            R"({"model":"deepseek-chat","messages":[)" + hi +
                R"(],"temperature":0.1,"tools":[{"type":"function","function":{"name":"calc","description":"adds","parameters":{"type":"object"}}}],)"
                R"("tool_choice":"auto","max_tokens":5})")
      << "the request's own max_tokens is not sent; additional parameters replace in place and append";

  CompletionRequest empty_tools = prompt("hi");
  // JSON has no way to write NaN, so it goes out as null, the same as an unset temperature.
  empty_tools.temperature = std::nan("");
  EXPECT_EQ(body(std::move(empty_tools)), R"({"model":"deepseek-chat","messages":[)" + hi + R"(],"temperature":null})");
}

TEST(DeepSeekBody, EachNeutralMessageBecomesItsDeepSeekMessages) {
  // Tool results come first even when text stood before them, and each text becomes a message of
  // its own. Only a result's first item is sent: "42" goes and "more" does not, and an image there
  // becomes "[Image]". User images, audio and documents are dropped without an error, which can
  // leave no messages at all. An assistant's calls share one message with empty content, each with
  // index 0 and its arguments as compact JSON text, and that message precedes the texts. Reasoning
  // is sent as plain text.
  const std::pair<Message, const char*> cases[] = {
      {user({text("a"), result("c1", {result_text("42"), result_text("more")}), text("b")}),
       R"([{"role":"tool","tool_call_id":"c1","content":"42"},{"role":"user","content":"a"},{"role":"user","content":"b"}])"},
      {user({UserContent{image(llm::ContentFormat::Base64, llm::ImageMediaType::PNG)}}), "[]"},
      {user({result("c1", {llm::ToolResultContent{image(std::nullopt, std::nullopt)}, result_text("t")})}),
       R"([{"role":"tool","tool_call_id":"c1","content":"[Image]"}])"},
      {user({UserContent{llm::Audio{"x", std::nullopt, std::nullopt}},
             UserContent{llm::Document{"d", llm::ContentFormat::String, llm::DocumentMediaType::TXT}}}),
       "[]"},
      {assistant({AssistantContent::text("t"), call("c1", "f", R"({"x": 1})"), call("c2", "g")}),
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"c1","index":0,"type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},)"
       R"({"id":"c2","index":0,"type":"function","function":{"name":"g","arguments":"{}"}}]},{"role":"assistant","content":"t"}])"},
      {assistant({AssistantContent::reasoning("r"), AssistantContent::text("t")}),
       R"([{"role":"assistant","content":"r"},{"role":"assistant","content":"t"}])"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(quenlor::codec::to_json_text(ds::to_messages(Message(message))), expected);
  }
  // Neither the image nor the attached document is converted, so the system message is all that
  // remains.
  CompletionRequest documents = request({user({UserContent{image(std::nullopt, llm::ImageMediaType::PNG)}})}, "p");
  documents.documents.push_back({"d1", "text", {}});
  EXPECT_EQ(body(std::move(documents)),
            R"({"model":"deepseek-chat","messages":[{"role":"system","content":"p"}],"temperature":null})")
      << "a request whose history gives no message is still sent";
}

TEST(DeepSeekUrl, TheBaseAndPathJoinAndOneDoubledSlashStays) {
  EXPECT_EQ(model_at("https://api.deepseek.com").wire_request(prompt("hi")).value().url,
            "https://api.deepseek.com/chat/completions");
  // from_url keeps the base exactly as given, so its slash and the path's slash both appear. The
  // create() calls below behave differently: there the slash at the end of the setting is removed.
  EXPECT_EQ(model_at("https://api.deepseek.com/").wire_request(prompt("hi")).value().url,
            "https://api.deepseek.com//chat/completions");
  test_support::ScopedEnv base(ds::kBaseUrlVariable, "https://proxy.example.com/ds/");
  EXPECT_EQ(ds::Client::create("k").value().base_url(), "https://proxy.example.com/ds");
  // This second override hides the first, and as a later local it is destroyed before it, so the
  // two unwind in the right order.
  test_support::ScopedEnv unset(ds::kBaseUrlVariable, std::nullopt);
  EXPECT_EQ(ds::Client::create("k").value().base_url(), ds::kDefaultBaseUrl);
  EXPECT_FALSE(ds::Client::from_url("sk-\x01", "https://h").ok()) << "a key must be header text";
}

// The message is placed last in a fixed frame of 65 characters before it and 3 after. The columns
// expected below count that frame, so changing it shifts them.
std::string reply_of(const std::string& message, int status = 200) {
  return answer_of(model_at("https://h").read_reply(
      status, R"({"id":"x","choices":[{"index":0,"finish_reason":"stop","message":)" + message + "}]}"));
}

TEST(DeepSeekReply, TheFirstChoiceGivesItsTextThenItsCalls) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"role":"assistant","content":" hello "})", "text  hello "},
      {R"({"role":"assistant","content":"\u3000\n ","tool_calls":null})",
       "error: ResponseError: Response contained no message or tool call (empty)"},
      {R"({"role":"assistant","content":" ","tool_calls":[{"id":"c1","index":0,"function":{"name":"f","arguments":"{\"a\":[1]}"}}]})",
       R"(call c1 f {"a":[1]})"},
      {R"({"role":"assistant","content":"t","tool_calls":[{"id":"c1","index":3,"type":"function","function":{"name":"f","arguments":"1"}}]})",
       "text t | call c1 f 1"},
      {R"({"role":"user","content":"hi"})", "error: ResponseError: Response did not contain a valid message or tool call"},
      {R"({"role":"assistant","content":null})",
       "error: JsonError: data did not match any variant of untagged enum ApiResponse at line 1 column 103"},
      {R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}}]})",
       "error: JsonError: data did not match any variant of untagged enum ApiResponse at line 1 column 169"},
      {R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","index":0,"function":{"name":"f","arguments":{}}}]})",
       "error: JsonError: data did not match any variant of untagged enum ApiResponse at line 1 column 177"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(reply_of(message), expected) << message;

  // With status 200, a top-level message is read as the provider's error, while a failing status
  // hands over the body unparsed. In the last case the object ends at column 14, a space follows,
  // and the stray x is at column 16.
  const std::pair<std::pair<int, std::string>, std::string> bodies[] = {
      {{200, R"({"choices":[]})"}, "error: ResponseError: Response contained no choices"},
      {{200, R"({"message":"Insufficient Balance"})"}, "error: ProviderError: Insufficient Balance"},
      {{402, R"({"error":{"message":"Insufficient Balance"}})"}, R"(error: ProviderError: {"error":{"message":"Insufficient Balance"}})"},
      {{200, "<html>"}, "error: JsonError: expected value at line 1 column 1"},
      {{200, R"({"choices":[]} x)"}, "error: JsonError: trailing characters at line 1 column 16"},
  };
  for (const auto& [reply, expected] : bodies) {
    EXPECT_EQ(answer_of(model_at("https://h").read_reply(reply.first, reply.second)), expected) << reply.second;
  }
}

TEST(DeepSeekCompletion, PostsTheBodyWithTheKeyAndLogsTheReplyAtDebug) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  // The reply has empty text and one call, so the answer must consist of the call alone.
  server.route("POST /chat/completions",
               {quenlor::testing::deepseek_reply("", json::array({{{"id", "c1"}, {"name", "f"}, {"arguments", {{"q", 1}}}}}))});
  const auto reply = llm_test::run(model_at(server.base_url()).completion(prompt("hi", "sys")));
  EXPECT_EQ(answer_of(reply), R"(call c1 f {"q":1})");
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["target"], "/chat/completions");
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-test");
  // The expected body is built with another base address, which is fine because the address does
  // not enter the body.
  EXPECT_EQ(sent["raw_body"], body(prompt("hi", "sys")));
  EXPECT_TRUE(log.has("DeepSeek completion: {")) << "the reply body at debug";
  // The key was sent in the header just checked, so this covers a request that really carried it.
  EXPECT_FALSE(log.has("sk-test"));
}

}  // namespace deepseek_test
