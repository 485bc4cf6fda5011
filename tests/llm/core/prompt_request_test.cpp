// The multi-turn prompt loop against a scripted model: answers joined from
// text and reasoning, tool results sent back, the depth limit, tool and
// completion failures, what the caller's history keeps and the depth lines.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/core/prompt_request.h"
#include "support/captured_log.h"

namespace {

using llm::AgentBuilder;
using llm::AssistantContent;
using llm::CompletionError;
using llm::Message;
using llm::PromptError;
using llm::PromptRequest;
using llm_test::answer;
using llm_test::call;
using llm_test::ScriptedModel;
using llm_test::TestTool;
using llm_test::ToolLog;

// One agent with two tools and a scripted model. The members are initialised in the order they are
// declared, and the agent is built from `model` and `tools`, so it has to stay last. Tests look at
// `model` and `tools` after a run, which works because calls made through the agent are recorded
// where these members can see them.
struct Loop {
  std::shared_ptr<ToolLog> tools = std::make_shared<ToolLog>();
  ScriptedModel model;
  llm::Agent<ScriptedModel> agent;

  explicit Loop(std::vector<llm_test::ScriptedReply> replies)
      : model(std::move(replies)),
        agent(AgentBuilder(model)
                  .preamble("be brief")
                  .tool(std::make_unique<TestTool>("echo", TestTool::Answer::Echo, "", tools))
                  .tool(std::make_unique<TestTool>("lookup_ok", TestTool::Answer::Output, "found", tools))
                  .build()) {}

  // Sends the fixed question with the given limit. The history is passed on by reference, so the
  // caller can inspect what the loop added even when the result is an error; with a null pointer
  // the request runs without one. `send` consumes the request.
  llm::Result<std::string, PromptError> prompt(std::size_t depth = 0, std::vector<Message>* history = nullptr) {
    PromptRequest request(agent, Message::from_text("question"));
    request.multi_turn(depth);
    if (history != nullptr) request.with_history(*history);
    return llm_test::run(std::move(request).send());
  }
};

// Items are joined with a line break between them and none at the end, so "r" and "t" give "r\nt",
// and a single empty text gives an empty answer. With no tool call in the answer the loop stops
// after one model call.
TEST(PromptLoop, ATextAnswerJoinsItsTextsAndReasoningInOrder) {
  const std::pair<std::vector<AssistantContent>, std::string> cases[] = {
      {{AssistantContent::reasoning("r"), AssistantContent::text("t")}, "r\nt"},
      {{AssistantContent::text("a"), AssistantContent::text("b")}, "a\nb"},
      {{AssistantContent::text("")}, ""},
      {{AssistantContent::reasoning("r")}, "r"},
  };
  for (const auto& [items, expected] : cases) {
    // Each case gets a new loop, so the request count of 1 is not mixed with earlier cases.
    Loop loop({answer(items)});
    std::vector<Message> history;
    const auto outcome = loop.prompt(0, &history);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a successful result.
    ASSERT_TRUE(outcome.ok()) << outcome.error().display();
    EXPECT_EQ(outcome.value(), expected);
    EXPECT_EQ(loop.model.requests().size(), 1u);
    ASSERT_EQ(history.size(), 2u) << "the prompt, then one assistant message";
    // Joining affects the returned string only; the history keeps the items separate.
    EXPECT_EQ(history[1].as_assistant()->content.size(), items.size());
  }
}

// Two turns: the first answer asks for `echo`, the tool runs, and its result goes back as the
// prompt of the second model call. The history ends with the question, the answer holding the
// call, the results and the final answer.
TEST(PromptLoop, ToolResultsAreTheNextPromptAndTheHistoryGrowsByTurn) {
  Loop loop({answer({AssistantContent::text("thinking"), call("c1", "echo", R"({"a": 1, "b": [true]})")}),
             answer({AssistantContent::text("done")})});
  std::vector<Message> history;
  const auto outcome = loop.prompt(0, &history);
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  EXPECT_EQ(outcome.value(), "done") << "the text beside a call is not the answer";
  EXPECT_EQ(loop.tools->all(), (std::vector<std::string>{R"(call echo {"a":1,"b":[true]})"}));
  const auto requests = loop.model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].preamble, "be brief");
  // The prompt of a turn is the last entry of its chat history, so the tool results are looked for
  // there, in a user message.
  const Message& last = requests[1].chat_history[requests[1].chat_history.size() - 1];
  ASSERT_TRUE(last.is_user());
  const auto* result = std::get_if<llm::ToolResult>(&last.as_user()->content.first().value);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->id, "c1");
  // The echoed arguments come back compact, without the spaces they had in the model's call.
  EXPECT_EQ(*result->content.first().text_of(), R"({"a":1,"b":[true]})");
  ASSERT_EQ(history.size(), 4u) << "prompt, assistant with the call, tool results, answer";
  EXPECT_EQ(*history[1].as_assistant()->content.first().text_of(), "thinking");
  EXPECT_TRUE(history[2].is_user());
}

// The one scripted answer serves both model calls. Call 1 runs its tool, call 2 runs it again, and
// only then is the limit reported. The error's history holds question, answer, results, answer;
// the second results are not in it but are carried separately as `prompt`, so nothing of the
// conversation is lost.
TEST(PromptLoop, AtLimitZeroASecondRoundOfCallsEndsInMaxDepthError) {
  Loop loop({answer({call("c", "lookup_ok")})});
  const auto outcome = loop.prompt(0);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "MaxDepthError: (reached limit: 0)");
  EXPECT_EQ(loop.model.requests().size(), 2u);
  EXPECT_EQ(loop.tools->all().size(), 2u) << "the second round's tools still ran";
  const auto* depth = outcome.error().max_depth_error();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->max_depth, 0u);
  ASSERT_EQ(depth->chat_history.size(), 4u);
  EXPECT_FALSE(depth->chat_history[3].is_user());
  const auto* pending = std::get_if<llm::ToolResult>(&depth->prompt.as_user()->content.first().value);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(*pending->content.first().text_of(), "found");
}

// With limit 1 the model is called 3 times, with limit 3 it is called 5 times, before the error.
// For the largest `std::size_t`, adding to the limit would wrap to a small number and end the loop
// early; here two rounds of calls must still reach the third answer.
TEST(PromptLoop, TheLimitAllowsLimitPlusTwoModelCalls) {
  for (const std::size_t limit : {1u, 3u}) {
    Loop loop({answer({call("c", "lookup_ok")})});
    EXPECT_EQ(loop.prompt(limit).error().kind(), PromptError::Kind::MaxDepthError);
    EXPECT_EQ(loop.model.requests().size(), limit + 2);
  }
  Loop unlimited({answer({call("c", "lookup_ok")}), answer({call("c", "lookup_ok")}), answer({AssistantContent::text("end")})});
  EXPECT_EQ(unlimited.prompt(std::numeric_limits<std::size_t>::max()).value(), "end") << "the largest limit has no wrap-around";
}

// Only `echo` and `lookup_ok` are registered, so `lookup` is unknown. The failure does not cut the
// round short: `echo`, second in the answer, still runs, and the error is returned afterwards.
TEST(PromptLoop, AMissingToolFailsAfterEveryCallOfTheAnswerRan) {
  Loop loop({answer({call("c1", "lookup"), call("c2", "echo", R"({"x":2})")})});
  std::vector<Message> history;
  const auto outcome = loop.prompt(0, &history);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "CompletionError: RequestError: ToolNotFoundError: lookup");
  EXPECT_EQ(outcome.error().kind(), PromptError::Kind::CompletionError);
  // The tool error keeps its type through both wrappers, so a caller can get at the missing name
  // without parsing the message.
  const auto* inner = outcome.error().completion_error()->request_error()->as<llm::ToolSetError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(*inner->missing_name(), "lookup");
  EXPECT_EQ(loop.tools->all(), (std::vector<std::string>{R"(call echo {"x":2})"}));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].as_assistant()->content.size(), 2u) << "the answer with its calls; no tool results";
}

// The three messages left are "earlier", the question and the first answer. Results join the
// history only once the model call that carries them succeeds, so a caller who continues from here
// finds an answer whose call has no result.
TEST(PromptLoop, AFailedSecondTurnLeavesTheFirstTurnsAssistantLast) {
  Loop loop({answer({call("c1", "lookup_ok")}), CompletionError::provider("quota")});
  std::vector<Message> history = {Message::from_text("earlier")};
  const auto outcome = loop.prompt(0, &history);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "CompletionError: ProviderError: quota");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_FALSE(history.back().is_user()) << "the first turn's tool results are not kept";
  EXPECT_EQ(loop.model.requests()[0].chat_history.size(), 2u) << "the caller's earlier message comes first";
}

// Two different lines are checked, one with a small and one with a capital "d", hence the two
// searches. Each log is created before its loop runs and ends with its scope, so lines from one
// limit do not count for another.
TEST(PromptLoop, DepthLinesAppearOnlyAboveLimitOne) {
  for (const std::size_t limit : {0u, 1u}) {
    CapturedLog log;
    Loop loop({answer({AssistantContent::text("a")})});
    ASSERT_TRUE(loop.prompt(limit).ok());
    EXPECT_FALSE(log.has("depth")) << limit;
    EXPECT_FALSE(log.has("Depth"));
  }
  {
    CapturedLog log;
    Loop loop({answer({AssistantContent::text("a")})});
    ASSERT_TRUE(loop.prompt(2).ok());
    EXPECT_EQ(log.containing("Current conversation depth: 1/2").size(), 1u);
    EXPECT_EQ(log.containing("Depth reached: 1/2").size(), 1u);
  }
  // With limit 2 and one round of tools, every turn reports its depth, but the line for the depth
  // reached is written once, at the end, with the final count.
  CapturedLog log;
  Loop loop({answer({call("c", "lookup_ok")}), answer({AssistantContent::text("a")})});
  ASSERT_TRUE(loop.prompt(2).ok());
  EXPECT_TRUE(log.has("Current conversation depth: 1/2"));
  EXPECT_TRUE(log.has("Current conversation depth: 2/2"));
  const auto reached = log.containing("Depth reached: 2/2");
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_NE(reached[0].find("target=lorvic::agent::prompt_request"), std::string::npos);
}

// The request offers no tools, yet the scripted model calls one anyway. That ends in the same
// error as an unknown name in a filled tool set, so callers need no separate case for an agent
// without tools.
TEST(PromptLoop, AnAgentWithoutToolsFailsAnyCallAsNotFound) {
  ScriptedModel model({answer({call("c", "anything")})});
  const auto agent = AgentBuilder(model).build();
  const auto outcome = llm_test::run(PromptRequest(agent, std::string("hi")).send());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "CompletionError: RequestError: ToolNotFoundError: anything");
  EXPECT_TRUE(model.requests()[0].tools.empty());
}

}  // namespace
