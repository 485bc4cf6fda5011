// The workspace clean-up through the built program: fake-hosted as a child
// (sign-in, the task service with tasks of its script), `quenlor ipc`
// signed in on it, the stores written through their own commands, an agent
// conversation on the fake model service recorded in the user's real
// sessions store; and live sessions on build/fake-bridge: a paper-live one
// and a Live one trading the bridge's simulated account on evidence the
// application authenticates. "K..." is the workspace the view keeps,
// "G..." the one it deleted.
#include <gtest/gtest.h>
#include <bson/bson.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/secure/key_escrow.h"
#include "common/keyring/keyring.h"
#include "ordano/rollout/session_store.h"
#include "support/child_process.h"
#include "support/fake_model_server.h"
#include "support/ipc_child.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace cleanup_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;

// The three ids differ only in their last digit, so a sweep that compared less than the whole id
// would confuse them. Both workspaces use the one project id, which leaves the workspace part
// alone to tell their records apart.
constexpr const char* kKept = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a0b1";
constexpr const char* kGone = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a0b2";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a0b3";

// Everything a test writes lies under one temporary home, and `env` carries that home, the runtime
// folder and the service addresses to the program. A test calls start_hosted first, adds its own
// settings to `env`, and only then starts an IpcChild with it, because the child gets the map when
// it is constructed.
class CleanupProgram : public ::testing::Test {
 protected:
  // fake-hosted with `script`, its requests logged; the program's settings.
  void start_hosted(const Json& script) {
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before the child process is started on it.
    std::ofstream(home / "hosted.json") << script.dump();
    hosted = std::make_unique<ChildProcess>(
        QUENLOR_FAKE_HOSTED,
        std::vector<std::string>{"--script", (home / "hosted.json").string(), "--log", (home / "hosted.log").string()},
        std::map<std::string, std::string>{});
    // The service prints its base address first and then the settings a client needs. Reading
    // these lines also serves as the wait until it is up, ten seconds at most for each line.
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted->error_text();
    // Exactly eleven settings are expected. With fewer, a read yields no "export " line and the
    // assertion shows what came instead; a twelfth would stay unread and be absent from `env`.
    for (int i = 0; i < 11; ++i) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const auto eq = line.find('=');
      // The name lies between "export " (seven characters) and the equals sign, the value between
      // one quoting character on each side. For export A='b' the line has 12 characters and eq is
      // 8: the name is substr(7, 1), "A", and the value substr(10, 1), "b".
      env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_RUNTIME_DIR"] = (home / "run").string();
    fs::create_directories(home / "run");
    // The XDG base directory rules want the runtime folder open to its owner alone. Replacing the
    // mode gives exactly that, whatever the umask left on the new folder.
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    // With the keychain in a file under the home, publish_backtest_evidence can open the same
    // keychain from the test process.
    env["QUENLOR_KEYCHAIN"] = "file";
    // getenv gives null for an unset variable, and a std::string must not be assigned from null,
    // hence the check.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // This install's device id, which the task service's tasks name.
    fs::create_directories(home / "data" / "quenlor");
    // It has to be on disk before the program starts. The scripted tasks that name "dev-A" then
    // belong to this install, while those of "dev-B" belong to another.
    std::ofstream(home / "data" / "quenlor" / "device-id") << "dev-A";
  }
  // The code is requested before it is verified, as a user would do it. Commands that need a user
  // answer "not authenticated" until this has run, and user_id() has no folder to find.
  void sign_in(IpcChild& ipc) {
    ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
    ASSERT_EQ(ipc.call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}})["type"], "resolve");
  }
  // The signed-in user's id: the folder of the data folder's users that is
  // not the signed-out one's.
  std::string user_id() const {
    // Directory order is unspecified, so the answer is definite only while a single user has
    // signed in. A missing users folder makes the iterator throw; a folder with just the
    // signed-out user gives an empty string.
    for (const auto& entry : fs::directory_iterator(home / "data" / "quenlor" / "users")) {
      if (entry.path().filename() != "anonymous") return entry.path().filename().string();
    }
    return "";
  }
  // The log is read afresh on each call. A line that does not parse, such as one still being
  // written, is skipped instead of throwing; a parsed line must have a string "path", which is
  // compared from its first character.
  std::vector<Json> hosted_requests(const std::string& prefix) const {
    std::ifstream in(home / "hosted.log");
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(parsed);
    }
    return out;
  }
  // A log that does not exist yet reads as an empty string, so a search in it then simply finds
  // nothing.
  std::string backend_log() const {
    std::ifstream in(home / ".quenlor" / "log" / "quenlor_backend.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The service is stopped and waited for here, before the members are destroyed, because it logs
  // into the temporary home. The pointer is still null if a test ended before start_hosted.
  void TearDown() override {
    if (hosted) {
      ::kill(hosted->pid(), SIGTERM);
      (void)hosted->wait_exit(std::chrono::seconds(10));
    }
  }

  // Declared first and so destroyed last: the folder outlives the process handle below it.
  test_support::TempFolder home;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

// Counts the documents of one session in a collection. The id is put into the JSON filter
// unescaped, so it must hold no quotes or backslashes; conversation ids meet that.
std::size_t documents_of(quenlor::docstore::DocumentStore& db, std::string_view collection, const std::string& session) {
  const std::string json = R"({"session_id":")" + session + "\"}";
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()),
                                 &error);
  // The data pointer belongs to `b`, so the filter is made from it before `b` is destroyed.
  auto filter = quenlor::codec::BsonDocument::from_bytes(bson_get_data(b), b->len);
  bson_destroy(b);
  return db.count(collection, filter);
}

// A task carries its arguments as JSON text inside the JSON, so the object is dumped to a string
// first and that string becomes the member's value.
Json config_args(const Json& args) { return args.dump(); }

// Runs in stages that depend on each other: two refused sweeps, then the stores and conversations
// are filled, one real sweep, a look at each store through its own commands, and last the sessions
// store and the logs once the program has ended.
TEST_F(CleanupProgram, TheViewDeletesAWorkspace) {
  // Only "orphan 1" meets all the conditions for deletion: a known skill, the deleted workspace
  // and this device. Each of the other three fails exactly one of them, so a condition that was
  // dropped would show up as an extra DELETE.
  start_hosted({{"state",
                 {{"cron",
                   {{"tasks",
                     {{{"id", "orphan 1"},
                       {"skill", "eod-watchlist-refresh"},
                       {"config_args", config_args({{"watchlist_id", "g"}, {"workspace", kGone}, {"device", "dev-A"}})}},
                      {{"id", "foreign"},
                       {"skill", "eod-watchlist-refresh"},
                       {"config_args", config_args({{"watchlist_id", "g"}, {"workspace", kGone}, {"device", "dev-B"}})}},
                      {{"id", "unknown"},
                       {"skill", "weekly-digest"},
                       {"config_args", config_args({{"workspace", kGone}, {"device", "dev-A"}})}},
                      {{"id", "kept"},
                       {"skill", "dashboard-eod-refresh"},
                       {"config_args",
                        config_args({{"dashboard_id", "dk"}, {"workspace", kKept}, {"device", "dev-A"}})}}}}}}}}});
  quenlor::testing::FakeModelServer model;
  // Two replies are scripted, one for each conversation's single turn. Each arrives in the pieces
  // "Do" and "ne", so the answer is put together from a stream.
  model.route("POST /v1/chat/completions", {quenlor::testing::chat_chunks_reply({"Do", "ne"}, true),
                                            quenlor::testing::chat_chunks_reply({"Do", "ne"}, true)});
  // Set before the program is started below, since a later change to `env` would not reach it.
  env["QUENLOR_BASE_URL"] = model.url("/v1");
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // The same arguments are sent before sign-in and again for the real sweep, so the two answers
  // differ only because of what was done in between.
  const Json sweep = {{"liveWorkspaceIds", {kKept}}, {"evolutionSessionIds", {"e 1"}}};
  EXPECT_EQ(ipc.call("cleanup_workspaces", sweep)["error"], "not authenticated") << ipc.child().error_text();
  sign_in(ipc);
  // With no live workspace given, every record would look like one of a deleted workspace. The
  // command therefore refuses the call instead of emptying the stores.
  EXPECT_EQ(ipc.call("cleanup_workspaces", {{"liveWorkspaceIds", Json::array()}, {"evolutionSessionIds", {"e1"}}})["error"],
            "refusing to sweep with an empty workspace list");

  // The stores, through their commands.
  const Json lists = {{"watchlists",
                       {{{"id", "k"}, {"title", "K"}, {"workspace", kKept}},
                        {{"id", "g"}, {"title", "G"}, {"workspace", kGone}},
                        {{"id", "n"}, {"title", "N"}}}}};
  // Dashboards and allocations are keyed "workspace::project". The project half is equal in both
  // keys, so only the first half can decide which entry goes.
  const std::string gone_context = std::string(kGone) + "::" + kProject;
  const std::string kept_context = std::string(kKept) + "::" + kProject;
  // Each store gets one record of the deleted workspace and one of the kept one, so that both a
  // missed deletion and one too many are visible. The list without a workspace, "n", belongs to
  // neither and has to stay as well.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"watchlist_write", {{"data", lists}}},
           {"dashboard_write",
            {{"data", {{"collections", {{gone_context, {{"items", {{{"id", "dg"}}}}}},
                                        {kept_context, {{"items", {{{"id", "dk"}}}}}}}}}}}},
           {"dashboard_history_append", {{"dashboardId", "dg"}, {"snapshot", {{"as_of", "2024-05-01"}, {"rows", Json::array()}}}}},
           {"dashboard_history_append", {{"dashboardId", "dk"}, {"snapshot", {{"as_of", "2024-05-01"}, {"rows", Json::array()}}}}},
           {"allocation_write", {{"data", {{"allocations", {{gone_context, {{"capital", 1}}}, {kept_context, {{"capital", 2}}}}}}}}},
       }) {
    ASSERT_EQ(ipc.call(command, args)["type"], "resolve") << command;
  }
  // A recorded conversation of each workspace; the deleted one's is live.
  const auto converse = [&](const char* workspace) -> std::string {
    // Starts a conversation, runs one turn and returns its id only when the session is reported
    // idle. The expectations do not stop the lambda, which must return a string, so an id missing
    // from a failed start becomes "".
    const Json started =
        ipc.call("start_agent_conversation", {{"workspaceId", workspace}, {"projectId", kProject}, {"forceNew", true}});
    EXPECT_EQ(started["type"], "resolve") << started.dump() << ipc.child().error_text();
    const std::string id = started.value("value", "");
    // Taken before the turn is resumed. Events that arrive before the waits below begin are still
    // found, and those of an earlier conversation are not mistaken for this one's.
    const std::size_t turn = ipc.events_seen();
    EXPECT_EQ(ipc.call("resume_agent_turn", {{"conversationId", id}})["type"], "resolve");
    EXPECT_TRUE(ipc.wait_event("agent_session_event", [&](const Json& p) {
      return p["event"] == "ordano_task_complete" && p["conversationId"] == id;
    }, turn));
    // The end of the task and the idle status are separate events. Both waits count from the same
    // mark, so it does not matter which of the two came first.
    EXPECT_TRUE(ipc.wait_event("agent_sessions_changed", [&](const Json& p) {
      for (const Json& entry : p) {
        if (entry["conversationId"] == id && entry["status"] == "idle") return true;
      }
      return false;
    }, turn));
    return id;
  };
  // The order matters: the conversation started last is the one still live. The other way round
  // the sweep would find no live conversation of the deleted workspace, and the "stopping 1 agent
  // conversation(s)" log line would be missing.
  const std::string kept_conversation = converse(kKept);
  const std::string conversation = converse(kGone);
  ASSERT_EQ(ipc.call("list_live_agent_sessions")["value"].size(), 1u) << "the kept one, idle, went to rest";
  const fs::path user_home = home / ".quenlor" / "users" / user_id();
  // The listing is built only if the assertion fails, because the streamed part is not evaluated
  // otherwise. It then shows where the folders did end up.
  ASSERT_TRUE(fs::is_directory(user_home / "agents" / kGone / kProject)) << [&] {
    std::string listing;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) listing += e.path().string() + "\n";
    return listing;
  }();
  ASSERT_TRUE(fs::is_directory(user_home / "agents" / kKept / kProject));
  // Snapshots live under the runtime folder set in `env`, apart from the data folder and from the
  // agents' folder.
  const fs::path snapshots = home / "run" / "quenlor" / "users" / user_id();
  ASSERT_TRUE(fs::exists(snapshots / "watchlists.zir.json")) << "the conversation's tool server holds it";
  // The space of the session id "e 1" appears as an underscore in the file name. This file and the
  // shared watchlists.zir.json are the two zirCaches of the report.
  std::ofstream(snapshots / "watchlists.zir.e_1.json") << "[]";

  const auto any = [](const Json&) { return true; };
  // Counted just before the sweep, so that the comparison after it covers the sweep alone.
  const std::size_t changes = ipc.count("agent_sessions_changed", any);
  const Json report = ipc.call("cleanup_workspaces", sweep);
  ASSERT_EQ(report["type"], "resolve") << report.dump() << ipc.child().error_text();
  // Each 1 is one record made above: list "g", dashboard "dg", its history, the allocation of
  // gone_context, one workspace folder however many projects it holds, one conversation and the
  // task "orphan 1". No strategy report was saved and no live session started, hence the zeros.
  EXPECT_EQ(report["value"], Json::parse(R"({"watchlists":1,"dashboards":1,"dashboardHistories":1,"allocations":1,)"
                                          R"("strategyReports":0,"agentDirs":1,"conversationSessions":1,"cronTasks":1,)"
                                          R"("liveSessions":0,"zirCaches":2})"));
  EXPECT_EQ(ipc.count("agent_sessions_changed", any), changes) << "the sweep stops conversations quietly";
  // The kept workspace's conversation had already left the live list before the sweep, and the
  // deleted one's has now been stopped, so nothing remains.
  EXPECT_EQ(ipc.call("list_live_agent_sessions")["value"], Json::array());

  // Entries 0 and 2 are the kept list and the one without a workspace; comparing whole lists also
  // shows that neither was altered.
  EXPECT_EQ(ipc.call("watchlist_read")["value"]["watchlists"],
            Json::array({lists["watchlists"][0], lists["watchlists"][2]}));
  // The deleted workspace's key has to vanish altogether; an empty collection left under it would
  // fail the comparison.
  EXPECT_EQ(ipc.call("dashboard_read")["value"],
            Json({{"collections", {{kept_context, {{"items", {{{"id", "dk"}}}}}}}}}));
  // Reading the history of a removed dashboard is no error: it answers with an empty list of
  // snapshots.
  EXPECT_EQ(ipc.call("dashboard_history_read", {{"dashboardId", "dg"}})["value"]["snapshots"], Json::array());
  EXPECT_EQ(ipc.call("dashboard_history_read", {{"dashboardId", "dk"}})["value"]["snapshots"].size(), 1u);
  EXPECT_EQ(ipc.call("allocation_read")["value"], Json({{"allocations", {{kept_context, {{"capital", 2}}}}}}));
  EXPECT_FALSE(fs::exists(user_home / "agents" / kGone));
  EXPECT_TRUE(fs::exists(user_home / "agents" / kKept / kProject));
  EXPECT_FALSE(fs::exists(snapshots / "watchlists.zir.e_1.json"));
  // Closing its input is what ends the program. The sessions store is opened below only after the
  // exit, when the program can no longer be writing to it.
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(std::chrono::seconds(60)), 0) << ipc.child().error_text();

  // The recorded conversation is gone from the store.
  {
    const fs::path store = home / ".quenlor" / "users" / user_id() / "sessions.db";
    ASSERT_TRUE(fs::is_directory(store));
    auto db = ordano::open_sessions_db(store);
    // The kept conversation must have documents in each collection. Without that half, a misspelt
    // collection or an empty store would satisfy the zero counts too.
    for (const char* collection : {"session_scopes", "sessions", "rollout_items"}) {
      EXPECT_EQ(documents_of(*db, collection, conversation), 0u) << collection;
      EXPECT_GT(documents_of(*db, collection, kept_conversation), 0u) << collection;
    }
  }
  // One listing, one delete of the orphan (its id percent-encoded); the
  // other install's, the unknown kind and the kept workspace's stay.
  std::vector<std::string> requests;
  for (const Json& line : hosted_requests("/cron/")) {
    requests.push_back(line["method"].get<std::string>() + " " + line["target"].get<std::string>());
  }
  // The whole list is compared, order included. It therefore also proves that the two refused
  // sweeps never reached the task service.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /cron/api/v1/tasks", "DELETE /cron/api/v1/tasks/orphan%201"}));
  const std::string log = backend_log();
  for (const char* line : {"stopping 1 agent conversation(s) of deleted workspaces",
                           "deleting cloud task with no local owner", "workspace cleanup complete",
                           "WorkspaceCleanupReport { watchlists: 1, dashboards: 1, dashboard_histories: 1"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// ---- live sessions on build/fake-bridge

constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";
// 2026-01-05 14:30 UTC, a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

// The bridge: its simulated account DU1 fills orders at once; the first two
// real-time bar requests get one five-second bar at the start of each of
// ten minutes, each closing its minute at once.
Json bridge_script() {
  // Bar i starts at minute 14:30 + i and closes at 100 + i, so the last one, i = 9, is 14:39 with
  // a close of 109. Delays grow from 300 to 2100 ms, which keeps the bars in order. All closes are
  // positive: the script's Buy holds on each bar and its Sell on none.
  Json bars = Json::array();
  for (int i = 0; i < 10; ++i) {
    const double close = 100 + i;
    bars.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * i}, {"open", close}, {"high", close + 1},
                      {"low", close - 1}, {"close", close}, {"volume", 100}}},
                    {"delay_ms", 300 + 200 * i}});
  }
  // Two requests are served because the test runs two sessions, one on SYM and one on NICK; a
  // third request would match no rule.
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"fill_price", {{"SYM", 100}, {"NICK", 50}}}}},
          {"rules", {{{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 2}, {"publish", bars}}}}};
}

// The UTC date 24 hours ago, for example "2024-05-01". That is ten characters and the terminator,
// which fit in the 16. The value changes at midnight, so the test asks once and reuses the
// configuration that holds it.
std::string yesterday() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(24));
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&t));
  return text;
}

// The exact backtest's metrics, as a backtest leaves them for the dashboard.
Json backtest_metrics() {
  // Drawdown and average loss are negative percentages, the winners' figures positive ones.
  return Json::parse(R"({"data":[{"Metric":"AllQty","Value":42},{"Metric":"AllAvgProfitLossPercent","Value":1.2},
      {"Metric":"WinnersPercent","Value":55},{"Metric":"MaxSystemDrawdownPercent","Value":-18.5},
      {"Metric":"WinnersAvgProfitPercent","Value":4},{"Metric":"LosersAvgLossPercent","Value":-2.5}]})");
}

// Adds the simulated bridge to the hosted service, both running before the test body starts. The
// program itself is still started by the test, after SetUp has completed `env`.
class LiveCleanupProgram : public CleanupProgram {
 protected:
  void SetUp() override {
    std::ofstream(home / "bridge.json") << bridge_script().dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE,
        std::vector<std::string>{"--script", (home / "bridge.json").string(), "--log", (home / "bridge.log").string()},
        std::map<std::string, std::string>{});
    // The bridge's first line is a JSON object with its ports. Parsing without exceptions turns a
    // failed start into a value that is no object, so the assertion can print the bridge's own
    // error text.
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    // No tasks are scripted; the test needs the service for the sign-in.
    start_hosted(Json::object());
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
    // Names a file that the test never creates, so the ports can come only from the two settings
    // above.
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
  }
  // GoogleTest calls only the most derived TearDown, so the base one is called explicitly; without
  // that the hosted service would not be stopped in order.
  void TearDown() override {
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
    CleanupProgram::TearDown();
  }
  // The commands of `type` the bridge has been sent.
  std::size_t bridge_commands(const std::string& type) const {
    // Counts from the start of the bridge's log at each call. A test that wants to know what a
    // step caused compares the counts before and after it.
    std::ifstream in(home / "bridge.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["command"].is_object() && parsed["command"].value("type", "") == type) ++n;
    }
    return n;
  }
  // The evidence a finished exact backtest of `cfg` leaves: the artifact
  // under the signed-in user's key, as the backtest's writer publishes it.
  void publish_backtest_evidence(const Json& cfg) {
    // The artifact is written by the test process and not by the program, so this process needs
    // the same HOME for as long as the function runs.
    test_support::ScopedEnv home_env("HOME", home.path().string());
    const quenlor::keyring::FileKeyringStore keychain(home / ".quenlor" / "keychain" / "items.json");
    // Works only after sign_in: the user's id and the key in the keychain file do not exist
    // before. The assertion stops here if there is no key.
    const auto master = quenlor::app::try_load_master_key_from_keychain(keychain, user_id());
    ASSERT_TRUE(master);
    const quenlor::codec::JsonValue config = quenlor::app::eligibility_backtest_config(cfg);
    // The reference is derived from the script, the reduced configuration and the tickers. The
    // later live_eligibility_prepare call must use the same three, or it would look for other
    // evidence than what is published here.
    const auto ref = quenlor::app::eligibility_backtest_ref(kScript, config, {"SYM"});
    quenlor::app::persist_strategy_baseline_artifact(quenlor::app::trusted_baseline_key(*master), ref.reference,
                                                     kScript, config, {"SYM"}, backtest_metrics(),
                                                     cfg["dateRange"]["start"].get<std::string>(),
                                                     cfg["dateRange"]["end"].get<std::string>());
  }

  std::unique_ptr<ChildProcess> bridge;
};

// Status events name the run "run_id", frontiers "runId".
bool of_run(const Json& payload, const char* run_id) {
  // Tries "run_id", then "runId", then falls back to an empty string, so a payload with neither
  // name matches no real run.
  return payload.value("run_id", payload.value("runId", std::string())) == run_id;
}

// Two sessions of the deleted workspace go through the same sweeps with different ends. The Live
// one is paused and announced and stays listed; the paper one is halted by the first sweep and its
// record removed by the second.
TEST_F(LiveCleanupProgram, ALiveSessionOfADeletedWorkspaceWaitsPausedForTheUser) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  sign_in(ipc);
  // This one object is used to publish the evidence, to ask for eligibility and to start the
  // session. Changing a field between those steps could break the match between the configuration
  // and its evidence.
  Json live = {{"provider", "tws"},
               {"runId", "live-1"},
               {"tickers", {"SYM"}},
               {"timeframe", "1m"},
               {"warmupDays", 0},
               {"allocatedCapital", 1000},
               {"dateRange", {{"start", "2025-01-02"}, {"end", yesterday()}}},
               {"executionMode", "live"},
               {"account", "DU1"},
               {"allowLiveOrders", true},
               {"capitalCurrency", "USD"},
               {"workspace", kGone}};
  // Comes after sign_in, which creates the user's key, and before the eligibility call, which
  // looks for the artifact.
  publish_backtest_evidence(live);
  const Json evidence = ipc.call("live_eligibility_prepare", {{"scriptSource", kScript}, {"params", {{"dataSourceConfig", live}}}});
  ASSERT_EQ(evidence["type"], "resolve") << evidence.dump() << ipc.child().error_text();
  ASSERT_EQ(evidence["value"]["eligible"], true) << evidence.dump();
  // The two references exist only once the evidence has been accepted, so they are added between
  // the eligibility check and the start.
  live["backtestRef"] = evidence["value"]["backtestRef"];
  live["confidenceBaselinePath"] = evidence["value"]["confidenceBaselinePath"];
  const Json started = ipc.call("live_session_start", {{"scriptSource", kScript}, {"params", {{"dataSourceConfig", live}}}});
  ASSERT_EQ(started["type"], "resolve") << started.dump() << ipc.child().error_text();
  // 14:39 is the minute of the tenth and last scripted bar. Once the frontier is there, no further
  // bar can set off an order, and the order counts taken later stay comparable.
  ASSERT_TRUE(ipc.wait_event("zir-live-frontier", [](const Json& p) {
    return of_run(p, "live-1") && p["frontier"] == "2026-01-05T14:39:00Z";
  })) << ipc.child().error_text();
  // Without at least one real order, the later checks that none is added or cancelled would prove
  // nothing.
  ASSERT_GE(bridge_commands("PlaceOrder"), 1u) << "the Live session trades the bridge's account";

  // No live mode and no permission for live orders are given, and the baseline stands in the
  // request itself, so no published evidence is needed. Its ticker differs from the Live
  // session's, while account and workspace are the same.
  const Json paper = {{"provider", "tws"},
                      {"runId", "paper-1"},
                      {"tickers", {"NICK"}},
                      {"timeframe", "1m"},
                      {"warmupDays", 0},
                      {"allocatedCapital", 1000},
                      {"account", "DU1"},
                      {"workspace", kGone},
                      {"confidenceBaseline",
                       {{"recent_window", "2y"}, {"mean_return", 0.01}, {"stddev_return", 0.02}, {"win_rate", 0.55},
                        {"max_drawdown", 0.1}, {"n_trades", 40}}}};
  const Json paper_started = ipc.call("live_session_start", {{"scriptSource", kScript}, {"params", paper}});
  ASSERT_EQ(paper_started["type"], "resolve") << paper_started.dump();
  ASSERT_TRUE(ipc.wait_event("zir-live-frontier", [](const Json& p) {
    return of_run(p, "paper-1") && p["frontier"] == "2026-01-05T14:39:00Z";
  }));

  // Both sessions have used up their bars by now, so any order beyond this count would come from
  // the sweep.
  const std::size_t orders = bridge_commands("PlaceOrder");
  // Status events before this mark belong to the start of the sessions and must not satisfy the
  // waits below.
  const std::size_t mark = ipc.events_seen();
  const Json sweep = {{"liveWorkspaceIds", {kKept}}, {"evolutionSessionIds", Json::array()}};
  const Json first = ipc.call("cleanup_workspaces", sweep);
  ASSERT_EQ(first["type"], "resolve") << first.dump() << ipc.child().error_text();
  EXPECT_EQ(first["value"]["liveSessions"], 1) << "the paper-live session only";
  // Compares the whole payload, so an additional member would fail as well. The two counts that
  // follow show one announcement for live-1 and none for another session.
  const auto orphan = [](const Json& p) { return p == Json({{"run_id", "live-1"}, {"workspace", kGone}}); };
  EXPECT_EQ(ipc.count("live-session-orphaned", orphan), 1u);
  EXPECT_EQ(ipc.count("live-session-orphaned", [](const Json&) { return true; }), 1u);
  EXPECT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) { return of_run(p, "live-1") && p["status"] == "paused"; }, mark));
  EXPECT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) { return of_run(p, "paper-1") && p["status"] == "halted"; }, mark));
  // The Live session's orders and position stay as they are.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The second's wait above gives a late order or cancellation time to reach the bridge's log
  // before the counts are read.
  EXPECT_EQ(bridge_commands("PlaceOrder"), orders);
  EXPECT_EQ(bridge_commands("CancelOrder"), 0u);
  const Json listed = ipc.call("live_session_list")["value"];
  // The halted paper session is still listed: the first sweep ends it but leaves its record.
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  for (const Json& session : listed) {
    if (session["run_id"] == "live-1") EXPECT_EQ(session["status"], "paused");
  }

  // A later sweep takes the ended paper session's record and leaves the
  // Live one, paused or not, to the user.
  const std::size_t again = ipc.events_seen();
  const Json second = ipc.call("cleanup_workspaces", sweep);
  // Counted once more, now for the removal of paper-1's record. The same session thus adds 1 to
  // each of the two reports, first for being stopped and then for being removed.
  EXPECT_EQ(second["value"]["liveSessions"], 1);
  EXPECT_EQ(ipc.count("live-session-orphaned", [](const Json&) { return true; }), 1u) << "announced once";
  EXPECT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) { return of_run(p, "paper-1") && p["status"] == "removed"; }, again));
  // Only live-1 is left, since paper-1's record went with the second sweep.
  EXPECT_EQ(ipc.call("live_session_list")["value"].size(), 1u);
  EXPECT_EQ(bridge_commands("PlaceOrder"), orders);
  EXPECT_EQ(bridge_commands("CancelOrder"), 0u);
  const std::string log = backend_log();
  EXPECT_NE(log.find("live session of a deleted workspace paused; its orders and positions are kept for the user"),
            std::string::npos);
  EXPECT_NE(log.find("stopping live session whose workspace was deleted"), std::string::npos);
  // The program must also end in order while a paused Live session remains.
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(std::chrono::seconds(60)), 0) << ipc.child().error_text();
}

}  // namespace cleanup_program_test
