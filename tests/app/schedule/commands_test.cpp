// The schedule commands as the view calls them, on an application whose
// user signs in through the account's own commands on fake-hosted, over
// real encrypted stores.
#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/account/account_commands.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/schedule/commands.h"
#include "app/secure/secure_storage.h"
#include "app/shell/device_id.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/store.h"
#include "common/keyring/keyring.h"
#include "../app_test_support.h"
#include "../workspace/workspace_app.h"
#include "schedule_fixture.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"

namespace schedule_testing {
namespace {

using namespace quenlor::app;
namespace sc = quenlor::app::schedule;

// The symbols are given as the text of a JSON array, and each becomes an item with its symbol
// under "data". Passing "[]" gives a financial watchlist with nothing in it, which the EOD sync
// skips.
JsonValue financial(const char* id, const char* symbols_json, const char* title = "Tech") {
  JsonValue w = {{"id", id}, {"title", title}, {"type", "financial"}, {"items", JsonValue::array()}};
  for (const auto& s : j(symbols_json)) w["items"].push_back({{"data", {{"symbol", s}}}});
  return w;
}

// Adds the schedule commands to the signed-out workspace application and gives it a fixed device
// id and a runtime folder of its own. The helpers work on both sides of a sync: the encrypted
// watchlist store of the application, and the task list that the fake service holds. A test
// usually prepares both, runs a command, then checks the counts, the stored metadata and the
// requests made.
struct ScheduleApp : WorkspaceApp {
  // Cleared for the whole test, so a value inherited from the environment cannot serve as the base
  // address.
  test_support::ScopedEnv no_fallback{"NEXT_PUBLIC_VESKO_CRON_API_BASE_URL", std::nullopt};
  test_support::TempFolder runtime;
  // Held by pointer because the variable is set only in SetUp, after the folder has its
  // permissions.
  std::unique_ptr<test_support::ScopedEnv> runtime_env;
  std::shared_ptr<AppState> state;

  void install_more(AppServices&, CommandRegistry& commands) override { install_schedule(commands); }
  void SetUp() override {
    // XDG_RUNTIME_DIR is meant to be accessible to its owner alone, so the folder is narrowed
    // before the variable points at it.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    runtime_env = std::make_unique<test_support::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    // The id is in place before the application is set up. It is set through a free function and
    // not on the application, so TearDown clears it again.
    set_device_id("dev-A");
    WorkspaceApp::SetUp();
    // This can only follow the base SetUp, which makes the application that owns the state.
    state = t->app.try_state<AppState>();
  }
  void TearDown() override { clear_device_id(); }

  // The stores open, with nobody signed in at the service.
  void unlock_stores_only() {
    // A user id and a master key are enough to read and write the stores. No session comes with
    // them, so a command that goes on to the service fails with AUTH_SESSION_EXPIRED.
    state->active_user_id.write(std::string("user-9"));
    state->master_key.write(MasterKey::generate());
  }
  // The requests to the task service since the last mark.
  std::vector<std::string> task_requests() const {
    std::vector<std::string> out;
    const auto lines = hosted.log();
    // Starting at the mark leaves out requests made before the step under test.
    for (std::size_t i = mark; i < lines.size(); ++i) {
      const HostedJson& line = lines[i];
      const std::string path = line["path"];
      // The path picks out the task service, which drops the requests of the sign-in. The target
      // is what gets reported, as it shows an id in its escaped form, such as x%20y.
      if (path.rfind("/cron/", 0) == 0) out.push_back(line["method"].get<std::string>() + " " + line["target"].get<std::string>());
    }
    return out;
  }
  void set_mark() { mark = hosted.log().size(); }
  std::size_t mark = 0;
  HostedJson tasks() const { return hosted.state()["cron"]["tasks"]; }
  void put_task(const std::string& id, const std::string& skill, const JsonValue& args) {
    // The list is read, extended and written back whole, so tasks put earlier stay ahead of later
    // ones. Tests rely on that order when they compare ids or the sequence of deletes.
    HostedJson all = tasks();
    // The arguments are stored as JSON text, the form that the listings index.
    all.push_back({{"id", id}, {"skill", skill}, {"config_args", args.dump()}});
    hosted.merge_state({{"cron", {{"tasks", all}}}});
  }
  // A stored watchlist w1, and tasks of every kind of owner: the two
  // "-gone" ones are this install's orphans when "live" is the live set.
  void put_cleanup_tasks() {
    // With "live" as the only live workspace, ws-gone goes because its workspace is not live. The
    // task ws-live stays although its watchlist is missing, since a workspace, when named,
    // decides. Without one the stored watchlists decide: list-gone goes and list-kept stays. The
    // task foreign bears another device, and other-skill is not a skill this application
    // schedules.
    write_watchlists({{"watchlists", {financial("w1", "[]")}}});
    put_task("ws-gone", "dashboard-eod-refresh", j(R"({"dashboard_id":"d1","workspace":"old","device":"dev-A"})"));
    put_task("ws-live", "eod-watchlist-refresh", j(R"({"watchlist_id":"gone","workspace":"live","device":"dev-A"})"));
    put_task("list-gone", "day-trading-inplay", j(R"({"watchlist_id":"gone","device":"dev-A"})"));
    put_task("list-kept", "eod-watchlist-refresh", j(R"({"watchlist_id":"w1","device":"dev-A"})"));
    put_task("foreign", "eod-watchlist-refresh", j(R"({"watchlist_id":"gone","device":"dev-B"})"));
    put_task("other-skill", "something-else", j(R"({"watchlist_id":"gone","device":"dev-A"})"));
  }
  void write_watchlists(const JsonValue& document) { watchlists::write_watchlists_json(t->app, document); }
  JsonValue stored_watchlists() { return watchlists::read_watchlists_json(t->app).value_or(JsonValue()); }
  std::string store_bytes() {
    // Reads the file as it lies on disk, still encrypted, so that a test can tell whether a sync
    // touched it. A file that is not there reads as empty text.
    std::ifstream in(t->root / "data" / "users" / state->active_user_id.read().value_or("") / "watchlists.enc",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ScheduleApp, WhatDoesNotQualifyComesBackBeforeAnySignIn) {
  // A day-trading watchlist does not qualify for the EOD schedule, nor a financial one for day
  // trading, and a list whose source is "scheduled_agent" is refused even with the right type.
  // Each comes back unchanged and without an error, as do values that are not objects.
  const JsonValue day = j(R"({"id":"w1","type":"day_trading","dayTrading":{"config":{}}})");
  const JsonValue fin = financial("w1", R"(["AAPL"])");
  const JsonValue remote = j(R"({"id":"w1","type":"day_trading","metadata":{"source":"scheduled_agent"}})");
  EXPECT_EQ(t->ok("eod_register_watchlist_schedule", {{"watchlist", day}}), day);
  EXPECT_EQ(t->ok("day_trading_register_watchlist_schedule", {{"watchlist", fin}}), fin);
  EXPECT_EQ(t->ok("day_trading_register_watchlist_schedule", {{"watchlist", remote}}), remote);
  EXPECT_EQ(t->ok("eod_register_watchlist_schedule", {{"watchlist", "w1"}}), "w1");
  EXPECT_EQ(t->ok("eod_register_watchlist_schedule", {{"watchlist", nullptr}}), nullptr);
  // The type is compared as it stands: the leading space alone keeps this dashboard from
  // qualifying.
  const JsonValue explorer = j(R"({"id":"d1","type":" explorer","scriptSource":"x"})");
  EXPECT_EQ(t->ok("dashboard_register_eod_schedule", {{"dashboard", explorer}}), explorer);
  // A script of spaces counts as no script.
  const JsonValue no_script = j(R"({"id":"d1","type":"explorer","scriptSource":"  "})");
  EXPECT_EQ(t->ok("dashboard_register_eod_schedule", {{"dashboard", no_script}}), no_script);
  // Unregisters without a recorded task.
  EXPECT_EQ(t->ok("eod_unregister_watchlist_schedule", {{"watchlist", fin}}), nullptr);
  EXPECT_EQ(t->ok("day_trading_unregister_watchlist_schedule", {{"watchlist", day}}), nullptr);
  EXPECT_EQ(t->ok("dashboard_unregister_eod_schedule", {{"dashboard", explorer}}), nullptr);
  EXPECT_EQ(t->error("schedule_run_task_now", {{"taskId", "  "}}), "task_id is required");
  // Nobody is signed in, so this and the plain answers above show that the checks on the input run
  // before the session is asked for.
  EXPECT_TRUE(hosted.log().empty());
  // What qualifies needs the sign-in.
  EXPECT_EQ(t->error("eod_register_watchlist_schedule", {{"watchlist", fin}}), "AUTH_SESSION_EXPIRED");
  // The recorded task id is what turns an unregister into a request. The same watchlist without it
  // was answered with null above.
  JsonValue recorded = fin;
  recorded["metadata"] = {{"eodSchedule", {{"taskId", "t1"}}}};
  EXPECT_EQ(t->error("eod_unregister_watchlist_schedule", {{"watchlist", recorded}}), "AUTH_SESSION_EXPIRED");
}

TEST_F(ScheduleApp, SyncsOfAnEmptyStoreAnswerZerosSignedOut) {
  unlock_stores_only();
  // These early answers have no "removed" member, unlike those of an EOD sync that ran to its end.
  const JsonValue zeros = j(R"({"synced":0,"skipped":0,"failed":0})");
  // No watchlists have been written at this point, so a store without a document is treated like
  // the empty list written next.
  EXPECT_EQ(t->ok("eod_sync_watchlist_schedules"), zeros);
  EXPECT_EQ(t->ok("day_trading_sync_watchlist_schedules"), zeros);
  write_watchlists(j(R"({"watchlists":[]})"));
  EXPECT_EQ(t->ok("eod_sync_watchlist_schedules"), zeros);
  // One watchlist of a type that neither sync handles is enough to end the shortcut: the sync then
  // goes on to the service and needs the session.
  write_watchlists(j(R"({"watchlists":[{"id":"x","type":"other"}]})"));
  EXPECT_EQ(t->error("eod_sync_watchlist_schedules"), "AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(hosted.log().empty());
}

TEST_F(ScheduleApp, RegisterSyncAndUnregisterAWatchlist) {
  sign_in();
  const JsonValue registered = t->ok("eod_register_watchlist_schedule", {{"watchlist", financial("w1", R"(["aapl"])")}});
  EXPECT_EQ(registered["metadata"]["eodSchedule"]["taskId"], "task-1");
  // The listing is read first, to find a task the service may already hold for this watchlist.
  // Only when there is none is a new one created.
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"GET /cron/api/v1/tasks", "POST /cron/api/v1/tasks"}));
  EXPECT_EQ(hosted.log().back()["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(JsonValue::parse(tasks()[0]["config_args"].get<std::string>())["device"], "dev-A");
  // The answer of the first call is passed back in, as a caller that kept it would do. Its
  // metadata matches the current settings, so it returns unchanged.
  EXPECT_EQ(t->ok("eod_register_watchlist_schedule", {{"watchlist", registered}}), registered);
  EXPECT_EQ(task_requests().size(), 2u) << "a recorded, current schedule makes no request";
  EXPECT_EQ(t->ok("eod_unregister_watchlist_schedule", {{"watchlist", registered}}), nullptr);
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(t->ok("eod_unregister_watchlist_schedule", {{"watchlist", registered}}), nullptr) << "404 is done";
}

TEST_F(ScheduleApp, ASecondSyncSkipsEverythingAndWritesNothing) {
  sign_in();
  write_watchlists({{"watchlists",
                     {financial("w1", R"(["AAPL","MSFT"])"), financial("w2", R"(["TSLA"])", "Cars"),
                      financial("w3", "[]", "Empty"), j(R"({"id":"d","type":"day_trading"})")}}});
  // The lists w1 and w2 are synced and the empty w3 is skipped. The day-trading list belongs to
  // the other sync and appears in none of the counts.
  EXPECT_EQ(t->ok("eod_sync_watchlist_schedules"), j(R"({"synced":2,"skipped":1,"failed":0,"removed":0})"));
  const JsonValue stored = stored_watchlists();
  EXPECT_EQ(stored["watchlists"][0]["metadata"]["eodSchedule"]["taskId"], "task-1");
  EXPECT_EQ(stored["watchlists"][1]["metadata"]["eodSchedule"]["taskId"], "task-2");
  EXPECT_FALSE(stored["watchlists"][2].contains("metadata"));
  const std::string bytes = store_bytes();
  // Moves the mark past the first sync, so the list checked below holds the second one's requests
  // only.
  set_mark();
  // All three financial lists are skipped now: two because their recorded schedule is current, and
  // w3 because it still has no symbols. The listing is fetched all the same, as it is needed to
  // look for orphans.
  EXPECT_EQ(t->ok("eod_sync_watchlist_schedules"), j(R"({"synced":0,"skipped":3,"failed":0,"removed":0})"));
  EXPECT_EQ(store_bytes(), bytes) << "nothing written";
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"GET /cron/api/v1/tasks"}));
}

TEST_F(ScheduleApp, TheEodSyncRemovesOnlyThisInstallsOrphans) {
  sign_in();
  // Only own-gone meets all the conditions for removal: the EOD skill, this device's stamp and a
  // watchlist that is not stored. Each of the next four misses one of them; a task without a stamp
  // is left alone because its owner is unknown.
  put_task("own-gone", "eod-watchlist-refresh", j(R"({"watchlist_id":"gone","device":"dev-A"})"));
  put_task("other-gone", "eod-watchlist-refresh", j(R"({"watchlist_id":"gone2","device":"dev-B"})"));
  put_task("unstamped", "eod-watchlist-refresh", j(R"({"watchlist_id":"gone3"})"));
  put_task("own-day", "day-trading-inplay", j(R"({"watchlist_id":"gone4","device":"dev-A"})"));
  put_task("own-kept", "eod-watchlist-refresh", j(R"({"watchlist_id":"w1","device":"dev-A"})"));
  write_watchlists({{"watchlists", {financial("w1", R"(["AAPL"])")}}});
  EXPECT_EQ(t->ok("eod_sync_watchlist_schedules"), j(R"({"synced":1,"skipped":0,"failed":0,"removed":1})"));
  std::vector<std::string> ids;
  for (const auto& task : tasks()) ids.push_back(task["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"other-gone", "unstamped", "own-day", "own-kept"}));
  EXPECT_EQ(stored_watchlists()["watchlists"][0]["metadata"]["eodSchedule"]["taskId"], "own-kept")
      << "the listed task is updated, not made again";

  // The day-trading sync removes nothing, whatever the listing holds.
  write_watchlists({{"watchlists", {j(R"({"id":"d1","type":"day_trading"})")}}});
  // The own-day task is still an orphan of this device, but it stays. The four tasks left plus the
  // one made for d1 give the five checked next.
  EXPECT_EQ(t->ok("day_trading_sync_watchlist_schedules"), j(R"({"synced":1,"skipped":0,"failed":0})"));
  EXPECT_EQ(tasks().size(), 5u);
}

TEST_F(ScheduleApp, AFailingWatchlistIsCountedAndTheOthersSynced) {
  sign_in();
  CapturedLog log(quenlor::log::Level::warn);
  // The three lists meet three ends: "8h30" is not a time and fails, "9:00" is scheduled, and the
  // one with the scheduled_agent source is passed over without being counted. The failing list
  // comes first, which shows that the loop goes on after it.
  write_watchlists(j(R"({"watchlists":[
      {"id":"bad","type":"day_trading","dayTrading":{"config":{"schedule_time_et":"8h30"}}},
      {"id":"good","type":"day_trading","title":"Open","dayTrading":{"config":{"schedule_time_et":"9:00"}}},
      {"id":"remote","type":"day_trading","metadata":{"source":"scheduled_agent"}}]})"));
  EXPECT_EQ(t->ok("day_trading_sync_watchlist_schedules"), j(R"({"synced":1,"skipped":0,"failed":1})"));
  EXPECT_TRUE(log.has("Day-trading schedule sync failed for watchlist bad: schedule_time_et must be HH:MM"));
  const JsonValue stored = stored_watchlists();
  // The cron text puts minutes before hours, each in two digits, so 9:00 becomes "00 09" on Monday
  // to Friday.
  EXPECT_EQ(stored["watchlists"][1]["metadata"]["dayTradingSchedule"]["scheduleCron"], "00 09 * * 1-5");
  EXPECT_FALSE(stored["watchlists"][0].contains("metadata"));
  EXPECT_EQ(stored["watchlists"][2]["metadata"], j(R"({"source":"scheduled_agent"})"));
}

TEST_F(ScheduleApp, AnEditMadeDuringASyncSurvivesIt) {
  sign_in();
  write_watchlists({{"watchlists", {financial("w1", R"(["AAPL"])")}}});
  // The view edits the store while the sync waits for its listing: the
  // fake logs the request, and so runs this, before it answers.
  bool edited = false;
  hosted.on_log([&](const HostedJson& line) {
    // Only the task listing triggers the edit, and the flag keeps it to one. A second run would
    // add w9 twice.
    if (edited || line["method"] != "GET" || line["path"] != "/cron/api/v1/tasks") return;
    edited = true;
    JsonValue document = stored_watchlists();
    document["watchlists"][0]["title"] = "Renamed";
    document["watchlists"].push_back(financial("w9", "[]", "New"));
    write_watchlists(document);
  });
  const JsonValue counts = t->ok("eod_sync_watchlist_schedules");
  // The hook holds references to locals of this test, so it is taken off as soon as the sync is
  // over.
  hosted.on_log(nullptr);
  ASSERT_TRUE(edited);
  EXPECT_EQ(counts["synced"], 1);
  const JsonValue stored = stored_watchlists();
  // The new metadata is merged into the store as it stands after the edit. Writing back the
  // document read at the start would lose both the new title and w9.
  ASSERT_EQ(stored["watchlists"].size(), 2u);
  EXPECT_EQ(stored["watchlists"][0]["title"], "Renamed");
  EXPECT_EQ(stored["watchlists"][0]["metadata"]["eodSchedule"]["taskId"], "task-1");
  EXPECT_EQ(stored["watchlists"][1]["id"], "w9");
  EXPECT_EQ(tasks()[0]["name"], "Tech EOD refresh") << "the sync worked on the store as it read it";
}

TEST_F(ScheduleApp, DashboardsKeepTheirFirst500TickersAndReRegisterQuietly) {
  sign_in();
  JsonValue tickers = JsonValue::array();
  // The names carry their index, so the last ticker kept tells where the list was cut: 500 entries
  // run from T0 to T499.
  for (int i = 0; i < 600; ++i) tickers.push_back("T" + std::to_string(i));
  const JsonValue dashboard = {{"id", "d1"}, {"name", "Scan"}, {"type", "scanner"}, {"scriptSource", "x"},
                               {"workspace", "ws"}, {"dataSourceConfig", {{"tickers", tickers}, {"timeframe", "1H"}}}};
  const JsonValue scheduled = t->ok("dashboard_register_eod_schedule", {{"dashboard", dashboard}});
  EXPECT_EQ(scheduled["schedule"]["taskId"], "task-1");
  const JsonValue args = JsonValue::parse(tasks()[0]["config_args"].get<std::string>());
  ASSERT_EQ(args["tickers"].size(), 500u);
  EXPECT_EQ(args["tickers"][499], "T499");
  // The timeframe is sent in lower case, though the dashboard has "1H".
  EXPECT_EQ(args["timeframe"], "1h");
  const std::size_t before = task_requests().size();
  // The returned dashboard still holds all 600 tickers. It counts as current only because the
  // comparison is made on the request as it would be sent, after the cut and the lowering.
  EXPECT_EQ(t->ok("dashboard_register_eod_schedule", {{"dashboard", scheduled}}), scheduled);
  EXPECT_EQ(task_requests().size(), before) << "the answered record is current";
  EXPECT_EQ(t->ok("dashboard_unregister_eod_schedule", {{"dashboard", scheduled}}), nullptr);
  EXPECT_TRUE(tasks().empty());
}

TEST_F(ScheduleApp, RunNowPassesTheAnswerOn) {
  sign_in();
  put_task("x y", "eod-watchlist-refresh", j("{}"));
  // The spaces around the id are trimmed and the one inside is kept, which then has to be escaped
  // in the path.
  EXPECT_EQ(t->ok("schedule_run_task_now", {{"taskId", " x y "}}), j(R"({"ok":true,"task_id":"x y","run_id":"run-1"})"));
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"POST /cron/api/v1/tasks/x%20y/run-now"}));
  EXPECT_EQ(t->error("schedule_run_task_now", {{"taskId", "nope"}}).rfind("vesko-cron returned HTTP 404 Not Found: ", 0),
            0u);
}

TEST_F(ScheduleApp, CleanUpReclaimsThisInstallsOrphansOnly) {
  sign_in();
  put_cleanup_tasks();
  const JsonValue live = {{"liveWorkspaceIds", {"live"}}};

  // Without a device id no task can be recognised as this install's own, so the answer is 0
  // although two orphans are listed. The listing is still requested.
  clear_device_id();
  EXPECT_EQ(t->ok("cleanup_orphan_cron_tasks", live), 0) << "before a device id nothing is reclaimed";
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"GET /cron/api/v1/tasks"}));

  // The first delete answered 404 counts; a 500 ends the clean-up there.
  set_device_id("dev-A");
  set_mark();
  // The two deletes get these replies in turn, in the order of the task list: ws-gone the 404 and
  // list-gone the 500.
  hosted.script({{"routes", {{"DELETE /cron/api/v1/tasks/{id}", {{{"status", 404}}, {{"status", 500}, {"body", "down"}}}}}}});
  // The error replaces the count, so the caller does not learn how many tasks were dealt with
  // before it.
  EXPECT_EQ(t->error("cleanup_orphan_cron_tasks", live), "vesko-cron returned HTTP 500 Internal Server Error: down");
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"GET /cron/api/v1/tasks", "DELETE /cron/api/v1/tasks/ws-gone",
                                                       "DELETE /cron/api/v1/tasks/list-gone"}));
}

TEST_F(ScheduleApp, CleanUpCountsWhatItDeleted) {
  sign_in();
  put_cleanup_tasks();
  CapturedLog log;
  // The two are ws-gone, whose workspace is not live, and list-gone, whose watchlist is not
  // stored.
  EXPECT_EQ(t->ok("cleanup_orphan_cron_tasks", {{"liveWorkspaceIds", {"live"}}}), 2);
  std::vector<std::string> ids;
  for (const auto& task : tasks()) ids.push_back(task["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"ws-live", "list-kept", "foreign", "other-skill"}));
  EXPECT_TRUE(log.has("deleting cloud task with no local owner"));
  // An empty live list reclaims every own task that names a workspace.
  EXPECT_EQ(t->ok("cleanup_orphan_cron_tasks", {{"liveWorkspaceIds", JsonValue::array()}}), 1);
}

}  // namespace
}  // namespace schedule_testing
