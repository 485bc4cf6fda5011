// The plugin's commands around the server object, as the web view calls
// them in an App with a recording view sink: transports started and
// stopped, the two forwarders, the UI-action round trip, prompts and the
// resource registry; on real books, the resource search and the formula
// action blocks; and the server's book tools as agents call them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>

#include "app/shell/process_stdio.h"
#include "plugin_test_support.h"
#include "support/captured_log.h"
#include "uimcp/transport/transport_manager.h"

namespace {

using namespace book_testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quenlor::uimcp::AgUiEvent;
using quenlor::uimcp::RunStarted;
using uimcp_testing::Json;

// Calls the plugin's commands in a test App and looks at three sides: the reply to the web view,
// the events the recording sink took, and what an agent reads over a connection of its own. The
// fixture's helpers wrap configurations into requests, push marker events through the server and
// read the locked state. Forwarding is asynchronous, so tests wait for a later marker before
// counting earlier events. Tests on documents or blocks open the book first, since a closed one
// refuses the work. port_of gives a bound address's port, or -1 for another form.
int port_of(const std::string& url) {
  static const std::regex form(R"(^http://(?:127\.0\.0\.1|\[::1\]):(\d+)(/mcp)?$)");
  std::smatch m;
  return std::regex_match(url, m, form) ? std::stoi(m[1]) : -1;
}

// Whether a TCP connection to 127.0.0.1:port is taken, and whether it is
// refused within a while (a listener closes on its own thread).
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the kernel completes the connection for a listening socket before the server takes
  // it, so true means that something listens on the port, not that it would answer a request.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}
bool refuses_soon(int port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (accepts(port)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Two runtimes are at work: the commands and the reads in flag and slot run on the App's own,
// while agent connections and the direct reads of stored blocks run on the runtime member below.
class ServerCommands : public PluginFixture {
 protected:
  // The book of the anonymous user, opened.
  void open_book() {
    const auto [good, value] = as_app("init_sqlite_resources", request(JsonValue::object()));
    ASSERT_TRUE(good && value["connected"] == true) << value.dump();
  }
  JsonValue emitted(const std::string& event) {
    JsonValue out = JsonValue::array();
    for (const auto& e : t->sink->named(event)) out.push_back(e.payload);
    return out;
  }
  // Waits until `done` holds, looking again at each emission.
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      // Wakes at the next emission or after 50 ms. The pause also covers an emission that arrived
      // between the check and the count taken here, and conditions that change with no emission at
      // all.
      t->sink->wait_for(t->sink->events().size() + 1, 50ms);
    }
  }
  // The "ag-ui-event" payloads whose "thread_id" is `marker`.
  std::size_t runs_named(const std::string& marker) {
    std::size_t n = 0;
    // The comparison adds 0 or 1. contains comes first because some payloads of this event carry
    // no thread_id, such as the one that asks the view to run a block.
    for (const auto& e : emitted("ag-ui-event")) n += e.contains("thread_id") && e["thread_id"] == marker;
    return n;
  }
  void emit_run(const std::string& marker) {
    // Returns once the server has emitted the event; a forwarder may still have to deliver it,
    // which is what settle waits for.
    t->app.runtime().block_on(state->server.emit_event(AgUiEvent{RunStarted{marker, "r", std::nullopt}}));
  }
  // Sends `marker` and waits for it: the forwarders have passed on what
  // came before it.
  void settle(const std::string& marker) {
    // Each marker must be new within a test: the sink keeps what it took, so a marker used before
    // would be found at once and nothing would be waited for.
    emit_run(marker);
    ASSERT_TRUE(wait_until([&] { return runs_named(marker) > 0; })) << marker;
  }
  bool flag(quenlor::async::AsyncLocked<quenlor::uimcp::ForwarderSlot>& slot) {
    // The lambda captures nothing and takes the slot as a parameter, because a coroutine keeps its
    // parameters in its frame but not the closure it was called on. The reference stays valid as
    // block_on returns only when the coroutine is done.
    return t->app.runtime().block_on([](auto& s) -> boost::asio::awaitable<bool> {
      auto held = co_await s.lock();
      co_return held->active;
    }(slot));
  }
  std::shared_ptr<quenlor::uimcp::AgUiMcpTransportManager> slot() {
    return t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<
                                                           std::shared_ptr<quenlor::uimcp::AgUiMcpTransportManager>> {
      auto held = co_await s.transport_manager.lock();
      // Hands out a shared owner, so a test can hold a manager after it has lost the slot. Null
      // means that no transport holds it.
      co_return *held;
    }(*state));
  }
  JsonValue start(JsonValue config) {
    JsonValue record = JsonValue::object();
    record["config"] = std::move(config);
    return ok("start_mcp_server", request(std::move(record)));
  }
  std::string start_fails(JsonValue config) {
    JsonValue record = JsonValue::object();
    record["config"] = std::move(config);
    return refused("start_mcp_server", request(std::move(record)));
  }
  // The text of a tool call of an agent (a connection of its own).
  std::string agent(const std::string& tool, const Json& arguments) {
    uimcp_testing::Connection c(runtime, state->server);
    return c.tool_text(tool, arguments);
  }
  Json agent_error(const std::string& tool, const Json& arguments) {
    uimcp_testing::Connection c(runtime, state->server);
    return c.tool(tool, arguments)["error"];
  }
  JsonValue create_doc(const std::string& title, const std::string& content, JsonValue workspace = nullptr,
                       JsonValue project = nullptr) {
    JsonValue record{{"title", title}, {"content", content}, {"workspace", workspace}, {"project", project}};
    return ok("vesko_book_create_document", request(std::move(record)));
  }

  // As a member of the derived class this is destroyed before the App in the base, so agent
  // connections have to end within the test body.
  uimcp_testing::Runtime runtime;
};

// ---- transports

TEST_F(ServerCommands, EachTransportAnswersTheAddressItBound) {
  struct Case {
    JsonValue config;
    std::string url_start;
    std::string suffix;
  };
  // Port 0 lets the system pick a free port. The reply has to carry the port that was bound, which
  // is unknown beforehand, so the rows hold only what stands before and after it. The IPv6 address
  // needs its brackets to keep the port apart.
  const std::vector<Case> cases = {
      {JsonValue{{"transport", "streamableHttp"}, {"port", 0}}, "http://127.0.0.1:", "/mcp"},
      {JsonValue{{"transport", "sse"}, {"port", 0}}, "http://127.0.0.1:", ""},
      {JsonValue{{"transport", "sse"}, {"bindAddress", "[::1]"}, {"port", 0}}, "http://[::1]:", ""},
  };
  for (const auto& c : cases) {
    const JsonValue reply = start(c.config);
    const std::string url = reply["serverUrl"];
    EXPECT_THAT(url, StartsWith(c.url_start)) << c.config.dump();
    EXPECT_TRUE(url.ends_with(c.suffix)) << url;
    EXPECT_GT(port_of(url), 0) << url;
    EXPECT_EQ(reply["transportType"], c.config["transport"]);
    EXPECT_EQ(reply["error"], nullptr);
    EXPECT_EQ(reply.begin().key(), "success");
  }
  // The streamable transport serves MCP behind the launch's token.
  const JsonValue streamable = start(JsonValue{{"transport", "streamableHttp"}, {"port", 0}});
  const int port = port_of(streamable["serverUrl"]);
  httplib::Client http("127.0.0.1", port);
  const auto answer = http.Post("/mcp",
                                {{"Authorization", "Bearer " + quenlor::uimcp::ui_mcp_launch_token()},
                                 {"Accept", "application/json, text/event-stream"}},
                                uimcp_testing::request_line(1, "initialize",
                                                            Json{{"protocolVersion", "2025-03-26"},
                                                                 {"capabilities", Json::object()},
                                                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}),
                                "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The Accept header allows JSON or an event stream, so the body is searched for the server's
  // name and not compared as a whole.
  EXPECT_THAT(answer->body, HasSubstr("okrin-ag-ui-mcp-server"));
}

TEST_F(ServerCommands, AFailedStartNamesItsCauseAndKeepsTheSlot) {
  // Marks standard input and output as taken, which is what makes the stdio row fail.
  t->app.manage(std::make_shared<quenlor::app::ProcessStdio>(quenlor::app::ProcessStdio{.taken_by_ipc = true}));
  struct Case {
    JsonValue config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {JsonValue{{"transport", "sse"}, {"bindAddress", "::1"}, {"port", 8100}},
       "Failed to start SSE server: invalid socket address: ::1:8100"},
      {JsonValue{{"transport", "streamableHttp"}, {"bindAddress", "localhost"}, {"port", 0}},
       "Failed to start StreamableHTTP server: invalid socket address: localhost:0"},
      {JsonValue{{"transport", "sse"}, {"bindAddress", "0.0.0.0"}, {"port", 0}},
       "Failed to start SSE server: bind address 0.0.0.0 is not a loopback address"},
      {JsonValue{{"transport", "stdio"}}, "Failed to start stdio server: standard input and output carry the IPC stream"},
      {JsonValue{{"port", 0}}, "invalid args `request` for command `start_mcp_server`: missing field `transport`"},
      {JsonValue{{"transport", "SSE"}},
       "invalid args `request` for command `start_mcp_server`: unknown variant `SSE`, expected one of `sse`, `stdio`, "
       "`streamableHttp`"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_fails(c.config), c.error) << c.config.dump();
  // No transport ran before these starts, so the slot they must leave untouched is an empty one.
  EXPECT_EQ(slot(), nullptr);
}

TEST_F(ServerCommands, TheSamePortTwiceFailsAtTheBindAndAReplacedManagerFreesItsPort) {
  // The port is picked by the system first and then asked for by number, so that the clash is with
  // this test's own listener and not with another program.
  const int port = port_of(start(JsonValue{{"transport", "sse"}, {"port", 0}})["serverUrl"]);
  // Held until the end, which keeps the manager's address from being used again: the comparison
  // after the replacing start would otherwise be able to match a new manager by chance.
  const auto first = slot();
  ASSERT_NE(first, nullptr);
  const std::string again = start_fails(JsonValue{{"transport", "sse"}, {"port", port}});
  EXPECT_THAT(again, StartsWith("Failed to start SSE server: bind 127.0.0.1:" + std::to_string(port) + ": "));
  EXPECT_THAT(again, HasSubstr("in use"));
  EXPECT_EQ(slot(), first);
  EXPECT_TRUE(accepts(port));
  // A start elsewhere takes the slot; the manager it replaced stops.
  start(JsonValue{{"transport", "streamableHttp"}, {"port", 0}});
  EXPECT_NE(slot(), first);
  // first still owns the replaced manager here, so the port is freed by a stop and not by the
  // manager's destruction.
  EXPECT_TRUE(refuses_soon(port));
}

TEST_F(ServerCommands, StopEndsTheTransportClearsBothFlagsAndCanBeRepeated) {
  ok("start_ag_ui_event_listener_command");
  ok("start_ag_ui_action_listener_command");
  EXPECT_TRUE(flag(state->event_listener_active));
  const int port = port_of(start(JsonValue{{"transport", "streamableHttp"}, {"port", 0}})["serverUrl"]);
  EXPECT_TRUE(accepts(port));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("stop_mcp_server").dump(), R"({"success":true,"error":null})");
  // The forwarders were started by commands of their own, yet stopping the server clears their
  // flags too.
  EXPECT_FALSE(flag(state->event_listener_active));
  EXPECT_FALSE(flag(state->action_listener_active));
  EXPECT_EQ(slot(), nullptr);
  EXPECT_TRUE(refuses_soon(port));
}

TEST_F(ServerCommands, StdioAnswersOnlyOnceAClientHasInitialised) {
  int in[2], out[2];
  // The server reads in[0] and writes out[1]; the test plays the client on in[1] and out[0].
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  t->app.manage(std::make_shared<quenlor::app::ProcessStdio>(quenlor::app::ProcessStdio{false, in[0], out[1]}));
  // The command does not reply before the client has written its initialize, so it runs on a
  // thread of its own; called here, it would wait for a line this thread could not send.
  auto started = std::async(std::launch::async, [&] {
    return t->invoke("plugin:ui-mcp|start_mcp_server",
                     request(JsonValue{{"config", {{"transport", "stdio"}, {"port", 9000}}}}));
  });
  // Not before the client's initialize.
  EXPECT_EQ(started.wait_for(200ms), std::future_status::timeout);
  // On stdio one line is one message, so the newline at the end belongs to the request.
  const std::string init =
      uimcp_testing::request_line(1, "initialize", Json{{"protocolVersion", "2025-03-26"},
                                                        {"capabilities", Json::object()},
                                                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}}) +
      "\n";
  ASSERT_EQ(::write(in[1], init.data(), init.size()), static_cast<ssize_t>(init.size()));
  const auto [good, value] = started.get();
  EXPECT_TRUE(good) << value.dump();
  EXPECT_EQ(value.dump(), R"({"success":true,"serverUrl":"stdio://ag-ui-mcp-server","transportType":"stdio","error":null})");
  char buffer[4096];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(buffer, static_cast<std::size_t>(n)), HasSubstr(R"("id":1)"));
  // A stop closes the connection: it answers no more.
  const auto manager = slot();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->stdio_connections(), 1u);
  ok("stop_mcp_server");
  // The stop may reply before the connection has gone, so its count is polled for up to 20
  // seconds.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (manager->stdio_connections() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(manager->stdio_connections(), 0u);
  const std::string ping = uimcp_testing::request_line(2, "ping") + "\n";
  // The write has to succeed, so the pipe's reading end is still open; that makes the silence
  // below mean that nobody answers, not that the line could not be sent.
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  pollfd answer{out[0], POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 200), 0);
  ::close(in[1]);
  ::close(out[0]);
}

// ---- forwarders

TEST_F(ServerCommands, AStartTwiceForwardsEachEventOnceAndNothingFromBeforeIt) {
  emit_run("before");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("start_ag_ui_event_listener_command"), nullptr);
  emit_run("one");
  settle("mark");
  // Had the second start made a second forwarder, its copy of "one" could lag behind the first
  // mark; another mark gives it time to show in the count.
  settle("mark2");
  EXPECT_EQ(runs_named("one"), 1u);
  EXPECT_EQ(runs_named("before"), 0u);
}

TEST_F(ServerCommands, TheStartUpStartsBothForwardersAndTheCommandsThenDoNothing) {
  CapturedLog log;
  t->app.runtime().block_on(services->ui.start_listeners(t->app));
  EXPECT_TRUE(flag(state->action_listener_active));
  EXPECT_TRUE(flag(state->event_listener_active));
  // The log line stands for the action forwarder being started: one line now, and still one after
  // the command below, which therefore started none.
  EXPECT_EQ(log.containing("======== Starting AG-UI action listener =========").size(), 1u);
  EXPECT_EQ(ok("start_ag_ui_action_listener_command"), nullptr);
  EXPECT_EQ(ok("start_ag_ui_event_listener_command"), nullptr);
  EXPECT_EQ(log.containing("======== Starting AG-UI action listener =========").size(), 1u);
  settle("once");
  EXPECT_EQ(runs_named("once"), 1u);
}

TEST_F(ServerCommands, StopThenStartForwardsEachItemOnce) {
  // Both commands are tried because each ends the forwarder, and each must leave it possible to
  // start again.
  for (const char* stop : {"stop_ag_ui_listeners", "stop_mcp_server"}) {
    ok("start_ag_ui_event_listener_command");
    EXPECT_EQ(t->invoke("plugin:ui-mcp|" + std::string(stop)).first, true);
    ok("start_ag_ui_event_listener_command");
    const std::string marker = std::string("after ") + stop;
    emit_run(marker);
    settle(marker + " mark");
    settle(marker + " mark2");
    // A count of 0 would mean that the restart did nothing, and 2 that the old forwarder lived on
    // beside the new one.
    EXPECT_EQ(runs_named(marker), 1u) << stop;
  }
  // With no forwarder started, a stop leaves both flags false.
  ok("stop_ag_ui_listeners");
  EXPECT_FALSE(flag(state->event_listener_active));
  EXPECT_FALSE(flag(state->action_listener_active));
}

TEST_F(ServerCommands, AFailedEmissionIsLoggedAndTheNextItemDelivered) {
  CapturedLog log;
  ok("start_ag_ui_event_listener_command");
  t->sink->refuse(true);
  emit_run("lost");
  // The log is waited for because a refused emission leaves nothing to wait for in the sink.
  // Accepting again before this line appears could let the lost event through.
  ASSERT_TRUE(log.wait_for("Failed to emit ag-ui-event event: the window is gone"));
  t->sink->refuse(false);
  settle("next");
  EXPECT_EQ(runs_named("lost"), 0u);
}

// A sink that holds its first emission until released.
class GatedSink final : public quenlor::app::ViewSink {
 public:
  explicit GatedSink(std::shared_ptr<app_testing::RecordingSink> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
    {
      std::unique_lock held(mutex_);
      // passed_first_ is set only after the release, so a second emission that arrives while the
      // first is held waits at the gate too.
      if (!passed_first_) {
        entered_ = true;
        changed_.notify_all();
        // This wait has no limit: whoever installs the sink has to call open, or the forwarder
        // stays here.
        changed_.wait(held, [&] { return open_; });
        passed_first_ = true;
      }
    }
    // The lock is given up before the inner sink is called, so a slow delivery does not block open
    // or wait_entered.
    return inner_->deliver(event, payload);
  }
  bool wait_entered() {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, 20s, [&] { return entered_; });
  }
  void open() {
    std::lock_guard held(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<app_testing::RecordingSink> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool passed_first_ = false;
};

TEST_F(ServerCommands, AForwarderThatFallsBehindSaysHowFarAndGoesOn) {
  CapturedLog log(quenlor::log::Level::warn);
  auto gate = std::make_shared<GatedSink>(t->sink);
  // The gate goes in before the forwarder starts, so the forwarder's first emission is the one
  // that is held. It wraps the recording sink, so the counts still work.
  t->app.set_view_sink(gate);
  ok("start_ag_ui_event_listener_command");
  emit_run("first");
  // The burst may begin only once the forwarder is stuck in the sink; before that it could keep
  // pace and skip nothing.
  ASSERT_TRUE(gate->wait_entered());
  // Far more than the channel holds while the forwarder is held.
  t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<void> {
    for (int i = 0; i < 5000; ++i) {
      AgUiEvent event{RunStarted{"burst", "r", std::nullopt}};
      co_await s.server.emit_event(std::move(event));
    }
  }(*state));
  gate->open();
  settle("after the burst");
  EXPECT_TRUE(log.has("AG-UI forwarder skipped "));
  // What the channel dropped cannot be delivered later, so the events of the burst that arrive are
  // at most as many as the channel holds.
  EXPECT_LE(runs_named("burst"), quenlor::uimcp::kChannelCapacity);
  // Falling behind has not ended the forwarder: this start finds it active, and the next marker
  // arrives once.
  EXPECT_EQ(ok("start_ag_ui_event_listener_command"), nullptr);
  settle("still one forwarder");
  EXPECT_EQ(runs_named("still one forwarder"), 1u);
}

// ---- UI actions

TEST_F(ServerCommands, ListUiActionsFiltersByTheFiveGroupsAndRefusesOthers) {
  for (const char* name : {"zeta", "focus_tab", "vesko_book_get_document", "vesko_book_razuruvozo_run"}) {
    ok("register_ui_action", request(JsonValue{{"name", name}, {"parameters", JsonValue::array()}}));
  }
  const auto names = [](const JsonValue& reply) {
    std::vector<std::string> out;
    for (const auto& a : reply["actions"]) out.push_back(a["name"]);
    return out;
  };
  struct Case {
    JsonValue args;
    std::string group;
    std::vector<std::string> actions;
  };
  const std::vector<std::string> all = {"focus_tab", "vesko_book_get_document", "vesko_book_razuruvozo_run", "zeta"};
  // An empty group lists the same actions as an absent or null one, but the reply repeats it as an
  // empty text, while the other two read as "all".
  const std::vector<Case> cases = {
      {JsonValue::object(), "all", all},
      {JsonValue{{"group", nullptr}}, "all", all},
      {JsonValue{{"group", ""}}, "", all},
      {JsonValue{{"group", "workbench"}}, "workbench", {"focus_tab"}},
      {JsonValue{{"group", "vesko_book_document"}}, "vesko_book_document", {"vesko_book_get_document"}},
  };
  for (const auto& c : cases) {
    const JsonValue reply = ok("list_ui_actions", c.args);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["group"], c.group);
    EXPECT_EQ(names(reply), c.actions) << c.args.dump();
  }
  // The first of these is a group that agents may ask for through their tool, but this command
  // does not offer it. Capitals and a trailing space are not corrected. The refusal is a normal
  // reply with success false, not a failed command.
  for (const char* group : {"vesko_book_evolve_code", "Workbench", "all "}) {
    EXPECT_EQ(ok("list_ui_actions", JsonValue{{"group", group}}).dump(),
              std::string(R"({"success":false,"error":"Invalid group ')") + group +
                  R"('. Expected one of: all | vesko_book_document | vesko_book_watchlist | workbench | context_aware",)"
                  R"("available_groups":["all","vesko_book_document","vesko_book_watchlist","workbench","context_aware"],)"
                  R"("actions":[]})");
  }
}

TEST_F(ServerCommands, TwoRegistrationsGiveTwoIdsAndOneEntry) {
  const JsonValue param{{"name", "symbol"}, {"paramType", "string"}, {"required", true}};
  const JsonValue a = ok("register_ui_action", request(JsonValue{{"name", "open_chart"}, {"parameters", JsonValue::array()}}));
  // The same name again replaces the entry, and with it the description and parameters, but still
  // gets a fresh id.
  const JsonValue b = ok("register_ui_action", request(JsonValue{{"name", "open_chart"},
                                                                 {"description", "second"},
                                                                 {"parameters", JsonValue::array({param})}}));
  EXPECT_EQ(a["success"], true);
  EXPECT_EQ(a["actionId"].get<std::string>().size(), 36u);
  EXPECT_NE(a["actionId"], b["actionId"]);
  const JsonValue listed = ok("list_ui_actions")["actions"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["description"], "second");
  EXPECT_EQ(listed[0]["parameters"]["required"], JsonValue::array({"symbol"}));
  // Only a full registry refuses.
  t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<void> {
    // Counting starts at 1 because open_chart already holds one place; kMaxUiActions - 1 further
    // names bring the registry exactly to its limit.
    for (std::size_t i = 1; i < quenlor::uimcp::kMaxUiActions; ++i) {
      quenlor::uimcp::RegisterUiActionParams params{"action_" + std::to_string(i), std::nullopt, {}};
      co_await s.server.register_ui_action(std::move(params));
    }
  }(*state));
  EXPECT_EQ(ok("register_ui_action", request(JsonValue{{"name", "one_more"}, {"parameters", JsonValue::array()}})).dump(),
            R"({"success":false,"actionId":""})");
  // A known name adds no entry, so it is accepted even when the registry is full.
  EXPECT_EQ(ok("register_ui_action", request(JsonValue{{"name", "open_chart"}, {"parameters", JsonValue::array()}}))["success"],
            true);
}

TEST_F(ServerCommands, ATriggeredActionReachesTheViewAndItsResultTheAgent) {
  // Both forwarders are needed: one carries the call to the view, the other the TOOL_CALL_END that
  // follows the result.
  ok("start_ag_ui_action_listener_command");
  ok("start_ag_ui_event_listener_command");
  ok("register_ui_action", request(JsonValue{{"name", "open_chart"}, {"parameters", JsonValue::array()}}));
  struct Case {
    JsonValue result;
    std::string agent_reads;
  };
  const std::vector<Case> cases = {{JsonValue{{"opened", true}, {"n", 2}}, R"({"opened":true,"n":2})"},
                                   {JsonValue(nullptr), "null"}};
  for (const auto& c : cases) {
    // Drops the events of the pass before, so that index 0 below is this pass's call.
    t->sink->clear();
    uimcp_testing::Connection agent_side(runtime, state->server);
    // start does not wait for the answer. The agent's request stays open until
    // complete_tool_execution is called with the id the view received, so waiting here would block
    // the test.
    auto answer = agent_side.start(uimcp_testing::request_line(
        7, "tools/call",
        uimcp_testing::call_params("trigger_ui_action",
                                   Json{{"name", "open_chart"}, {"parameters", {{"symbol", "AAPL"}}}, {"thread_id", "th"}})));
    ASSERT_TRUE(wait_until([&] { return !t->sink->named("execute-ui-action").empty(); }));
    const JsonValue call = t->sink->named("execute-ui-action")[0].payload;
    EXPECT_EQ(call["name"], "open_chart");
    EXPECT_EQ(call["thread_id"], "th");
    EXPECT_EQ(call["parameters"].dump(), R"({"symbol":"AAPL"})");
    const std::string id = call["id"];
    const JsonValue done = ok("complete_tool_execution", JsonValue{{"executionId", id}, {"result", c.result}});
    EXPECT_EQ(done.dump(), R"({"success":true,"executionId":")" + id + R"(","deliveredToWaiter":true})");
    const auto line = answer.get();
    ASSERT_TRUE(line);
    // The agent gets the result as JSON text inside the reply, so a null result is the four
    // letters null and not a missing text.
    EXPECT_EQ(Json::parse(*line)["result"]["content"][0]["text"], c.agent_reads);
    ASSERT_TRUE(wait_until([&] {
      for (const auto& e : emitted("ag-ui-event")) {
        if (e["type"] == "TOOL_CALL_END" && e["tool_call_id"] == id) return true;
      }
      return false;
    }));
  }
  // An id nobody issued: not delivered, the end still told.
  EXPECT_EQ(ok("complete_tool_execution", JsonValue{{"executionId", "nobody"}, {"result", 1}}).dump(),
            R"({"success":true,"executionId":"nobody","deliveredToWaiter":false})");
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : emitted("ag-ui-event")) {
      // The result is part of the condition, so an end that carries another value lets the wait
      // run out and fails the test.
      if (e["type"] == "TOOL_CALL_END" && e["tool_call_id"] == "nobody") return e["result"] == 1;
    }
    return false;
  }));
}

TEST_F(ServerCommands, ExecuteActionDispatchesAnyNameWithoutAForwarder) {
  EXPECT_EQ(refused("execute_action",
                    request(JsonValue{{"actionName", "a"}, {"executionId", "e"}, {"parameters", nullptr}})),
            "invalid args `request` for command `execute_action`: invalid type: null, expected a map");
  // The name was not registered and no forwarder was started, and still the call reaches the view:
  // this command emits it directly.
  const JsonValue reply =
      ok("execute_action", request(JsonValue{{"actionName", "never_registered"}, {"executionId", "e1"},
                                             {"parameters", {{"x", 1}}}}));
  EXPECT_EQ(reply.dump(), R"({"success":true,"result":{"status":"dispatched","execution_id":"e1"},"error":null})");
  ASSERT_EQ(emitted("execute-ui-action").size(), 1u);
  EXPECT_EQ(emitted("execute-ui-action")[0].dump(),
            R"({"id":"e1","name":"never_registered","parameters":{"x":1},"thread_id":null,"run_id":null})");
  t->sink->refuse(true);
  // A view that cannot be reached is told in the reply; the command itself still succeeds.
  EXPECT_EQ(ok("execute_action", request(JsonValue{{"actionName", "a"}, {"executionId", "e2"}, {"parameters", JsonValue::object()}}))
                .dump(),
            R"({"success":false,"result":null,"error":"Failed to emit action execution event: the window is gone"})");
}

// ---- prompts

TEST_F(ServerCommands, PromptsFillTheirPlaceholdersInTheArgumentsOrder) {
  // The spaced form {{ who }} is no placeholder and stays as it is in each row below.
  ok("register_prompt", request(JsonValue{{"name", "p"}, {"template", "Hello {{who}}, {{who}}! {{ who }}"}}));
  struct Case {
    JsonValue arguments;
    std::string content;
  };
  // Text goes in without quotes, other values as JSON. In the last row {{who}} becomes {{x}} and
  // then X; with the two arguments in the other order, x would find nothing to fill and {{x}}
  // would remain.
  const std::vector<Case> cases = {
      {JsonValue{{"who", "Ann"}}, "Hello Ann, Ann! {{ who }}"},
      {JsonValue{{"who", 5}}, "Hello 5, 5! {{ who }}"},
      {JsonValue{{"who", {{"a", 1}}}}, R"(Hello {"a":1}, {"a":1}! {{ who }})"},
      {JsonValue(), "Hello {{who}}, {{who}}! {{ who }}"},
      // Applied in the order received: the first value's placeholder is
      // filled by the second argument.
      {JsonValue::parse(R"({"who":"{{x}}","x":"X"})"), "Hello X, X! {{ who }}"},
  };
  for (const auto& c : cases) {
    JsonValue record{{"name", "p"}};
    if (!c.arguments.is_null()) record["arguments"] = c.arguments;
    EXPECT_EQ(ok("get_prompt", request(record))["content"], c.content) << c.arguments.dump();
  }
  EXPECT_EQ(ok("get_prompt", request(JsonValue{{"name", "q"}})).dump(),
            R"({"success":false,"content":null,"error":"Prompt not found: q"})");
  // Registering p again replaces it, now with an empty parameter list; the view is shown that list
  // as [] while agents are not shown it.
  EXPECT_EQ(ok("register_prompt", request(JsonValue{{"name", "p"}, {"template", "t"}, {"parameters", JsonValue::array()}}))
                .dump(),
            R"({"success":true,"promptName":"p","error":null})");
  EXPECT_EQ(ok("list_prompts").dump(), R"({"success":true,"prompts":[{"name":"p","description":null,"parameters":[]}],"error":null})");
  // Agents see no "arguments" for an empty list.
  uimcp_testing::Connection c(runtime, state->server);
  EXPECT_EQ(c.call(1, "prompts/list")["result"]["prompts"].dump(), R"([{"name":"p"}])");
}

// ---- the resource registry and the book as resources

TEST_F(ServerCommands, TheRegistryRegistersReadsListsAndClears) {
  EXPECT_EQ(as_app("clear_all_resources", JsonValue::object()).second.dump(), R"({"success":true,"count":0,"error":null})");
  EXPECT_EQ(ok("register_resource", request(JsonValue{{"uri", "note://1"}, {"name", "n"}, {"content", "c"},
                                                      {"mimeType", "text/plain"}}))
                .dump(),
            R"({"success":true,"resourceUri":"note://1","error":null})");
  // The new entry replaces the old one as a whole: its MIME type was not given, so text/plain is
  // gone as well.
  ok("register_resource", request(JsonValue{{"uri", "note://1"}, {"name", "n2"}, {"content", "c2"}}));
  EXPECT_EQ(ok("read_resource", request(JsonValue{{"uri", "note://1"}})).dump(),
            R"({"success":true,"content":"c2","mimeType":null,"error":null})");
  EXPECT_EQ(ok("read_resource", request(JsonValue{{"uri", "note://2"}})).dump(),
            R"({"success":false,"content":null,"mimeType":null,"error":"Resource not found: note://2"})");
  EXPECT_EQ(ok("list_resources")["resources"].dump(), R"([{"uri":"note://1","name":"n2","description":null,"mimeType":null}])");
  EXPECT_EQ(as_app("unregister_resource", JsonValue{{"uri", "note://1"}}).second.dump(), R"({"success":true,"error":null})");
  EXPECT_EQ(as_app("unregister_resource", JsonValue{{"uri", "note://1"}}).second.dump(),
            R"({"success":false,"error":"Resource not found: note://1"})");
  ok("register_resource", request(JsonValue{{"uri", "note://3"}, {"name", "n"}, {"content", "c"}}));
  EXPECT_EQ(as_app("clear_all_resources", JsonValue::object()).second["count"], 1);
}

TEST_F(ServerCommands, TheBooksContentIsReadOnlyOnceOpened) {
  const JsonValue uri{{"uri", "docs://wid-W"}};
  EXPECT_EQ(as_app("get_sqlite_resource_content", request(uri)).second.dump(),
            R"({"success":false,"content":null,"mimeType":null,"error":"SQLite database not connected"})");
  open_book();
  const std::string id = create_doc("Plan", "<p>x</p>", "W", "P")["documentId"];
  const JsonValue listing = as_app("get_sqlite_resource_content", request(uri)).second;
  EXPECT_EQ(listing["mimeType"], "text/plain");
  // The listing is JSON text although its MIME type says plain text, so it has to be parsed before
  // the id can be read.
  EXPECT_EQ(JsonValue::parse(listing["content"].get<std::string>())[0]["id"], id);
  EXPECT_EQ(as_app("get_sqlite_resource_content", request(JsonValue{{"uri", "doc://" + id}})).second["mimeType"],
            "text/markdown");
  EXPECT_EQ(as_app("get_sqlite_resource_content", request(JsonValue{{"uri", "doc://none"}})).second["error"],
            "Resource not found: doc://none");
}

// data-data sits in single quotes because its JSON holds double ones. The id and name go in
// unescaped, so they must not contain double quotes.
std::string diagram(const std::string& id, const std::string& name) {
  return R"(<div class="excalidraw" data-id=")" + id + R"(" data-name=")" + name + R"(" data-data='{"e":1}'></div>)";
}

TEST_F(ServerCommands, TheResourceSearchFindsDocumentsAndDiagrams) {
  open_book();
  // The three are created in this order so that the newest-first listing is known: plain, anger,
  // alpha.
  const std::string alpha = create_doc("Plan Alpha", "<p>intro</p>" + diagram("d1", "Flow") + diagram("d2", "Map"),
                                       "W", "P")["documentId"];
  const std::string anger = create_doc("ÄRGER", diagram("d3", "Chart"), "W", "P")["documentId"];
  const std::string plain = create_doc("Zeta", "<p>no drawing 50% done</p>", "W2", "P")["documentId"];
  const auto uris = [&](JsonValue record) {
    std::vector<std::string> out;
    const auto [good, reply] = as_app("search_sqlite_resources", request(std::move(record)));
    EXPECT_TRUE(good && reply["success"] == true) << reply.dump();
    for (const auto& r : reply["resources"]) out.push_back(r["uri"]);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    JsonValue record;
    V expected;
  };
  // The diagram d3 is found for "ärger" through its document's title, as its own name is Chart,
  // and "ALPHA" finds two diagrams in the same way. "z_ta" finds Zeta because the underscore
  // matches any one character, as in a LIKE pattern. An unknown resource type such as "Doc" gives
  // an empty list, not an error.
  const std::vector<Case> cases = {
      // Newest document first; every diagram of the documents holding "excalidraw".
      {JsonValue{{"query", ""}}, V{"doc://" + plain, "doc://" + anger, "doc://" + alpha, "excalidraw://d3",
                                   "excalidraw://d1", "excalidraw://d2"}},
      // SQLite folds ASCII only; the diagram search folds in full.
      {JsonValue{{"query", "ärger"}}, V{"excalidraw://d3"}},
      {JsonValue{{"query", "ALPHA"}}, V{"doc://" + alpha, "excalidraw://d1", "excalidraw://d2"}},
      {JsonValue{{"query", "flow"}, {"resourceType", "excalidraw"}}, V{"excalidraw://d1"}},
      {JsonValue{{"query", "50%"}, {"resourceType", "doc"}}, V{"doc://" + plain}},
      {JsonValue{{"query", "z_ta"}, {"resourceType", "doc"}}, V{"doc://" + plain}},
      {JsonValue{{"query", ""}, {"resourceType", "Doc"}}, V{}},
      {JsonValue{{"query", ""}, {"workspace", "W2"}}, V{"doc://" + plain}},
  };
  for (const auto& c : cases) EXPECT_EQ(uris(c.record), c.expected) << c.record.dump();
  const JsonValue reply = as_app("search_sqlite_resources", request(JsonValue{{"query", "map"}, {"resourceType", "excalidraw"}})).second;
  EXPECT_EQ(reply["resources"].dump(),
            R"([{"uri":"excalidraw://d2","name":"Map","description":"Excalidraw diagram 'Map' from document 'Plan Alpha'",)"
            R"("mimeType":"application/json","resourceType":"excalidraw","docId":")" +
                alpha + R"("}])");
  // The book's scope filters what the request does not.
  ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W2"}, {"project", "P"}}));
  // The request names no workspace, so the scope's W2 applies and the two documents of W drop out.
  EXPECT_EQ(uris(JsonValue{{"query", ""}, {"resourceType", "doc"}}), V{"doc://" + plain});
  EXPECT_EQ(as_app("search_sqlite_resources", request(JsonValue{{"query", "zeta"}, {"resourceType", "doc"}})).second.dump(),
            R"({"success":true,"resources":[{"uri":"doc://)" + plain +
                R"(","name":"Zeta","description":"Document: Zeta","mimeType":"text/markdown","resourceType":"doc"}],"error":null})");
}

// Builds an App of its own and does not run the command that opens the book, so the search meets a
// state with no connection. The invocation succeeds and the failure stands in the reply, with an
// empty list beside it.
TEST(ResourceSearch, ABookThatCannotBeOpenedSaysSo) {
  auto services = std::make_shared<quenlor::app::AppServices>();
  quenlor::uimcp::install_ui_mcp(*services);
  auto commands = std::make_shared<quenlor::app::CommandRegistry>();
  quenlor::uimcp::install_ui_mcp_plugin(*commands);
  app_testing::TestApp t(services, commands);
  t.app.manage(PluginState::create(quenlor::uimcp::PluginConfig()));
  const auto [good, reply] = t.invoke("plugin:ui-mcp|search_sqlite_resources",
                                      JsonValue{{"request", {{"query", "x"}}}}, true);
  EXPECT_TRUE(good);
  EXPECT_EQ(reply.dump(), R"({"success":false,"resources":[],"error":"SQLite database not connected"})");
}

// ---- formula action blocks: the web view's commands

TEST_F(ServerCommands, BlocksAreListedByPositionWithNoneFirstThenByCreation) {
  open_book();
  const std::string doc = create_doc("D", "")["documentId"];
  const auto make = [&](JsonValue record) {
    record["prompt"] = "p";
    return ok("vesko_book_create_zir_action", request(std::move(record)));
  };
  // Created as 2, none, 1, 1 and listed as none, 1, 1, 2. The two blocks that share position 1
  // keep the order of their creation.
  const JsonValue two = make(JsonValue{{"documentId", doc}, {"position", 2}});
  // document_id is read as another spelling of documentId; giving both, as further down, is
  // therefore a duplicate field.
  const JsonValue none = make(JsonValue{{"document_id", doc}});
  const JsonValue one = make(JsonValue{{"documentId", doc}, {"position", 1}});
  const JsonValue one_again = make(JsonValue{{"documentId", doc}, {"position", 1}});
  EXPECT_EQ(none["status"], "idle");
  EXPECT_EQ(none["createdAt"], none["updatedAt"]);
  EXPECT_EQ(none["error"], nullptr);
  std::vector<std::string> order;
  const JsonValue listed = ok("vesko_book_get_zir_actions", JsonValue{{"documentId", doc}});
  for (const auto& b : listed["actionBlocks"]) order.push_back(b["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{none["actionId"], one["actionId"], one_again["actionId"], two["actionId"]}));
  EXPECT_EQ(listed["actionBlocks"][0]["position"], nullptr);
  EXPECT_FALSE(listed["actionBlocks"][0].contains("zir_script_id"));
  // No document of that id: the foreign key refuses it.
  const JsonValue orphan = make(JsonValue{{"documentId", "nobody"}});
  EXPECT_EQ(orphan["success"], false);
  // SQLite enforces foreign keys only where a connection has them switched on, so this line also
  // holds the store to that.
  EXPECT_THAT(orphan["error"].get<std::string>(), HasSubstr("FOREIGN KEY constraint failed"));
  EXPECT_EQ(orphan["actionId"], nullptr);
  EXPECT_EQ(refused("vesko_book_create_zir_action",
                    request(JsonValue{{"documentId", doc}, {"document_id", doc}, {"prompt", "p"}})),
            "invalid args `request` for command `vesko_book_create_zir_action`: duplicate field `documentId`");
  EXPECT_EQ(ok("vesko_book_get_zir_actions", JsonValue{{"documentId", "nobody"}})["actionBlocks"], JsonValue::array());
}

TEST_F(ServerCommands, UpdatesAndExecutionsMarkTheBlockAndAskTheView) {
  open_book();
  const std::string doc = create_doc("D", "")["documentId"];
  const std::string id =
      ok("vesko_book_create_zir_action", request(JsonValue{{"documentId", doc}, {"prompt", "p"}}))["actionId"];
  const auto block = [&] { return ok("vesko_book_get_zir_actions", JsonValue{{"documentId", doc}})["actionBlocks"][0]; };
  const JsonValue before = block();
  // An update without prompt or status succeeds but writes nothing, so updatedAt stays as it was.
  EXPECT_EQ(ok("vesko_book_update_zir_action", request(JsonValue{{"action_id", id}})).dump(),
            R"({"success":true,"actionId":")" + id +
                R"(","documentId":null,"prompt":null,"status":null,"createdAt":null,"updatedAt":null,"error":null})");
  EXPECT_EQ(block()["updatedAt"], before["updatedAt"]);
  ok("vesko_book_update_zir_action", request(JsonValue{{"actionId", id}, {"prompt", "q"}, {"status", "done"}}));
  EXPECT_EQ(block()["prompt"], "q");
  EXPECT_EQ(block()["status"], "done");
  // No forwarder runs: the request goes to the view all the same.
  const JsonValue run = ok("vesko_book_execute_zir_action", request(JsonValue{{"actionId", id}}));
  EXPECT_EQ(run["success"], true);
  EXPECT_EQ(run["status"], "executing");
  EXPECT_EQ(block()["status"], "executing");
  ASSERT_EQ(emitted("ag-ui-event").size(), 1u);
  EXPECT_EQ(emitted("ag-ui-event")[0].dump(), R"({"action":"execute_zir_action","action_id":")" + id +
                                                  R"(","regenerate_script":false,"target_app":"advanced-financial-charts"})");
  ok("vesko_book_execute_zir_action",
     request(JsonValue{{"actionId", id}, {"targetApp", ""}, {"regenerateScript", true}}));
  // An empty target is a value and is passed on; an absent key gets the default seen above.
  EXPECT_EQ(emitted("ag-ui-event")[1]["target_app"], "");
  EXPECT_EQ(emitted("ag-ui-event")[1]["regenerate_script"], true);
  t->sink->refuse(true);
  EXPECT_EQ(ok("vesko_book_execute_zir_action", request(JsonValue{{"actionId", id}}))["error"],
            "Failed to emit ZIR execution event: the window is gone");
  // When the view cannot be asked, the block must not stay executing, so it is marked as error.
  EXPECT_EQ(block()["status"], "error");
  t->sink->refuse(false);
  // Unknown ids change no row and still succeed.
  EXPECT_EQ(ok("vesko_book_execute_zir_action", request(JsonValue{{"actionId", "nobody"}}))["success"], true);
  EXPECT_EQ(refused("vesko_book_execute_zir_action", request(JsonValue{{"actionId", id}, {"regenerateScript", "yes"}})),
            "invalid args `request` for command `vesko_book_execute_zir_action`: invalid type: string \"yes\", "
            "expected a boolean");
}

// ---- the server's book tools, as agents call them

TEST_F(ServerCommands, DocumentToolsWorkOnTheBookAndSayWhyTheyFail) {
  EXPECT_EQ(agent_error("vesko_book_create_document", Json{{"title", "t"}}).dump(),
            R"({"code":-32602,"message":"Database not connected"})");
  open_book();
  const Json made = Json::parse(agent("vesko_book_create_document", Json{{"title", "A & B"}}));
  EXPECT_EQ(made["workspace"], nullptr);
  EXPECT_EQ(made["project"], nullptr);
  const std::string id = made["document_id"];
  const JsonValue stored = ok("vesko_book_get_document", JsonValue{{"documentId", id}});
  // No content was given, so the document gets a start page made from its title, with the
  // ampersand escaped for HTML.
  EXPECT_EQ(stored["content"], R"(<h1 dir="auto" style="text-align: center">A &amp; B</h1><toc></toc><p dir="auto"></p>)");
  std::vector<std::string> keys;
  for (const auto& [key, value] : made.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "document_id", "title", "workspace", "project", "created_at"}));
  const Json updated = Json::parse(agent("vesko_book_update_document", Json{{"document_id", id}, {"title", "C"}}));
  EXPECT_EQ(updated["title"], "C");
  // A new title leaves the content alone: the heading inside it still carries the old title.
  EXPECT_EQ(ok("vesko_book_get_document", JsonValue{{"documentId", id}})["content"], stored["content"]);
  struct Failure {
    std::string tool;
    Json arguments;
    std::string message;
  };
  const std::vector<Failure> failures = {
      {"vesko_book_update_document", Json{{"document_id", "nobody"}}, "Failed to update document"},
      {"vesko_book_delete_document", Json{{"document_id", "nobody"}}, "Failed to delete document"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(agent_error(f.tool, f.arguments).dump(),
              Json({{"code", -32602}, {"message", f.message}, {"data", {{"error", "Document not found"}}}}).dump());
  }
  create_doc("100% sure", "");
  create_doc("1000 sure", "");
  const Json found = Json::parse(agent("vesko_book_search_documents", Json{{"query", "100%"}}));
  // The percent sign matches any run of characters, so "100%" finds "1000 sure" too, and the newer
  // of the two comes first.
  EXPECT_EQ(found["count"], 2);
  EXPECT_EQ(found["documents"].size(), 2u);
  EXPECT_EQ(found["documents"][0]["title"], "1000 sure");
  // The document titled C has no workspace, so a search limited to W does not find it.
  EXPECT_EQ(Json::parse(agent("vesko_book_search_documents", Json{{"query", "C"}, {"workspace", "W"}})).dump(),
            R"({"success":true,"documents":[],"count":0})");
  EXPECT_EQ(Json::parse(agent("vesko_book_delete_document", Json{{"document_id", id}}))["message"],
            "Document deleted successfully");
}

TEST_F(ServerCommands, FormulaToolsRecordTheRunAndTellTheView) {
  ok("start_ag_ui_event_listener_command");
  // The view and dashboard tools need no book.
  EXPECT_EQ(agent("vesko_book_view_zir_results", Json{{"action_id", "a"}}),
            R"({"success":true,"action_id":"a","message":"Switched to workbench app to view ZIR results"})");
  EXPECT_EQ(agent("vesko_book_create_zir_dashboard", Json{{"document_id", "d"}, {"action_ids", Json::array()}}),
            R"({"success":true,"document_id":"d","action_ids":[],"message":"ZIR dashboard creation initiated"})");
  EXPECT_EQ(agent_error("vesko_book_execute_zir_action", Json{{"action_id", "a"}}).dump(),
            R"({"code":-32602,"message":"Database not connected"})");
  open_book();
  const std::string doc = create_doc("D", "")["documentId"];
  const Json block = Json::parse(agent("vesko_book_create_zir_action", Json{{"document_id", doc}, {"prompt", "p"}}));
  EXPECT_EQ(block["status"], "idle");
  const std::string id = block["action_block_id"];
  EXPECT_EQ(agent_error("vesko_book_create_zir_action", Json{{"document_id", "nobody"}, {"prompt", "p"}})["message"],
            "Failed to create ZIR action block");
  EXPECT_EQ(agent("vesko_book_update_zir_prompt", Json{{"action_id", id}, {"new_prompt", "q"}}),
            R"({"success":true,"action_id":")" + id +
                R"(","new_prompt":"q","message":"Action block prompt updated successfully"})");
  const Json run = Json::parse(agent("vesko_book_execute_zir_action", Json{{"action_id", id}}));
  const std::string result =
      R"({"success":true,"script_type":"indicator","target_app":"advanced-financial-charts",)"
      R"("summary":"ZIR script execution initiated","regenerate_script":false})";
  // The same text has to turn up in three places: the tool's reply, the stored block and the event
  // told to the view.
  EXPECT_EQ(run["execution_result"].dump(), result);
  EXPECT_EQ(run["message"], "ZIR action execution initiated");
  // The block's own record is read under the manager's lock. doc_id is taken by value so that the
  // coroutine's frame owns it across its suspensions.
  const auto stored = runtime.run([](PluginState& s, std::string doc_id) -> boost::asio::awaitable<std::vector<quenlor::uimcp::ZirActionBlock>> {
    auto held = co_await s.sqlite_manager->lock();
    co_return co_await held->list_zir_action_blocks(doc_id);
  }(*state, doc));
  ASSERT_EQ(stored.size(), 1u);
  // The tool marks the block completed as soon as the run has been asked for, unlike the web
  // view's command, which leaves it executing.
  EXPECT_EQ(stored[0].status, "completed");
  EXPECT_EQ(stored[0].prompt, "q");
  EXPECT_EQ(stored[0].last_execution_result, result);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : emitted("ag-ui-event")) {
      if (e["type"] == "TOOL_CALL_END" && e["tool_call_id"] == id) return e["result"].dump() == result;
    }
    return false;
  }));
  // The wait above has seen an event emitted after these snapshots, and the forwarder keeps their
  // order, so they have arrived by now. The failed creation for an unknown document adds no entry.
  std::vector<std::string> snapshots;
  std::vector<std::string> dashboards;
  for (const auto& e : emitted("ag-ui-event")) {
    if (e["type"] != "STATE_SNAPSHOT") continue;
    snapshots.push_back(e["state"]["action"]);
    if (e["state"]["action"] == "create_zir_dashboard") dashboards.push_back(e["state"]["dashboard_id"]);
  }
  EXPECT_EQ(snapshots, (std::vector<std::string>{"view_zir_results", "create_zir_dashboard", "zir_action_created"}));
  ASSERT_EQ(dashboards.size(), 1u);
  EXPECT_EQ(dashboards[0].size(), 36u);

  // A result that cannot be kept: the run was still asked for, and the
  // block stays "executing".
  CapturedLog log;
  runtime.run([](PluginState& s) -> boost::asio::awaitable<void> {
    auto held = co_await s.sqlite_manager->lock();
    // The trigger fires only for updates that set last_execution_result, so marking the block as
    // executing goes through and storing the outcome is aborted.
    co_await held->database()->execute(
        "CREATE TRIGGER keep_no_result BEFORE UPDATE OF last_execution_result ON zir_action_blocks "
        "BEGIN SELECT RAISE(ABORT, 'results are read-only'); END",
        JsonValue::array());
  }(*state));
  EXPECT_EQ(Json::parse(agent("vesko_book_execute_zir_action", Json{{"action_id", id}}))["success"], true);
  EXPECT_TRUE(log.has("Failed to update action block result: "));
  const auto after = runtime.run([](PluginState& s, std::string doc_id) -> boost::asio::awaitable<std::vector<quenlor::uimcp::ZirActionBlock>> {
    auto held = co_await s.sqlite_manager->lock();
    co_return co_await held->list_zir_action_blocks(doc_id);
  }(*state, doc));
  // The first run had left the block completed, so executing shows that the second run's first
  // write landed while its last did not.
  EXPECT_EQ(after[0].status, "executing");
}

}  // namespace
