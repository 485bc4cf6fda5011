// The Anthropic client: its headers and token limits, the body and its key
// order, the conversion of neutral content with its refusals, the reply
// envelope and its conversion, against the fake model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/anthropic/client.h"
#include "llm/providers/anthropic/conversion.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace anthropic_test {

namespace an = llm::anthropic;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::image, provider_cases::prompt,
    provider_cases::request, provider_cases::result, provider_cases::result_text, provider_cases::text,
    provider_cases::tool, provider_cases::user;
using llm::ContentFormat;
using llm::ImageMediaType;
using nlohmann::json;

// The value() call takes for granted that the key and base are accepted, so use this only with
// well-formed ones. The default base serves tests that build a request or read a reply without
// sending.
an::CompletionModel model_named(const std::string& name, const std::string& base = "https://api.anthropic.com") {
  return an::ClientBuilder("sk-ant").base_url(base).build().value().completion_model(name);
}
// Returns the body's JSON, or a line starting with "error: " when the request cannot be converted,
// so one string comparison covers both outcomes.
std::string body(CompletionRequest r, const std::string& name = "claude-3-5-sonnet-20241022") {
  return body_of(model_named(name), std::move(r));
}

// The match is on an exact, case-sensitive prefix: "claude-3-5-haiku-latest" has a limit whatever
// its ending, but "claude-3.5-haiku-20240307", with a dot, has none. A name without a limit gives
// nullopt, not zero.
TEST(AnthropicModel, TheDefaultTokenLimitComesFromTheNamesStartAlone) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"claude-3-5-sonnet-20241022", 8192}, {"claude-3-5-haiku-latest", 8192}, {"claude-3-opus-20240229", 4096},
      {"claude-3-sonnet-20240229", 4096},   {"claude-3-haiku-20240307", 4096}, {"claude-3.5-haiku-20240307", std::nullopt},
      {"claude-sonnet-4", std::nullopt},    {"", std::nullopt},                {"CLAUDE-3-haiku", std::nullopt},
  };
  for (const auto& [name, limit] : cases) EXPECT_EQ(an::default_max_tokens(name), limit) << name;

  // The route is registered and would answer, so the zero request count shows that the missing
  // limit stops the completion before anything is sent.
  quenlor::testing::FakeModelServer server;
  server.route("POST /v1/messages", {quenlor::testing::anthropic_reply(json::array({{{"type", "text"}, {"text", "x"}}}))});
  EXPECT_EQ(answer_of(llm_test::run(model_named("claude-sonnet-4", server.base_url()).completion(prompt("hi")))),
            "error: RequestError: `max_tokens` must be set for Anthropic");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AnthropicBody, KeysComeInTheirOrderAndTheRequestsLimitWins) {
  const std::string messages = R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}])";
  // The "system" key is written even without a preamble, as an empty string, while temperature,
  // tools and tool_choice appear only when they are set.
  EXPECT_EQ(body(prompt("hi")), R"({"model":"claude-3-5-sonnet-20241022",)" + messages + R"(,"max_tokens":8192,"system":""})");
  EXPECT_EQ(body(prompt("hi", "be brief"), "claude-3-haiku-20240307"),
            R"({"model":"claude-3-haiku-20240307",)" + messages + R"(,"max_tokens":4096,"system":"be brief"})");
  // Three limits compete here: the model's default 8192, the request's 100 and the additional
  // parameters' 5. The last wins, and it replaces the value where max_tokens already stands, while
  // the new key top_k goes to the end. Setting tools also brings in tool_choice.
  CompletionRequest full = prompt("hi");
  full.max_tokens = 100;
  full.temperature = 0.3;
  full.tools = {tool("calc")};
  full.additional_params = json_of(R"({"max_tokens":5,"top_k":3})");
  EXPECT_EQ(body(std::move(full)),
            R"({"model":"claude-3-5-sonnet-20241022",)" + messages +
                R"(,"max_tokens":5,"system":"","temperature":0.3,"tools":[{"name":"calc","description":"adds","input_schema":{"type":"object"}}],)"
                R"("tool_choice":{"type":"auto"},"top_k":3})");
  // Additional parameters that are not a JSON object are left out without an error, so the array
  // [1] changes nothing and the request's 100 stands in place of the default 8192.
  CompletionRequest limited = prompt("hi");
  limited.max_tokens = 100;
  limited.additional_params = json_of("[1]");
  EXPECT_EQ(body(std::move(limited)), R"({"model":"claude-3-5-sonnet-20241022",)" + messages + R"(,"max_tokens":100,"system":""})");
  // A document attached to the request goes through the same conversion as message content, so a
  // plain text one refuses the whole request instead of being dropped.
  CompletionRequest documents = prompt("hi");
  documents.documents.push_back({"d1", "text", {}});
  EXPECT_EQ(body(std::move(documents)), "error: RequestError: Message conversion error: Anthropic only supports PDF documents");
}

// Folds success and refusal into one string so that the table below can hold both kinds of
// outcome.
std::string converted(Message message) {
  auto out = an::to_message(std::move(message));
  return out ? quenlor::codec::to_json_text(out.value()) : "error: " + out.error().display();
}

TEST(AnthropicMessages, EachNeutralItemBecomesABlockOrItsRefusal) {
  // Only the format and media type vary between the document cases, so a different outcome can
  // come only from those two.
  const auto pdf = [](std::optional<ContentFormat> format, std::optional<llm::DocumentMediaType> type) {
    return UserContent{llm::Document{"JVBER", format, type}};
  };
  // Puts the image inside a tool result, where the rules differ from those for an image directly
  // in a user message.
  const auto in_result = [](llm::Image i) { return user({result("c1", {llm::ToolResultContent{std::move(i)}})}); };
  // The media type is checked before the format: a HEIC image given as a String is refused for its
  // type, a PNG one for being a url. A missing format passes for a user image or a PDF and is
  // written as base64, but is refused for an image in a tool result. One refused item fails the
  // whole message, as the text before the audio shows. Reasoning becomes an ordinary text block,
  // and a call without arguments sends an empty object as its input.
  const std::pair<Message, std::string> cases[] = {
      {user({text("a"), result("c1", {result_text("42")})}),
       R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"42"}]}]})"},
      {user({text("a"), UserContent{llm::Audio{"x", ContentFormat::Base64, llm::AudioMediaType::WAV}}}),
       "error: Message conversion error: Audio is not supported in Anthropic"},
      {user({UserContent{image(std::nullopt, ImageMediaType::PNG)}}),
       R"({"role":"user","content":[{"type":"image","source":{"data":"aGVsbG8=","media_type":"image/png","type":"base64"}}]})"},
      {user({UserContent{image(ContentFormat::String, ImageMediaType::PNG)}}),
       "error: Message conversion error: Image urls are not supported in Anthropic"},
      {user({UserContent{image(ContentFormat::String, ImageMediaType::HEIC)}}),
       "error: Message conversion error: Unsupported image media type: HEIC"},
      {user({UserContent{image(ContentFormat::String, std::nullopt)}}), "error: Message conversion error: Image media type is required"},
      {in_result(image(std::nullopt, ImageMediaType::PNG)), "error: Message conversion error: Image format is required"},
      {in_result(image(std::nullopt, std::nullopt)), "error: Message conversion error: Image media type is required"},
      {in_result(image(ContentFormat::Base64, ImageMediaType::SVG)), "error: Message conversion error: Unsupported image media type: SVG"},
      {in_result(image(ContentFormat::Base64, ImageMediaType::WEBP)),
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"image","source":{"data":"aGVsbG8=","media_type":"image/webp","type":"base64"}}]}]})"},
      {user({pdf(std::nullopt, llm::DocumentMediaType::PDF)}),
       R"({"role":"user","content":[{"type":"document","source":{"data":"JVBER","media_type":"application/pdf","type":"base64"}}]})"},
      {user({pdf(ContentFormat::String, llm::DocumentMediaType::PDF)}),
       "error: Message conversion error: Image urls are not supported in Anthropic"},
      {user({pdf(ContentFormat::Base64, llm::DocumentMediaType::TXT)}), "error: Message conversion error: Anthropic only supports PDF documents"},
      {user({pdf(ContentFormat::Base64, std::nullopt)}), "error: Message conversion error: Document media type is required"},
      {assistant({AssistantContent::reasoning("r"), AssistantContent::text("t"), call("c1", "f", R"({"x":1})"), call("c2", "g")}),
       R"({"role":"assistant","content":[{"type":"text","text":"r"},{"type":"text","text":"t"},)"
       R"({"type":"tool_use","id":"c1","name":"f","input":{"x":1}},{"type":"tool_use","id":"c2","name":"g","input":{}}]})"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(converted(message), expected);
}

TEST(AnthropicRecords, AToolResultImageReadsBackAsItIsWritten) {
  // Writing, reading and writing again must give the same text, which catches a field that one
  // direction handles and the other loses.
  const std::string written = converted(user({result("c1", {llm::ToolResultContent{image(ContentFormat::Base64, ImageMediaType::GIF)}})}));
  const auto again = quenlor::codec::read_json_text<an::Message>(written);
  EXPECT_EQ(quenlor::codec::to_json_text(again), written);
  // A tool result's content may arrive as a bare string; it is read as a list with one text block
  // and written back in that form. The keys come out in the writer's order, whatever order they
  // were read in, and is_error is kept.
  const auto plain = quenlor::codec::read_json_text<an::Content>(R"({"tool_use_id":"c","type":"tool_result","content":"ok","is_error":true})");
  EXPECT_EQ(quenlor::codec::to_json_text(plain), R"({"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"ok"}],"is_error":true})");
}

// Passes the fake server's reply body straight to read_reply with status 200, so block conversion
// is tested without a connection.
std::string reply_of(const json& blocks, const json& usage = nullptr) {
  return answer_of(model_named("claude-3-haiku-20240307").read_reply(200, quenlor::testing::anthropic_reply(blocks, usage)["body"].dump()));
}

TEST(AnthropicReply, TextAndToolUseBlocksBecomeTheAnswer) {
  EXPECT_EQ(reply_of({{{"type", "text"}, {"text", "a"}, {"citations", nullptr}}, {{"type", "tool_use"}, {"id", "t1"}, {"name", "f"}, {"input", {{"q", 1}}}}}),
            R"(text a | call t1 f {"q":1})");
  // An empty list and a list holding only blocks that cannot be part of an answer are told apart
  // by their messages.
  EXPECT_EQ(reply_of(json::array()), "error: ResponseError: Response contained no message or tool call (empty)");
  EXPECT_EQ(reply_of({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "x"}}}),
            "error: ResponseError: Response did not contain a message or tool call");
  const std::string unknown = reply_of({{{"type", "thinking"}, {"thinking", "x"}}});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // what follows the variant's name is left open.
  EXPECT_EQ(unknown.rfind("error: HttpError: error decoding response body: unknown variant `thinking`", 0), 0u) << unknown;

  const auto model = model_named("claude-3-haiku-20240307");
  // With status 200 the body's type decides: "error" gives a provider error from its message, and
  // anything that does not parse gives an HttpError with a position. A missing field is reported
  // at the closing brace, so {"type":"error"}, 16 characters long, fails at column 16. With status
  // 529 the body becomes the provider error word for word.
  const std::pair<std::pair<int, std::string>, std::string> bodies[] = {
      {{200, R"({"message":"overloaded","type":"error"})"}, "error: ProviderError: overloaded"},
      {{200, R"({"type":"error"})"}, "error: HttpError: error decoding response body: missing field `message` at line 1 column 16"},
      {{200, R"({"type":"message","id":"m","model":"c","role":"assistant","content":[{"type":"text","text":"x"}]})"},
       "error: HttpError: error decoding response body: missing field `usage` at line 1 column 97"},
      {{200, "overloaded"}, "error: HttpError: error decoding response body: expected value at line 1 column 1"},
      {{529, R"({"type":"error","error":{"type":"overloaded_error"}})"},
       R"(error: ProviderError: {"type":"error","error":{"type":"overloaded_error"}})"},
  };
  for (const auto& [reply, expected] : bodies) EXPECT_EQ(answer_of(model.read_reply(reply.first, reply.second)), expected) << reply.second;
}

TEST(AnthropicCompletion, SendsItsHeadersToTheMessagesRouteAndLogsTheUsage) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  // Two replies are queued for one route, so the same model completes twice: first with the
  // helper's default usage, then with both cache counts present.
  server.route("POST /v1/messages",
               {quenlor::testing::anthropic_reply(json::array({{{"type", "text"}, {"text", "hello"}}})),
                quenlor::testing::anthropic_reply(json::array({{{"type", "text"}, {"text", "again"}}}),
                                                  {{"input_tokens", 10}, {"cache_read_input_tokens", 2},
                                                   {"cache_creation_input_tokens", 3}, {"output_tokens", 5}})});
  // The slash added to the base is deliberate: joined carelessly with the path it would give a
  // target of "//v1/messages".
  const auto model =
      an::ClientBuilder("sk-ant").base_url(server.base_url() + "/").anthropic_betas({"a-1", "b-2"}).build().value().completion_model(
          "claude-3-5-sonnet-20241022");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text hello");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text again");
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["target"], "/v1/messages") << "one slash at the join";
  EXPECT_EQ(sent["headers"]["x-api-key"], "sk-ant");
  EXPECT_EQ(sent["headers"]["anthropic-version"], "2023-06-01");
  // The betas travel in one header, joined by a comma without a space.
  EXPECT_EQ(sent["headers"]["anthropic-beta"], "a-1,b-2");
  // The key goes in x-api-key alone, so a bearer header must not appear as well.
  EXPECT_FALSE(sent["headers"].contains("authorization"));
  // The doubled backslashes match a line break that the log writes as two characters. Cache counts
  // absent from the reply are shown as n/a, not as 0.
  EXPECT_TRUE(log.has("Anthropic completion token usage: Input tokens: 10\\nCache read input tokens: n/a\\n"
                      "Cache creation input tokens: n/a\\nOutput tokens: 5 target=lorvic"));
  EXPECT_TRUE(log.has("Anthropic completion token usage: Input tokens: 10\\nCache read input tokens: 2\\n"
                      "Cache creation input tokens: 3\\nOutput tokens: 5"));
  EXPECT_TRUE(log.has(R"(Anthropic completion request: {"model":"claude-3-5-sonnet-20241022")"));
  // The capture is at debug and covers both completions, so a key printed along with a request or
  // its headers would show up here.
  EXPECT_FALSE(log.has("sk-ant"));
}

TEST(AnthropicClient, HeadersMustBeHeaderTextAndTheBaseComesFromItsSetting) {
  // A line break in a value would end the header early and turn the rest into another header, so
  // build() refuses it. The delete character is refused too, and one bad beta in the list is
  // enough.
  EXPECT_FALSE(an::ClientBuilder("sk\r\nx").build().ok());
  EXPECT_FALSE(an::ClientBuilder("sk").anthropic_version("2023\n").build().ok());
  EXPECT_FALSE(an::ClientBuilder("sk").anthropic_betas({"ok", "bad\x7f"}).build().ok());
  // Building succeeds for a model without a known limit; the refusal comes only when a request
  // without max_tokens is turned into its wire form.
  const auto no_betas = an::ClientBuilder("sk").build().value().completion_model("m").wire_request(prompt("hi"));
  ASSERT_FALSE(no_betas.ok()) << "no limit for this model";
  CompletionRequest limited = prompt("hi");
  limited.max_tokens = 1;
  // The variable has to be set before the builder runs, since no base_url is given below. Its
  // trailing slash does not end up doubled in the URL.
  test_support::ScopedEnv base(an::kBaseUrlVariable, "https://gateway.example.com/anthropic/");
  const auto wire = an::ClientBuilder("sk").anthropic_version("2024-01-01").build().value().completion_model("m").wire_request(
      std::move(limited));
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire.value().url, "https://gateway.example.com/anthropic/v1/messages");
  // The whole list is compared, which shows that without betas the anthropic-beta header is left
  // out, not sent empty.
  EXPECT_EQ(headers_of(wire.value()),
            (std::vector<std::string>{"x-api-key: sk", "anthropic-version: 2024-01-01", "Content-Type: application/json"}));
}

}  // namespace anthropic_test
