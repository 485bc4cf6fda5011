// The ZazeRO wire records: each reader over its table of inputs (the record
// written again, or the reader's message) and the written key orders.
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "llm/providers/zazero/records.h"
#include "support/codec_failure.h"

namespace {

namespace zz = llm::zazero;

template <class T>
std::string canon(std::string_view json) {
  const std::string failure = test_support::read_failure<T>(json);
  if (failure != "(no failure)") return "error: " + failure;
  return quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(json));
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(ZazeroMessage, ReadsEachRolesContentFormsAndWritesArrays) {
  const Case cases[] = {
      {R"({"role":"user","content":"hi"})", R"({"role":"user","content":[{"type":"text","text":"hi"}]})"},
      {R"({"role":"user","content":{"type":"text","text":"one"}})", R"({"role":"user","content":[{"type":"text","text":"one"}]})"},
      {R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u"}}],"name":"n"})",
       R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u","detail":"auto"}}],"name":"n"})"},
      {R"({"role":"user","content":[]})", "error: invalid length 0, expected a sequence of at least one element"},
      {R"({"role":"user","content":null})", "error: invalid type: null, expected a string or sequence"},
      {R"({"role":"user"})", "error: missing field `content`"},
      {R"({"role":"user","content":[{"type":"image","x":1}]})",
       "error: unknown variant `image`, expected one of `text`, `image_url`, `input_audio`"},
      {R"({"role":"user","content":[{"text":"a"}]})", "error: missing field `type`"},
      {R"({"role":"user","content":["a"]})", "error: invalid type: string \"a\", expected internally tagged enum UserContent"},
      {R"({"role":"developer","content":"rules"})", R"({"role":"system","content":[{"type":"text","text":"rules"}]})"},
      {R"({"role":"system","content":[{"text":"no type"}]})", R"({"role":"system","content":[{"type":"text","text":"no type"}]})"},
      {R"({"role":"system","content":[{"type":"image_url","text":"x"}]})", "error: unknown variant `image_url`, expected `text`"},
      {R"({"role":"system","content":[1]})", "error: invalid type: integer `1`, expected struct SystemContent"},
      {R"({"role":"tool","tool_call_id":"c1","content":[{"text":"r"}]})",
       R"({"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"r"}]})"},
      {R"({"role":"tool","tool_call_id":"c1","content":"hi"})",
       "error: invalid type: string \"hi\", expected a sequence of at least one element"},
      {R"({"role":"tool","tool_call_id":"c1","content":[]})", "error: invalid length 0, expected a sequence of at least one element"},
      {R"({"role":"tool","content":[{"text":"r"}]})", "error: missing field `tool_call_id`"},
      {R"({"role":"assistant"})", R"({"role":"assistant","content":[]})"},
      {R"({"role":"assistant","content":null,"tool_calls":null,"refusal":null,"audio":null,"name":null})",
       R"({"role":"assistant","content":[]})"},
      {R"({"role":"assistant","content":""})", R"({"role":"assistant","content":[{"type":"text","text":""}]})"},
      {R"({"role":"assistant","content":[{"type":"refusal","refusal":"no"}],"audio":{"id":"a1"},"tool_call_id":"x"})",
       R"({"role":"assistant","content":[{"type":"refusal","refusal":"no"}],"audio":{"id":"a1"}})"},
      {R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}}]})",
       R"({"role":"assistant","content":[],"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})"},
      {R"({"role":"assistant","content":{}})", "error: invalid type: map, expected a string, sequence, or null"},
      {R"({"role":"assistant","tool_calls":{}})", "error: invalid type: map, expected a sequence or null"},
      {R"({"role":"assistant","content":[{"type":"image_url"}]})", "error: unknown variant `image_url`, expected `text` or `refusal`"},
      {R"({"role":"robot","content":"x"})",
       "error: unknown variant `robot`, expected one of `developer`, `system`, `user`, `assistant`, `tool`"},
      {R"({"role":1,"content":"x"})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"content":"x"})", "error: missing field `role`"},
      {R"({"role":"user","role":"user","content":"x"})", "error: duplicate field `role`"},
      {R"({"role":"user","content":"x","content":"y"})", "error: duplicate field `content`"},
      {R"("hi")", "error: invalid type: string \"hi\", expected internally tagged enum Message"},
      {R"({"role":"user","content":"x","extra":1,"name":null})", R"({"role":"user","content":[{"type":"text","text":"x"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon<zz::Message>(c.input), c.expected) << c.input;
}

TEST(ZazeroToolCall, CarriesArgumentsAsTextAndExtraContentOpaque) {
  const Case cases[] = {
      {R"({"id":"c1","function":{"name":"f","arguments":"{}"}})", R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})"},
      {R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\": 1, \"y\" : 2}"}})",
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1,\"y\":2}"}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":"[1,2]"},"extra_content":{"google":{"sig":"s"}}})",
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"[1,2]"},"extra_content":{"google":{"sig":"s"}}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":"{}"},"extra_content":null,"vendor":1})",
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":{}}})", "error: invalid type: map, expected a string"},
      {R"({"id":"c1","function":{"name":"f","arguments":""}})", "error: EOF while parsing a value"},
      {R"({"id":"c1","type":"code","function":{"name":"f","arguments":"{}"}})", "error: unknown variant `code`, expected `function`"},
      {R"({"function":{"name":"f","arguments":"{}"}})", "error: missing field `id`"},
      {R"({"id":"c1","function":{"arguments":"{}"}})", "error: missing field `name`"},
      {R"(7)", "error: invalid type: integer `7`, expected struct ToolCall"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon<zz::ToolCall>(c.input), c.expected) << c.input;
}

TEST(ZazeroMedia, ReadsDetailAndFormatByTheirNames) {
  EXPECT_EQ(canon<zz::ImageUrl>(R"({"url":"u"})"), R"({"url":"u","detail":"auto"})");
  EXPECT_EQ(canon<zz::ImageUrl>(R"({"url":"u","detail":"ultra"})"),
            "error: unknown variant `ultra`, expected one of `low`, `high`, `auto`");
  EXPECT_EQ(canon<zz::InputAudio>(R"({"data":"d","format":"pcm16"})"), R"({"data":"d","format":"pcm16"})");
  EXPECT_EQ(canon<zz::InputAudio>(R"({"data":"d"})"), "error: missing field `format`");
  EXPECT_EQ(canon<zz::AudioAssistant>(R"({})"), "error: missing field `id`");
  EXPECT_EQ(quenlor::codec::to_json_text(zz::ToolDefinition{"function", {"calc", "adds", llm::JsonData::parse("{}")}}),
            R"({"type":"function","function":{"name":"calc","description":"adds","parameters":{}}})");
}

constexpr const char* kReply =
    R"({"id":"r1","object":"chat.completion","created":1,"model":"m","system_fingerprint":null,)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"logprobs":null,"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"total_tokens":40,"completion_tokens":28}})";

std::string api_response(std::string_view json) {
  const std::string failure = test_support::read_failure<zz::ApiResponse>(json);
  if (failure != "(no failure)") return "error: " + failure;
  const auto reply = quenlor::codec::read_json_text<zz::ApiResponse>(json);
  return (reply.value.index() == 0 ? "completion " : "error record ") + quenlor::codec::to_json_text(reply);
}

TEST(ZazeroReply, TellsACompletionFromAnErrorRecordByShape) {
  const Case cases[] = {
      {kReply,
       R"(completion {"id":"r1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":[{"type":"text","text":"hi"}]},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"total_tokens":40}})"},
      {R"({"message":"quota"})", R"(error record {"message":"quota"})"},
      {R"({"id":"r","object":"o","created":1,"model":"m","choices":[],"message":"quota"})",
       R"(completion {"id":"r","object":"o","created":1,"model":"m","choices":[]})"},
      {R"({"object":"o","created":1,"model":"m","choices":[],"message":"no id"})", R"(error record {"message":"no id"})"},
      {R"({"id":"r","object":"o","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant"}}]})",
       "error: data did not match any variant of untagged enum ApiResponse"},
      {R"({"error":{"message":"nested"}})", "error: data did not match any variant of untagged enum ApiResponse"},
      {R"({"id":"r","object":"o","created":1,"model":"m","choices":[],"logprobs":[1]} )",
       R"(completion {"id":"r","object":"o","created":1,"model":"m","choices":[]})"},
      {R"({"message":"quota"} x)", "error: trailing characters"},
      {"not json", "error: expected ident"},
      {"[1]", "error: data did not match any variant of untagged enum ApiResponse"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_response(c.input), c.expected) << c.input;
  EXPECT_EQ((zz::Usage{12, 40}.display()), "Prompt tokens: 12 Total tokens: 40");
  EXPECT_EQ(canon<zz::Choice>(R"({"index":0,"message":{"role":"assistant"},"logprobs":{"t":1},"finish_reason":"stop"})"),
            R"({"index":0,"message":{"role":"assistant","content":[]},"logprobs":{"t":1},"finish_reason":"stop"})");
  EXPECT_EQ(canon<zz::Choice>(R"({"index":0,"message":{"role":"assistant"}})"), "error: missing field `finish_reason`");
}

}  // namespace
