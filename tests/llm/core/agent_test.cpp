// A turn's request assembly: the preamble always set, the retrieval text,
// the static and dynamic tools in their order, missing tools warned about,
// the document sources' documents and a failing search.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/core/agent.h"
#include "support/captured_log.h"

namespace {

using llm::AgentBuilder;
using llm::Message;
using llm::UserContent;
using llm_test::ScriptedModel;
using llm_test::TestTool;
using llm_test::ToolLog;

ScriptedModel model() { return ScriptedModel({llm_test::answer({llm::AssistantContent::text("ok")})}); }

std::unique_ptr<TestTool> tool(std::string name, const std::shared_ptr<ToolLog>& log) {
  return std::make_unique<TestTool>(std::move(name), TestTool::Answer::Output, "out", log);
}

llm::CompletionRequest assembled(const llm::Agent<ScriptedModel>& agent, Message prompt,
                                 std::vector<Message> history = {}) {
  auto builder = llm_test::run(agent.completion(std::move(prompt), std::move(history)));
  EXPECT_TRUE(builder.ok()) << (builder.ok() ? "" : builder.error().display());
  return std::move(builder).value().build();
}

std::vector<std::string> names(const llm::CompletionRequest& request) {
  std::vector<std::string> out;
  for (const auto& t : request.tools) out.push_back(t.name);
  return out;
}

Message tool_results() {
  return Message::user(llm::OneOrMany<UserContent>::one(
      UserContent::tool_result("c1", llm::OneOrMany<llm::ToolResultContent>::one(llm::ToolResultContent::text("r")))));
}

TEST(AgentAssembly, APreambleOnlyAgentSendsPreambleHistoryAndPrompt) {
  const auto plain = AgentBuilder(model()).build();
  const auto request = assembled(plain, Message::from_text("hi"), {Message::from_text("before")});
  EXPECT_EQ(request.preamble, "") << "no preamble set: present and empty";
  EXPECT_EQ(request.chat_history.size(), 2u);
  EXPECT_TRUE(request.documents.empty());
  EXPECT_TRUE(request.tools.empty());
  const auto twice = AgentBuilder(model()).preamble("first").preamble("second").build();
  EXPECT_EQ(assembled(twice, Message::from_text("hi")).preamble, "second");
}

TEST(AgentAssembly, StaticToolsAreOfferedInOrderAndAMissingOneIsWarnedAbout) {
  CapturedLog log;
  auto record = std::make_shared<ToolLog>();
  const auto agent = AgentBuilder(model())
                         .tool_name("a")
                         .tool_name("missing")
                         .tool_name("b")
                         .tool(tool("a", record))
                         .tool(tool("b", record))
                         .build();
  EXPECT_EQ(names(assembled(agent, Message::from_text("hi"))), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(record->all(), (std::vector<std::string>{"define a hi", "define b hi"}));
  const auto warned = log.containing("Tool implementation not found in toolset: missing");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("target=lorvic::agent::completion"), std::string::npos);
}

TEST(AgentAssembly, AToolResultPromptRetrievesByTheLatestUserText) {
  auto record = std::make_shared<ToolLog>();
  auto index_log = std::make_shared<ToolLog>();
  const auto agent = AgentBuilder(model())
                         .tool_name("calc")
                         .tool(tool("calc", record))
                         .dynamic_context(2, std::make_unique<llm_test::FixedIndex>(
                                                 std::vector<llm::ScoredDocument>{}, std::vector<llm::ScoredId>{},
                                                 std::nullopt, index_log))
                         .build();
  const std::vector<Message> history = {Message::from_text("older"), Message::from_text("hi"),
                                        Message::assistant(llm::OneOrMany<llm::AssistantContent>::one(
                                            llm_test::call("c1", "calc")))};
  assembled(agent, tool_results(), history);
  EXPECT_EQ(record->all(), (std::vector<std::string>{"define calc hi"}));
  EXPECT_EQ(index_log->all(), (std::vector<std::string>{"documents hi 2"}));
}

TEST(AgentAssembly, WithoutAnyTextTheToolsAreDefinedEmptyAndNoSourceIsSearched) {
  auto record = std::make_shared<ToolLog>();
  auto index_log = std::make_shared<ToolLog>();
  const auto agent =
      AgentBuilder(model())
          .tool_name("calc")
          .tool(tool("calc", record))
          .dynamic_tools(1, std::make_unique<llm_test::FixedIndex>(std::vector<llm::ScoredDocument>{},
                                                                   std::vector<llm::ScoredId>{{0.9, "calc"}},
                                                                   std::nullopt, index_log))
          .build();
  EXPECT_EQ(names(assembled(agent, tool_results())), (std::vector<std::string>{"calc"}));
  EXPECT_EQ(record->all(), (std::vector<std::string>{"define calc "}));
  EXPECT_TRUE(index_log->all().empty());
}

TEST(AgentAssembly, SourcesAreSearchedFirstButTheirToolsComeAfterTheFixedOnes) {
  CapturedLog log;
  auto record = std::make_shared<ToolLog>();
  auto index_log = std::make_shared<ToolLog>();
  llm::ScoredDocument found{0.5, "k1", llm_test::json(R"({"k":[1,2]})")};
  const auto agent =
      AgentBuilder(model())
          .tool_name("fixed")
          .tool(tool("fixed", record))
          .tool(tool("found", record))
          .context({"static", "text", {}})
          .dynamic_context(3, std::make_unique<llm_test::FixedIndex>(std::vector<llm::ScoredDocument>{found},
                                                                     std::vector<llm::ScoredId>{}, std::nullopt,
                                                                     index_log))
          .dynamic_tools(2, std::make_unique<llm_test::FixedIndex>(
                                std::vector<llm::ScoredDocument>{},
                                std::vector<llm::ScoredId>{{0.9, "found"}, {0.8, "gone"}}, std::nullopt, index_log))
          .build();
  const auto request = assembled(agent, Message::from_text("q"));
  EXPECT_EQ(names(request), (std::vector<std::string>{"fixed", "found"}));
  EXPECT_EQ(index_log->all(), (std::vector<std::string>{"documents q 3", "ids q 2"}));
  EXPECT_EQ(record->all(), (std::vector<std::string>{"define found q", "define fixed q"}));
  EXPECT_TRUE(log.has("Tool implementation not found in toolset: gone"));
  ASSERT_EQ(request.documents.size(), 2u);
  EXPECT_EQ(request.documents[0].id, "static");
  EXPECT_EQ(request.documents[1].id, "k1");
  EXPECT_EQ(request.documents[1].text, "{\n  \"k\": [\n    1,\n    2\n  ]\n}");
  EXPECT_TRUE(request.documents[1].additional_props.empty());
}

TEST(AgentAssembly, AFailingSourceEndsTheTurnWithARequestError) {
  const auto agent =
      AgentBuilder(model())
          .dynamic_context(1, std::make_unique<llm_test::FixedIndex>(std::vector<llm::ScoredDocument>{}))
          .dynamic_context(1, std::make_unique<llm_test::FixedIndex>(std::vector<llm::ScoredDocument>{},
                                                                     std::vector<llm::ScoredId>{},
                                                                     llm::VectorStoreError::missing_id("d9")))
          .build();
  auto builder = llm_test::run(agent.completion(Message::from_text("q"), {}));
  ASSERT_FALSE(builder.ok());
  EXPECT_EQ(builder.error().display(), "RequestError: Missing Id: d9");
  EXPECT_NE(builder.error().request_error()->as<llm::VectorStoreError>(), nullptr);
}

TEST(VectorStoreErrors, DisplayTheirLabels) {
  EXPECT_EQ(llm::VectorStoreError::external_api(503, "busy").display(),
            "External call to API returned an error. Error code: 503 Message: busy");
  EXPECT_EQ(llm::VectorStoreError::embedding(llm::EmbeddingError::provider("no")).display(),
            "Embedding error: ProviderError: no");
  EXPECT_EQ(llm::VectorStoreError::datastore(llm::BoxedError::of(llm::TextError("down"))).display(),
            "Datastore error: down");
  EXPECT_EQ(llm::VectorStoreError::external_api(503, "busy").debug(), R"(ExternalAPIError(503, "busy"))");
  EXPECT_EQ(llm::EmbedError(llm::BoxedError::of(llm::TextError("x"))).display(), "x");
}

}  // namespace
