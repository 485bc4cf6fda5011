// The workspace clean-up as the view calls it, on an application whose user
// signs in through the account's own commands on fake-hosted (in process),
// over the real encrypted stores, the snapshot folder, the agent folders, a
// sessions store and the task service's tasks. "1111..." is the workspace
// the view still has, "2222..." the one it deleted.
#include <bson/bson.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/sessions.h"
#include "app/live/allocation/allocation.h"
#include "app/shell/device_id.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "app/watchlists/store.h"
#include "app/workspace_cleanup/workspace_cleanup.h"
#include "common/async/run_blocking.h"
#include "ordano/rollout/session_store.h"
#include "vesko/memory/recall/recall_memory.h"
#include "../workspace/workspace_app.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

namespace fs = std::filesystem;
using codec::JsonValue;
using quenlor::testing::HostedJson;

// Lower-case ids in the usual UUID form, because the agent folder sweep removes only folders whose
// name is a UUID.
constexpr const char* kKept = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGone = "22222222-2222-4222-8222-222222222222";
constexpr const char* kProject = "33333333-3333-4333-8333-333333333333";

JsonValue j(const std::string& text) { return JsonValue::parse(text); }
// `text` with every "$K" and "$G" made the kept and the deleted workspace.
std::string ws(std::string text) {
  // "$G::p" becomes the deleted id followed by "::p". The search goes on from the place just
  // replaced, and it ends because the ids contain no dollar sign.
  for (const auto& [from, to] : {std::pair{"$K", kKept}, std::pair{"$G", kGone}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, 2, to);
  }
  return text;
}

// Reads in binary, since the encrypted stores are compared byte for byte. A file that does not
// exist reads as empty.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns JSON text into a document for inserting or filtering; text that does not parse is reported
// with the parser's message. The result is made before `b`, which owns the bytes, is destroyed.
quenlor::codec::BsonDocument bson(const std::string& json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()),
                                 &error);
  EXPECT_NE(b, nullptr) << error.message;
  auto out = quenlor::codec::BsonDocument::from_bytes(bson_get_data(b), b->len);
  bson_destroy(b);
  return out;
}

// Only the id and the scope differ between reports. The scope matters later: a report is loaded by
// its id together with the workspace and project it was saved under.
StrategyReportSnapshot report_of(const std::string& id, const std::string& workspace) {
  StrategyReportSnapshot s;
  s.report_id = id;
  s.scope = {workspace, kProject};
  s.runtime_id = "rt-1";
  s.script_source = "Buy = 1;";
  s.arguments = JsonValue::object();
  s.result = JsonValue::object();
  s.dashboard = JsonValue::object();
  return s;
}

// An evolution session of this process owning `snapshot`.
std::unique_ptr<evolution::VazozIzuvirSession> evolution_session(const fs::path& snapshot) {
  // Builds a session that can be registered as running but is never started. The folder of
  // `snapshot` must exist, since a stream that cannot open its file writes nothing. The "before"
  // content lets a test see whether the sweep rewrote the file.
  evolution::OrdanoMutationEngineOptions options;
  options.agent_home = snapshot.parent_path() / "agent-home";
  auto engine = evolution::OrdanoMutationEngine::make(std::move(options));
  vesko::evolution::domains::zir_trading::ZirTradingDomain domain(
      vesko::evolution::domains::zir_trading::ZirTradingEvaluator(evolution::ZirTradingConfig{}), "");
  auto session = std::make_unique<evolution::VazozIzuvirSession>(evolution::SessionController::with_experience_tracking(
      std::move(domain), std::move(engine), evolution::build_evolution_config(), {}));
  session->watchlist_snapshot_path = snapshot;
  std::ofstream(snapshot) << "[\"before\"]";
  return session;
}

// Puts the clean-up command, a recall memory on a store of its own and a private runtime folder on
// top of the workspace application. The path helpers depend on the signed-in user, so tests call
// sign_in before they use them.
struct CleanupApp : WorkspaceApp {
  // Kept unset while the fixture lives, so that a value from the machine's own environment cannot
  // influence the task service's address.
  test_support::ScopedEnv no_fallback{"NEXT_PUBLIC_VESKO_CRON_API_BASE_URL", std::nullopt};
  test_support::TempFolder runtime;
  std::unique_ptr<test_support::ScopedEnv> runtime_env;
  test_support::TempFolder sessions;
  std::shared_ptr<AppState> state;

  void install_more(AppServices&, CommandRegistry& commands) override { install_workspace_cleanup(commands); }
  void SetUp() override {
    // The runtime folder and its variable are ready before the base SetUp builds the application,
    // and the mode is the owner-only one that XDG asks for.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    runtime_env = std::make_unique<test_support::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    // The id is process-wide, which is why TearDown clears it again. Tasks that name "dev-A" count
    // as this install's own.
    set_device_id("dev-A");
    WorkspaceApp::SetUp();
    // Possible only after the base SetUp, which creates the application that holds the state.
    state = t->app.try_state<AppState>();
    auto memory = std::make_shared<vesko::RecallMemory>(sessions / "sessions.db", std::chrono::hours(1));
    // The coroutine gets its pointers as parameters, not as captures: parameters live in the
    // coroutine's own frame, while captures would live in the temporary lambda. The slot is
    // changed under its lock, as other users of the memory take that lock too.
    t->app.runtime().block_on([](std::shared_ptr<AppState> s, std::shared_ptr<vesko::RecallMemory> m)
                                  -> boost::asio::awaitable<void> {
      auto held = co_await s->recall_memory.lock();
      *held = std::move(m);
    }(state, memory));
  }
  void TearDown() override { clear_device_id(); }

  // The first half tells whether the command succeeded. The second is then the report, and
  // otherwise the error text, which is why tests can compare it with a plain string.
  std::pair<bool, JsonValue> sweep(const std::vector<std::string>& live, const std::vector<std::string>& evolution = {}) {
    JsonValue args = JsonValue::object();
    args["liveWorkspaceIds"] = live;
    args["evolutionSessionIds"] = evolution;
    return invoke("cleanup_workspaces", args);
  }
  // Empty while nobody is signed in; the three folders below would then point at the common users
  // folder instead of one user's.
  std::string user() { return state->active_user_id.read().value_or(""); }
  // The sweep works in three separate places: the encrypted stores here, the agents' folders under
  // the home, and the snapshots under the runtime folder.
  fs::path data_dir() { return t->root / "data" / "users" / user(); }
  fs::path home_dir() { return home / ".quenlor" / "users" / user(); }
  fs::path snapshot_dir() { return runtime / "quenlor" / "users" / user(); }
  // The whole list is read, extended and handed back, so tasks put earlier stay in it and keep
  // their order. The arguments are stored as JSON text, as the task service keeps them.
  void put_task(const std::string& id, const std::string& skill, const JsonValue& args) {
    HostedJson all = hosted.state()["cron"]["tasks"];
    all.push_back({{"id", id}, {"skill", skill}, {"config_args", args.dump()}});
    hosted.merge_state({{"cron", {{"tasks", all}}}});
  }
  std::vector<std::string> task_ids() {
    std::vector<std::string> out;
    // The state is held in a local first: looping directly over a member of the returned temporary
    // would leave the loop with a dangling reference.
    const HostedJson state = hosted.state();
    for (const auto& task : state["cron"]["tasks"]) out.push_back(task["id"]);
    return out;
  }
  // Opens the same path as the recall memory set up above, so the tests count in the store that
  // the sweep works on.
  std::shared_ptr<docstore::DocumentStore> db() { return ordano::open_sessions_db(sessions / "sessions.db"); }
  // Makes what a recorded conversation leaves: the scope through the recall memory, then one
  // session document and two rollout items inserted directly. An untouched session therefore
  // counts 1, 1 and 2 in the three collections.
  void recorded_session(const std::string& session, const std::string& workspace) {
    // The pointer is copied out under the lock and used after the lock is released, so the
    // blocking call below does not hold it.
    auto memory = t->app.runtime().block_on(
        [](std::shared_ptr<AppState> s) -> boost::asio::awaitable<std::shared_ptr<vesko::RecallMemory>> {
          auto held = co_await s->recall_memory.lock();
          co_return *held;
        }(state));
    ASSERT_TRUE(async::run_blocking(memory->set_session_scope(vesko::RecallId::from_string(session),
                                                              vesko::RecallId::from_string(workspace),
                                                              vesko::RecallId::from_string(kProject)))
                    .ok());
    db()->insert_one("sessions", bson(R"({"session_id":")" + session + R"(","meta":{}})"));
    db()->insert_many("rollout_items", {bson(R"({"session_id":")" + session + R"(","n":1})"),
                                        bson(R"({"session_id":")" + session + R"(","n":2})")});
  }
  // The id goes into the filter unescaped, which suits the plain UUIDs used here.
  std::size_t count(std::string_view collection, const std::string& session) {
    return db()->count(collection, bson(R"({"session_id":")" + session + "\"}"));
  }
};

// Each store is given something a sweep would remove, so that the refusal is seen to come before
// any work and not just to find nothing.
TEST_F(CleanupApp, NothingIsTouchedWithoutAWorkspaceListOrASignedInUser) {
  EXPECT_EQ(sweep({kKept}).second, "not authenticated");
  sign_in();
  watchlists::write_watchlists_json(t->app, j(ws(R"({"watchlists":[{"id":"w","workspace":"$G"}]})")));
  write_allocations_json(t->app, j(ws(R"({"allocations":{"$G::p":{}}})")));
  fs::create_directories(snapshot_dir());
  std::ofstream(snapshot_dir() / "watchlists.zir.e1.json") << "[]";
  fs::create_directories(home_dir() / "agents" / kGone);
  // The encrypted files are compared as bytes. Even a rewrite with the same content would show,
  // because it would be encrypted anew.
  const std::string lists = bytes_of(data_dir() / "watchlists.enc");
  const std::string allocations = bytes_of(data_dir() / "strategy-allocations.enc");
  // The evolution id is a valid one whose snapshot exists, yet the empty workspace list alone must
  // stop the whole call, that file included.
  const auto [ok, error] = sweep({}, {"e1"});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "refusing to sweep with an empty workspace list");
  EXPECT_EQ(bytes_of(data_dir() / "watchlists.enc"), lists);
  EXPECT_EQ(bytes_of(data_dir() / "strategy-allocations.enc"), allocations);
  EXPECT_TRUE(fs::exists(snapshot_dir() / "watchlists.zir.e1.json"));
  EXPECT_TRUE(fs::exists(home_dir() / "agents" / kGone));
}

// Covers the stores in a single sweep, with records at the edges of each rule. The counts are
// checked first, then what is left in each place, then the log.
TEST_F(CleanupApp, EveryStoreLosesTheDeletedWorkspace) {
  CapturedLog log;
  sign_in();
  // Four cases: no workspace, an empty one, the kept one and the deleted one. Only "d" goes, since
  // a list that names no workspace is not taken for an orphan.
  const JsonValue lists = j(ws(R"({"watchlists":[{"id":"a"},{"id":"b","workspace":""},{"id":"c","workspace":"$K"},)"
                               R"({"id":"d","workspace":"$G"}],"other":1})"));
  watchlists::write_watchlists_json(t->app, lists);
  // "d1" stands in two lists of the deleted collection but counts as one dashboard. "x" lies in a
  // kept collection and names the deleted workspace itself, so it is removed on its own. Together
  // they make the 2 in the report.
  write_dashboards_json(t->app, j(ws(R"({"collections":{"$G::p":{"mine":[{"id":"d1"}],"pinned":[{"id":"d1"}]},)"
                                     R"("$K::p":{"mine":[{"id":"k1"},{"id":"x","workspace":"$G"}]}}})")));
  // One history for each dashboard; those of "d1" and "x" follow their dashboards, and that of
  // "k1" stays.
  for (const char* id : {"k1", "d1", "x"}) {
    append_dashboard_history(t->app, id, j(R"({"as_of":"2024-05-01","rows":[]})"), "");
  }
  // Keys whose workspace half is "default" or empty name no deleted workspace and survive. Of the
  // four, only "$G::pA" is removed.
  write_allocations_json(t->app,
                         j(ws(R"({"allocations":{"default::x":{"c":1},"::p":{"c":2},"$K::pA":{"c":3},"$G::pA":{"c":4}}})")));
  save_strategy_report(*state, report_of("r1", kKept));
  save_strategy_report(*state, report_of("r2", kGone));
  // Snapshots: an evolution session's (its id sanitised) and the shared one.
  fs::create_directories(snapshot_dir());
  // The session id passed to the sweep is "a-b c"; the hyphen and the space both become
  // underscores in the file name.
  std::ofstream(snapshot_dir() / "watchlists.zir.a_b_c.json") << "[]";
  std::ofstream(snapshot_dir() / "watchlists.zir.json") << "[]";
  fs::create_directories(home_dir() / "agents" / kGone / kProject);
  fs::create_directories(home_dir() / "agents" / kKept / kProject);
  // Two sessions of the deleted workspace and one of the kept, so that the count shows the sweep
  // does not stop after the first.
  const std::string s1 = "44444444-4444-4444-8444-000000000001", s2 = "44444444-4444-4444-8444-000000000002",
                    s3 = "44444444-4444-4444-8444-000000000003";
  recorded_session(s1, kGone);
  recorded_session(s2, kGone);
  recorded_session(s3, kKept);
  // One task to delete, and three that each miss one condition: another device, an unknown skill,
  // a workspace that still exists.
  put_task("orphan", "eod-watchlist-refresh", j(ws(R"({"watchlist_id":"c","workspace":"$G","device":"dev-A"})")));
  put_task("foreign", "eod-watchlist-refresh", j(ws(R"({"watchlist_id":"c","workspace":"$G","device":"dev-B"})")));
  put_task("unknown", "something-else", j(ws(R"({"workspace":"$G","device":"dev-A"})")));
  put_task("kept", "dashboard-eod-refresh", j(ws(R"({"dashboard_id":"k1","workspace":"$K","device":"dev-A"})")));

  // "missing" has no snapshot file. It neither fails the sweep nor adds to the count.
  const auto [ok, reply] = sweep({kKept}, {"a-b c", "missing"});
  ASSERT_TRUE(ok) << reply.dump();
  // Comparing the text fixes the order of the members as well as their values. Conversations count
  // by session, so the rollout items of s1 and s2 do not raise the 2.
  EXPECT_EQ(reply.dump(),
            R"({"watchlists":1,"dashboards":2,"dashboardHistories":2,"allocations":1,"strategyReports":1,)"
            R"("agentDirs":1,"conversationSessions":2,"cronTasks":1,"liveSessions":0,"zirCaches":2})");
  // The text above cannot tell a signed number from an unsigned one, so the type is checked
  // separately.
  for (const auto& [key, value] : reply.items()) EXPECT_TRUE(value.is_number_unsigned()) << key;

  JsonValue expected = lists;
  // Index 3 is list "d". The rest of the document, the member "other" included, must come back
  // unchanged.
  expected["watchlists"].erase(3);
  EXPECT_EQ(watchlists::read_watchlists_json(t->app), expected) << "other members stay";
  // The deleted collection disappears with its key, while the kept one loses only "x" from its
  // list.
  EXPECT_EQ(read_dashboards_json(t->app)->dump(), ws(R"({"collections":{"$K::p":{"mine":[{"id":"k1"}]}}})"));
  EXPECT_EQ(read_history_json(t->app)["dashboards"].size(), 1u);
  EXPECT_TRUE(read_history_json(t->app)["dashboards"].contains("k1"));
  EXPECT_EQ(read_allocations_json(t->app)->dump(),
            ws(R"({"allocations":{"default::x":{"c":1},"::p":{"c":2},"$K::pA":{"c":3}}})"));
  // Each report is asked for under the scope it was saved with, so the second failure comes from
  // the removal and not from a wrong scope.
  EXPECT_NO_THROW(load_strategy_report(*state, "r1", {kKept, kProject}));
  EXPECT_ANY_THROW(load_strategy_report(*state, "r2", {kGone, kProject}));
  EXPECT_FALSE(fs::exists(snapshot_dir() / "watchlists.zir.a_b_c.json"));
  EXPECT_FALSE(fs::exists(snapshot_dir() / "watchlists.zir.json"));
  EXPECT_FALSE(fs::exists(home_dir() / "agents" / kGone));
  EXPECT_TRUE(fs::exists(home_dir() / "agents" / kKept / kProject));
  for (const std::string& s : {s1, s2}) {
    // The counts are unsigned, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(count("session_scopes", s) + count("sessions", s) + count("rollout_items", s), 0u) << s;
  }
  EXPECT_EQ(count("session_scopes", s3), 1u);
  EXPECT_EQ(count("sessions", s3), 1u);
  EXPECT_EQ(count("rollout_items", s3), 2u);
  // The three remaining tasks keep their order.
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"foreign", "unknown", "kept"}));
  EXPECT_TRUE(log.has("deleting cloud task with no local owner"));

  // Checked first because back() on an empty list is undefined. The report must be in the very
  // last line, after the work of all steps.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("workspace cleanup complete"), std::string::npos) << log.lines.back();
  EXPECT_NE(log.lines.back().find(
                "WorkspaceCleanupReport { watchlists: 1, dashboards: 2, dashboard_histories: 2, allocations: 1, "
                "strategy_reports: 1, agent_dirs: 1, conversation_sessions: 2, cron_tasks: 1, live_sessions: 0, "
                "zir_caches: 2 }"),
            std::string::npos)
      << log.lines.back();
}

// Every record here belongs to the kept workspace. The sweep has to notice that nothing changes
// and leave the files alone instead of writing the same content back.
TEST_F(CleanupApp, ASweepThatRemovesNothingWritesNothing) {
  sign_in();
  watchlists::write_watchlists_json(t->app, j(ws(R"({"watchlists":[{"id":"a","workspace":"$K"}]})")));
  write_dashboards_json(t->app, j(ws(R"({"collections":{"$K::p":{"mine":[{"id":"k1"}]}}})")));
  append_dashboard_history(t->app, "k1", j(R"({"as_of":"2024-05-01","rows":[]})"), "");
  write_allocations_json(t->app, j(ws(R"({"allocations":{"$K::p":{}}})")));
  const std::vector<std::string> files = {"watchlists.enc", "dashboards.enc", "dashboard-history.enc",
                                          "strategy-allocations.enc"};
  std::vector<std::string> before;
  // Taken after all the writes and before the sweep, so a difference can come only from the sweep.
  for (const auto& f : files) before.push_back(bytes_of(data_dir() / f));
  const auto [ok, reply] = sweep({kKept});
  ASSERT_TRUE(ok) << reply.dump();
  for (const auto& [key, value] : reply.items()) EXPECT_EQ(value, 0u) << key;
  // A rewrite would re-encrypt under a fresh nonce.
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(bytes_of(data_dir() / files[i]), before[i]) << files[i];
}

TEST_F(CleanupApp, TheHistoryFollowsTheDashboardDocument) {
  // Each case starts with two histories, "k1" and "d9"; `histories` is how many the sweep removes
  // and `left` how many remain, so the two add up to 2. A missing store says nothing about which
  // dashboards exist, whereas a document without collections says that there are none.
  const struct {
    const char* name;
    const char* dashboards;  // nullptr: no dashboard store
    std::uint64_t histories;
    std::size_t left;
  } cases[] = {
      {"no dashboard store: the history is left alone", nullptr, 0, 2},
      {"no collections: every entry goes", R"({"other":{}})", 2, 0},
      {"a kept dashboard keeps its history", R"({"collections":{"$K":{"a":[{"id":"k1"}]}}})", 1, 1},
  };
  sign_in();
  for (const auto& c : cases) {
    // The files are removed at the start of each round so that no case inherits the stores of the
    // one before. The overload with an error code keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove(data_dir() / "dashboards.enc", ignored);
    fs::remove(data_dir() / "dashboard-history.enc", ignored);
    if (c.dashboards) write_dashboards_json(t->app, j(ws(c.dashboards)));
    for (const char* id : {"k1", "d9"}) append_dashboard_history(t->app, id, j(R"({"as_of":"2024-05-01","rows":[]})"), "");
    const auto [ok, reply] = sweep({kKept});
    ASSERT_TRUE(ok) << reply.dump();
    // Zero in all cases: histories go because the document does not list their dashboard, even
    // when this sweep removed no dashboard itself.
    EXPECT_EQ(reply["dashboards"], 0u) << c.name;
    EXPECT_EQ(reply["dashboardHistories"], c.histories) << c.name;
    EXPECT_EQ(read_history_json(t->app)["dashboards"].size(), c.left) << c.name;
  }
}

TEST_F(CleanupApp, SnapshotsInUseAreRewrittenFromThePrunedStore) {
  sign_in();
  watchlists::write_watchlists_json(t->app, j(ws(R"({"watchlists":[{"id":"k","workspace":"$K"},{"id":"g","workspace":"$G"}]})")));
  // The shared snapshot an agent conversation holds, and a running
  // evolution session's own.
  const auto shared = watchlists::register_zir_snapshot(t->app);
  // Checked before it is dereferenced; without a registered snapshot the rest of the test has
  // nothing to look at.
  ASSERT_TRUE(shared);
  const fs::path running = snapshot_dir() / "watchlists.zir.run_1.json";
  // The helper fills the file with "before", so the comparison below can succeed only if the sweep
  // wrote it again. The folder exists by then because the shared snapshot was registered first.
  async::run_blocking(evolution::register_session("run 1", evolution_session(running)));
  // "run 1" is named for deletion although it is still running. Its file is not counted as
  // deleted; it gets new content in place.
  const auto [ok, reply] = sweep({kKept}, {"run 1"});
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_EQ(reply["zirCaches"], 1u) << "the shared file was deleted, then written again";
  // A snapshot is the bare array of lists, without the "watchlists" member around it that the
  // store has.
  const std::string pruned = ws(R"([{"id":"k","workspace":"$K"}])");
  EXPECT_EQ(bytes_of(*shared), pruned);
  EXPECT_EQ(bytes_of(running), pruned);
  // Both registrations are given back, so that later tests in this process do not find a snapshot
  // or a session still in use.
  watchlists::release_zir_snapshot(*shared);
  (void)async::run_blocking(evolution::remove_session("run 1"));
}

TEST_F(CleanupApp, ASnapshotThatCannotBeDeletedFailsTheSweep) {
  sign_in();
  // A folder stands where the file should be. It has to contain something, because an empty folder
  // could be removed just like a file; the error then carries the path and the system's own text.
  const fs::path blocked = snapshot_dir() / "watchlists.zir.json";
  fs::create_directories(blocked / "inside");
  const auto [ok, error] = sweep({kKept});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "failed to delete " + blocked.string() + ": Directory not empty");
}

TEST_F(CleanupApp, WithoutRecallMemoryTheConversationsStepFails) {
  sign_in();
  // Empties the slot that SetUp filled, taking the same lock. The sweep must report the missing
  // memory as an error instead of passing over the conversations.
  t->app.runtime().block_on([](std::shared_ptr<AppState> s) -> boost::asio::awaitable<void> {
    auto held = co_await s->recall_memory.lock();
    held->reset();
  }(state));
  EXPECT_EQ(sweep({kKept}).second, "Recall memory not initialized");
}

TEST_F(CleanupApp, ACloudFailureIsOnlyAWarning) {
  CapturedLog log;
  sign_in();
  // The listing of tasks answers with status 500. The rest of the sweep still succeeds, the task
  // count stays 0, and the tasks are left for a later sweep.
  hosted.script({{"routes", {{"GET /cron/api/v1/tasks", {{{"status", 500}, {"body", "down"}}}}}}});
  const auto [ok, reply] = sweep({kKept});
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_EQ(reply["cronTasks"], 0u);
  EXPECT_TRUE(log.has("orphan cron task sweep failed; retrying next sweep"));
}

TEST_F(CleanupApp, TwoSweepsAtOnceRemoveAndCountEachRecordOnce) {
  sign_in();
  // The allocations document has no lock of its own: only one sweep at a
  // time keeps two from both removing (and counting) the same key.
  for (int round = 0; round < 5; ++round) {
    // Written anew in each round, with two keys to remove and one to keep.
    write_allocations_json(t->app, j(ws(R"({"allocations":{"$K::p":{},"$G::a":{},"$G::b":{}}})")));
    std::pair<bool, JsonValue> a, b;
    // `b` is written by the other thread and read only after join, so the two threads never touch
    // it at the same time.
    std::thread other([&] { b = sweep({kKept}); });
    a = sweep({kKept});
    other.join();
    ASSERT_TRUE(a.first && b.first) << a.second.dump() << b.second.dump();
    // Whichever sweep comes first removes both keys and the other finds none, for example 2 + 0.
    // If both had read the document before either wrote it, the sum would be 4.
    EXPECT_EQ(a.second["allocations"].get<int>() + b.second["allocations"].get<int>(), 2) << round;
  }
}

// The agent folders as the sweep finds them under one user's root.
TEST(CleanupAgentFolders, OnlyRealUuidFoldersOutsideTheLiveSetGo) {
  test_support::TempFolder root;
  test_support::TempFolder outside;
  const fs::path agents = root / "agents";
  const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  const std::string upper_live = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
  // Three of these go: the deleted id, the upper-case id that is not live, and the 32 hex digits
  // without hyphens, which also count as a UUID. The kept id, the live upper-case one and "notes"
  // stay.
  for (const std::string& name : {std::string(kGone), std::string(kKept), upper, upper_live,
                                  std::string("notes"), std::string("cccccccccccc4ccc8ccccccccccccccc")}) {
    fs::create_directories(agents / name);
  }
  // The name is a UUID but the entry is a plain file, and only folders are removed.
  std::ofstream(agents / "dddddddd-dddd-4ddd-8ddd-dddddddddddd") << "a file";
  // A link named as a UUID, and a link inside a doomed folder.
  std::ofstream(outside / "keep.txt") << "kept";
  fs::create_directory_symlink(outside.path(), agents / "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");
  // Deleting the folder must remove the link itself and not follow it; "keep.txt" on the other
  // side shows whether that held.
  fs::create_directory_symlink(outside.path(), agents / kGone / "link");
  const workspace_cleanup::LiveSet live{kKept, upper_live, "notes"};
  EXPECT_EQ(sweep_agent_dirs(root.path(), live), 3u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(agents)) left.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted first. Digits sort before capitals and
  // capitals before small letters, which gives the order of the expected list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kKept, upper_live, "dddddddd-dddd-4ddd-8ddd-dddddddddddd",
                                            "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "notes"}));
  EXPECT_EQ(bytes_of(outside / "keep.txt"), "kept");
  // No agents folder at all.
  test_support::TempFolder empty;
  // A user who never had an agent folder is no error; nothing is removed and the count is 0.
  EXPECT_EQ(sweep_agent_dirs(empty.path(), live), 0u);
}

TEST(CleanupReport, TheDebugFormNamesEveryField) {
  // Counts start at zero. The first and the last field are set to different values, so a swapped
  // or forgotten field at either end shows in the text.
  WorkspaceCleanupReport report;
  report.watchlists = 1;
  report.zir_caches = 10;
  EXPECT_EQ(debug_form(report),
            "WorkspaceCleanupReport { watchlists: 1, dashboards: 0, dashboard_histories: 0, allocations: 0, "
            "strategy_reports: 0, agent_dirs: 0, conversation_sessions: 0, cron_tasks: 0, live_sessions: 0, "
            "zir_caches: 10 }");
}

TEST(CleanupFiles, RemoveIfPresent) {
  test_support::TempFolder folder;
  // The first call deletes the file and says so. The second finds nothing, which is a plain false
  // and not an error, so callers can count what was really deleted.
  std::ofstream(folder / "f") << "x";
  EXPECT_TRUE(remove_file_if_present(folder / "f"));
  EXPECT_FALSE(remove_file_if_present(folder / "f"));
}

}  // namespace
}  // namespace quenlor::app
