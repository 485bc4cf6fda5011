// test_sync_tool through its handler: meeting calls, the time-out, the
// count a barrier was made with, the checks before the table, and reuse of
// an id once its barrier opened.
#include <gtest/gtest.h>

#include "file_tools_support.h"
#include "ordano/tools/handlers/test_sync_handler.h"

namespace {

using file_tools_test::Harness;
using namespace std::chrono_literals;

// Both waiting calls are started before either result is read. Reading the first result before
// starting the second call would leave one arrival of two, and that call would run into its 5000
// ms limit.
TEST(TestSync, CallsMeetAtABarrierAndItsIdIsFreedAgain) {
  Harness h;
  ordano::TestSyncHandler handler;
  // Barrier and sleeps are all optional, so an empty object succeeds at once.
  EXPECT_EQ(h.call(handler, "test_sync_tool", "{}").text, "ok");
  const std::string meet = R"({"barrier":{"id":"meet","participants":2,"timeout_ms":5000}})";
  auto first = h.loop.start(handler.handle(h.invocation("test_sync_tool", Harness::function(meet))));
  auto second = h.loop.start(handler.handle(h.invocation("test_sync_tool", Harness::function(meet))));
  EXPECT_EQ(file_tools_test::answer_of(first.get()).text, "ok");
  EXPECT_EQ(file_tools_test::answer_of(second.get()).text, "ok");
  // The id is looked up without the handler, so barriers are not tied to one handler object; the
  // tests use different ids to stay apart.
  EXPECT_FALSE(ordano::barrier_registered("meet"));
  // Once opened, the id takes another count.
  EXPECT_EQ(h.call(handler, "test_sync_tool", R"({"barrier":{"id":"meet","participants":1}})").text, "ok");
}

TEST(TestSync, TimeOutsAndRefusals) {
  Harness h;
  ordano::TestSyncHandler handler;
  const auto started = std::chrono::steady_clock::now();
  // One arrival of two can't open the barrier, so this call ends after its 50 ms limit.
  auto alone = h.call(handler, "test_sync_tool", R"({"barrier":{"id":"x","participants":2,"timeout_ms":50},"sleep_after_ms":5000})");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(alone.text, "test_sync_tool barrier wait timed out");
  EXPECT_TRUE(alone.failed);
  EXPECT_GE(waited, 50ms);
  // Had the 5000 ms after sleep run, the call would take at least 5050 ms; 4 s leaves slack for a
  // slow machine yet stays below that.
  EXPECT_LT(waited, 4s) << "the after sleep is skipped";
  // The timed-out barrier stays, with its count.
  EXPECT_TRUE(ordano::barrier_registered("x"));
  // The refused call must not count as an arrival. If it did, it would complete the pair with the
  // timed-out waiter, and the next call would wait alone and time out.
  EXPECT_EQ(h.call(handler, "test_sync_tool", R"({"barrier":{"id":"x","participants":3}})").text,
            "barrier x already registered with 2 participants");
  // The waiter that timed out still counts: the next arrival opens it.
  EXPECT_EQ(h.call(handler, "test_sync_tool", R"({"barrier":{"id":"x","participants":2,"timeout_ms":50}})").text, "ok");
  EXPECT_FALSE(ordano::barrier_registered("x"));

  struct Case {
    std::string arguments;
    std::string message;
  };
  // The columns in the three parse errors equal the length of the arguments:
  // {"sleep_before_ms":-1} has 22 characters, hence column 22.
  const Case cases[] = {
      {R"({"barrier":{"id":"z","participants":0}})", "barrier participants must be greater than zero"},
      {R"({"barrier":{"id":"z","participants":2,"timeout_ms":0}})", "barrier timeout must be greater than zero"},
      {R"({"barrier":{"participants":2}})",
       "failed to parse function arguments: Error(\"missing field `id`\", line: 1, column: 30)"},
      {R"({"barrier":["z"]})",
       "failed to parse function arguments: Error(\"invalid length 1, expected struct BarrierArgs with 3 elements\", line: 1, column: 17)"},
      {R"({"sleep_before_ms":-1})",
       "failed to parse function arguments: Error(\"invalid value: integer `-1`, expected u64\", line: 1, column: 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(handler, "test_sync_tool", c.arguments).text, c.message) << c.arguments;
  // The refused cases that carry the id z must leave no barrier behind, or a later call with
  // another count would be turned away.
  EXPECT_FALSE(ordano::barrier_registered("z"));
  // The before sleep runs first, also ahead of a refusal.
  const auto before = std::chrono::steady_clock::now();
  // Zero participants is refused, yet the call still takes the 30 ms of its before sleep.
  EXPECT_EQ(h.call(handler, "test_sync_tool", R"({"sleep_before_ms":30,"barrier":{"id":"z","participants":0}})").text,
            "barrier participants must be greater than zero");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("test_sync_tool", Harness::custom("x")))));
  EXPECT_EQ(custom.text, "test_sync_tool handler received unsupported payload");
}

}  // namespace
