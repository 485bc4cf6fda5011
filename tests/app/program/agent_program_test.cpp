// A signed-in user's agent conversations through `quenlor ipc`: fake-hosted
// as the sign-in backend, the model service faked in this process, the
// built zirserve as the "zir" tool server and the program itself in bridge
// mode as "ui-mcp", the user's real sessions store.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

// The same UUID as kWorkspace in upper case. The first test starts with this spelling, expects the
// lower-case one in the events, and later attaches with kWorkspace to the same conversation.
constexpr const char* kWorkspaceUpper = "0B7F5F4E-54AA-4C25-9F1A-3F1E8AD1A001";
constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";

// One `quenlor ipc` session driven a line at a time: each call waits for
// its answer, so later calls can use what earlier ones answered.
class IpcSession {
 public:
  // Starts the program at once. Sessions built from the same environment share a HOME, which is
  // how a second start can find what the first one stored.
  IpcSession(const std::map<std::string, std::string>& env) : child_(QUENLOR_PROGRAM, {"ipc"}, env) {}

  // Sends one invoke line and reads until the resolve or reject that carries its id. Lines that
  // arrive in between are kept in lines_, so events printed before the answer are there for
  // events() and wait_event(). A rejection is returned like any other answer, so callers check
  // "type" themselves.
  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++next_;
    child_.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n");
    for (;;) {
      const Json line = read();
      // End of output and a timeout both become an ordinary rejection, so an assertion on "type"
      // fails with a readable message instead of hanging. This made-up answer has no "id".
      if (line.is_null()) return Json{{"type", "reject"}, {"error", "no answer"}};
      // The type is tested first because event lines need not have an "id", and looking up a
      // missing key in a const Json is not allowed.
      if ((line["type"] == "resolve" || line["type"] == "reject") && line["id"] == id) return line;
    }
  }
  // Reads until an event `name` whose payload holds `match`'s members.
  Json wait_event(const std::string& name, const Json& match) {
    // The scan starts at the first line ever read, not at the present moment. An event that has
    // already arrived is returned without reading, and asking twice for the same match gives the
    // same event; to await a later repeat, count events with wait_until instead.
    for (std::size_t i = 0;; ++i) {
      if (i >= lines_.size()) {
        // A successful read() appends to lines_, so index i is valid right after it. Null means
        // that the output ended or stayed silent too long, and the caller sees it as a result that
        // is not an object.
        if (read().is_null()) return nullptr;
      }
      const Json& line = lines_[i];
      // Payloads may also be arrays (agent_sessions_changed) or strings (collect-app-state). They
      // are skipped because value() below works on objects only, so this method cannot wait for
      // those events.
      if (line["type"] != "event" || line["event"] != name || !line["payload"].is_object()) continue;
      bool all = true;
      // Only the members named in `match` are compared, at the top level of the payload. A missing
      // member counts as null, so {"event": "ordano_error"} fails on a payload without "event",
      // and an empty `match` accepts the first object payload.
      for (auto it = match.begin(); it != match.end(); ++it) all = all && line["payload"].value(it.key(), Json()) == it.value();
      if (all) return line["payload"];
    }
  }
  // Reads until `done` holds of what was read (false when the output ended).
  bool wait_until(const std::function<bool(const IpcSession&)>& done) {
    // The condition is tested before the first read, so one that already holds returns without
    // blocking. After that it is tested again for each line that arrives.
    while (!done(*this)) {
      if (read().is_null()) return false;
    }
    return true;
  }
  // Copies the payloads of this event in order of arrival. It looks only at lines already read and
  // does not wait, so a test must first make a call or wait for something that comes after the
  // events it wants.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& line : lines_) {
      if (line["type"] == "event" && line["event"] == name) out.push_back(line["payload"]);
    }
    return out;
  }
  // A line as it stands (an auto_reply rule, a view's emit).
  void send_line(const Json& line) { child_.send(line.dump() + "\n"); }
  // Ends the session from the input side: closing stdin tells the program that no more commands
  // come. The result is its exit code, or -1 if it has not exited within the wait, so a comparison
  // with 0 catches both cases.
  int finish() {
    child_.close_stdin();
    // The output is drained before waiting, so the program cannot block on a full pipe while it
    // shuts down. Events printed during shutdown are recorded too.
    while (!read().is_null()) {
    }
    return child_.wait_exit(std::chrono::seconds(60)).value_or(-1);
  }
  const std::string& errors() { return child_.error_text(); }
  pid_t pid() const { return child_.pid(); }

 private:
  // The one place where output is taken from the child. The time limit applies to a single line,
  // not to a whole wait, so a program that keeps printing can hold a caller for longer. A line
  // that is not JSON throws and fails the test.
  Json read() {
    const std::string line = child_.read_line(std::chrono::seconds(90));
    if (line == "<eof>" || line == "<timeout>") return nullptr;
    lines_.push_back(Json::parse(line));
    return lines_.back();
  }
  ChildProcess child_;
  // Every line read so far, in order and never trimmed. The waiting and counting methods all
  // search here, so nothing is lost when one call reads past events that another one wants.
  std::vector<Json> lines_;
  // The last id used. It is raised before use, so the first call has id 1 and no two calls of a
  // session share an id.
  int next_ = 0;
};

// A child process of `parent` as /proc shows it: its arguments and environment.
struct ChildView {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
};

// Splits a /proc file whose entries end in NUL. "a\0b\0" gives {"a", "b"}: the closing NUL adds no
// empty part, while an empty argument in the middle is kept. A file that cannot be opened gives an
// empty list.
std::vector<std::string> nul_separated(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string part; std::getline(in, part, '\0');) out.push_back(part);
  return out;
}

// Takes a snapshot of the direct children by scanning the processes in Linux's /proc for this
// parent id. Grandchildren are not included, and processes may come and go during the scan.
std::vector<ChildView> children_of(pid_t parent) {
  std::vector<ChildView> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders have numeric names; the rest of /proc is skipped. The cast is needed because
    // isdigit is undefined for negative char values.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // A process may exit between the listing and this read. It is then passed over rather than
    // failing the test.
    if (!std::getline(stat, text)) continue;
    // The second field is the command name in parentheses, which may itself hold spaces or a ')'.
    // Searching from the end finds the real close: in "42 (a) b) S 7", skipping two characters
    // from the last ')' leaves "S 7", the state and the parent id.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    ChildView view;
    view.argv = nul_separated(entry.path() / "cmdline");
    for (const auto& pair : nul_separated(entry.path() / "environ")) {
      // Splits at the first '=', so a value that contains '=' stays whole. Entries without one are
      // dropped.
      const auto eq = pair.find('=');
      if (eq != std::string::npos) view.env[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    out.push_back(std::move(view));
  }
  return out;
}

// Googletest builds a new fixture object for each test, so every test has its own home folder,
// model server and sign-in backend. Within one test, several IpcSessions can share them through
// `env`.
class AgentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                            std::map<std::string, std::string>{});
    // The backend prints its base URL first. Reading it also waits until the process is up, and it
    // has to be taken before the export lines that follow.
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    // The count must match the number of export lines the backend prints. With fewer, the read
    // ends without an "export " line and the assertion stops the test.
    for (int i = 0; i < 11; ++i) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      const auto eq = line.find('=');
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      // Takes NAME and the value without the character that encloses it on either side. For
      // `export A="b"` the '=' is at 8 and the size is 12, so the name is one character from 7 and
      // the value is 12 - 8 - 3 = 1 character from 10.
      env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    // These are set after the exports, so they win over an exported variable of the same name.
    // HOME in the temporary folder keeps the test's sessions and logs apart from those of the
    // person running it.
    env["HOME"] = home.path().string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_BASE_URL"] = model.url("/v1");
    // Without a PATH in this process the entry is left out, since a std::string must not be built
    // from a null pointer.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }
  // Requests the code and then verifies it, in that order. It returns void because the ASSERT
  // macros need that.
  void sign_in(IpcSession& ipc) {
    ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
    ASSERT_EQ(ipc.call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}})["type"], "resolve");
  }
  // An access token fake-hosted handed out (never in a log).
  std::string hosted_token() {
    // Read from the authorization header of the first chat request, so it is meaningful only after
    // a turn has reached the model. Dropping 7 characters removes "Bearer ".
    const auto requests = turn_requests();
    if (requests.empty()) return "<none>";
    return requests[0]["headers"]["authorization"].get<std::string>().substr(7);
  }
  // The model requests that carry a user turn's text.
  std::vector<nlohmann::json> turn_requests() {
    std::vector<nlohmann::json> out;
    // The log is filtered by path, so requests to other endpoints of the fake do not disturb the
    // counts the tests make. The order of arrival is kept.
    for (const auto& request : model.request_log()) {
      if (request["path"] == "/v1/chat/completions") out.push_back(request);
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the model server and the backend process.
  test_support::TempFolder home;
  quenlor::testing::FakeModelServer model;
  // A pointer because the process is started in SetUp, where a failed start can be reported by an
  // assertion. It lives until the fixture is destroyed.
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

// Follows one conversation from start to stop. The steps build on each other: ids from the start
// are used by the resume, and the child processes are inspected while the conversation is still
// live.
TEST_F(AgentProgram, StartAttachResumeAndStop) {
  // The reply comes in two chunks, so the test can tell streamed deltas ("Hel", "lo") from the
  // joined final message ("Hello").
  model.route("POST /v1/chat/completions", {quenlor::testing::chat_chunks_reply({"Hel", "lo"}, true)});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json started = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspaceUpper}, {"projectId", kProject}});
  ASSERT_EQ(started["type"], "resolve") << started.dump() << ipc.errors();
  const std::string conversation = started["value"];
  EXPECT_EQ(conversation.size(), 36u);
  // No waiting here: the events must already have been printed before the start was answered,
  // since call() stops reading at the answer.
  const auto configured = ipc.events("agent_session_event");
  ASSERT_FALSE(configured.empty());
  std::vector<std::string> keys;
  // ordered_json keeps members in the order they were written, so this checks the order of the
  // keys as well as their names.
  for (auto it = configured[0].begin(); it != configured[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"conversationId", "workspaceId", "projectId", "event", "payload"}));
  EXPECT_EQ(configured[0]["event"], "ordano_session_configured");
  EXPECT_EQ(configured[0]["workspaceId"], kWorkspace);
  EXPECT_EQ(configured[0]["conversationId"], conversation);
  const auto changes = ipc.events("agent_sessions_changed");
  ASSERT_FALSE(changes.empty());
  // The payload is the list of sessions itself, so [0] is the first session. `changes` has to
  // outlive this reference.
  const Json& entry = changes.front()[0];
  EXPECT_EQ(entry["conversationId"], conversation);
  EXPECT_EQ(entry["workspaceId"], kWorkspace);
  EXPECT_EQ(entry["status"], "idle");
  EXPECT_EQ(entry["busy"], false);
  EXPECT_EQ(entry["foreground"], true);
  EXPECT_TRUE(entry["lastPrompt"].is_null());
  const std::string thread = entry["uiThreadId"];
  ASSERT_EQ(thread.rfind("agent-session:", 0), 0u);

  EXPECT_EQ(ipc.call("resolve_agent_ui_session", {{"threadId", thread}})["value"]["conversationId"], conversation);
  // The prefix with no id after it resolves to null, while resuming an unknown conversation below
  // is a rejection.
  EXPECT_TRUE(ipc.call("resolve_agent_ui_session", {{"threadId", "agent-session:"}})["value"].is_null());
  EXPECT_EQ(ipc.call("resume_agent_turn", {{"conversationId", "nope"}})["error"],
            "The interrupted conversation is no longer open. Reopen it before resuming.");

  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  // The answer to the resume call is not taken as the end of the turn; the completion event is.
  const Json done = ipc.wait_event("agent_session_event", {{"event", "ordano_task_complete"}});
  ASSERT_TRUE(done.is_object()) << ipc.errors();
  EXPECT_EQ(done["payload"]["last_agent_message"], "Hello");
  std::string streamed;
  bool echoed = false;
  // By now every line up to the completion has been read, so the deltas joined in order must give
  // the full message.
  for (const auto& e : ipc.events("agent_session_event")) {
    if (e["event"] == "ordano_agent_message_delta") {
      EXPECT_EQ(e["payload"]["id"], e["payload"]["item_id"]);
      streamed += e["payload"]["delta"].get<std::string>();
    }
    echoed = echoed || e["event"] == "ordano_user_message";
  }
  EXPECT_EQ(streamed, "Hello");
  EXPECT_FALSE(echoed) << "the resume prompt is not echoed";
  std::vector<std::string> stages;
  for (const auto& e : ipc.events("app-status:server:activity")) stages.push_back(e["stage"]);
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages[0], "begin");

  const auto requests = turn_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& headers = requests[0]["headers"];
  EXPECT_EQ(headers["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_EQ(headers["x-quenlor-email"], "ann@example.com");
  EXPECT_TRUE(headers.contains("x-quenlor-session-id"));
  EXPECT_TRUE(headers.contains("x-quenlor-turn-index"));
  EXPECT_TRUE(headers.contains("x-quenlor-new-messages"));
  std::string last_user;
  for (const auto& message : requests[0]["body"]["messages"]) {
    // Later messages overwrite earlier ones, which leaves the newest user text. Content that is
    // not a plain string is skipped.
    if (message["role"] == "user" && message["content"].is_string()) last_user = message["content"];
  }
  // Pins the length in bytes of the prompt that a resume sends. A change to that prompt's wording
  // will usually need a new number here.
  EXPECT_EQ(last_user.size(), 389u) << last_user;
  std::vector<std::string> tools;
  for (const auto& tool : requests[0]["body"].value("tools", nlohmann::json::array())) {
    tools.push_back(tool["function"].value("name", ""));
  }
  // The tool appears under its server's name, "zir". Its presence in this first request shows that
  // the server's tools were known before the model was asked.
  EXPECT_NE(std::find(tools.begin(), tools.end(), "mcp__zir__zir_backtest"), tools.end())
      << requests[0]["body"].dump().substr(0, 2000);

  // The two tool servers as the agent core started them.
  const auto children = children_of(ipc.pid());
  // Both point into `children`, which stays unchanged for as long as they are used. They stay null
  // if no child matches.
  const ChildView* bridge = nullptr;
  const ChildView* zir = nullptr;
  for (const auto& child : children) {
    // The bridge is recognised by its first argument and zirserve by its file name, because the
    // order of /proc entries says nothing about which is which.
    if (child.argv.size() > 1 && child.argv[1] == "--ui-mcp-stdio-bridge") bridge = &child;
    if (!child.argv.empty() && fs::path(child.argv[0]).filename() == "zirserve") zir = &child;
  }
  // Must stop the test when either is missing, as the checks below dereference both. The argument
  // counts are asserted for the same reason before indexing.
  ASSERT_TRUE(bridge && zir) << children.size() << " children";
  ASSERT_EQ(bridge->argv.size(), 6u);
  EXPECT_EQ(bridge->argv[2], "--sse-url");
  EXPECT_EQ(bridge->argv[3].rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(bridge->argv[3].ends_with("/sse"));
  EXPECT_EQ(bridge->argv[4], "--agent-session");
  // The bridge gets the id without the "agent-session:" prefix, so adding the prefix must give the
  // thread id that the session list announced.
  EXPECT_EQ("agent-session:" + bridge->argv[5], thread);
  // count() is asked before at(), so a missing variable gives length 0 and a failed expectation
  // instead of an exception.
  EXPECT_EQ(bridge->env.count("QUENLOR_UI_MCP_TOKEN") ? bridge->env.at("QUENLOR_UI_MCP_TOKEN").size() : 0u, 64u);
  ASSERT_EQ(zir->argv.size(), 5u);
  EXPECT_EQ(zir->argv[1], "--watchlist-store");
  EXPECT_EQ(zir->argv[3], "--vesko-cache-dir");
  EXPECT_EQ(fs::path(zir->argv[4]), home.path() / ".quenlor" / "zir_data");
  EXPECT_EQ(zir->env.count("QUENLOR_ACCESS_TOKEN"), 0u);
  EXPECT_EQ(zir->env.count("QUENLOR_EMAIL"), 0u);
  EXPECT_EQ(zir->env.count("QUENLOR_LOG") ? zir->env.at("QUENLOR_LOG") : "", "info");

  // The same start attaches: the same id, nothing announced again.
  const std::size_t announced = ipc.events("agent_session_event").size();
  // The first start used the upper-case workspace id and this one the lower-case form, so
  // attaching also shows that the spelling does not matter.
  EXPECT_EQ(ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}})["value"],
            conversation);
  // Starts at the count taken before the call, so the announcement of the first start is not
  // counted again. Other session events are allowed.
  for (std::size_t i = announced; i < ipc.events("agent_session_event").size(); ++i) {
    EXPECT_NE(ipc.events("agent_session_event")[i]["event"], "ordano_session_configured");
  }
  // A fresh one beside it; the first, idle and in the background, is reaped.
  const Json fresh = ipc.call("start_agent_conversation",
                              {{"workspaceId", kWorkspace}, {"projectId", kProject}, {"forceNew", true}});
  ASSERT_EQ(fresh["type"], "resolve");
  EXPECT_NE(fresh["value"], conversation);
  const Json live = ipc.call("list_live_agent_sessions")["value"];
  // Two conversations were started and one is live: the list holds only the fresh one.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["conversationId"], fresh["value"]);

  const std::size_t before = ipc.events("agent_sessions_changed").size();
  EXPECT_TRUE(ipc.call("stop_agent_conversation")["value"].is_null());
  const auto after = ipc.events("agent_sessions_changed");
  // Stopping prints two session lists before it is answered, and the last of them is empty.
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after.back(), Json::array());
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();

  // The zir entry's environment carries no credentials (they go by auth/set).
  // zirserve's own log shows the credentials arriving, masked.
  const fs::path log = home.path() / ".quenlor" / "log" / "zir_mcp.log";
  // Read only after the program has exited. A missing file gives an empty text, which the first
  // search below then reports.
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("auth/set"), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.find(hosted_token()), std::string::npos);
}

TEST_F(AgentProgram, ARefusedRequestEndsTheTurnAfterOneRequest) {
  model.route("POST /v1/chat/completions", {{{"status", 400}, {"body", {{"error", {{"message", "bad request"}}}}}}});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json started = ipc.call("start_agent_conversation",
                                {{"workspaceId", kWorkspace}, {"projectId", kProject}, {"resumeSessionId", ""}});
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  const std::string conversation = started["value"];
  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  // Returns at the first error event. The second may still be on its way, which is why the count
  // is awaited separately below.
  const Json record = ipc.wait_event("agent_session_event", {{"event", "ordano_error"}, {"conversationId", conversation}});
  ASSERT_TRUE(record.is_object());
  // Takes the session as a parameter so that it serves both inside the wait and for the final
  // look.
  const auto errors_of = [](const IpcSession& session) {
    std::vector<Json> out;
    for (const auto& e : session.events("agent_session_event")) {
      if (e["event"] == "ordano_error") out.push_back(e["payload"]);
    }
    return out;
  };
  // The core's error event first, then the failed turn's record.
  ASSERT_TRUE(ipc.wait_until([&](const IpcSession& session) { return errors_of(session).size() >= 2; }));
  const auto errors = errors_of(ipc);
  // The wait accepts two or more; this also fails if a third error was among the lines already
  // read.
  ASSERT_EQ(errors.size(), 2u) << Json(errors).dump();
  EXPECT_TRUE(errors[0].contains("message"));
  EXPECT_FALSE(errors[0].contains("raw"));
  EXPECT_EQ(errors[1]["raw"].get<std::string>().rfind("Task execution error: ", 0), 0u) << errors[1].dump();
  EXPECT_TRUE(errors[1].contains("recovery_hint"));
  // A request refused with status 400 is not tried again.
  EXPECT_EQ(turn_requests().size(), 1u);
  // The failed turn does not remove the conversation: it stays in the live list, marked with the
  // error.
  EXPECT_EQ(ipc.call("list_live_agent_sessions")["value"][0]["status"], "error");
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
}

TEST_F(AgentProgram, AnotherUsersSignInEndsThePreviousUsersConversations) {
  model.route("POST /v1/chat/completions", {quenlor::testing::chat_chunks_reply({"Hi"}, true)});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json first = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(first["type"], "resolve") << first.dump();
  const std::string conversation = first["value"];
  // The second user signs in over the first, with no sign-out in between, in the same running
  // program.
  ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", "bob@example.com"}})["type"], "resolve");
  ASSERT_EQ(ipc.call("auth_verify_otp_email", {{"email", "bob@example.com"}, {"token", "123456"}})["type"], "resolve");
  // The previous user's conversation ends. Rebuilding it for the new user
  // resumes from the new user's own sessions store, which does not hold the
  // other user's session: the turn is refused rather than handed over.
  const Json resumed = ipc.call("resume_agent_turn", {{"conversationId", conversation}});
  ASSERT_EQ(resumed["type"], "reject");
  EXPECT_EQ(resumed["error"].get<std::string>().rfind("Failed to resume Ordano conversation: ", 0), 0u)
      << resumed.dump();
  EXPECT_EQ(ipc.call("list_live_agent_sessions")["value"], Json::array());
  // The refusal comes before the model is asked, so nothing of the first user's conversation is
  // sent under the new user.
  EXPECT_TRUE(turn_requests().empty());
  // Bob's own conversation of the same workspace starts afresh.
  const Json own = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(own["type"], "resolve") << own.dump();
  EXPECT_NE(own["value"], conversation);
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
}

TEST_F(AgentProgram, ADangerousCommandWaitsForTheUsersAnswer) {
  // The replies are used in order: the first request gets the tool call, and the request that
  // carries the tool's result gets the closing text. "call-1" then serves as the call id and as
  // the approval id.
  model.route("POST /v1/chat/completions",
              {quenlor::testing::chat_tool_call_reply("shell", {{"command", {"rm", "-rf", "x"}}}, "call-1"),
               quenlor::testing::chat_chunks_reply({"Left it alone."}, true)});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json started = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  const std::string conversation = started["value"];
  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  const Json asked = ipc.wait_event("agent_session_event", {{"event", "ordano_exec_approval_request"}});
  ASSERT_TRUE(asked.is_object()) << ipc.errors();
  EXPECT_EQ(asked["payload"]["call_id"], "call-1");
  // wait_event() cannot be used because this payload is an array. Both emptiness checks come
  // first, since back() and [0] need an element; the latest list decides, as earlier ones show
  // older states.
  ASSERT_TRUE(ipc.wait_until([](const IpcSession& session) {
    const auto lists = session.events("agent_sessions_changed");
    return !lists.empty() && !lists.back().empty() && lists.back()[0]["status"] == "waiting_approval";
  }));
  // Waiting for an answer still counts as busy, because the turn has not ended.
  EXPECT_EQ(ipc.call("list_live_agent_sessions")["value"][0]["busy"], true);
  // A capitalised decision is a denial; the request is answered once.
  const Json answered = ipc.call("submit_agent_approval", {{"approvalId", "call-1"}, {"decision", "APPROVED"},
                                                           {"isExec", true}});
  EXPECT_TRUE(answered["value"].is_null()) << answered.dump();
  const Json done = ipc.wait_event("agent_session_event", {{"event", "ordano_task_complete"}});
  ASSERT_TRUE(done.is_object()) << ipc.errors();
  EXPECT_EQ(done["payload"]["last_agent_message"], "Left it alone.");
  // The denied command never ran: its end says the user rejected it.
  std::string rejected;
  for (const auto& e : ipc.events("agent_session_event")) {
    if (e["event"] == "ordano_exec_command_end") rejected = e["payload"].value("stderr", "");
  }
  EXPECT_NE(rejected.find("rejected by user"), std::string::npos) << rejected;
  // The same id with a properly spelled approval is now unknown, so a denial cannot be turned into
  // an approval afterwards.
  EXPECT_EQ(ipc.call("submit_agent_approval", {{"approvalId", "call-1"}, {"decision", "approved"}, {"isExec", true}})
                ["error"],
            "Approval not found");
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
  // The model heard of the denial in the command's output.
  const auto requests = turn_requests();
  // Two requests: the one answered with the tool call and the one that returns its outcome to the
  // model.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["body"].dump().find("call-1"), std::string::npos);
}

TEST_F(AgentProgram, ASafeCommandRunsUnderTheSandbox) {
  model.route("POST /v1/chat/completions",
              {quenlor::testing::chat_tool_call_reply("shell", {{"command", {"echo", "confined-hello"}}}, "call-1"),
               quenlor::testing::chat_chunks_reply({"Done."}, true)});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json started = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", started["value"]}})["type"], "resolve");
  const Json done = ipc.wait_event("agent_session_event", {{"event", "ordano_task_complete"}});
  ASSERT_TRUE(done.is_object()) << ipc.errors();
  // A known-safe command needs no approval; it runs, confined by the
  // program acting as its own sandbox helper.
  Json ended;
  for (const auto& e : ipc.events("agent_session_event")) {
    // Checked for every session event read up to the completion, so an approval request at any
    // point in the turn fails the test.
    EXPECT_NE(e["event"], "ordano_exec_approval_request");
    if (e["event"] == "ordano_exec_command_end") ended = e["payload"];
  }
  // If no command-end event was seen, `ended` is still null and the test stops here rather than at
  // a confusing lookup.
  ASSERT_TRUE(ended.is_object()) << ipc.errors();
  EXPECT_EQ(ended["exit_code"], 0) << ended.dump();
  EXPECT_NE(ended.value("stdout", "").find("confined-hello"), std::string::npos) << ended.dump();
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
  // The model saw the command's output, not a refusal to run it.
  const auto requests = turn_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1]["body"].dump();
  EXPECT_NE(second.find("confined-hello"), std::string::npos) << second.substr(0, 2000);
  EXPECT_EQ(second.find("LandlockSandboxExecutableNotProvided"), std::string::npos);
}

// The text of the last user message of each turn's request.
std::vector<std::string> user_texts(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) {
    // A request carries the earlier turns as well, so the last user message is the one of its own
    // turn. A request without any gives an empty string, which keeps the results in step with the
    // requests.
    std::string last;
    for (const auto& message : request["body"]["messages"]) {
      if (message["role"] == "user" && message["content"].is_string()) last = message["content"];
    }
    out.push_back(last);
  }
  return out;
}

TEST_F(AgentProgram, AMessageCarriesItsHiddenContextAndTheViewsState) {
  model.route("POST /v1/chat/completions",
              {quenlor::testing::chat_chunks_reply({"Hel", "lo"}, true), quenlor::testing::chat_chunks_reply({"Ok"}, true),
               quenlor::testing::chat_chunks_reply({"Seen"}, true)});
  IpcSession ipc(env);
  sign_in(ipc);
  const Json started = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  const std::string conversation = started["value"];
  // Sends one message and waits until `turn` completions have been seen in total, not just since
  // this call. wait_event() would return the first turn's completion again for the second and
  // third messages, so the events are counted.
  const auto send = [&](Json request, int turn) {
    const Json sent = ipc.call("send_agent_message", {{"request", std::move(request)}});
    EXPECT_TRUE(sent["value"].is_null()) << sent.dump();
    EXPECT_TRUE(ipc.wait_until([turn](const IpcSession& session) {
      int done = 0;
      for (const auto& e : session.events("agent_session_event")) done += e["event"] == "ordano_task_complete";
      return done >= turn;
    })) << ipc.errors();
  };

  // A ticker, and no view to answer: the prompt, then the hidden sections.
  const Json ticker = {{"name", "Apple"},
                       {"content", R"({"symbol":"AAPL","name":"Apple","exchange":"NASDAQ","category":"stock"})"},
                       {"uriType", "ticker"},
                       {"uriValue", "AAPL"}};
  send({{"message", "hi"}, {"hiddenContextItems", Json::array({ticker})}}, 1);
  const auto asked = ipc.events("collect-app-state");
  // The program asks for the view's state even though nobody replies here, and the turn still goes
  // ahead without it.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].get<std::string>().rfind("app-state-response-", 0), 0u);
  // Nothing changed since: the prompt alone.
  send({{"message", "again"}}, 2);
  // The view answers now.
  ipc.send_line({{"type", "auto_reply"},
                 {"event", "collect-app-state"},
                 {"payload", Json::parse(R"({"veskoBook":{"activeDocId":"doc-1","activeDocTitle":"Plan",)"
                                         R"("focusedSectionId":"s2","focusedSectionHeadingLevel":2,)"
                                         R"("focusedSectionHeadingText":"Risk"},"workbench":{"activeTabId":"t1",)"
                                         R"("activeTabComponent":"zir-analysis"}})")}});
  // The id given in the metadata is expected back unchanged in the stored history below.
  send({{"message", "look"}, {"metadata", {{"clientMessageId", "m-3"}}}}, 3);

  const auto texts = user_texts(turn_requests());
  ASSERT_EQ(texts.size(), 3u);
  // The typed text comes first, then one section per kind of context, separated by blank lines.
  // The ticker's JSON becomes a single line, and without a view the state holds only the two
  // connection entries.
  EXPECT_EQ(texts[0],
            "hi\n\n@@quenlor-template:agent/ticker_metadata {\"ticker_lines\":\"- **AAPL** \u2014 Apple (NASDAQ) "
            "[stock]\\n\",\"ticker_total_count\":1,\"ticker_omitted_count\":0}\n\n"
            "@@quenlor-template:agent/app_state_metadata {\"app_state_lines\":\"**twslink:** Not "
            "connected\\n\\n**futulink:** Not connected\"}");
  EXPECT_EQ(texts[1], "again");
  // The ticker was attached to the first message only, so its section is gone. The state is sent
  // again because the view's answer changed it; heading level 2 with the text "Risk" becomes
  // `h2:Risk`.
  EXPECT_EQ(texts[2],
            "look\n\n@@quenlor-template:agent/app_state_metadata {\"app_state_lines\":\"**Vesko Book:** Document "
            "`Plan` (`doc-1`) is open, focused on section `h2:Risk` (`s2`)\\n\\n**Workbench:** Tab `t1` "
            "(zir-analysis) is active\\n\\n**twslink:** Not connected\\n\\n**futulink:** Not connected\"}");
  std::vector<Json> echoed;
  for (const auto& e : ipc.events("agent_session_event")) {
    if (e["event"] == "ordano_user_message") echoed.push_back(e["payload"]);
  }
  ASSERT_EQ(echoed.size(), 3u);
  // Counts the typed "hi" alone, not the hidden sections appended to it.
  EXPECT_EQ(echoed[0]["metadata"]["rawPromptLength"], 2);
  EXPECT_EQ(ipc.call("list_live_agent_sessions")["value"][0]["lastPrompt"], "look");

  // The history: the stored messages, newest turn's with the view's annotations.
  const Json history = ipc.call("get_last_n_messages", {{"workspaceId", kWorkspace}, {"projectId", kProject}, {"n", 10}});
  ASSERT_EQ(history["type"], "resolve") << history.dump();
  const Json& value = history["value"];
  EXPECT_EQ(value["conversation_id"], conversation);
  EXPECT_EQ(value["action"], "replace");
  // Three turns give three user messages and three replies, fewer than the 10 asked for. User
  // messages are therefore at indexes 0, 2 and 4.
  ASSERT_EQ(value["messages"].size(), 6u) << value.dump();
  const Json& hi = value["messages"][0];
  EXPECT_EQ(hi["role"], "Human");
  EXPECT_EQ(hi["sender_name"], "you");
  EXPECT_EQ(hi["metadata"], Json::parse(R"({"rawPromptLength":2})"));
  EXPECT_EQ(hi["context_start"], hi["context_end"]);
  const Json& hello = value["messages"][1];
  EXPECT_EQ(hello["role"], "AI");
  EXPECT_EQ(hello["sender_name"], "quenlor");
  EXPECT_EQ(hello["text"], "Hello");
  EXPECT_FALSE(hello.contains("metadata"));
  // Index 4 is "look", of length 4. Its two annotations are built from the view's document and
  // focused section. The comparison is sensitive to the order of the members, since ordered_json
  // is used on both sides.
  EXPECT_EQ(value["messages"][4]["metadata"],
            Json::parse(R"({"uriAnnotations":[{"uri":"doc-1","displayName":"Plan","uriType":"doc","startOffset":0,)"
                        R"("endOffset":0},{"uri":"s2","displayName":"h2:Risk","uriType":"heading","startOffset":0,)"
                        R"("endOffset":0}],"rawPromptLength":4,"clientMessageId":"m-3"})"));
  const Json listed = ipc.call("list_agent_conversations", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(listed["type"], "resolve") << listed.dump();
  ASSERT_EQ(listed["value"]["items"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"]["items"][0]["id"], conversation);
  EXPECT_EQ(listed["value"]["items"][0]["status"], "idle");
  EXPECT_EQ(listed["value"]["next_cursor"], nullptr);
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
}

TEST_F(AgentProgram, TheNextStartOfTheProgramResumesTheRecordedSession) {
  model.route("POST /v1/chat/completions", {quenlor::testing::chat_chunks_reply({"Hello"}, true)});
  std::string conversation;
  {
    IpcSession ipc(env);
    sign_in(ipc);
    const Json started = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
    ASSERT_EQ(started["type"], "resolve") << started.dump();
    conversation = started["value"];
    ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
    ASSERT_TRUE(ipc.wait_event("agent_session_event", {{"event", "ordano_task_complete"}}).is_object());
    // The first program must have exited before the second one starts on the same home folder. The
    // inner scope also keeps its session from being used further down.
    EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
  }
  IpcSession again(env);
  sign_in(again);
  const Json resumed = again.call("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  ASSERT_EQ(resumed["type"], "resolve") << resumed.dump() << again.errors();
  // No session id is passed: the workspace and project alone lead back to the recorded
  // conversation.
  EXPECT_EQ(resumed["value"], conversation);
  ASSERT_EQ(again.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  ASSERT_TRUE(again.wait_event("agent_session_event", {{"event", "ordano_task_complete"}}).is_object());
  // The second turn's request carries the first turn's reply.
  const auto requests = turn_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Looks at what was sent, not at the reply, so "Hello" can only come from the restored history.
  EXPECT_NE(requests[1]["body"]["messages"].dump().find("Hello"), std::string::npos);
  // A forced new start beside it is another conversation.
  const Json fresh = again.call("start_agent_conversation",
                                {{"workspaceId", kWorkspace}, {"projectId", kProject}, {"forceNew", true},
                                 {"resumeSessionId", conversation}});
  ASSERT_EQ(fresh["type"], "resolve");
  // forceNew wins even though the recorded session's id is given along with it.
  EXPECT_NE(fresh["value"], conversation);
  EXPECT_EQ(again.finish(), 0) << again.errors();
}

TEST_F(AgentProgram, StartsAreRefusedWhenSignedOutOrGivenBadIds) {
  IpcSession ipc(env);
  // Nobody is signed in for these three. The bad ids are still reported as bad ids, which shows
  // that they are checked before the user; only the case with two valid ids gets as far as the
  // sign-in check.
  const struct {
    Json args;
    std::string error_prefix;
  } cases[] = {
      {{{"workspaceId", "x"}, {"projectId", kProject}}, "Invalid workspace ID: "},
      {{{"workspaceId", kWorkspace}, {"projectId", "y"}}, "Invalid project ID: "},
      {{{"workspaceId", kWorkspace}, {"projectId", kProject}}, "Cannot start agent conversation without authenticated user: "},
  };
  for (const auto& c : cases) {
    const Json answer = ipc.call("start_agent_conversation", c.args);
    ASSERT_EQ(answer["type"], "reject") << answer.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << answer.dump();
  }
  sign_in(ipc);
  const Json bad_session = ipc.call("start_agent_conversation", {{"workspaceId", kWorkspace},
                                                                 {"projectId", kProject},
                                                                 {"resumeSessionId", "nope"},
                                                                 {"forceNew", true}});
  // With a user signed in, a malformed session id is refused even when forceNew is set, so the
  // flag does not skip the check.
  EXPECT_EQ(bad_session["error"].get<std::string>().rfind("Invalid session ID: ", 0), 0u) << bad_session.dump();
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
}

}  // namespace
