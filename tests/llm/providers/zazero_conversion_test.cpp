// Between the neutral model and the ZazeRO records: each neutral message as
// the messages it is sent as, and replies as neutral responses.
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "llm/providers/zazero/conversion.h"

namespace {

namespace zz = llm::zazero;
using llm::AssistantContent;
using llm::Message;
using llm::OneOrMany;
using llm::UserContent;

std::string sent(Message message) {
  auto converted = zz::to_messages(std::move(message));
  if (!converted) return "error: " + converted.error().display();
  return quenlor::codec::to_json_text(converted.value());
}

Message user(std::vector<UserContent> items) { return Message::user(OneOrMany<UserContent>::many(std::move(items)).value()); }
Message assistant(std::vector<AssistantContent> items) {
  return Message::assistant(OneOrMany<AssistantContent>::many(std::move(items)).value());
}
UserContent result(std::string id, std::vector<llm::ToolResultContent> content) {
  return UserContent::tool_result(std::move(id), OneOrMany<llm::ToolResultContent>::many(std::move(content)).value());
}
llm::ToolResultContent result_text(std::string text) { return llm::ToolResultContent::text(std::move(text)); }
llm::Image image(std::optional<llm::ImageDetail> detail) {
  return llm::Image{"aGVsbG8=", llm::ContentFormat::Base64, llm::ImageMediaType::PNG, detail};
}

TEST(ZazeroMessages, EachNeutralMessageIsSentAsItsWireMessages) {
  const std::pair<Message, const char*> cases[] = {
      {Message::from_text("hi"), R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])"},
      {user({UserContent::text("look"), UserContent{image(std::nullopt)},
             UserContent{llm::Audio{"UklGR", llm::ContentFormat::Base64, std::nullopt}},
             UserContent{llm::Document{"doc text", llm::ContentFormat::String, llm::DocumentMediaType::TXT}}}),
       R"([{"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"aGVsbG8=","detail":"auto"}},)"
       R"({"type":"input_audio","input_audio":{"data":"UklGR","format":"mp3"}},{"type":"text","text":"doc text"}]}])"},
      {user({UserContent{image(llm::ImageDetail::High)},
             UserContent{llm::Audio{"x", std::nullopt, llm::AudioMediaType::WAV}}}),
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"aGVsbG8=","detail":"high"}},{"type":"input_audio","input_audio":{"data":"x","format":"wav"}}]}])"},
      {user({UserContent::text("t"), UserContent{image(std::nullopt)}, result("c1", {result_text("r")})}),
       R"([{"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"r"}]}])"},
      {user({result("c1", {result_text("a")}), result("c2", {result_text("b"), result_text("c")})}),
       R"([{"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"a"}]},)"
       R"({"role":"tool","tool_call_id":"c2","content":[{"type":"text","text":"b"},{"type":"text","text":"c"}]}])"},
      {user({result("c1", {result_text("a"), llm::ToolResultContent{image(std::nullopt)}})}),
       "error: Message conversion error: Tool result content does not support non-text"},
      {assistant({AssistantContent::text("one"), AssistantContent::text("two"),
                  AssistantContent::tool_call("c1", "f", llm::JsonData::parse(R"({"x": 1})"))}),
       R"([{"role":"assistant","content":[{"type":"text","text":"one"},{"type":"text","text":"two"}],)"
       R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]}])"},
      {assistant({AssistantContent::reasoning("because"), AssistantContent::text("so")}),
       R"([{"role":"assistant","content":[{"type":"text","text":"because"},{"type":"text","text":"so"}]}])"},
      {assistant({AssistantContent::tool_call_with_extra("c1", "f", llm::JsonData::parse("{}"),
                                                         llm::JsonData::parse(R"({"sig":"s"})"))}),
       R"([{"role":"assistant","content":[],"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"},"extra_content":{"sig":"s"}}]}])"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(sent(message), expected);
}

zz::CompletionResponse reply_of(std::string_view message_json, std::size_t choices = 1) {
  std::string choice = R"({"index":0,"finish_reason":"stop","message":)" + std::string(message_json) + "}";
  std::string list;
  for (std::size_t i = 0; i < choices; ++i) list += (i ? "," : "") + choice;
  return quenlor::codec::read_json_text<zz::CompletionResponse>(
      R"({"id":"r","object":"chat.completion","created":1,"model":"m","choices":[)" + list + "]}");
}

std::string neutral(zz::CompletionResponse reply) {
  auto response = zz::to_response(std::move(reply));
  if (!response) return "error: " + response.error().display();
  std::string out;
  for (const AssistantContent& item : response.value().choice) {
    out += (out.empty() ? "" : " | ") + std::string(item.is_tool_call() ? "call " : "text ") +
           quenlor::codec::to_json_text(item);
  }
  return out;
}

TEST(ZazeroResponses, TheFirstChoiceGivesTextsThenToolCalls) {
  const std::pair<zz::CompletionResponse, const char*> cases[] = {
      {reply_of(R"({"role":"assistant","content":"hi"})"), R"(text {"text":"hi"})"},
      {reply_of(R"({"role":"assistant","content":[{"type":"refusal","refusal":"no"}]})"), R"(text {"text":"no"})"},
      {reply_of(R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}},)"
                R"({"id":"c2","function":{"name":"g","arguments":"[1]"},"extra_content":{"k":1}}],"content":"first"})"),
       R"(text {"text":"first"} | call {"id":"c1","function":{"name":"f","arguments":{}}} | call {"id":"c2","function":{"name":"g","arguments":[1]},"extra":{"k":1}})"},
      {reply_of(R"({"role":"assistant","content":""})", 2), "error: ResponseError: Response contained no message or tool call (empty)"},
      {reply_of(R"({"role":"user","content":"hi"})"), "error: ResponseError: Response did not contain a valid message or tool call"},
      {reply_of("{}", 0), "error: ResponseError: Response contained no choices"},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(neutral(reply), expected);
}

TEST(ZazeroResponses, ExtraContentTravelsBackWithTheHistory) {
  auto response = zz::to_response(reply_of(
      R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"},"extra_content":{"sig":"s"}}]})"));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response.value().raw_response.id, "r") << "the reply is kept whole";
  const std::string again = sent(Message::assistant(response.value().choice));
  EXPECT_NE(again.find(R"("extra_content":{"sig":"s"})"), std::string::npos) << again;
}

}  // namespace
