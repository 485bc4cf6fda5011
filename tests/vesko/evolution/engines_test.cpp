// The model-turn budget and the scripted engine's replies file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/async/run_blocking.h"
#include "vesko/evolution/engines/budget.h"
#include "vesko/evolution/engines/scripted_engine.h"

namespace {

namespace engines = vesko::evolution::engines;
using engines::ScriptedReply;
using quenlor::codec::JsonValue;

TEST(ModelTurnBudget, RefusesPastItsLimitAndRemembersIt) {
  engines::ModelTurnBudget budget(2);
  EXPECT_FALSE(budget.take());
  EXPECT_FALSE(budget.take());
  EXPECT_FALSE(budget.spent());
  const auto refused = budget.take();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "mutation engine failed: model turn budget of 2 turns is spent");
  EXPECT_TRUE(budget.spent());
  EXPECT_EQ(budget.used(), 2u);

  vesko::evolution::config::EvolutionConfig settings;
  EXPECT_EQ(engines::step_turn_bound(settings), 20u);
  EXPECT_EQ(engines::default_model_turn_budget(settings, 5), 100u);
  settings.max_fix_attempts = 0;
  settings.max_duplicate_retries = 0;
  settings.max_json_retries = 0;
  EXPECT_EQ(engines::step_turn_bound(settings), 1u);
}

TEST(ModelTurnBudget, SharedByThreadsNeverPassesItsLimit) {
  engines::ModelTurnBudget budget(1000);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        if (!budget.take()) taken.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 1000);
  EXPECT_EQ(budget.used(), 1000u);
  EXPECT_TRUE(budget.spent());
}

TEST(ScriptedReplies, EachLineIsOneReply) {
  const auto read = engines::read_scripted_replies(
      "{\"reply\":\"text\"}\n\n{\"reply_json\":{\"b\":1,\"a\":[2]}}\n{\"error\":\"down\"}\r\n"
      "{\"not_json\":{\"raw_output\":\"<x>\",\"error\":\"expected value\"}}");
  ASSERT_TRUE(read.ok()) << read.error();
  const std::vector<ScriptedReply>& replies = read.value();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].text, "text");
  EXPECT_EQ(replies[1].text, R"({"b":1,"a":[2]})");
  EXPECT_EQ(replies[2].kind, ScriptedReply::Kind::Error);
  EXPECT_EQ(replies[3].kind, ScriptedReply::Kind::NotJson);
  EXPECT_EQ(replies[3].error, "expected value");

  for (const char* bad : {"{\"reply\":1}", "[1]", "nope", "{\"reply\":\"a\",\"error\":\"b\"}",
                          "{\"not_json\":{\"raw_output\":\"x\"}}"}) {
    SCOPED_TRACE(bad);
    const auto failed = engines::read_scripted_replies(std::string("{\"reply\":\"ok\"}\n") + bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("line 2: ", 0), 0u) << failed.error();
  }
}

TEST(ScriptedEngine, AnswersInOrderThenHasNoReplyLeft) {
  auto budget = std::make_shared<engines::ModelTurnBudget>(3);
  std::vector<std::string> logged;
  engines::ScriptedMutationEngine engine(
      {{ScriptedReply::Kind::Reply, "one", {}}, {ScriptedReply::Kind::NotJson, "<x>", "bad"}}, budget,
      [&](std::string_view, std::string_view user, const JsonValue&) { logged.emplace_back(user); });
  const JsonValue schema = JsonValue::object();
  EXPECT_EQ(quenlor::async::run_blocking(engine.generate_with_schema("s", "u1", schema)).value(), "one");
  const auto not_json = quenlor::async::run_blocking(engine.generate_with_schema("s", "u2", schema));
  EXPECT_EQ(not_json.error().index(), 8u);
  EXPECT_EQ(quenlor::async::run_blocking(engine.generate_with_schema("s", "u3", schema)).error().display(),
            "mutation engine failed: scripted engine has no reply left");
  EXPECT_EQ(quenlor::async::run_blocking(engine.generate_with_schema("s", "u4", schema)).error().display(),
            "mutation engine failed: model turn budget of 3 turns is spent");
  EXPECT_EQ(logged, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(engine.calls(), 4u);
}

}  // namespace
