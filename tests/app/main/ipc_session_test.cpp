/*
 * Drives run_ipc_session end to end: JSON lines go in through one pipe, output lines come back
 * through another, and the tests compare them in order. IpcHarness holds the test's ends of both
 * pipes and runs the session on a thread of its own. The command registry and AppServices handed
 * to it decide what the session can do: test_commands() gives small commands with known timing and
 * events, while HeadlessIpc binds the desktop commands to a headless window. A test that looks for
 * an answer must first take the ready line and whatever else precedes it. Line numbers in expected
 * errors count the lines sent, so an added send shifts the later ones.
 */
#include "app/main/ipc_session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/shell/command_args.h"
#include "app/shell/desktop_commands.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/window/headless_window_layer.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using app_testing::JsonValue;

// Suspends the coroutine on a timer of its own executor instead of blocking the thread, so other
// work on that executor goes on meanwhile.
boost::asio::awaitable<void> sleep_ms(std::uint64_t ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// What the view emitted last, as a listener of the application saw it.
struct ViewEvents {
  // Guards `last`: the listener writes it from the session's side while the test thread reads it.
  std::mutex mutex;
  std::string last;
};

// A session on two pipes, run in this process with commands of the test.
class IpcHarness {
 public:
  explicit IpcHarness(std::shared_ptr<CommandRegistry> commands, IpcOptions options = {},
                      std::shared_ptr<AppServices> services = nullptr) {
    int in[2];
    int out[2];
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. O_CLOEXEC keeps the pipe ends out of any program started meanwhile; an
    // inherited write end would keep the reader from ever seeing the end of the pipe.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The test keeps the write end of one pipe and the read end of the other. The two remaining
    // ends go to the session task, which closes them once the session has returned.
    to_session_ = in[1];
    from_session_ = out[0];
    // From here the harness overwrites what the test passed in: descriptors, logging, folders and
    // thread count are fixed, while fields such as max_line_bytes, exit_grace and as_app keep the
    // test's values.
    options.in_fd = in[0];
    options.out_fd = out[1];
    options.file_logging = false;
    options.load_env_file = false;
    options.folders = AppFolders{folder_.path() / "data", folder_.path() / "config"};
    options.runtime_threads = 2;
    fs::create_directories(folder_.path() / "engine");
    auto s = services ? services : std::make_shared<AppServices>();
    // The task copies the two descriptors because the arrays die with the constructor. It closes
    // them after run_ipc_session returns and before the future becomes ready, so once status() has
    // an answer, next() meets the end of the output instead of waiting.
    status_ = std::async(std::launch::async, [options, s, commands, in0 = in[0], out1 = out[1]] {
      const int status = run_ipc_session(options, s, commands);
      ::close(in0);
      ::close(out1);
      return status;
    });
  }
  ~IpcHarness() {
    // Closing the input comes first, as it is what lets a session that is still reading come to
    // its end; waiting before that could block for good. The future is no longer valid if status()
    // has already taken the result, hence the check.
    close_input();
    if (status_.valid()) status_.wait();
    ::close(from_session_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    // The line and its newline go out in one write, and a short write fails the test instead of
    // leaving half a line in the pipe.
    ASSERT_EQ(::write(to_session_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (to_session_ >= 0) ::close(to_session_);
    // Marks the end as closed, so that the destructor's second call does not close a descriptor
    // number that may since have been reused.
    to_session_ = -1;
  }
  // The next output line, or null after `limit`.
  JsonValue next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // One deadline covers the whole call, so output that trickles in without a newline cannot
    // extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines or part of one. A complete line is cut from the front and
      // the rest stays in buffer_ for the next call; with "a\nb" buffered, "a" is parsed and "b"
      // waits for its newline.
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return JsonValue::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_session_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of the time left decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_session_, chunk, sizeof chunk);
      // The end of the output gives null just as a timeout does, so a null alone does not tell the
      // two apart.
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int status(std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Gives -1 if the session is still running after the limit. It does not close the input, so a
    // test calls close_input() first unless the session ends for another reason. get() empties the
    // future, so a status can be taken once per harness.
    if (status_.wait_for(limit) != std::future_status::ready) return -1;
    return status_.get();
  }

 private:
  test_support::TempFolder folder_;
  // Built from folder_, so it must stay declared after it.
  test_support::ScopedEnv home_{"QUENLOR_HOME", (folder_.path() / "engine").string()};
  int to_session_ = -1;
  int from_session_ = -1;
  std::string buffer_;
  std::future<int> status_;
};

// A fresh registry of four commands that carry the names of the application's commands but have
// simple, predictable bodies: one echoes its count, one sleeps, one emits an event, and one asks
// the view a question.
std::shared_ptr<CommandRegistry> test_commands() {
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("set_dock_badge_count", [](CommandContext& call) -> JsonValue {
    return call.arg<std::uint32_t>("count");
  });
  // The context is taken by value because the coroutine uses it after it may have suspended; a
  // reference could then point to an object that is gone.
  commands->bind("run_zir_backtest", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    co_await sleep_ms(call.arg<std::uint64_t>("ms"));
    co_return "slow done";
  });
  commands->bind("auth_get_state", [](CommandContext& call) -> JsonValue {
    call.app().emit("auth_state_changed", JsonValue::parse(R"({"n":1,"user":null})"));
    return nullptr;
  });
  // Asks the view for its state and answers with the view's reply text.
  commands->bind("send_agent_message", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    // Shared with the listener, which may still hold it when this coroutine has finished. A second
    // reply would make set_value throw future_error, which is swallowed, so the first reply
    // stands.
    auto got = std::make_shared<std::promise<std::string>>();
    auto reply = got->get_future().share();
    const auto id = call.app().listen("app-state-response-1", [got](std::string_view payload) {
      try {
        got->set_value(std::string(payload));
      } catch (const std::future_error&) {
      }
    });
    // The listener is in place before this emit, so even an immediate reply is caught. The payload
    // names the event on which the reply is expected.
    call.app().emit("collect-app-state", "app-state-response-1");
    // Polls without blocking, 50 times 10 ms, so the command gives up after about half a second. A
    // blocking wait would hold a runtime thread that the reply might need.
    for (int i = 0; i < 50 && reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
      co_await sleep_ms(10);
    }
    call.app().unlisten(id);
    co_return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? JsonValue(reply.get())
                                                                                   : JsonValue("no reply");
  });
  return commands;
}

TEST(IpcSession, RefusesBadCallsAndLinesAndGoesOn) {
  IpcOptions options;
  // Small enough that the 300-character command name further down goes over it, while the other
  // lines of this test stay below it.
  options.max_line_bytes = 256;
  IpcHarness ipc(test_commands(), options);
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"ready"})"));
  // A known name with a letter too many, one with a wrong capital, an empty one and an overlong
  // one. The empty name leaves two spaces in the message: "Command  not found".
  const std::string names[] = {"auth_logoutx", "Auth_logout", "", std::string(42, 'x')};
  int id = 0;
  for (const std::string& name : names) {
    JsonValue line = {{"type", "invoke"}, {"id", ++id}, {"cmd", name}, {"args", JsonValue::object()}};
    ipc.send(line.dump());
    EXPECT_EQ(ipc.next(), (JsonValue{{"type", "reject"}, {"id", id}, {"error", "Command " + name + " not found"}}));
  }
  ipc.send(R"({"type":"invoke","id":"c","cmd":"set_dock_badge_count"})");
  EXPECT_EQ(ipc.next()["error"], "invalid args `count` for command `set_dock_badge_count`: command "
                                 "set_dock_badge_count missing required key count");
  ipc.send(R"({"type":"invoke","id":"d","cmd":"set_dock_badge_count","args":{"count":-1}})");
  // Just the start is compared, since the rest of the message depends on how the conversion of -1
  // to an unsigned number words its failure.
  EXPECT_THAT(ipc.next()["error"].get<std::string>(),
              ::testing::StartsWith("invalid args `count` for command `set_dock_badge_count`: "));
  ipc.send("not json");
  EXPECT_EQ(ipc.next()["line"], 7);
  ipc.send("[1]");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"error","line":8,"error":"a line must be a JSON object"})"));
  ipc.send(R"({"type":"shout"})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"error","line":9,"error":"unknown line type shout"})"));
  ipc.send(R"({"type":"invoke","id":1,"cmd":")" + std::string(300, 'a') + R"("})");
  const JsonValue oversized = ipc.next();
  EXPECT_EQ(oversized["line"], 10);
  EXPECT_THAT(oversized["error"].get<std::string>(), ::testing::HasSubstr("longer than 256 bytes"));
  // An argument the command does not know is ignored. The answer also shows that the session still
  // serves lines after the oversized one.
  ipc.send(R"({"type":"invoke","id":"e","cmd":"set_dock_badge_count","args":{"count":3,"extra":1}})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":"e","value":3})"));
  ipc.close_input();
  EXPECT_EQ(ipc.status(), 0);
}

TEST(IpcSession, ASlowRuntimeCommandNeverDelaysALaterMainOne) {
  IpcHarness ipc(test_commands());
  ipc.next();
  // The 600 ms leave ample room for the second call to be answered first.
  ipc.send(R"({"type":"invoke","id":1,"cmd":"run_zir_backtest","args":{"ms":600}})");
  ipc.send(R"({"type":"invoke","id":2,"cmd":"set_dock_badge_count","args":{"count":5}})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":2,"value":5})"));
  // Holds the following lines until call 1 has been answered. Without it, call 3 would overtake
  // the slow call just as call 2 did.
  ipc.send(R"({"type":"wait","reply":1})");
  ipc.send(R"({"type":"invoke","id":3,"cmd":"set_dock_badge_count","args":{"count":6}})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":1,"value":"slow done"})"));
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":3,"value":6})"));
}

TEST(IpcSession, WaitsForEventsThatMatch) {
  IpcHarness ipc(test_commands());
  ipc.next();
  ipc.send(R"({"type":"invoke","id":1,"cmd":"auth_get_state"})");
  // The event may already be out when this line is read. It still counts, because it was caused by
  // the line directly ahead of the wait.
  ipc.send(R"({"type":"wait","event":"auth_state_changed","match":{"n":1,"user":null}})");
  ipc.send(R"({"type":"invoke","id":2,"cmd":"set_dock_badge_count","args":{"count":1}})");
  // The event and the first answer come in either order (the event is
  // delivered beside the command's answer); the wait holds only the line
  // after it, so the second answer comes last.
  const JsonValue event =
      JsonValue::parse(R"({"type":"event","event":"auth_state_changed","payload":{"n":1,"user":null}})");
  const JsonValue a = ipc.next();
  const JsonValue b = ipc.next();
  EXPECT_TRUE((a == event && b["id"] == 1) || (a["id"] == 1 && b == event)) << a << b;
  EXPECT_EQ(ipc.next()["id"], 2);
  // An event before the line ahead of the wait does not count.
  ipc.send(R"({"type":"invoke","id":3,"cmd":"set_dock_badge_count","args":{"count":1}})");
  ipc.send(R"({"type":"wait","event":"auth_state_changed","timeoutMs":200})");
  EXPECT_EQ(ipc.next()["id"], 3);
  // The wait is the fifth line sent: invoke, wait, invoke, invoke, wait.
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"error","line":5,"error":"timed out waiting for auth_state_changed"})"));
  // The input is still open here, so it is the timed-out wait that ends the session, with status
  // 3.
  EXPECT_EQ(ipc.status(), 3);
}

TEST(IpcSession, AnEventWhosePayloadDoesNotMatchDoesNotEndTheWait) {
  IpcHarness ipc(test_commands());
  ipc.next();
  ipc.send(R"({"type":"invoke","id":1,"cmd":"auth_get_state"})");
  // The event carries n = 1, so a match on n = 2 lets it pass, and the wait runs into its 300 ms
  // limit.
  ipc.send(R"({"type":"wait","event":"auth_state_changed","match":{"n":2},"timeoutMs":300})");
  // These two take the event and the answer to call 1, in whichever order they come.
  ipc.next();
  ipc.next();
  EXPECT_EQ(ipc.next()["error"], "timed out waiting for auth_state_changed");
  EXPECT_EQ(ipc.status(), 3);
}

// The view's automatic answer to a request event, and its own emits.
TEST(IpcSession, AnswersRequestEventsAsTheViewDoes) {
  auto seen = std::make_shared<ViewEvents>();
  auto services = std::make_shared<AppServices>();
  // The listener is registered during the application's setup, before the session reports ready,
  // so it cannot miss an emit sent by the test.
  services->manage_at_setup.push_back([seen](App& app) {
    app.listen("view-event", [seen](std::string_view payload) {
      std::lock_guard held(seen->mutex);
      seen->last = payload;
    });
  });
  IpcHarness ipc(test_commands(), {}, services);
  ipc.next();
  ipc.send(R"({"type":"auto_reply","event":"collect-app-state","payload":{"veskoBook":{},"workbench":{}}})");
  ipc.send(R"({"type":"invoke","id":1,"cmd":"send_agent_message"})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"event","event":"collect-app-state","payload":"app-state-response-1"})"));
  // The automatic reply goes out on the event named in the request's payload. The command receives
  // it as JSON text, so the value here is a string with escaped quotes and not an object.
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":1,"value":"{\"veskoBook\":{},\"workbench\":{}}"})"));
  // A null payload switches the automatic reply off; the command then waits out its half second
  // and answers "no reply".
  ipc.send(R"({"type":"auto_reply","event":"collect-app-state","payload":null})");
  ipc.send(R"({"type":"invoke","id":2,"cmd":"send_agent_message"})");
  ipc.next();
  EXPECT_EQ(ipc.next()["value"], "no reply");
  ipc.send(R"({"type":"emit","event":"view-event","payload":{"a":[1]}})");
  // Lines are served in order, so the answer to this call shows that the emit before it has been
  // handled and `last` can be read.
  ipc.send(R"({"type":"invoke","id":3,"cmd":"set_dock_badge_count","args":{"count":0}})");
  ipc.next();
  std::lock_guard held(seen->mutex);
  EXPECT_EQ(seen->last, R"({"a":[1]})");
}

TEST(IpcSession, DeveloperOperationsAnswerBeforeTheNextLine) {
  auto services = std::make_shared<AppServices>();
  services->dev_ops["echo"] = [](App&, JsonValue line) -> boost::asio::awaitable<JsonValue> {
    // Long enough for the next line's answer to come first if the session did not hold that line
    // back.
    co_await sleep_ms(100);
    co_return line["value"];
  };
  services->dev_ops["fail"] = [](App&, JsonValue) -> boost::asio::awaitable<JsonValue> {
    throw AppError("it failed");
    // Never reached, but it makes the lambda a coroutine. The exception then surfaces when the
    // operation is awaited and not when it is called.
    co_return nullptr;
  };
  IpcHarness ipc(test_commands(), {}, services);
  ipc.next();
  ipc.send(R"({"type":"dev","op":"echo","value":[1,"x"]})");
  ipc.send(R"({"type":"invoke","id":1,"cmd":"set_dock_badge_count","args":{"count":2}})");
  ipc.send(R"({"type":"dev","op":"fail"})");
  ipc.send(R"({"type":"dev","op":"nope"})");
#ifdef QUENLOR_DEV_COMMANDS
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"dev","value":[1,"x"]})"));
  EXPECT_EQ(ipc.next()["id"], 1);
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"dev","error":"it failed"})"));
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"dev","error":"unknown developer operation nope"})"));
#else
  // In a build without the developer commands, the first dev line is answered with an error.
  EXPECT_TRUE(ipc.next().contains("error"));
#endif
}

// The end of the input waits for the calls still running, then rejects
// them and exits.
TEST(IpcSession, TheEndOfInputRejectsCallsThatOutlastTheGrace) {
  IpcOptions options;
  // The quick call needs 50 ms and finishes within the grace; the long one asks for a minute and
  // is rejected after 200 ms. Both get an answer, and the exit status is still 0.
  options.exit_grace = std::chrono::milliseconds(200);
  IpcHarness ipc(test_commands(), options);
  ipc.next();
  ipc.send(R"({"type":"invoke","id":"quick","cmd":"run_zir_backtest","args":{"ms":50}})");
  ipc.send(R"({"type":"invoke","id":"long","cmd":"run_zir_backtest","args":{"ms":60000}})");
  ipc.close_input();
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":"quick","value":"slow done"})"));
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"reject","id":"long","error":"application is exiting"})"));
  EXPECT_EQ(ipc.status(), 0);
}

TEST(IpcSession, TheApplicationsOwnCallsNeedNoGrant) {
  // Makes a new registry for each of the two sessions, with a plugin command that is reached as
  // `plugin:ui-mcp|init_sqlite_resources`.
  const auto commands = [] {
    auto c = test_commands();
    auto plugin = std::make_shared<Plugin>("ui-mcp");
    plugin->bind("init_sqlite_resources", RunsOn::runtime, false, [](CommandContext&) -> JsonValue { return "ran"; });
    c->add_plugin(plugin);
    return c;
  };
  const std::string call = R"({"type":"invoke","id":1,"cmd":"plugin:ui-mcp|init_sqlite_resources"})";
  {
    // The block ends this session before the second harness sets QUENLOR_HOME, which belongs to
    // the whole process.
    IpcHarness view(commands());
    view.next();
    view.send(call);
    EXPECT_EQ(view.next()["error"], "Command plugin:ui-mcp|init_sqlite_resources is not allowed for the web view");
  }
  IpcOptions as_app;
  as_app.as_app = true;
  IpcHarness app(commands(), as_app);
  app.next();
  app.send(call);
  EXPECT_EQ(app.next()["value"], "ran");
}

// A line type an area adds: it writes a line of its own, and one ends the
// session with its status after the exit.
TEST(IpcSession, AreasAddLineTypes) {
  auto services = std::make_shared<AppServices>();
  services->ipc_lines["shell"] = [](App&, const JsonValue&, IpcLineOutput& out) {
    out.write(JsonValue::parse(R"({"type":"shell","value":{"badge":null}})"));
  };
  services->ipc_lines["exit"] = [](App&, const JsonValue& line, IpcLineOutput& out) {
    if (line.contains("code")) out.exit(line["code"].get<int>());
  };
  IpcHarness ipc(test_commands(), {}, services);
  ipc.next();
  ipc.send(R"({"type":"shell"})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"shell","value":{"badge":null}})"));
  // Without a code the handler does nothing, so the session goes on to the next line and ends
  // there with status 4.
  ipc.send(R"({"type":"exit"})");
  ipc.send(R"({"type":"exit","code":4})");
  EXPECT_EQ(ipc.status(), 4);
}

TEST(IpcSession, AStartUpFailureEndsWithOne) {
  auto services = std::make_shared<AppServices>();
  services->ui.init = [](App&, const fs::path&) { throw std::runtime_error("no book"); };
  // Capturing has to begin before the harness exists, since its constructor starts the session.
  // The text is fetched after status(), when the session has finished writing.
  testing::internal::CaptureStderr();
  IpcHarness ipc(test_commands(), {}, services);
  EXPECT_EQ(ipc.status(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to initialize UI MCP plugin: no book\n");
}

// The headless window of `quenlor ipc`: its lines, the shell it shows and
// the exit requests.
class HeadlessIpc : public ::testing::Test {
 protected:
  static std::shared_ptr<AppServices> services() {
    auto s = std::make_shared<AppServices>();
    install_headless_window(*s);
    return s;
  }
  static std::shared_ptr<CommandRegistry> commands() {
    auto c = std::make_shared<CommandRegistry>();
    bind_desktop_commands(*c);
    return c;
  }
  // Sends a shell line and returns the state it reports. The caller must have taken all earlier
  // output, or the next line is of another type and the check fails.
  JsonValue shell() {
    ipc.send(R"({"type":"shell"})");
    const JsonValue line = ipc.next();
    EXPECT_EQ(line["type"], "shell") << line;
    return line["value"];
  }
  // Declared before ipc, so it is capturing when the session starts and is destroyed after the
  // session has ended.
  CapturedLog log;
  IpcHarness ipc{commands(), {}, services()};
};

TEST_F(HeadlessIpc, StartsWithTheMainWindowAndTheMenu) {
  ASSERT_EQ(ipc.next(), JsonValue::parse(R"({"type":"ready"})"));
  JsonValue expected = JsonValue::parse(R"({"windows":[{"label":"main","url":"index.html","title":"Quenlor",
      "width":1000,"height":800,"minWidth":600,"minHeight":400,"visible":true,"focused":true}],
      "menu":null,"badge":null,"notifications":[],"attention":[],"attentionRequests":[],"reloads":[]})");
  // Filled in from the menu builder itself, so a change to the menu entries needs no change here.
  // The comparison is on the dumped text, so the order of the keys counts as well.
  expected["menu"] = menu_json(build_app_menu({}));
  EXPECT_EQ(shell().dump(), expected.dump());
}

TEST_F(HeadlessIpc, WindowAndMenuLinesAreTheUsersDoing) {
  ASSERT_EQ(ipc.next()["type"], "ready");
  // Window tasks posted by a call have run by the next shell line.
  ipc.send(R"({"type":"invoke","id":1,"cmd":"set_dock_badge_count","args":{"count":12}})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":1,"value":null})"));
  // Takes the focus away first, so the attention call meets an unfocused window. The call's target
  // comes back as the payload of focus-attention-target once the window is focused again.
  ipc.send(R"({"type":"window","label":"main","op":"blur"})");
  ipc.send(R"({"type":"invoke","id":2,"cmd":"notify_user_attention","args":{"payload":{"title":"Fill","body":"b","target":{"tab":1}}}})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"resolve","id":2,"value":true})"));
  JsonValue now = shell();
  EXPECT_EQ(now["badge"], "12");
  EXPECT_EQ(now["attention"], JsonValue::parse(R"(["main"])"));
  EXPECT_EQ(now["windows"][0]["focused"], false);

  ipc.send(R"({"type":"window","label":"main","op":"focus"})");
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"event","event":"focus-attention-target","payload":{"tab":1}})"));
  ipc.send(R"({"type":"menu","id":"new-tab-zir-analysis"})");
  EXPECT_EQ(ipc.next(),
            JsonValue::parse(R"({"type":"event","event":"menu:new-tab","payload":{"componentName":"zir-analysis"}})"));

  ipc.send(R"({"type":"window","label":"main","op":"close"})");
  // Closing hides the window: it is still listed, with visible false.
  EXPECT_EQ(shell()["windows"][0]["visible"], false);

  ipc.send(R"({"type":"window","label":"ghost","op":"focus"})");
  // Ninth line: the two shell() calls send a line each and count too.
  EXPECT_EQ(ipc.next(), JsonValue::parse(R"({"type":"error","line":9,"error":"no window labelled ghost"})"));
  ipc.send(R"({"type":"window","label":"main","op":"shake"})");
  EXPECT_EQ(ipc.next()["error"], "unknown window op shake (focus, blur or close)");
  ipc.send(R"({"type":"menu"})");
  EXPECT_EQ(ipc.next()["error"], "missing field `id`");
}

TEST_F(HeadlessIpc, OnlyAnExitWithACodeEndsTheSession) {
  ASSERT_EQ(ipc.next()["type"], "ready");
  ipc.send(R"({"type":"exit"})");
  ipc.send(R"({"type":"exit","code":null})");
  // Refused without a word; later lines are served.
  EXPECT_EQ(shell()["windows"].size(), 1u);
  // Just above the range, just below it, a string, and a fraction. Each is answered with an error
  // and leaves the session running.
  for (const char* bad : {R"({"type":"exit","code":256})", R"({"type":"exit","code":-1})", R"({"type":"exit","code":"1"})",
                          R"({"type":"exit","code":1.5})"}) {
    ipc.send(bad);
    EXPECT_EQ(ipc.next()["error"], "`code` must be an integer from 0 to 255") << bad;
  }
  // Checked before the valid exit, to show that none of the refused lines had begun the shutdown.
  EXPECT_FALSE(log.has("App is exiting"));
  ipc.send(R"({"type":"exit","code":5})");
  ipc.send(R"({"type":"shell"})");
  EXPECT_EQ(ipc.status(), 5);
  EXPECT_TRUE(log.has("App is exiting"));
  EXPECT_EQ(ipc.next(), nullptr);  // the line after the exit was not served
}

}  // namespace
