// A session with zirserve as its configured tool server: the start-up
// events, the server's tools offered to the model, and a call of one of
// them answered through the server. Then the session's own operations on
// its servers, against fake-mcp-server: notifications through the
// notification queue and as an operation, the tool listing, and a server's
// question answered by the user.
#include <signal.h>

#include <fstream>

#include "ordano/mcp/connection_manager.h"
#include "support/fake_http_server.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

// Runs whole sessions against tool servers started as child processes and checks three views of
// each exchange: the session's events, the requests the scripted model endpoint received, and the
// log the fake tool server writes. A test writes the configuration, spawns the session, usually
// waits for the start-up to complete, then submits operations or sends notifications through the
// handle. The log is written by another process, so its readers poll with a deadline. One test
// does without a session and drives bare handles over hand-made queues.
json mcp_call_reply(const std::string& name, const json& arguments) {
  return {{"sse",
           {sse_event("response.created", {{"response", {{"id", "r-mcp"}}}}),
            sse_event("response.output_item.done",
                      {{"item",
                        {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()},
                         {"call_id", "call-mcp"}}}}),
            completed("r-mcp")}}};
}

// Adds to the session fixture the configuration text for two tool servers and helpers to read the
// fake one's log. The file paths are built from the base's folder, which exists by the time these
// members are initialised.
struct McpSessionTest : SessionFixture {
  quenlor::testing::FakeHttpServer profile;
  std::filesystem::path fake_log = folder.path() / "fake-mcp.log";
  McpSessionTest() {
    profile.route("GET", "/v1/benchmark/profile", quenlor::testing::FakeReply{.status = 200, .body = "{}"});
  }

  // Gives zirserve a HOME inside the test's folder and points its profile URL at the local fake,
  // which answers with an empty object. The env table is inline, so it has to stay on one line of
  // the configuration.
  std::string zir_server() const {
    return "[mcp_servers.zir]\ncommand = \"" + std::string(ZIRSERVE) + "\"\nenv = { HOME = \"" +
           folder.path().string() + "\", QUENLOR_PROFILE_URL = \"" + profile.url("/v1/benchmark/profile") +
           "\", QUENLOR_EMAIL = \"ann@example.com\", QUENLOR_ACCESS_TOKEN = \"tok-0123456789abcdef\" }\n";
  }
  // fake-mcp-server as "fake", every message it receives logged.
  std::string fake_server(json script) const {
    // The script was taken by value, so adding the log path does not change the caller's copy. The
    // file name is fixed, so a second call in the same test would overwrite the first script.
    script["log"] = fake_log.string();
    const auto path = folder.path() / "fake-mcp.json";
    std::ofstream(path) << script.dump();
    return "[mcp_servers.fake]\ncommand = \"" + std::string(FAKE_MCP_SERVER) + "\"\nargs = [\"--script\", \"" +
           path.string() + "\"]\n";
  }
  // The messages the fake received with this method, waiting up to 10 s
  // for `count` of them.
  std::vector<json> received(const std::string& method, std::size_t count = 1) const {
    std::vector<json> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      // Every round reads the log from the start, so earlier finds are cleared or they would be
      // counted twice.
      found.clear();
      std::ifstream in(fake_log);
      for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions turns a half-written last line into a discarded value, which
        // is_object() rejects; the next round reads it again when it is complete.
        const json message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("method", "") == method) found.push_back(message);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // At the deadline this may hold fewer than count, and it may hold more if the log already did,
    // so callers check the size themselves.
    return found;
  }
  void start(const std::string& servers) {
    // The policy has to come before the servers: a key after a table header such as
    // [mcp_servers.fake] would belong to that table.
    write_config("approval_policy = \"never\"\n" + servers);
    spawn(build_config());
    ASSERT_TRUE(next());
    // Returns once the start-up is over, and has read its events, so later calls to until() do not
    // meet them.
    until("mcp_startup_complete");
  }
  // The display text of the handle's send_mcp_notification failure; none
  // when it succeeded.
  std::optional<std::string> notify(std::shared_ptr<ordano::Ordano> handle, const std::string& server,
                                    const std::string& method, std::optional<json> params = std::nullopt) {
    std::optional<quenlor::codec::JsonData> data;
    // Goes through text to get from one JSON type to the other. Absent params stay absent instead
    // of becoming null, which the test of a notification without params depends on.
    if (params) data = quenlor::codec::JsonData(quenlor::codec::JsonValue::parse(params->dump()));
    auto sending = [handle, server, method, data]() -> boost::asio::awaitable<std::optional<std::string>> {
      try {
        co_await handle->send_mcp_notification(server, method, data);
      } catch (const ordano::OrdanoErr& e) {
        co_return e.display();
      }
      co_return std::nullopt;
    };
    // Blocks on the future, so io must be running on another thread. The wait also keeps the
    // closure alive until its coroutine has finished.
    return boost::asio::co_spawn(io, sending(), boost::asio::use_future).get();
  }
};

TEST_F(McpSessionTest, ZirserveStartsItsToolsAreOfferedAndACallIsAnswered) {
  write_config("approval_policy = \"never\"\n" + zir_server());
  // Two scripted replies for one turn: the first makes the model call the tool, the second, sent
  // once the result is back, ends the turn. Hence the two logged requests below.
  server.route("POST /v1/responses",
               {mcp_call_reply("mcp__zir__zir_doctor", {{"script", "Buy = C > O;"}}), message_reply("done")});
  spawn(build_config());
  ASSERT_TRUE(next());

  const auto startup = until("mcp_startup_complete");
  std::vector<std::string> statuses;
  for (const auto& e : startup) {
    // The start-up's events carry one update per state, so collecting them in order shows that the
    // server went from starting to ready.
    if (e["msg"]["type"] == "mcp_startup_update") statuses.push_back(e["msg"]["status"]["state"].get<std::string>());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "ready"})) << json(startup).dump();
  EXPECT_EQ(startup.back()["msg"]["ready"], json::array({"zir"}));

  submit_text("check the script");
  const auto events = until("task_complete");
  const json* begin = first_of(events, "mcp_tool_call_begin");
  const json* end = first_of(events, "mcp_tool_call_end");
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(end, nullptr);
  // The model calls mcp__zir__zir_doctor; the events carry that name split into the server zir and
  // its tool zir_doctor.
  EXPECT_EQ((*begin)["msg"]["invocation"]["server"], "zir");
  EXPECT_EQ((*begin)["msg"]["invocation"]["tool"], "zir_doctor");
  EXPECT_TRUE((*end)["msg"]["result"].contains("Ok")) << end->dump();

  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  bool offered = false;
  // The first request is the one made before any call, so it shows what the model was offered.
  for (const auto& tool : log[0]["body"]["tools"]) {
    if (tool.value("name", "") == "mcp__zir__zir_doctor") offered = true;
  }
  EXPECT_TRUE(offered);
  // The last input item of the second request is the tool's result, which shows that it went back
  // to the model.
  EXPECT_EQ(log[1]["body"]["input"].back()["type"], "function_call_output");
}


// A turn asked for at once, while the servers are still starting, is
// offered their tools: the start-up is first in on the servers' lock, so a
// turn cannot list them before they exist (a loaded machine once ran the
// turn first, and the model's call came back as an unsupported call).
TEST_F(McpSessionTest, ATurnSubmittedDuringTheStartUpIsOfferedTheServersTools) {
  // The 300 ms delay in the server's initialize reply keeps the start-up going while the turn is
  // submitted. The test does not use start(), since that would wait for the start-up to complete
  // and remove the overlap.
  write_config("approval_policy = \"never\"\n" +
               fake_server({{"initialize", {{"delay_ms", 300}}},
                            {"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}}}));
  server.route("POST /v1/responses", {message_reply("done")});
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("hello");
  until("task_complete");
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 1u);
  bool offered = false;
  for (const auto& tool : log[0]["body"]["tools"]) {
    if (tool.value("name", "") == "mcp__fake__echo") offered = true;
  }
  EXPECT_TRUE(offered) << log[0]["body"]["tools"].dump().substr(0, 2000);
}

TEST_F(McpSessionTest, ANotificationReachesTheServerThroughTheQueueAndAsAnOperation) {
  start(fake_server({{"tools", json::array()}}));
  // The call returns none on success, so comparing with nullopt means that no error was thrown.
  EXPECT_EQ(notify(ordano, "fake", "auth/set", json{{"token", "t-1"}}), std::nullopt);
  const auto queued = received("auth/set");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["params"], (json{{"token", "t-1"}}));
  EXPECT_FALSE(queued[0].contains("id")) << "a notification, not a request";

  // As an operation nobody is told the outcome: an unknown server gives no
  // event, and the next operation is answered as usual.
  submit(Op{Op::SendMcpNotification{"nobody", "auth/set", std::nullopt}});
  submit(Op{Op::SendMcpNotification{"fake", "notifications/refresh", std::nullopt}});
  // Submitted last as a fence: its answer shows that the loop got past both notifications.
  const std::string list_id = submit(Op{Op::ListMcpTools{}});
  const auto events = until("mcp_list_tools_response");
  // The exact list of kinds proves that neither notification, not even the one to an unknown
  // server, produced an event before the answer.
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"mcp_list_tools_response"}));
  EXPECT_EQ(events.back()["id"], list_id);
  const auto operation = received("notifications/refresh");
  ASSERT_EQ(operation.size(), 1u);
  EXPECT_FALSE(operation[0].contains("params"));
}

TEST_F(McpSessionTest, NotificationFailuresReachTheRequesterAsText) {
  // The broken server's command does not exist, so its start fails, yet start() still sees the
  // start-up complete and the fake server stays usable.
  start(fake_server({{"tools", json::array()}}) + "[mcp_servers.broken]\ncommand = \"" +
        (folder.path() / "no-such-server").string() + "\"\n");
  EXPECT_EQ(notify(ordano, "x", "auth/set"), "unsupported operation: unknown MCP server 'x'");
  const auto broken = notify(ordano, "broken", "auth/set");
  ASSERT_TRUE(broken);
  // Compares the beginning only, because the rest of the text is the reason the start failed.
  // rfind with position 0 matches nowhere but at the start.
  EXPECT_EQ(broken->rfind("unsupported operation: failed to get client: MCP startup failed: ", 0), 0u) << *broken;
  // A failure does not stop the loop.
  EXPECT_EQ(notify(ordano, "fake", "auth/set"), std::nullopt);
}

TEST_F(McpSessionTest, ManyRequestersAtOnceEachGetTheirOwnAnswerAndTheServerSeesQueueOrder) {
  start(fake_server({{"tools", json::array()}}));
  // The requesters run on a thread of their own, beside the session's.
  boost::asio::io_context callers{1};
  // Keeps the callers' context running until the test has collected all answers; resetting the
  // guard further down lets run() return so that the thread can be joined.
  auto guard = boost::asio::make_work_guard(callers);
  std::thread thread([&] { callers.run(); });
  auto handle = ordano;
  auto one = [handle](int i) -> boost::asio::awaitable<std::string> {
    // Every third request, from 0 to 27, names an unknown server. Ten of the thirty fail and
    // twenty reach the fake, so a mixed-up reply would show as the wrong text.
    const std::string server = i % 3 == 0 ? "nobody" : "fake";
    try {
      co_await handle->send_mcp_notification(server, "note/" + std::to_string(i), std::nullopt);
    } catch (const ordano::OrdanoErr& e) {
      co_return e.display();
    }
    co_return "sent";
  };
  // Each is queued before the next starts, so the queue's order is known.
  std::vector<std::future<std::string>> answers;
  // The spawns are posted from one thread to a context with one thread, so the coroutines start in
  // index order.
  for (int i = 0; i < 30; ++i) answers.push_back(boost::asio::co_spawn(callers, one(i), boost::asio::use_future));
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) {
    const std::string answer = answers[i].get();
    if (i % 3 == 0) {
      EXPECT_EQ(answer, "unsupported operation: unknown MCP server 'nobody'") << i;
    } else {
      EXPECT_EQ(answer, "sent") << i;
      sent.push_back("note/" + std::to_string(i));
    }
  }
  guard.reset();
  thread.join();
  std::vector<std::string> seen_methods;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // "sent" does not say that the server has logged the message yet, so the log is read again until
  // all twenty are there or ten seconds have passed.
  while (seen_methods.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    seen_methods.clear();
    std::ifstream in(fake_log);
    for (std::string line; std::getline(in, line);) {
      const json message = json::parse(line, nullptr, false);
      const std::string method = message.is_object() ? message.value("method", "") : "";
      if (method.rfind("note/", 0) == 0) seen_methods.push_back(method);
    }
    if (seen_methods.size() < sent.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Compares the order as well: note/1, note/2, note/4, note/5 and so on to note/29.
  EXPECT_EQ(seen_methods, sent);
}

TEST_F(McpSessionTest, DroppingTheHandleEndsTheLoopAndLetsTheSessionAndItsServersGo) {
  const auto pid_file = folder.path() / "fake.pid";
  start(fake_server({{"tools", json::array()}, {"pid_file", pid_file.string()}}));
  EXPECT_EQ(notify(ordano, "fake", "auth/set"), std::nullopt);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only checks that the process exists. This rules out a server
  // that was already gone before the handle is dropped.
  ASSERT_EQ(::kill(pid, 0), 0);
  // The notification loop holds the session while a handle may still send;
  // with the last handle gone it ends, and the session shuts its servers.
  ordano.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A process that has exited but has not been waited for still counts as existing to kill(), so
  // this holds only once the server has ended and been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the server outlived its session";
}

// Receives one submission and destroys it without answering. The receiver is a by-value parameter,
// so the coroutine frame owns it for as long as it waits.
boost::asio::awaitable<void> take_and_drop(ordano::McpNotificationQueue::Receiver rx) {
  auto taken = co_await rx.recv();
  taken.reset();
}

TEST(McpNotificationHandle, WithoutALoopTheHandleRefusesOrReportsTheLoopGone) {
  boost::asio::io_context io{1};
  auto run = [&](ordano::Ordano& handle) -> std::string {
    auto sending = [&]() -> boost::asio::awaitable<std::string> {
      try {
        co_await handle.send_mcp_notification("fake", "auth/set", std::nullopt);
      } catch (const ordano::OrdanoErr& e) {
        co_return e.display();
      }
      co_return "sent";
    };
    auto done = boost::asio::co_spawn(io, sending(), boost::asio::use_future);
    // A context whose run() has returned for lack of work counts as stopped, so without the
    // restart the second and third calls would do nothing and get() would block.
    io.restart();
    io.run();
    return done.get();
  };
  auto [sub_tx, sub_rx] = quenlor::async::make_channel<ordano::Submission>(1);
  auto [event_tx, event_rx] = ordano::make_unbounded_queue<ordano::Event>();

  // Built without a notification queue, the handle has nowhere to send and refuses, in words other
  // than those for a loop that has died.
  ordano::Ordano composite(sub_tx, std::move(event_rx));
  EXPECT_EQ(run(composite), "unsupported operation: direct MCP notifications are unavailable for this conversation");

  auto [closed_tx, closed_rx] = quenlor::async::make_channel<ordano::McpNotificationSubmission>(1);
  // With the receiving end closed, the notification cannot be queued. The requester gets the same
  // error as when its reply is dropped further down.
  closed_rx.close();
  ordano::Ordano closed(sub_tx, ordano::make_unbounded_queue<ordano::Event>().second, closed_tx);
  EXPECT_EQ(run(closed), "internal error; agent loop died unexpectedly");

  // A loop that takes the notification and drops its reply unanswered.
  auto [open_tx, open_rx] = quenlor::async::make_channel<ordano::McpNotificationSubmission>(1);
  ordano::Ordano dropped(sub_tx, ordano::make_unbounded_queue<ordano::Event>().second, open_tx);
  // Only queued here; it runs inside the io.run() of the next line, on the same thread as the
  // sender.
  boost::asio::co_spawn(io, take_and_drop(std::move(open_rx)), boost::asio::detached);
  EXPECT_EQ(run(dropped), "internal error; agent loop died unexpectedly");
}

TEST_F(McpSessionTest, ListMcpToolsAnswersWithTheServersToolsResourcesAndSignInStates) {
  start(zir_server() +
        fake_server({{"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}},
                     {"resources", {{{"items", {{{"name", "r"}, {"uri", "mem://r"}}}}}}},
                     {"resource_templates", {{{"items", {{{"name", "t"}, {"uriTemplate", "mem://{x}"}}}}}}}}));
  const std::string id = submit(Op{Op::ListMcpTools{}});
  const auto events = until("mcp_list_tools_response");
  const json& answer = events.back();
  EXPECT_EQ(answer["id"], id);
  const json& msg = answer["msg"];
  EXPECT_TRUE(msg["tools"].contains("mcp__zir__zir_doctor")) << msg["tools"].dump();
  EXPECT_TRUE(msg["tools"].contains("mcp__fake__echo"));
  // The key is the qualified name, so that servers cannot clash, while the entry keeps the
  // server's own short name.
  EXPECT_EQ(msg["tools"]["mcp__fake__echo"]["name"], "echo");
  EXPECT_EQ(msg["resources"]["fake"][0]["uri"], "mem://r");
  EXPECT_EQ(msg["resource_templates"]["fake"][0]["uriTemplate"], "mem://{x}");
  // Both servers are listed although neither has a sign-in to report.
  EXPECT_EQ(msg["auth_statuses"], (json{{"fake", "unsupported"}, {"zir", "unsupported"}}));
}

TEST_F(McpSessionTest, AServersQuestionBecomesAnEventAndTheUsersAnswerReachesTheServer) {
  // The first reply makes the model call the fake's ask tool, whose script puts a question to the
  // user before the call is answered.
  server.route("POST /v1/responses", {mcp_call_reply("mcp__fake__ask", json::object()), message_reply("done")});
  start(fake_server({{"tools", {{{"name", "ask"}, {"inputSchema", {{"type", "object"}}}}}},
                     {"calls", {{"ask", {{"elicit", "Deploy now?"}}}}}}));
  submit_text("ask the server");
  const auto asked = until("elicitation_request");
  const json& request = asked.back();
  // A fixed event id, not that of the submission behind the turn. The question's own id is inside
  // the message and is what an answer must name.
  EXPECT_EQ(request["id"], "mcp_elicitation_request");
  EXPECT_EQ(request["msg"], (json{{"type", "elicitation_request"}, {"server_name", "fake"}, {"id", "elicit-1"},
                                  {"message", "Deploy now?"}}));

  // An answer to a question nobody asked changes nothing (a log line only);
  // the integer 1 is not the text id "elicit-1".
  submit(Op{Op::ResolveElicitation{"fake", ordano::mcp::RequestId{std::int64_t{1}}, ordano::ElicitationAction::Decline}});
  submit(Op{Op::ResolveElicitation{"other", ordano::mcp::RequestId{std::string("elicit-1")},
                                   ordano::ElicitationAction::Decline}});
  // Server and id both match here. The two declines before it came first, so if either had been
  // taken, the result below would say decline instead of accept.
  submit(Op{Op::ResolveElicitation{"fake", ordano::mcp::RequestId{std::string("elicit-1")},
                                   ordano::ElicitationAction::Accept}});
  const auto events = until("task_complete");
  const json* end = first_of(events, "mcp_tool_call_end");
  ASSERT_NE(end, nullptr);
  const json& result = (*end)["msg"]["result"];
  ASSERT_TRUE(result.contains("Ok")) << result.dump();
  // The fake returns the answer it got as the call's text, so this shows what arrived at the
  // server.
  EXPECT_EQ(result["Ok"]["content"][0]["text"], R"({"action":"accept"})");
  std::ifstream in(fake_log);
  std::vector<json> replies;
  for (std::string line; std::getline(in, line);) {
    // The default for a missing id is null, so notifications do not match, and neither do messages
    // with a number as their id.
    const json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.value("id", json()) == "elicit-1") replies.push_back(message);
  }
  ASSERT_EQ(replies.size(), 1u) << "one answer, to the question asked";
  EXPECT_EQ(replies[0]["result"], (json{{"action", "accept"}}));
}

TEST_F(McpSessionTest, AServerThatAsksIsToldOfEverySandboxChange) {
  // Told at start-up, then whenever a submission changes the sandbox of
  // the turns that follow: by a turn's own settings or by an override.
  // Nothing when the sandbox stays the same.
  server.route("POST /v1/responses", {message_reply("one"), message_reply("two")});
  // Starts read-only, so that the first turn below is a real change. The experimental entry in the
  // server's capabilities is how it asks to be told.
  write_config("approval_policy = \"never\"\nsandbox_mode = \"read-only\"\n" +
               fake_server({{"capabilities", {{"tools", json::object()}, {"experimental", {{"ordano/sandbox-state", nullptr}}}}},
                            {"tools", json::array()}}));
  spawn(build_config());
  ASSERT_TRUE(next());
  until("mcp_startup_complete");
  ASSERT_EQ(received("ordano/sandbox-state/update").size(), 1u);

  // Submits a turn that states its own sandbox and waits for it to end, so that the next step
  // starts from settled settings.
  const auto turn_with = [&](ordano::SandboxPolicy policy) {
    Op::UserTurn turn;
    turn.items = {ordano::UserInput{ordano::UserInput::Text{"go", std::nullopt}}};
    turn.cwd = workspace;
    turn.approval_policy = ordano::AskForApproval::Never;
    turn.sandbox_policy = std::move(policy);
    turn.model = "zuz-5.1-ordano-max";
    submit(Op{turn});
    until("task_complete");
  };
  turn_with(ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}});
  const auto after_turn = received("ordano/sandbox-state/update", 2);
  ASSERT_EQ(after_turn.size(), 2u) << "the server still believes the sandbox is read-only";
  // The log accumulates: index 0 is the message from the start-up, index 1 the one caused by this
  // turn.
  EXPECT_EQ(after_turn[1]["params"]["sandboxPolicy"]["type"], "danger-full-access") << after_turn[1].dump();
  EXPECT_EQ(after_turn[1]["params"]["sandboxCwd"], workspace.string());

  // If this turn caused a message, it would sit at index 2 with danger-full-access, and the checks
  // after the override would fail.
  turn_with(ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}});  // the same sandbox
  Op::OverrideTurnContext tighter;
  tighter.sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  submit(Op{tighter});
  // An override gives no event to wait for here, so the poll for a third message does the waiting.
  const auto after_override = received("ordano/sandbox-state/update", 3);
  ASSERT_EQ(after_override.size(), 3u);
  EXPECT_EQ(after_override[2]["params"]["sandboxPolicy"]["type"], "read-only") << after_override[2].dump();
}

}  // namespace
}  // namespace session_test
