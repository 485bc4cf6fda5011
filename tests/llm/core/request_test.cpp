// The request of one model call: the context documents' text form, the
// documents message, the builder's request and the errors' texts.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "common/codec/record.h"
#include "llm/core/completion_model.h"
#include "llm/core/prompt_request.h"

namespace {

using llm::CompletionError;
using llm::ContextDocument;
using llm::Message;
using llm_test::json;

// Properties are sorted by plain character order: "a" before "ab" before "b", and capital "B"
// before "b". Values are escaped like string literals, so a line break becomes `\n` and the
// metadata stays on one line, while the id and the text go in unchanged. A document without
// properties has no metadata line at all.
TEST(ContextDocument, TextFormSortsThePropertiesAndQuotesTheirValues) {
  const std::pair<ContextDocument, const char*> cases[] = {
      {{"doc1", "hello", {}}, "<file id: doc1>\nhello\n</file>\n"},
      {{"d", "t", {{"b", "2"}, {"a", "1"}}}, "<file id: d>\n<metadata a: \"1\" b: \"2\" />\nt\n</file>\n"},
      {{"d", "t", {{"ab", "x"}, {"a", "y"}, {"b", "z"}}}, "<file id: d>\n<metadata a: \"y\" ab: \"x\" b: \"z\" />\nt\n</file>\n"},
      {{"d", "t", {{"b", "1"}, {"B", "2"}}}, "<file id: d>\n<metadata B: \"2\" b: \"1\" />\nt\n</file>\n"},
      {{"d", "t", {{"q", "say \"hi\"\nthen\\go\t."}}},
       "<file id: d>\n<metadata q: \"say \\\"hi\\\"\\nthen\\\\go\\t.\" />\nt\n</file>\n"},
      {{"i\"d", "a\nb", {}}, "<file id: i\"d>\na\nb\n</file>\n"},
  };
  for (const auto& [document, expected] : cases) EXPECT_EQ(document.display(), expected);
}

// Builds a request without sending it, so the scripted answer is never used. The model and builder
// are local; the returned request is used after both are gone.
llm::CompletionRequest built(std::vector<Message> history, std::vector<ContextDocument> documents = {}) {
  llm_test::ScriptedModel model({llm_test::answer({llm::AssistantContent::text("x")})});
  llm::CompletionRequestBuilder builder(model, Message::from_text("prompt"));
  builder.messages(std::move(history));
  builder.documents(std::move(documents));
  return std::move(builder).build();
}

// The prompt has no field of its own in these checks: it is the last history entry, giving 0 + 1
// and 2 + 1 messages. Values that were not set stay absent instead of taking a default.
TEST(CompletionRequestBuilder, TheHistoryEndsWithThePrompt) {
  const auto alone = built({});
  ASSERT_EQ(alone.chat_history.size(), 1u);
  EXPECT_EQ(alone.chat_history.first().rag_text(), "prompt");
  const auto after = built({Message::from_text("a"), Message::from_text("b")});
  ASSERT_EQ(after.chat_history.size(), 3u);
  EXPECT_EQ(after.chat_history[0].rag_text(), "a");
  EXPECT_EQ(after.chat_history[2].rag_text(), "prompt");
  EXPECT_FALSE(alone.preamble.has_value());
  EXPECT_FALSE(alone.temperature.has_value());
}

// Lists and single values behave differently when set again. Tools add up, 1 + 2 = 3 in call
// order, and an empty document list adds nothing and clears nothing. The temperature takes the
// latest value, so 0.5 replaces the earlier `std::nullopt`.
TEST(CompletionRequestBuilder, ToolsAndDocumentsAppendInOrder) {
  llm_test::ScriptedModel model({llm_test::answer({llm::AssistantContent::text("x")})});
  llm::CompletionRequestBuilder builder(model, Message::from_text("p"));
  const auto tool = [](std::string name) { return llm::ToolDefinition{std::move(name), "", json("{}")}; };
  builder.tools({tool("old")});
  builder.tools({tool("n1"), tool("n2")});
  builder.documents({{"d1", "t", {}}});
  builder.documents({});
  builder.temperature(std::nullopt);
  builder.temperature(0.5);
  builder.preamble("");
  const auto request = std::move(builder).build();
  ASSERT_EQ(request.tools.size(), 3u);
  EXPECT_EQ(request.tools[0].name, "old");
  EXPECT_EQ(request.tools[2].name, "n2");
  EXPECT_EQ(request.documents.size(), 1u);
  EXPECT_EQ(request.temperature, 0.5);
  EXPECT_EQ(request.preamble, "") << "an empty preamble stays present";
}

// Without documents there is no message, as a message cannot have empty content. Otherwise each
// document becomes one item, in order, whose data is the same text form that `display` gives.
TEST(CompletionRequest, NormalizedDocumentsAreOneUserMessageOfTxtStrings) {
  EXPECT_FALSE(built({}).normalized_documents().has_value());
  const auto message = built({}, {{"a", "one", {}}, {"b", "two", {}}}).normalized_documents();
  ASSERT_TRUE(message.has_value());
  ASSERT_TRUE(message->is_user());
  const auto& items = message->as_user()->content;
  ASSERT_EQ(items.size(), 2u);
  const auto* first = std::get_if<llm::Document>(&items[0].value);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->data, "<file id: a>\none\n</file>\n");
  EXPECT_EQ(first->format, llm::ContentFormat::String);
  EXPECT_EQ(first->media_type, llm::DocumentMediaType::TXT);
  // `std::get` throws if the item is of another kind, so this line also checks the second item's
  // type.
  EXPECT_EQ(std::get<llm::Document>(items[1].value).data, "<file id: b>\ntwo\n</file>\n");
}

// The keys inside `parameters` keep their given order, `type`, `b`, `a`, and are not sorted. An
// empty description is still written.
TEST(ToolDefinition, IsWrittenNameDescriptionParameters) {
  EXPECT_EQ(quenlor::codec::to_json_text(llm::ToolDefinition{"calc", "adds", json(R"({"type":"object","b":1,"a":2})")}),
            R"({"name":"calc","description":"adds","parameters":{"type":"object","b":1,"a":2}})");
  EXPECT_EQ(quenlor::codec::to_json_text(llm::ToolDefinition{"t", "", json("{}")}),
            R"({"name":"t","description":"","parameters":{}})");
}

// Labels stack from the outside in, one for each wrapper, ending with the innermost message. The
// HTTP case shows the message only, not the error kind. For the depth error, display gives just
// the limit, while debug also prints the history and the pending prompt.
TEST(ErrorTexts, EachWrapperPutsItsLabelInFront) {
  EXPECT_EQ(CompletionError::provider("T").display(), "ProviderError: T");
  EXPECT_EQ(llm::PromptError::completion(CompletionError::provider("T")).display(), "CompletionError: ProviderError: T");
  EXPECT_EQ(llm::PromptError::max_depth(3, {}, Message::from_text("p")).display(), "MaxDepthError: (reached limit: 3)");
  EXPECT_EQ(CompletionError::request(llm::MessageError::conversion("no")).display(),
            "RequestError: Message conversion error: no");
  EXPECT_EQ(CompletionError::response("empty").display(), "ResponseError: empty");
  EXPECT_EQ(CompletionError::json("bad at line 1 column 2").display(), "JsonError: bad at line 1 column 2");
  EXPECT_EQ(CompletionError::http({quenlor::http::HttpErrorKind::timed_out, "HTTP request to h timed out after 1 s"}).display(),
            "HttpError: HTTP request to h timed out after 1 s");
  EXPECT_EQ(llm::PromptError::tool(llm::ToolSetError::not_found("x")).display(), "ToolCallError: ToolNotFoundError: x");
  EXPECT_EQ(llm::PromptError::completion(CompletionError::provider("T")).debug(), R"(CompletionError(ProviderError("T")))");
  EXPECT_EQ(llm::PromptError::max_depth(0, {}, Message::from_text("p")).debug(),
            R"(MaxDepthError { max_depth: 0, chat_history: [], prompt: User { content: OneOrMany { first: Text(Text { text: "p" }), rest: [] } } })");
  // Wrapping keeps the original error as an object: it can be recovered by type, and `source`
  // shows its text without the `RequestError` label.
  const auto wrapped = CompletionError::request(llm::MessageError::conversion("no"));
  ASSERT_NE(wrapped.request_error()->as<llm::MessageError>(), nullptr);
  EXPECT_EQ(wrapped.source()->display(), "Message conversion error: no");
}

}  // namespace
