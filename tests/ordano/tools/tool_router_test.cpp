/*
 * Follows a tool call through ToolRouter, from the model's output item to the answer.
 * build_tool_call turns an item into a ToolCall, and dispatch_tool_call finds the handler in the
 * registry and returns either a ResponseInputItem for the model or a FunctionCallError. The tests
 * fix which failures take which way: unknown tools and plain message errors are answered, while
 * fatal errors and budget refusals come back as errors. The fixture shares one session and one
 * turn, and a test sets the budget or the gate on that turn before it dispatches.
 */
#include "ordano/tools/tool_router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/model/client/otel_manager.h"
#include "ordano/tools/builtin_tools.h"
#include "ordano/tools/standalone_session.h"
#include "tools_test_support.h"

namespace ordano {
namespace {

using tools_test::CapturedLog;
using tools_test::TaggedHandler;

std::shared_ptr<OtelManager> telemetry() {
  OtelEventMetadata m;
  m.conversation_id = "c-1";
  m.model = "m";
  m.slug = "m";
  return std::make_shared<OtelManager>(m, SessionSource{SessionSource::Exec{}});
}

// io is declared first and so destroyed last, because the session is given its executor.
// Coroutines make progress only while a test runs io, which keeps the tests on a single thread.
struct RouterFixture : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<StandaloneToolSession> session;
  std::shared_ptr<ToolTurn> turn = std::make_shared<ToolTurn>();

  RouterFixture() {
    StandaloneToolSessionOptions options;
    options.executor = io.get_executor();
    // The one MCP tool the session knows. Its key joins server and tool name, so a function call
    // to srv__lookup can be told from a call to a plain tool.
    McpToolInfo info;
    info.server_name = "srv";
    info.tool_name = "lookup";
    options.mcp_tools.emplace("srv__lookup", info);
    session = std::make_shared<StandaloneToolSession>(std::move(options));
    turn->sub_id = "t";
    turn->otel = telemetry();
  }

  // Runs one coroutine to its end and returns its result, or rethrows what it threw. The work must
  // be able to finish by itself: with a coroutine that waits for a later step of the test, this
  // would not return.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    // An io_context that ran out of work stays stopped, and the next run() would return at once.
    // Without the restart, a second call in the same test would wait forever on its future.
    io.restart();
    io.run();
    return future.get();
  }

  // The coroutine gets the session and the item by reference, which is fine because run() does not
  // return before it has finished.
  BuiltToolCall build(const ResponseItem& item) { return run(ToolRouter::build_tool_call(*session, item)); }

  DispatchResult dispatch(const ToolRouter& router, ToolCall call) {
    return run(router.dispatch_tool_call(session, turn, nullptr, std::move(call)));
  }
};

// Building has three outcomes: a ToolCall, an empty optional for an item that calls no tool, and a
// FunctionCallError for a call that cannot be answered. The optional and the error are
// alternatives of one variant, so std::get also checks that the expected one is held.
TEST_F(RouterFixture, OutputItemsBecomeCalls) {
  auto mcp = build(ResponseItem{ResponseItem::FunctionCall{std::nullopt, "srv__lookup", "{}", "c1", std::nullopt}});
  const auto& mcp_call = std::get<std::optional<ToolCall>>(mcp);
  ASSERT_TRUE(mcp_call);
  // The session's tool table splits the name into server and tool for the payload, while tool_name
  // keeps the joined form under which the registry is searched.
  EXPECT_EQ(mcp_call->payload, (ToolPayload{ToolPayload::Mcp{"srv", "lookup", "{}"}}));
  EXPECT_EQ(mcp_call->tool_name, "srv__lookup");

  // The session has no MCP tool of this name, so the call becomes a Function payload. The
  // arguments are passed on as text, just as the model wrote them.
  auto plain = build(ResponseItem{ResponseItem::FunctionCall{std::nullopt, "shell", "{\"a\":1}", "c2", std::nullopt}});
  EXPECT_EQ(std::get<std::optional<ToolCall>>(plain)->payload, (ToolPayload{ToolPayload::Function{"{\"a\":1}"}}));

  auto custom = build(ResponseItem{ResponseItem::CustomToolCall{std::nullopt, std::nullopt, "c3", "apply_patch", "p"}});
  EXPECT_EQ(std::get<std::optional<ToolCall>>(custom)->payload, (ToolPayload{ToolPayload::Custom{"p"}}));

  LocalShellExecAction action;
  action.command = {"ls", "-l"};
  action.working_directory = "/w";
  action.timeout_ms = 5;
  action.user = "root";
  // Just one of the two ids is set here, and it serves as the call id that the answer will carry.
  // The tool name does not come from the item: a local shell call is given the fixed name
  // local_shell.
  auto only_id = build(ResponseItem{ResponseItem::LocalShellCall{"id-7", std::nullopt, LocalShellStatus::Completed,
                                                                 LocalShellAction{action}}});
  const auto& shell = std::get<std::optional<ToolCall>>(only_id);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->call_id, "id-7");
  EXPECT_EQ(shell->tool_name, "local_shell");
  const auto& params = std::get<ToolPayload::LocalShell>(shell->payload.value).params;
  EXPECT_EQ(params.command, (std::vector<std::string>{"ls", "-l"}));
  EXPECT_EQ(params.workdir, "/w");
  EXPECT_EQ(params.timeout_ms, 5u);
  EXPECT_FALSE(params.sandbox_permissions.has_value());

  CapturedLog log;
  // With neither id there is nothing an answer could refer to, so building fails. The error is
  // returned and also logged, once.
  auto neither = build(ResponseItem{ResponseItem::LocalShellCall{std::nullopt, std::nullopt,
                                                                 LocalShellStatus::Completed, LocalShellAction{action}}});
  ASSERT_TRUE(std::holds_alternative<FunctionCallError>(neither));
  EXPECT_EQ(std::get<FunctionCallError>(neither).display(), "LocalShellCall without call_id or id");
  EXPECT_EQ(log.containing("LocalShellCall without call_id or id").size(), 1u);

  auto message = build(ResponseItem{ResponseItem::Message{std::nullopt, "assistant", {}}});
  EXPECT_FALSE(std::get<std::optional<ToolCall>>(message).has_value());
}

// The router has no specs and no handlers, so both lookups miss. The payload decides the wording
// and the type of the answer, and the model gets to read it as a failed call.
TEST_F(RouterFixture, UnregisteredToolsAnswerTheModel) {
  CapturedLog log;
  const ToolRouter router({}, {});
  auto custom = dispatch(router, ToolCall{"x", "c1", ToolPayload{ToolPayload::Custom{"in"}}});
  const auto& c = std::get<ResponseInputItem::CustomToolCallOutput>(std::get<ResponseInputItem>(custom).value);
  EXPECT_EQ(c.output, "unsupported custom tool call: x");

  auto function = dispatch(router, ToolCall{"x", "c2", ToolPayload{ToolPayload::Function{"{}"}}});
  const auto& f = std::get<ResponseInputItem::FunctionCallOutput>(std::get<ResponseInputItem>(function).value);
  EXPECT_EQ(f.output.content, "unsupported call: x");
  EXPECT_EQ(f.output.success, false);

  // One result line per dispatch, in call order, so results[1] belongs to the function call. The
  // count is asserted first because the index below relies on it.
  const auto results = log.containing("ordano.tool_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[1].find("success=false"), std::string::npos) << results[1];
  EXPECT_NE(results[1].find("unsupported call: x"), std::string::npos) << results[1];
}

// A handler's kind must fit the payload. A mismatch is returned as a fatal error rather than as an
// answer to the model, unlike a tool that is not registered.
TEST_F(RouterFixture, IncompatiblePayloadIsFatal) {
  ToolRegistry registry;
  registry["f"] = std::make_shared<TaggedHandler>("f");
  registry["m"] = std::make_shared<TaggedHandler>("m", ToolKind::Mcp);
  const ToolRouter router({}, std::move(registry));
  auto custom = dispatch(router, ToolCall{"f", "c", ToolPayload{ToolPayload::Custom{"x"}}});
  EXPECT_EQ(std::get<FunctionCallError>(custom).display(), "Fatal error: tool f invoked with incompatible payload");
  auto function = dispatch(router, ToolCall{"m", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<FunctionCallError>(function).display(), "Fatal error: tool m invoked with incompatible payload");
  // The same handler accepts an MCP payload. Its answer comes back as a FunctionCallOutput
  // although the call was an MCP one.
  auto fine = dispatch(router, ToolCall{"m", "c", ToolPayload{ToolPayload::Mcp{"s", "t", "{}"}}});
  const auto& out = std::get<ResponseInputItem::FunctionCallOutput>(std::get<ResponseInputItem>(fine).value);
  EXPECT_EQ(out.output.content, "m:m");
}

// Ends each call with the error it was built with, whatever the invocation holds. handle is const
// and returns a copy, so one instance can fail repeatedly with the same error.
class FailingHandler final : public ToolHandler {
 public:
  explicit FailingHandler(FunctionCallError error) : error_(std::move(error)) {}
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation) const override { co_return error_; }

 private:
  FunctionCallError error_;
};

// Both handlers fail, but only the message error turns into output the model can read; the fatal
// one reaches the caller as a FunctionCallError.
TEST_F(RouterFixture, HandlerErrorsAndTheBudget) {
  ToolRegistry registry;
  registry["msg"] = std::make_shared<FailingHandler>(FunctionCallError::message("bad args"));
  registry["fatal"] = std::make_shared<FailingHandler>(FunctionCallError::fatal("broken"));
  registry["ok"] = std::make_shared<TaggedHandler>("ok");
  const ToolRouter router({}, std::move(registry));
  auto msg = dispatch(router, ToolCall{"msg", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<ResponseInputItem::FunctionCallOutput>(std::get<ResponseInputItem>(msg).value).output.content,
            "bad args");
  auto fatal = dispatch(router, ToolCall{"fatal", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<FunctionCallError>(fatal).display(), "Fatal error: broken");

  // Set after the first two dispatches so that they run without a budget. The router reads it from
  // the turn at dispatch, so the same router now obeys it.
  turn->tools_config.tool_call_budget = std::make_shared<ToolCallBudget>(std::set<std::string>{"ok"}, 1);
  auto outside = dispatch(router, ToolCall{"msg", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<FunctionCallError>(outside).text(), "tool is outside the admitted capability set: msg");
  // The refusal of msg did not use up the limit of 1, so this call still passes. It takes the only
  // place, and the next call to the same tool is refused.
  auto first = dispatch(router, ToolCall{"ok", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<ResponseInputItem::FunctionCallOutput>(std::get<ResponseInputItem>(first).value).output.content,
            "ok:ok");
  auto second = dispatch(router, ToolCall{"ok", "c", ToolPayload{ToolPayload::Function{"{}"}}});
  EXPECT_EQ(std::get<FunctionCallError>(second).text(), "tool call budget exhausted before dispatch");
}

// The budget's names narrow what is offered to the model, not what is registered. Without the
// filter the three resource tools would be offered as well.
TEST_F(RouterFixture, TheBudgetsAdmittedSetFiltersTheOfferedSpecs) {
  ToolsConfig config;
  config.shell_type = ConfigShellToolType::Default;
  config.tool_call_budget = std::make_shared<ToolCallBudget>(std::set<std::string>{"shell", "update_plan"}, 10);
  ToolHandlers handlers;
  handlers.mcp_resource = std::make_shared<TaggedHandler>("r");
  auto router = ToolRouter::from_config(config, nullptr, handlers);
  std::vector<std::string> offered;
  for (const auto& spec : router->offered_specs()) offered.push_back(spec.name);
  EXPECT_EQ(offered, (std::vector<std::string>{"shell", "update_plan"}));
  EXPECT_EQ(router->registry().count("read_mcp_resource"), 1u) << "the registry is not filtered";
  EXPECT_FALSE(router->supports_parallel("shell"));

  // An empty set offers nothing, while no budget at all offers everything. A new router is made
  // for each case because the specs are chosen in from_config.
  config.tool_call_budget = std::make_shared<ToolCallBudget>(std::set<std::string>{}, 10);
  EXPECT_TRUE(ToolRouter::from_config(config, nullptr, handlers)->offered_specs().empty());
  config.tool_call_budget.reset();
  auto all = ToolRouter::from_config(config, nullptr, handlers);
  EXPECT_TRUE(all->supports_parallel("list_mcp_resources"));
  EXPECT_FALSE(all->supports_parallel("nothing"));
}

// Reports each call as mutating, which is what makes the dispatch wait for the turn's gate before
// handle runs.
class GatedHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation&) const override { co_return true; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation) const override { co_return ToolOutput::text("ran"); }
};

TEST_F(RouterFixture, MutatingCallsWaitForTheToolGate) {
  ToolRegistry registry;
  registry["write"] = std::make_shared<GatedHandler>();
  const ToolRouter router({}, std::move(registry));
  auto gate = std::make_shared<ReadinessFlag>();
  turn->tool_call_gate = gate;
  // The subscription comes before the dispatch, so the gate has an open token to wait for;
  // mark_ready with that same token opens it later.
  auto token = run(gate->subscribe());
  ASSERT_TRUE(std::holds_alternative<Token>(token));
  // Spawned by hand because dispatch() would block on an answer that the gate holds back.
  auto future = boost::asio::co_spawn(
      io, router.dispatch_tool_call(session, turn, nullptr, ToolCall{"write", "c", ToolPayload{ToolPayload::Function{"{}"}}}),
      boost::asio::use_future);
  io.restart();
  // Gives the call time to get as far as it can. The zero wait below then only polls the future: a
  // timeout means that no answer has been set.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "held back by the gate";
  auto marked = boost::asio::co_spawn(io, gate->mark_ready(std::get<Token>(token)), boost::asio::use_future);
  // run_for may have left the context stopped, and without the restart neither mark_ready nor the
  // waiting call would run.
  io.restart();
  io.run();
  auto answer = future.get();
  EXPECT_EQ(std::get<ResponseInputItem::FunctionCallOutput>(std::get<ResponseInputItem>(answer).value).output.content,
            "ran");
}

}  // namespace
}  // namespace ordano
