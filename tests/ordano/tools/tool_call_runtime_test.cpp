/*
 * Tests how tool calls are queued, cancelled, refused and answered, using handlers that block
 * until the test releases them. The test thread also runs the io_context, so calls and timers make
 * progress only while run_until(), answer() or run_for() steps the loop. The order of events is
 * read from a shared log, in which "+id" marks a handler that started, "-id" one that finished and
 * "~id" one whose wait was cancelled. Calls that share one runtime compete for its lock: parallel
 * tools hold it together, exclusive ones alone.
 */
#include "ordano/tools/tool_call_runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/tools/standalone_session.h"
#include "tools_test_support.h"

namespace ordano {
namespace {

using tools_test::BlockingHandler;
using namespace std::chrono_literals;

ToolSpec function_spec(std::string name) {
  ToolSpec spec;
  spec.name = std::move(name);
  spec.parameters.kind = JsonSchema::Kind::Object;
  return spec;
}

// A runtime whose tools all block on one latch: "par" (parallel), "shell"
// and "solo" (exclusive).
struct RuntimeFixture : ::testing::Test {
  // Declared first and so destroyed last, after the session and the other members that work on it.
  boost::asio::io_context io;
  std::shared_ptr<StandaloneToolSession> session;
  std::shared_ptr<ToolTurn> turn = std::make_shared<ToolTurn>();
  std::shared_ptr<BlockingHandler::Log> log = std::make_shared<BlockingHandler::Log>();
  // Opens the calls whose id has no latch of its own, such as "c" or "s".
  quenlor::async::Latch release;
  // Calls with these ids wait on their own latch.
  std::map<std::string, quenlor::async::Latch> latches{{"p1", {}}, {"p2", {}}, {"p3", {}}, {"x", {}}};
  std::shared_ptr<ToolRouter> router;

  RuntimeFixture() {
    StandaloneToolSessionOptions options;
    options.executor = io.get_executor();
    session = std::make_shared<StandaloneToolSession>(std::move(options));
    auto handler = std::make_shared<BlockingHandler>(log, release, latches);
    ToolRegistry registry;
    // One handler serves five names, but only three of them get a spec below. Whether a tool may
    // run in parallel is set by the flag beside its spec, not by the handler.
    for (const char* name : {"par", "shell", "solo", "apply_patch", "mcp"}) registry[name] = handler;
    router = std::make_shared<ToolRouter>(
        std::vector<ConfiguredToolSpec>{{function_spec("par"), true}, {function_spec("solo"), false},
                                        {function_spec("shell"), false}},
        std::move(registry));
  }

  // Takes the router, session and turn as they are at this moment. The turn is shared, so a change
  // inside it still reaches a runtime already built, which the budget test relies on.
  ToolCallRuntime runtime() const { return ToolCallRuntime(router, session, turn, nullptr); }

  // Runs the loop until `done` or 5 s.
  void run_until(const std::function<bool()>& done) {
    // An io_context that has run out of work stays stopped, and run_for() would return at once
    // without this. Reaching the deadline is not reported, so callers check their condition again
    // afterwards.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_for(5ms);
  }

  ToolCallResult answer(ToolCallFuture& call) {
    // Waits by stepping the loop, because get() alone would block the only thread that can finish
    // the call.
    auto future = boost::asio::co_spawn(io, call.wait(), boost::asio::use_future);
    run_until([&] { return future.wait_for(0s) == std::future_status::ready; });
    return future.get();
  }

  void cancel_after(CancellationToken token, std::chrono::milliseconds after) {
    // The timer is kept alive by its own handler's capture; as a plain local it would be destroyed
    // on return, and its wait would end early. The delay counts from this call.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, after);
    timer->async_wait([timer, token](auto) { token.cancel(); });
  }

  bool logged(const std::string& line) {
    const auto lines = log->get();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// std::get throws when the result is an error or another kind of output, so a wrong kind fails the
// test instead of comparing as empty text.
std::string function_text(const ToolCallResult& result) {
  const auto& item = std::get<ResponseInputItem>(result);
  return std::get<ResponseInputItem::FunctionCallOutput>(item.value).output.content;
}

ToolCall call(std::string name, std::string id, ToolPayload payload = ToolPayload{ToolPayload::Function{"{}"}}) {
  return ToolCall{std::move(name), std::move(id), std::move(payload)};
}

// The three shell tools get a wall time line followed by the abort line, the others a single
// sentence. Seconds are rounded to one decimal: 2.46 gives 2.5 and 12.34 gives 12.3.
TEST(ToolCallRuntimeText, AbortMessages) {
  struct Case {
    std::string tool;
    float seconds;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"shell", 2.46F, "Wall time: 2.5 seconds\naborted by user"},
      {"container.exec", 1.0F, "Wall time: 1.0 seconds\naborted by user"},
      {"shell_command", 0.1F, "Wall time: 0.1 seconds\naborted by user"},
      {"apply_patch", 3.0F, "aborted by user after 3.0s"},
      {"exec_command", 12.34F, "aborted by user after 12.3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolCallRuntime::abort_message(call(c.tool, "c"), c.seconds), c.text) << c.tool;

  // The same sentence has to land in the field that belongs to the payload's kind: custom output,
  // MCP result or function output.
  const auto custom = ToolCallRuntime::aborted_response(call("apply_patch", "c", ToolPayload{ToolPayload::Custom{"p"}}), 3);
  EXPECT_EQ(std::get<ResponseInputItem::CustomToolCallOutput>(custom.value).output, "aborted by user after 3.0s");
  const auto mcp = ToolCallRuntime::aborted_response(call("srv__t", "c", ToolPayload{ToolPayload::Mcp{"s", "t", ""}}), 1);
  EXPECT_EQ(std::get<std::string>(std::get<ResponseInputItem::McpToolCallOutput>(mcp.value).result.value),
            "aborted by user after 1.0s");
  const auto function = ToolCallRuntime::aborted_response(call("shell", "c"), 1);
  const auto& payload = std::get<ResponseInputItem::FunctionCallOutput>(function.value).output;
  // An aborted function call is marked neither as success nor as failure.
  EXPECT_FALSE(payload.success.has_value());
  EXPECT_FALSE(payload.content_items.has_value());
}

TEST_F(RuntimeFixture, CancellingSoonReportsAtLeastATenth) {
  auto rt = runtime();
  for (int i = 0; i < 4; ++i) {  // both branch orders are taken over a few runs
    CancellationToken cancel;
    auto running = rt.handle_tool_call(call("solo", "c" + std::to_string(i)), cancel);
    // 30 ms would be printed as 0.0 with one decimal; the expected 0.1 shows the lower limit at
    // work.
    cancel_after(cancel, 30ms);
    EXPECT_EQ(function_text(answer(running)), "aborted by user after 0.1s");
  }
  CancellationToken shell_cancel;
  auto shell = rt.handle_tool_call(call("shell", "s"), shell_cancel);
  cancel_after(shell_cancel, 30ms);
  EXPECT_EQ(function_text(answer(shell)), "Wall time: 0.1 seconds\naborted by user");
  EXPECT_TRUE(logged("~s")) << "the handler's wait was cancelled";
}

TEST_F(RuntimeFixture, ACallCompletesWhenNotCancelled) {
  auto rt = runtime();
  auto running = rt.handle_tool_call(call("solo", "c"), CancellationToken{});
  // Set before the loop has been stepped for this call, so the handler finds its latch open and
  // does not have to wait.
  release.set();
  EXPECT_EQ(function_text(answer(running)), "done c");
}

TEST_F(RuntimeFixture, CancelledKindsAnswerInTheirOwnForm) {
  auto rt = runtime();
  CancellationToken cancel;
  // Cancelled before either call begins, so this also covers a token that is already set when it
  // is handed over.
  cancel.cancel();
  auto custom = rt.handle_tool_call(call("apply_patch", "c1", ToolPayload{ToolPayload::Custom{"p"}}), cancel);
  auto mcp = rt.handle_tool_call(call("mcp", "c2", ToolPayload{ToolPayload::Mcp{"s", "t", "{}"}}), cancel);
  const auto custom_answer = answer(custom);
  const auto mcp_answer = answer(mcp);
  EXPECT_TRUE(std::holds_alternative<ResponseInputItem::CustomToolCallOutput>(
      std::get<ResponseInputItem>(custom_answer).value));
  EXPECT_TRUE(std::holds_alternative<ResponseInputItem::McpToolCallOutput>(std::get<ResponseInputItem>(mcp_answer).value));
}

TEST_F(RuntimeFixture, ParallelCallsShareAndAnExclusiveCallHoldsBackLaterOnes) {
  auto rt = runtime();
  auto p1 = rt.handle_tool_call(call("par", "p1"), CancellationToken{});
  auto p2 = rt.handle_tool_call(call("par", "p2"), CancellationToken{});
  run_until([&] { return logged("+p1") && logged("+p2"); });
  ASSERT_TRUE(logged("+p1") && logged("+p2")) << "two parallel calls run at once";
  auto solo = rt.handle_tool_call(call("solo", "x"), CancellationToken{});
  auto p3 = rt.handle_tool_call(call("par", "p3"), CancellationToken{});
  // Gives the waiting calls 50 ms in which they could wrongly start; without stepping the loop,
  // the two checks below would pass whatever the lock does.
  io.restart();
  io.run_for(50ms);
  EXPECT_FALSE(logged("+x")) << "the exclusive call waits for the parallel ones";
  EXPECT_FALSE(logged("+p3")) << "a parallel call after a waiting exclusive one waits too";
  // Both parallel calls have to finish before the exclusive one gets the lock.
  latches.at("p1").set();
  latches.at("p2").set();
  run_until([&] { return logged("+x"); });
  EXPECT_TRUE(logged("+x"));
  io.restart();
  io.run_for(30ms);
  EXPECT_FALSE(logged("+p3")) << "still held back by the exclusive call";
  latches.at("x").set();
  run_until([&] { return logged("+p3"); });
  latches.at("p3").set();
  for (auto* c : {&p1, &p2, &solo, &p3}) EXPECT_TRUE(std::holds_alternative<ResponseInputItem>(answer(*c)));
  // Only the last four lines are compared, as the order in which p1 and p2 finish does not matter.
  // They prove that x ended before p3 began.
  const auto lines = log->get();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"+x", "-x", "+p3", "-p3"}));
}

TEST_F(RuntimeFixture, AFlaggedNameWithoutTheFlagRunsAlone) {
  // The new router keeps the same handlers and changes only the flag of "par", so the result
  // depends on the flag alone. A name without a spec counts as exclusive too.
  router = std::make_shared<ToolRouter>(std::vector<ConfiguredToolSpec>{{function_spec("par"), false}},
                                        router->registry());
  EXPECT_FALSE(router->supports_parallel("par"));
  EXPECT_FALSE(router->supports_parallel("unknown"));
}

TEST_F(RuntimeFixture, ACallCancelledWhileWaitingForTheLockLeavesTheQueue) {
  auto rt = runtime();
  auto p1 = rt.handle_tool_call(call("par", "p1"), CancellationToken{});
  run_until([&] { return logged("+p1"); });
  CancellationToken cancel_solo;
  auto solo = rt.handle_tool_call(call("solo", "x"), cancel_solo);
  auto p3 = rt.handle_tool_call(call("par", "p3"), CancellationToken{});
  // Just over 150 ms rounds to 0.2, clear of the 0.1 lower limit. Time counted without the wait
  // for the lock would show as 0.1.
  cancel_after(cancel_solo, 150ms);
  const auto aborted = answer(solo);
  // Only the start of the text is fixed, so that a slow machine may report 0.2 up to 0.9.
  EXPECT_EQ(function_text(aborted).rfind("aborted by user after 0.", 0), 0u) << function_text(aborted);
  EXPECT_NE(function_text(aborted), "aborted by user after 0.1s") << "the wait for the lock counts";
  run_until([&] { return logged("+p3"); });
  EXPECT_TRUE(logged("+p3")) << "those it held back are let in";
  // p1 is still holding the lock here, so p3 can only have started by sharing it.
  EXPECT_FALSE(logged("-p1")) << "beside the running parallel call";
  EXPECT_FALSE(logged("+x")) << "the cancelled call never ran";
  latches.at("p1").set();
  latches.at("p3").set();
  EXPECT_EQ(function_text(answer(p1)), "done p1");
  EXPECT_EQ(function_text(answer(p3)), "done p3");
}

TEST_F(RuntimeFixture, TheBudgetRefusesTheThirdCallAndNamesOutsideTheSet) {
  // Opened beforehand, so the admitted calls finish by themselves and only the budget can stop
  // one.
  release.set();
  // No set of names and a limit of two calls: "a" and "b" use it up, and "c" is refused.
  turn->tools_config.tool_call_budget = std::make_shared<ToolCallBudget>(std::nullopt, 2);
  auto rt = runtime();
  auto first = rt.handle_tool_call(call("solo", "a"), CancellationToken{});
  EXPECT_EQ(function_text(answer(first)), "done a");
  auto second = rt.handle_tool_call(call("solo", "b"), CancellationToken{});
  EXPECT_EQ(function_text(answer(second)), "done b");
  auto third = rt.handle_tool_call(call("solo", "c"), CancellationToken{});
  const auto refused = answer(third);
  // The refusal comes back as a fatal error and not as a tool answer, and the handler is never
  // entered.
  ASSERT_TRUE(std::holds_alternative<OrdanoErr>(refused));
  EXPECT_EQ(std::get<OrdanoErr>(refused).kind(), OrdanoErr::Kind::Fatal);
  EXPECT_EQ(std::get<OrdanoErr>(refused).display(), "Fatal error: tool call budget exhausted before dispatch");
  EXPECT_EQ(turn->tools_config.tool_call_budget->refused_calls(), 1u);
  EXPECT_FALSE(logged("+c"));

  // Swaps the budget under the same runtime. Now the name is the obstacle, as "solo" is not in the
  // set although five calls are free, and a refusal must not count as an admitted call.
  turn->tools_config.tool_call_budget = std::make_shared<ToolCallBudget>(std::set<std::string>{"par"}, 5);
  auto outside = rt.handle_tool_call(call("solo", "x"), CancellationToken{});
  const auto outside_answer = answer(outside);
  EXPECT_EQ(std::get<OrdanoErr>(outside_answer).display(),
            "Fatal error: tool is outside the admitted capability set: solo");
  EXPECT_EQ(turn->tools_config.tool_call_budget->admitted_calls(), 0u);
}

TEST_F(RuntimeFixture, DroppingTheFutureAbortsTheCall) {
  auto rt = runtime();
  {
    auto running = rt.handle_tool_call(call("solo", "x"), CancellationToken{});
    // Waits until the handler is running, so that leaving the block drops the future of a call
    // that holds the lock.
    run_until([&] { return logged("+x"); });
  }
  run_until([&] { return logged("~x"); });
  EXPECT_TRUE(logged("~x"));
  // The lock is free for the next call.
  release.set();
  // Another exclusive call: it could not start if the dropped one still held the lock.
  auto next = rt.handle_tool_call(call("solo", "n"), CancellationToken{});
  EXPECT_EQ(function_text(answer(next)), "done n");
}

}  // namespace
}  // namespace ordano
