// The neutral message model: retrieval text, messages from text, joining
// lists, the JSON forms vendors embed (tool calls, assistant content read
// untagged, image details and audio types by name or position) and the
// diagnostic forms.
#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "llm/core/message.h"
#include "support/codec_failure.h"

namespace {

using llm::AssistantContent;
using llm::Message;
using llm::OneOrMany;
using llm::UserContent;

// The detail is left unset, which the debug form further down prints as `None`.
UserContent image() { return UserContent{llm::Image{"aGk=", llm::ContentFormat::Base64, llm::ImageMediaType::PNG, std::nullopt}}; }

// Retrieval text comes from one item, not a join: with an image, "a" and "b" in the list the image
// is skipped and "a" alone is returned. A text nested inside a tool result does not count, and an
// assistant message has none even when it holds text.
TEST(Message, RagTextIsTheFirstTextOfAUserMessage) {
  const auto user = [](std::vector<UserContent> items) {
    return Message::user(OneOrMany<UserContent>::many(std::move(items)).value());
  };
  EXPECT_EQ(user({image(), UserContent::text("a"), UserContent::text("b")}).rag_text(), "a");
  EXPECT_EQ(user({UserContent::tool_result("c1", OneOrMany<llm::ToolResultContent>::one(llm::ToolResultContent::text("r")))})
                .rag_text(),
            std::nullopt);
  EXPECT_EQ(Message::assistant(OneOrMany<AssistantContent>::one(AssistantContent::text("x"))).rag_text(), std::nullopt);
  // Empty input still yields a user message with one item, because the content list cannot be
  // empty. Its retrieval text is therefore a present empty string, which is different from
  // `std::nullopt`.
  const Message empty = Message::from_text("");
  ASSERT_TRUE(empty.is_user());
  ASSERT_EQ(empty.as_user()->content.size(), 1u);
  EXPECT_EQ(*empty.as_user()->content.first().text_of(), "") << "one empty text item";
  EXPECT_EQ(empty.rag_text(), "");
}

// The empty list comes first on purpose: it must add nothing and shift nothing, so 0 + 2 + 1
// messages give three, and index 2 is the only message of the last list.
TEST(Message, ConcatenatingListsCopiesThemInOrder) {
  const std::vector<Message> none;
  const std::vector<Message> two = {Message::from_text("m1"), Message::from_text("m2")};
  const std::vector<Message> one = {Message::from_text("m3")};
  const auto joined = llm::concat_messages({none, two, one});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].rag_text(), "m1");
  EXPECT_EQ(joined[2].rag_text(), "m3");
  EXPECT_TRUE(llm::concat_messages({}).empty());
}

// Turns a read into one comparable string. The input is read twice: once to collect the failure,
// where `(no failure)` marks success, and again for the value, so the second read runs only on
// input known to be readable.
std::string read_as_content(std::string_view json) {
  const std::string failure = test_support::read_failure<AssistantContent>(json);
  if (failure != "(no failure)") return "error: " + failure;
  const auto item = quenlor::codec::read_json_text<AssistantContent>(json);
  // The JSON written back carries no variant tag, so the word in front shows which variant was
  // chosen. Reasoning is what remains when the item is neither text nor a tool call.
  return (item.is_text() ? "text " : item.is_tool_call() ? "call " : "reasoning ") + quenlor::codec::to_json_text(item);
}

// Text is tried before the tool call, so an object with both `text` and `id` becomes text and
// loses its `id` when written. A null `extra` is dropped, while arguments given as a string stay a
// string and are not parsed. When neither variant fits, the message names the whole enum, not the
// key that was missing.
TEST(AssistantContentJson, ReadsATextFirstThenAToolCall) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text":"hi","id":"c1"})", R"(text {"text":"hi"})"},
      {R"({"id":"c1","function":{"name":"f","arguments":{"x":1}}})", R"(call {"id":"c1","function":{"name":"f","arguments":{"x":1}}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":{}},"extra":null})", R"(call {"id":"c1","function":{"name":"f","arguments":{}}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":{}},"extra":{"k":2}})",
       R"(call {"id":"c1","function":{"name":"f","arguments":{}},"extra":{"k":2}})"},
      {R"({"id":"c1","function":{"name":"f","arguments":"{}"}})", R"(call {"id":"c1","function":{"name":"f","arguments":"{}"}})"},
      {R"({"id":"c1"})", "error: data did not match any variant of untagged enum AssistantContent"},
      {R"("hi")", "error: data did not match any variant of untagged enum AssistantContent"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_as_content(input), expected) << input;
}

// Read directly, each record reports its own precise error, unlike the untagged read above, which
// folds them into one message. The last check shows that arguments are written compactly: the
// space in `{"a": 1}` is gone.
TEST(ToolCallJson, NamesTheRecordAndItsMissingKeys) {
  EXPECT_EQ(test_support::read_failure<llm::ToolCall>(R"("x")"), "invalid type: string \"x\", expected struct ToolCall");
  EXPECT_EQ(test_support::read_failure<llm::ToolCall>(R"({"id":"c"})"), "missing field `function`");
  EXPECT_EQ(test_support::read_failure<llm::ToolFunction>(R"({"name":"f","name":"g","arguments":1})"), "duplicate field `name`");
  EXPECT_EQ(test_support::read_failure<llm::Text>("1"), "invalid type: integer `1`, expected struct Text");
  EXPECT_EQ(quenlor::codec::to_json_text(llm::ToolFunction{"f", llm::JsonData::parse(R"({"a": 1})")}),
            R"({"name":"f","arguments":{"a":1}})");
}

// Writing the value back gives its name, so an input given as a position shows which variant that
// position selected.
template <class E>
std::string read_enum(std::string_view json) {
  const std::string failure = test_support::read_failure<E>(json);
  if (failure != "(no failure)") return "error: " + failure;
  return quenlor::codec::to_json_text(quenlor::codec::read_json_text<E>(json));
}

// Positions count from zero in the order low, high, auto, so 2 reads as `auto` and 3 is out of
// range. A negative number is refused by type, not by range. Names match by exact case. Reordering
// the variants would change what a stored number means.
TEST(MediaEnumerations, ReadByExactNameOrPosition) {
  const std::pair<const char*, const char*> details[] = {
      {R"("high")", R"("high")"},
      {"2", R"("auto")"},
      {"0", R"("low")"},
      {"3", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"("High")", "error: unknown variant `High`, expected one of `low`, `high`, `auto`"},
      {R"("LOW")", "error: unknown variant `LOW`, expected one of `low`, `high`, `auto`"},
      {"-1", "error: invalid type: integer `-1`, expected string or map"},
  };
  for (const auto& [input, expected] : details) EXPECT_EQ(read_enum<llm::ImageDetail>(input), expected) << input;
  // Nine variants make 8 the last valid position. The shortened `pcm` is refused, since a prefix
  // of a name is no match.
  const std::pair<const char*, const char*> audio[] = {
      {R"("m4a")", R"("m4a")"},
      {R"("pcm16")", R"("pcm16")"},
      {R"("pcm24")", R"("pcm24")"},
      {"8", R"("pcm24")"},
      {"9", "error: invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"("pcm")",
       "error: unknown variant `pcm`, expected one of `wav`, `mp3`, `aiff`, `aac`, `ogg`, `flac`, `m4a`, `pcm16`, `pcm24`"},
  };
  for (const auto& [input, expected] : audio) EXPECT_EQ(read_enum<llm::AudioMediaType>(input), expected) << input;
  // This is the enumerator's own spelling, in capitals, not the lower-case name used in JSON.
  EXPECT_EQ(llm::variant_name(llm::AudioMediaType::M4A), "M4A");
}

// The debug text spells out the nesting, including the split of a list into `first` and `rest`,
// and wraps optional fields in `Some(...)` or `None`. Since the comparisons are exact, renaming or
// reordering a field breaks them.
TEST(MessageDebugForms, NameTypesVariantsAndFields) {
  EXPECT_EQ(quenlor::codec::debug_text(Message::from_text("hi")),
            R"(User { content: OneOrMany { first: Text(Text { text: "hi" }), rest: [] } })");
  EXPECT_EQ(quenlor::codec::debug_text(AssistantContent::reasoning("r")), R"(Reasoning(Text { text: "r" }))");
  EXPECT_EQ(quenlor::codec::debug_text(image()),
            R"(Image(Image { data: "aGk=", format: Some(Base64), media_type: Some(PNG), detail: None }))");
  // The two forms of one error differ: display puts a readable label in front, debug prints the
  // variant name with the quoted message.
  EXPECT_EQ(llm::MessageError::conversion("bad").display(), "Message conversion error: bad");
  EXPECT_EQ(llm::MessageError::conversion("bad").debug(), R"(ConversionError("bad"))");
}

}  // namespace
