// The view records: how arguments read (objects, arrays, the codec's
// reasons) and how replies are written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent/view_records.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// The reading of `json` as T: "ok" or the codec's reason.
template <class T>
std::string read_reason(const char* json) {
  // Only a CodecError is turned into a reason. Any other exception leaves the helper and fails the
  // calling test instead of being compared as text.
  try {
    (void)codec::read_json_value<T>(JsonValue::parse(json));
    return "ok";
  } catch (const codec::CodecError& e) {
    return e.message();
  }
}

// The array form gives fields by position: `["hi"]` is enough because the later fields may be left
// out, while six elements are refused as too many. Annotations are stricter: five elements are too
// few even though the sixth may be null. A null `uriAnnotations` is refused at the top level but
// accepted inside `metadata`.
TEST(ViewRecords, RequestsReadFromObjectsAndArrays) {
  struct Case {
    const char* json;
    const char* reason;  // "ok" or the start of the codec's reason
  };
  const std::vector<Case> cases = {
      {R"({"message":"hi"})", "ok"},
      {R"({})", "missing field `message`"},
      {R"({"message":"hi","uriAnnotations":null})", "invalid type: null"},
      {R"({"message":"hi","metadata":{"uriAnnotations":null}})", "ok"},
      {R"(["hi"])", "ok"},
      {R"(["hi",null,null,[],[],"extra"])", "invalid length"},
      {R"({"message":"hi","uriAnnotations":[{"uri":"u","displayName":"d","uriType":"t","startOffset":-1,"endOffset":0}]})",
       "invalid value"},
      {R"({"message":"hi","uriAnnotations":[{"uri":"u","displayName":"d","uriType":"t","startOffset":1.5,"endOffset":0}]})",
       "invalid type"},
      {R"({"message":"hi","uriAnnotations":[["u","d","t",0,0]]})", "invalid length"},
      {R"({"message":"hi","uriAnnotations":[["u","d","t",0,0,null]]})", "ok"},
      {R"({"message":"hi","hiddenContextItems":[{"name":"n","content":"c","uriType":"t"}]})",
       "missing field `uriValue`"},
  };
  for (const auto& c : cases) {
    const std::string reason = read_reason<SendMessageRequest>(c.json);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // the table needs just the beginning of a reason.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.json << " -> " << reason;
  }
  const auto only = codec::read_json_value<SendMessageRequest>(JsonValue::parse(R"(["hi"])"));
  EXPECT_EQ(only, codec::read_json_value<SendMessageRequest>(JsonValue::parse(R"({"message":"hi"})")));
  EXPECT_FALSE(only.conversation_id);
  EXPECT_TRUE(only.uri_annotations.empty());
}

// Whole dumps are compared, so key order counts, and so does how an empty optional is written. In
// the conversation summary both ways occur: the second field becomes null, while the fourth leaves
// its key out.
TEST(ViewRecords, RepliesWriteTheirKeysInOrder) {
  UriAnnotationDto annotation{"u", "d", "t", 0, 3, std::nullopt};
  EXPECT_EQ(codec::to_json_value(annotation).dump(),
            R"({"uri":"u","displayName":"d","uriType":"t","startOffset":0,"endOffset":3})");
  EXPECT_EQ(from_uri_annotation(to_uri_annotation(annotation)), annotation);
  // Metadata that is present but empty is written as `{}`. Only after the reset does the key
  // disappear.
  FrontendMessage message{"id", "System", "x", "T", "T", "quenlor", MessageMetadataDto{}};
  EXPECT_EQ(codec::to_json_value(message).dump(),
            R"({"id":"id","role":"System","text":"x","context_start":"T","context_end":"T","sender_name":"quenlor","metadata":{}})");
  message.metadata.reset();
  EXPECT_FALSE(codec::to_json_value(message).contains("metadata"));
  EXPECT_EQ(codec::to_json_value(ConversationSummaryPayload{"c", std::nullopt, "T", std::nullopt}).dump(),
            R"({"id":"c","last_message":null,"updated_at":"T"})");
  EXPECT_EQ(codec::to_json_value(MessagesPayload{std::nullopt, {}, "replace"}).dump(),
            R"({"conversation_id":null,"messages":[],"action":"replace"})");
  EXPECT_EQ(codec::to_json_value(ConversationSummariesPagePayload{}).dump(), R"({"items":[],"next_cursor":null})");
}

}  // namespace
}  // namespace quenlor::app
