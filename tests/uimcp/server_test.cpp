// The UI-control server through its MCP dispatch: the handshake, the tool
// list, the interface-action round trip with every way its wait ends, the
// agent state, resources, prompts and the scopes of agent sessions.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/uuid.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "uimcp_test_support.h"

namespace {

using namespace quenlor::uimcp;
using namespace uimcp_testing;
using test_support::ScopedEnv;

// Holds a runtime and a server whose book store is never opened, so calls that need the book end
// in its error. Tests talk to the server in two ways: through a Connection, which sends JSON-RPC
// as an agent would, and through coroutines run on the runtime, which reach into the server's
// state under its lock. Copies of the server handed to these coroutines share that state with the
// member.
class UiServer : public ::testing::Test {
 protected:
  Runtime runtime;
  AgUiMcpServer server{std::make_shared<BookStore>()};

  // Goes through the tool, not the state, and does not look at the reply, so a refused
  // registration shows only in the checks that follow.
  void register_action(Connection& c, const std::string& name) {
    c.tool("register_ui_action", Json({{"name", name}, {"parameters", Json::array()}}));
  }
  // Adds up both maps that hold an open action. One triggered action has an entry in each and
  // counts as 2, so 0 means that neither map kept anything.
  std::size_t waiting() {
    return runtime.run([](AgUiMcpServer s) -> boost::asio::awaitable<std::size_t> {
      auto held = co_await s.read_state();
      co_return s.state().waiters.size() + s.state().pending_calls.size();
    }(server));
  }
  // The next item of a subscription, or nothing within the limit.
  template <class Subscriber>
  auto next(Subscriber& subscriber) {
    // The subscriber is passed by reference into the coroutine. That holds because run blocks
    // until the coroutine is done, while the caller's subscriber is still alive.
    return runtime.run([](Subscriber& s) -> boost::asio::awaitable<decltype(s.try_recv())> {
      // 200 tries with 10 ms between them give about two seconds, then one last try whose result
      // is returned as it is, empty or not.
      for (int i = 0; i < 200; ++i) {
        auto got = s.try_recv();
        // Index 2 means that nothing is queued yet. Each other outcome ends the wait, not just an
        // item at index 0, so callers still have to check the index.
        if (got.index() != 2) co_return got;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(10));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return s.try_recv();
    }(subscriber));
  }
};

TEST_F(UiServer, InitializeAnswersItsOwnVersionAndTakesTheSessionToken) {
  Connection c(runtime, server);
  // The token here is the number 7, while the scope further down is bound to the text "7". The
  // client also asks for a newer protocol version than the one the server answers with.
  Json params = Json::parse(R"({"protocolVersion":"2025-11-25","capabilities":{"experimental":{"quenlor/agentSession":{"token":7}}},"clientInfo":{"name":"t","version":"1"}})");
  Json reply = c.call(1, "initialize", params);
  EXPECT_EQ(reply["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(reply["result"]["capabilities"].dump(), R"({"prompts":{},"resources":{},"tools":{}})");
  EXPECT_EQ(reply["result"]["serverInfo"].dump(), R"({"name":"okrin-ag-ui-mcp-server","version":"0.1.0"})");
  EXPECT_TRUE(reply["result"]["instructions"].get<std::string>().starts_with("AG-UI MCP Server for Okrin applications."));
  // A numeric token stores nothing: the connection stays unscoped and
  // lists the book's registered entries.
  runtime.run(server.register_resource(RegisterResourceRequest{"doc://a", "A", {}, {}, "c", {}, {}}));
  auto binding = server.bind_session_scope("7", "w", "p");
  EXPECT_EQ(c.call(2, "resources/list")["result"]["resources"].size(), 1u);
  EXPECT_EQ(c.call(3, "ping").dump(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST_F(UiServer, ListsTheFiveInterfaceToolsAndCallsAllFourteen) {
  Connection c(runtime, server);
  Json tools = c.call(1, "tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // In the order the tools are registered.
  EXPECT_EQ(names, (std::vector<std::string>{"register_ui_action", "trigger_ui_action", "send_ag_ui_event",
                                             "update_agent_state", "list_ui_actions"}));
  // The find pins the shape of the description: 59 characters of summary, a blank line, then the
  // parameter help.
  EXPECT_EQ(tools[4]["description"].get<std::string>().find("\n\nOptional filter"), 59u);
  Json book = c.tool("vesko_book_search_documents", Json::parse(R"({"query":"q"})"));
  // Its book was never opened.
  EXPECT_EQ(book["error"].dump(), R"({"code":-32602,"message":"Database not connected"})");
  // Parameters are decoded before the book is touched: with no arguments the error names the
  // missing field and not the unconnected database.
  EXPECT_EQ(c.tool("vesko_book_create_zir_action", Json::object())["error"]["message"],
            "failed to deserialize parameters: missing field `document_id`");
  // Tool names are matched with their case, so a capital L makes the name unknown.
  EXPECT_EQ(c.tool("List_ui_actions", Json::object())["error"].dump(), R"({"code":-32602,"message":"tool not found"})");
  // Methods the server does not offer answer -32601, with the method's own name as the message.
  for (const char* method : {"completion/complete", "logging/setLevel", "resources/subscribe", "resources/unsubscribe"}) {
    EXPECT_EQ(c.call(4, method)["error"].dump(), Json({{"code", -32601}, {"message", method}}).dump());
  }
  EXPECT_EQ(c.call(5, "resources/templates/list")["result"].dump(), R"({"resourceTemplates":[]})");
}

TEST_F(UiServer, RefusesRepeatedKeysAndBatches) {
  Connection c(runtime, server);
  // Sent as raw text because a Json object cannot hold the same key twice. The two checks sit at
  // different depths: a repeated key of the request itself is an invalid request, while one inside
  // the tool's arguments is reported by the decoding of its parameters.
  EXPECT_EQ(c.send(R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"ping"})")["error"]["message"],
            "Invalid Request: duplicate key `method`");
  EXPECT_EQ(c.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"update_agent_state","arguments":{"delta":1,"delta":2}}})")["error"]["message"],
            "failed to deserialize parameters: duplicate field `delta`");
  // The refusal carries a null id although the request inside the array has id 1, since the array
  // is turned down as a whole.
  EXPECT_EQ(c.send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])").dump(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})");
  EXPECT_EQ(c.send("{oops")["error"]["code"], -32700);
}

TEST_F(UiServer, RegistersAndListsActionsInNameOrder) {
  Connection c(runtime, server);
  // Only x is marked as required. y leaves the flag out and so is missing from the "required" list
  // below, and its enumValues stay strings even though its type is number.
  EXPECT_EQ(c.tool_text("register_ui_action", Json::parse(R"({"name":"a","parameters":[{"name":"x","paramType":"string","required":true},{"name":"y","paramType":"number","enumValues":["1","2"]}]})")),
            R"({"success":true,"action_name":"a","message":"UI action registered successfully"})");
  register_action(c, "B");
  register_action(c, "ab");
  // The order is by byte value, not by registration or alphabet: "B" (0x42) comes before "a"
  // (0x61), and "a" before the longer "ab".
  EXPECT_EQ(c.tool_text("list_ui_actions", Json::object()),
            R"([{"name":"B","description":null,"parameters":{"type":"object","properties":{},"required":[]}},)"
            R"({"name":"a","description":null,"parameters":{"type":"object","properties":{"x":{"type":"string"},"y":{"type":"number","enum":["1","2"]}},"required":["x"]}},)"
            R"({"name":"ab","description":null,"parameters":{"type":"object","properties":{},"required":[]}}])");
  EXPECT_EQ(c.tool_text("list_ui_actions", Json::parse(R"({"group":"context_aware"})")), "[]");
}

TEST_F(UiServer, TheActionRegistryHasABound) {
  Connection c(runtime, server);
  // Fills the registry straight through the state, under the write lock, with a0 to a1023. This
  // saves 1024 tool calls.
  runtime.run([](AgUiMcpServer s) -> boost::asio::awaitable<void> {
    auto held = co_await s.write_state();
    for (std::size_t i = 0; i < kMaxUiActions; ++i) {
      s.state().actions.emplace("a" + std::to_string(i), AgUiTool{"a" + std::to_string(i), std::nullopt, JsonValue::object()});
    }
  }(server));
  // The literal needs the delimiter j because the message has a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(c.tool("register_ui_action", Json::parse(R"({"name":"one_more","parameters":[]})"))["error"].dump(),
            R"j({"code":-32602,"message":"UI action registry is full (1024 actions)"})j");
  // a7 is already among the filled names, so registering it adds no entry and passes even at the
  // bound; only new names are refused.
  EXPECT_EQ(c.tool_text("register_ui_action", Json::parse(R"({"name":"a7","parameters":[]})")),
            R"({"success":true,"action_name":"a7","message":"UI action registered successfully"})");
}

TEST_F(UiServer, AnUnknownActionEmitsNothing) {
  Connection c(runtime, server);
  // Subscribed before the call, so that an event sent by mistake would be caught. The name is
  // looked up before anything is emitted or stored, which leaves the queue empty and no waiter
  // behind.
  auto events = runtime.run(server.subscribe_events());
  Json reply = c.tool("trigger_ui_action", Json::parse(R"({"name":"nope","parameters":{}})"));
  EXPECT_EQ(reply["error"].dump(), R"({"code":-32602,"message":"UI action not found","data":{"action_name":"nope"}})");
  EXPECT_EQ(events.try_recv().index(), 2u);  // empty
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(UiServer, TriggerEmitsStartArgsThenTheCallAndAnswersTheCompletion) {
  Connection c(runtime, server);
  register_action(c, "open_chart");
  // Both subscriptions must exist before the action is triggered, since a subscriber does not get
  // what was sent earlier.
  auto events = runtime.run(server.subscribe_events());
  auto calls = runtime.run(server.subscribe_tool_executions());
  // Started without waiting for the reply: the request stays open until a result is delivered, and
  // this same thread delivers it further down.
  auto pending = c.start(request_line(9, "tools/call", call_params("trigger_ui_action", Json::parse(R"({"parameters":{"symbol":"X"},"name":"open_chart"})"))));
  auto start = next(events);
  auto args = next(events);
  auto call = next(calls);
  // These have to be fatal checks, as std::get on another alternative would throw instead of
  // giving a readable failure.
  ASSERT_EQ(start.index(), 0u);
  ASSERT_EQ(args.index(), 0u);
  ASSERT_EQ(call.index(), 0u);
  const auto& tool_call = std::get<0>(call);
  const auto& started = std::get<ToolCallStart>(std::get<0>(start).value);
  // The event stream and the tool executions carry the same id. It is the key under which the
  // result is handed back.
  EXPECT_EQ(started.tool_call_id, tool_call.id);
  EXPECT_EQ(started.name, "open_chart");
  EXPECT_TRUE(started.timestamp->ends_with("+00:00"));
  EXPECT_EQ(std::get<ToolCallArgs>(std::get<0>(args).value).args, R"({"symbol":"X"})");
  EXPECT_TRUE(quenlor::is_uuid_v4_text(tool_call.id));
  // The call named no thread or run, so the server made ids for both, each one different from the
  // other and the thread's also from the call's.
  ASSERT_TRUE(tool_call.thread_id && tool_call.run_id);
  EXPECT_TRUE(quenlor::is_uuid_v4_text(*tool_call.thread_id));
  EXPECT_NE(*tool_call.thread_id, *tool_call.run_id);
  EXPECT_NE(*tool_call.thread_id, tool_call.id);

  // Returns true because a request was waiting under this id. The value is sent on as JSON text,
  // so the string x reaches the agent with its quotes.
  EXPECT_TRUE(runtime.run(server.deliver_tool_result(tool_call.id, JsonValue("x"))));
  auto line = pending.get();
  ASSERT_TRUE(line);
  EXPECT_EQ(Json::parse(*line)["result"]["content"][0]["text"], "\"x\"");
  // The first delivery used up the entry, so a second result for the same id finds nobody and is
  // reported as false, without an error.
  EXPECT_FALSE(runtime.run(server.deliver_tool_result(tool_call.id, JsonValue(1))));
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(UiServer, AnUnansweredActionTimesOutAndLeavesNoEntry) {
  // Keeps the wait at 200 ms, so the test does not sit through the default time-out.
  ScopedEnv timeout("QUENLOR_UI_ACTION_TIMEOUT_MS", "200");
  Connection c(runtime, server);
  register_action(c, "a");
  const std::string text = c.tool_text("trigger_ui_action", Json::parse(R"({"name":"a","parameters":{},"thread_id":"t","run_id":"r"})"));
  // An error text would not parse as JSON, so the test stops here and prints it.
  ASSERT_FALSE(text.starts_with("error")) << text;
  const Json answer = Json::parse(text);
  // Running out of time is an ordinary tool result with a status, not a JSON-RPC error. It repeats
  // the ids the caller gave, so the agent can tell which run it belongs to.
  EXPECT_EQ(answer["status"], "timeout");
  EXPECT_EQ(answer["thread_id"], "t");
  EXPECT_EQ(answer["run_id"], "r");
  EXPECT_EQ(answer["message"], "Tool call initiated - waiting for frontend execution (timed out waiting for result)");
  // Compares the keys in the order they were written; a sorted object would put "message" first.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tool_call_id", "thread_id", "run_id", "status", "message"}));
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(UiServer, TimeOutSettingOutsideItsRangeFallsBack) {
  // One value below the range, one just above it, one that is no number and one negative. They
  // give the default and are not clamped to the nearest bound.
  for (const char* text : {"0", "300001", "x", "-5"}) {
    ScopedEnv timeout("QUENLOR_UI_ACTION_TIMEOUT_MS", text);
    EXPECT_EQ(ui_action_timeout(), kDefaultUiActionTimeout) << text;
  }
  // The upper bound itself is allowed. The new value shows at once because the environment is read
  // at each call and not kept.
  ScopedEnv timeout("QUENLOR_UI_ACTION_TIMEOUT_MS", "300000");
  EXPECT_EQ(ui_action_timeout(), std::chrono::milliseconds(300000));
}

TEST_F(UiServer, ACancelledOrAbandonedActionIsUnansweredAndForgotten) {
  Connection c(runtime, server);
  register_action(c, "a");
  auto calls = runtime.run(server.subscribe_tool_executions());
  // notifications/cancelled naming the request.
  auto first = c.start(request_line(41, "tools/call", call_params("trigger_ui_action", Json::parse(R"({"name":"a","parameters":{}})"))));
  // Waiting for the execution to arrive makes sure that the action is already open when it is
  // cancelled. Otherwise the cancellation could overtake the request and the test would prove
  // nothing.
  ASSERT_EQ(next(calls).index(), 0u);
  // One action, counted once among the waiters and once among the pending calls.
  EXPECT_EQ(waiting(), 2u);
  c.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":41}})");
  // A bounded wait, so that a cancellation which does not work fails here and does not block in
  // get.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // An empty line means that no reply was written at all, neither result nor error, for the
  // cancelled request.
  EXPECT_FALSE(first.get());
  EXPECT_EQ(waiting(), 0u);
  // The connection going.
  auto second = c.start(request_line(42, "tools/call", call_params("trigger_ui_action", Json::parse(R"({"name":"a","parameters":{}})"))));
  ASSERT_EQ(next(calls).index(), 0u);
  // Ends the connection under the open request. The outcome has to be the same as for a
  // cancellation: no reply and both entries gone.
  c.raw().close();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(UiServer, AtMost256ActionsWaitForTheInterface) {
  Connection c(runtime, server);
  register_action(c, "a");
  runtime.run([](AgUiMcpServer s) -> boost::asio::awaitable<void> {
    auto held = co_await s.write_state();
    // Puts the waiters in by hand. Each receiving end is dropped at the end of its turn, yet the
    // entry still counts, as the limit goes by the size of the map.
    for (std::size_t i = 0; i < kMaxWaitingActions; ++i) {
      auto [tx, rx] = quenlor::async::make_one_shot<JsonValue>();
      s.state().waiters.emplace("w" + std::to_string(i), std::move(tx));
    }
  }(server));
  auto events = runtime.run(server.subscribe_events());
  // Unlike the full action registry, which answers -32602, this is -32603: the request was valid
  // but the server cannot take it now. It is refused before any event goes out.
  EXPECT_EQ(c.tool("trigger_ui_action", Json::parse(R"({"name":"a","parameters":{}})"))["error"].dump(),
            R"j({"code":-32603,"message":"Too many UI actions are waiting for the interface (256)"})j");
  EXPECT_EQ(events.try_recv().index(), 2u);
}

TEST_F(UiServer, AgentStateFollowsSnapshotsAndDeltas) {
  Connection c(runtime, server);
  auto events = runtime.run(server.subscribe_events());
  auto state = [&] {
    return runtime.run([](AgUiMcpServer s) -> boost::asio::awaitable<std::string> {
      auto held = co_await s.read_state();
      co_return s.state().agent_state.dump();
    }(server));
  };
  auto update = [&](const char* args) { return c.tool_text("update_agent_state", Json::parse(args)); };
  // Takes one event off the queue without waiting. That works because an update has queued its
  // event by the time its tool call is answered.
  auto event_text = [&] {
    auto got = events.try_recv();
    return got.index() == 0 ? ag_ui_event_json(std::get<0>(got)) : std::string("none");
  };
  EXPECT_EQ(update(R"({"delta":{"a":1}})"), R"({"success":true,"message":"Agent state updated successfully"})");
  EXPECT_EQ(state(), R"({"a":1})");
  EXPECT_TRUE(event_text().starts_with(R"({"type":"STATE_DELTA","delta":{"a":1},"timestamp":")"));
  update(R"({"delta":{"b":2}})");
  EXPECT_EQ(state(), R"({"a":1,"b":2})");
  // A delta is merged by its top-level keys: the old value 1 of "a" is replaced by the object,
  // while "b" is not named and stays.
  update(R"({"delta":{"a":{"x":1}}})");
  EXPECT_EQ(state(), R"({"a":{"x":1},"b":2})");
  // Throws away the events of the last two deltas, so that the next one read belongs to the
  // snapshot below.
  event_text();
  event_text();
  // With both given, the snapshot wins: the state becomes [1,2], the delta is left out, and a
  // single event is sent.
  update(R"({"snapshot":[1,2],"delta":{"c":3}})");
  EXPECT_EQ(state(), "[1,2]");
  EXPECT_TRUE(event_text().starts_with(R"({"type":"STATE_SNAPSHOT","state":[1,2])"));
  EXPECT_EQ(event_text(), "none");
  // The state is now an array, which has no keys to merge into. It stays as it was, but listeners
  // still get the delta event.
  update(R"({"delta":{"c":3}})");
  EXPECT_EQ(state(), "[1,2]");
  EXPECT_TRUE(event_text().starts_with(R"({"type":"STATE_DELTA")"));
  // A null delta counts as none given, so nothing is sent.
  update(R"({"delta":null})");
  EXPECT_EQ(event_text(), "none");
}

TEST_F(UiServer, SendsEventsUnchangedAndLosesThoseNobodyHears) {
  Connection c(runtime, server);
  // Sending succeeds even with no subscriber; the event is dropped, and the agent is not told.
  EXPECT_EQ(c.tool_text("send_ag_ui_event", Json::parse(R"({"event":{"type":"RUN_STARTED","thread_id":"t","run_id":"r"}})")),
            R"({"success":true,"message":"AG-UI event sent successfully"})");
  auto events = runtime.run(server.subscribe_events());
  EXPECT_EQ(events.try_recv().index(), 2u);  // sent before the subscription
  // The keys come in a different order and the timestamp is no date. The event is decoded and
  // written again, so its keys get a fixed order, while the timestamp text passes through
  // unchecked.
  c.tool("send_ag_ui_event", Json::parse(R"({"event":{"timestamp":"x","run_id":"r","thread_id":"t","type":"RUN_FINISHED"}})"));
  auto got = events.try_recv();
  ASSERT_EQ(got.index(), 0u);
  EXPECT_EQ(ag_ui_event_json(std::get<0>(got)), R"({"type":"RUN_FINISHED","thread_id":"t","run_id":"r","timestamp":"x"})");
}

TEST_F(UiServer, ReadsRegisteredResourcesBlobFirst) {
  Connection c(runtime, server);
  auto add = [&](const char* uri, const char* content, std::optional<std::string> blob) {
    // Registers a type for the text and another for the blob. In the replies only the blob entry
    // shows its registered type; the text entry has "text" there.
    RegisterResourceRequest r{uri, std::string("n-") + uri, "d", "text/markdown", content, blob, "image/png"};
    runtime.run(server.register_resource(r));
  };
  add("mem://both", "text", "AAAA");
  add("mem://empty", "", std::nullopt);
  add("mem://emptyblob", "t", "");
  auto read = [&](const char* uri) { return c.call(1, "resources/read", Json({{"uri", uri}})).dump(); };
  EXPECT_EQ(read("mem://both"),
            R"({"jsonrpc":"2.0","id":1,"result":{"contents":[{"uri":"mem://both","mimeType":"image/png","blob":"AAAA"},{"uri":"mem://both","mimeType":"text","text":"text"}]}})");
  // Empty text still gives an entry, so a known resource without a blob never reads as an empty
  // list. An empty blob, in the case after this, is left out.
  EXPECT_EQ(read("mem://empty"),
            R"({"jsonrpc":"2.0","id":1,"result":{"contents":[{"uri":"mem://empty","mimeType":"text","text":""}]}})");
  EXPECT_EQ(read("mem://emptyblob"),
            R"({"jsonrpc":"2.0","id":1,"result":{"contents":[{"uri":"mem://emptyblob","mimeType":"text","text":"t"}]}})");
  EXPECT_EQ(read("mem://none"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"resource_not_found","data":{"uri":"mem://none"}}})");
  // A book URI is the book's even when registered; the book is not open.
  add("doc://x", "registered", std::nullopt);
  EXPECT_EQ(Json::parse(read("doc://x"))["error"]["code"], -32002);
  // The server's own read goes to the registry and finds the entry that the request could not
  // reach. Sending book URIs to the book is thus done in the dispatch, not here.
  auto registry_first = runtime.run(server.read_resource("doc://x"));
  ASSERT_TRUE(registry_first);
  EXPECT_EQ(registry_first->first, "registered");
  EXPECT_EQ(c.call(2, "resources/list")["result"]["resources"].size(), 4u);
  EXPECT_EQ(c.call(2, "resources/list")["result"]["resources"][0].dump(), R"({"uri":"doc://x","name":"n-doc://x"})");
}

TEST_F(UiServer, AConnectionsScopeHidesRegisteredBookEntries) {
  runtime.run(server.register_resource(RegisterResourceRequest{"doc://a", "A", {}, {}, "c", {}, {}}));
  runtime.run(server.register_resource(RegisterResourceRequest{"mem://b", "B", {}, {}, "c", {}, {}}));
  Connection scoped(runtime, server);
  Connection plain(runtime, server);
  auto init = [](Connection& c, const char* token) {
    Json params = Json::parse(R"({"protocolVersion":"2025-03-26","clientInfo":{"name":"t","version":"1"}})");
    // Indexing creates the nested objects that are not there yet. The token is text here, which is
    // what lets a scope be found by it.
    params["capabilities"]["experimental"]["quenlor/agentSession"]["token"] = token;
    c.call(1, "initialize", params);
  };
  init(scoped, "t1");
  init(plain, "t2");
  // Bound after both handshakes and still effective: the connection keeps only its token, and the
  // scope is looked up when a request comes in.
  auto binding = server.bind_session_scope("t1", "w", "p");
  auto uris = [](Connection& c) {
    std::vector<std::string> out;
    const Json listed = c.call(2, "resources/list");
    for (const auto& r : listed["result"]["resources"]) out.push_back(r["uri"]);
    return out;
  };
  EXPECT_EQ(uris(scoped), (std::vector<std::string>{"mem://b"}));
  EXPECT_EQ(uris(plain), (std::vector<std::string>{"doc://a", "mem://b"}));
  binding.end();
  EXPECT_EQ(uris(scoped), (std::vector<std::string>{"doc://a", "mem://b"}));
  // A later binding of the same token outlives the earlier one's end.
  auto first = server.bind_session_scope("t1", "w", "p");
  auto second = server.bind_session_scope("t1", "w2", "p2");
  first.end();
  EXPECT_EQ(uris(scoped), (std::vector<std::string>{"mem://b"}));
}

TEST_F(UiServer, PromptsFillTheirTemplates) {
  Connection c(runtime, server);
  // Holds the same placeholder twice and once more with inner spaces. Both plain ones are filled,
  // while the spaced one is not taken for a placeholder and stays. The prompt declares no
  // parameters, yet an argument is still put in by its name.
  runtime.run(server.register_prompt(RegisterPromptRequest{"hello", "greets", std::vector<PromptParameter>{}, "Hello {{who}} {{who}} {{ who }}"}));
  runtime.run(server.register_prompt(RegisterPromptRequest{"p", std::nullopt, std::vector<PromptParameter>{{"a", "first", true}}, "t"}));
  EXPECT_EQ(c.call(1, "prompts/list")["result"].dump(),
            R"({"prompts":[{"name":"hello","description":"greets"},{"name":"p","arguments":[{"name":"a","description":"first","required":true}]}]})");
  auto get = [&](const Json& params) { return c.call(2, "prompts/get", params); };
  EXPECT_EQ(get(Json::parse(R"({"name":"hello","arguments":{"who":"Ann"}})"))["result"].dump(),
            R"({"description":"greets","messages":[{"role":"user","content":{"type":"text","text":"Hello Ann Ann {{ who }}"}}]})");
  // A value that is not a string goes in as its JSON text; a string goes in without quotes.
  EXPECT_EQ(get(Json::parse(R"({"name":"hello","arguments":{"who":{"a":1}}})"))["result"]["messages"][0]["content"]["text"],
            R"(Hello {"a":1} {"a":1} {{ who }})");
  // Without an argument the placeholder is left standing and the request does not fail.
  EXPECT_EQ(get(Json::parse(R"({"name":"hello"})"))["result"]["messages"][0]["content"]["text"], "Hello {{who}} {{who}} {{ who }}");
  EXPECT_EQ(get(Json::parse(R"({"name":"nope"})"))["error"].dump(), R"({"code":-32602,"message":"prompt not found"})");
}

TEST(BookUris, AreTheFourPrefixes) {
  // A bare prefix with nothing behind it already counts. The match minds case and needs the full
  // "://".
  for (const char* uri : {"doc://", "docs://a", "excalidraws://pid-1", "excalidraw://x"}) EXPECT_TRUE(is_vesko_book_uri(uri)) << uri;
  for (const char* uri : {"doc:/x", "Doc://x", "docs:/", "excalidraw:", ""}) EXPECT_FALSE(is_vesko_book_uri(uri)) << uri;
}

}  // namespace
