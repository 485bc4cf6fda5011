// The dashboard stores' commands in an application whose user signed in
// against fake-hosted: each command's reply and failures, signed out, the
// file layout, and the documents surviving a restart encrypted.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/account/account_commands.h"
#include "app/charts/request_helpers.h"
#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/store_commands.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/keyring/keyring.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "../app_test_support.h"

namespace quenlor::app {
namespace store_commands_test {

using codec::JsonValue;
namespace fs = std::filesystem;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// a check for emptiness beside it.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the application over the fixture's folders.
struct Running {
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
  std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
  std::unique_ptr<app_testing::TestApp> t;
  // Points into t, so it is valid only as long as t lives.
  App* app = nullptr;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // The order matters: the installers fill services and commands before TestApp is built from
  // them, make_auth needs the finished app, and the state is managed last, with its auth already
  // set.
  Running(const fs::path& root, const fs::path& home, std::shared_ptr<keyring::MemoryKeyringStore> keychain) {
    AccountOptions options;
    // Hands out the caller's keychain rather than a new one, so what one run stores there is found
    // by the next.
    options.keychain = [keychain] { return keychain; };
    options.home = home;
    install_account(*services, *commands, options);
    install_dashboard_store(*commands);
    t = std::make_unique<app_testing::TestApp>(services, commands, root);
    app = &t->app;
    state->auth = services->make_auth(*app);
    app->manage(state);
  }
  JsonValue ok(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->ok(command, std::move(args));
  }
  std::string error(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->error(command, std::move(args));
  }
};

// Members are built in the order they are declared and destroyed in reverse. The fake service, its
// settings, the folders and HOME must therefore stay above run, which uses them from construction
// to destruction.
struct StoreCommands : ::testing::Test {
  testing::FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder root;
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  // Kept outside Running, like the two folders, so that it outlives a restart.
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::unique_ptr<Running> run = std::make_unique<Running>(root.path(), home.path(), keychain);

  // Needed before a test that reads or writes stored documents, since without a signed-in user the
  // commands answer "not authenticated".
  void sign_in() {
    run->ok("auth_send_otp_email", {{"email", "ann@example.com"}});
    run->ok("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
  }
  fs::path user_dir() const { return root.path() / "data" / "users" / "user-1"; }
  void restart() {
    // The old application is destroyed before the new one is built. Assigning directly would build
    // the second while the first still had the same folders in use.
    run.reset();
    run = std::make_unique<Running>(root.path(), home.path(), keychain);
    // The fixture takes the place of the sign-in here: it restores the session and then writes the
    // user id and the master key into the state itself, which the store commands need.
    const RestoredSession restored =
        run->app->runtime().block_on(run->services->restore_session(*run->app, *run->state));
    ASSERT_TRUE(restored.user_id);
    run->state->active_user_id.write(restored.user_id);
    run->state->master_key.write(restored.master_key);
  }
};

TEST_F(StoreCommands, SignedOutEveryStoreCommandFails) {
  EXPECT_EQ(run->error("dashboard_read"), "not authenticated");
  EXPECT_EQ(run->error("dashboard_write", {{"data", 1}}), "not authenticated");
  EXPECT_EQ(run->error("dashboard_history_read", {{"dashboardId", "d"}}), "not authenticated");
  // This call and the next differ only in the id, which shows the order of the checks: a blank id
  // is reported even when nobody is signed in.
  EXPECT_EQ(run->error("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", {{"as_of", "x"}}}}),
            "not authenticated");
  EXPECT_EQ(run->error("dashboard_history_append", {{"dashboardId", " "}, {"snapshot", {{"as_of", "x"}}}}),
            "dashboard_id is required")
      << "the input is checked first";
  // With an empty id, clear and dates have nothing to look up and answer null and an empty list,
  // even signed out.
  EXPECT_TRUE(run->ok("dashboard_history_clear", {{"dashboardId", ""}}).is_null());
  EXPECT_EQ(run->ok("dashboard_history_dates", {{"dashboardId", ""}}), JsonValue::array());
  // Reports are reached here through the function rather than a command, so the failure arrives as
  // an exception instead of an error text.
  EXPECT_THROW(load_strategy_report(*run->state, "r", {"w", "p"}), AppError);
}

TEST_F(StoreCommands, TheCommandsReadAndWriteTheUsersEncryptedFiles) {
  sign_in();
  // Before the first write the reply is an empty document, and reading must not create the file.
  EXPECT_EQ(run->ok("dashboard_read"), j(R"({"collections":{}})"));
  EXPECT_FALSE(fs::exists(user_dir() / "dashboards.enc"));
  EXPECT_TRUE(run->ok("dashboard_write", {{"data", j(R"({"collections":{"w::main":{"items":[{"id":"d1"}]}}})")}})
                  .is_null());
  EXPECT_EQ(run->ok("dashboard_read")["collections"]["w::main"]["items"][0]["id"], "d1");

  // The id comes with a no-break space in front and a plain space behind. Both are trimmed, so the
  // history is stored under "d1", as the reply and the later calls show.
  const JsonValue appended = run->ok("dashboard_history_append",
                                     {{"dashboardId", "\u00a0d1 "},
                                      {"snapshot", j(R"({"as_of":"2024-05-01","rows":[{"Date":"2024-05-01"}]})")},
                                      {"sourceRunId", "run-1"}});
  EXPECT_EQ(appended, j(R"({"dashboard_id":"d1","snapshot_count":1,"skipped":false})"));
  // The run id alone decides: the date is new, yet run-1 is already recorded, so the append is
  // skipped and the count stays 1.
  EXPECT_EQ(run->ok("dashboard_history_append",
                    {{"dashboardId", "d1"}, {"snapshot", {{"as_of", "2024-05-02"}}}, {"sourceRunId", "run-1"}}),
            j(R"({"dashboard_id":"d1","snapshot_count":1,"skipped":true})"));
  // The same date without a run id is accepted, which makes two snapshots, listed newest first.
  run->ok("dashboard_history_append", {{"dashboardId", "d1"}, {"snapshot", {{"as_of", "2024-05-02"}}}});
  EXPECT_EQ(run->ok("dashboard_history_dates", {{"dashboardId", "d1"}}), j(R"(["2024-05-02","2024-05-01"])"));
  const JsonValue read = run->ok("dashboard_history_read", {{"dashboardId", " d1"}});
  EXPECT_EQ(read["dashboard_id"], "d1");
  EXPECT_EQ(read["snapshots"].size(), 2u);
  // The snapshot of 2024-05-02 was sent without rows, so the only row comes from 2024-05-01.
  EXPECT_EQ(snapshot_rows_for(*run->app, "d1"), (std::vector<JsonValue>{j(R"({"Date":"2024-05-01"})")}));
  EXPECT_EQ(run->error("dashboard_history_read", {{"dashboardId", "  "}}), "dashboard_id is required");
  // A number is refused with the same text as a missing date, since as_of must be a string.
  EXPECT_EQ(run->error("dashboard_history_append", {{"dashboardId", "d1"}, {"snapshot", {{"as_of", 3}}}}),
            "snapshot.as_of is required");
  // Leaving the argument out differs from a blank id: the error must name the missing field as the
  // caller spells it.
  EXPECT_NE(run->error("dashboard_history_read", JsonValue::object()).find("dashboardId"), std::string::npos);

  // Texts long enough that ciphertext does not hold them by chance.
  const std::pair<const char*, const char*> stored[] = {{"dashboards.enc", "\"w::main\""},
                                                        {"dashboard-history.enc", "2024-05-01"}};
  for (const auto& [file, plain] : stored) {
    const std::string bytes = file_text(user_dir() / file);
    // Must come with the search below, which would also succeed on a missing file, as that reads
    // as empty text.
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes.find(plain), std::string::npos) << file << " is stored encrypted";
  }
  run->ok("dashboard_history_clear", {{"dashboardId", "d1"}});
  EXPECT_EQ(run->ok("dashboard_history_dates", {{"dashboardId", "d1"}}), JsonValue::array());
}

TEST_F(StoreCommands, DocumentsAndReportsSurviveARestart) {
  sign_in();
  run->ok("dashboard_write", {{"data", j(R"({"collections":{"k":{}}})")}});
  run->ok("dashboard_history_append", {{"dashboardId", "d"}, {"snapshot", {{"as_of", "2024-05-01"}}}});
  StrategyReportSnapshot report;
  report.report_id = "r1";
  report.scope = {"w", "p"};
  report.runtime_id = "rt-x";
  report.script_source = "Buy = 1;";
  report.arguments = j(R"({"password":null})");
  report.result = j("{}");
  report.dashboard = j("{}");
  save_strategy_report(*run->state, report);
  // Reports lie under the home folder, while the dashboards and their history lie under the
  // application's data folder. A restart has to keep both.
  ASSERT_EQ(fs::exists(home.path() / ".quenlor" / "users" / "user-1" / "strategy-reports"), true);

  restart();
  // The new application reads the files with the restored master key, so this fails if the
  // keychain did not hand back the same key.
  EXPECT_EQ(run->ok("dashboard_read"), j(R"({"collections":{"k":{}}})"));
  EXPECT_EQ(run->ok("dashboard_history_dates", {{"dashboardId", "d"}}), j(R"(["2024-05-01"])"));
  EXPECT_TRUE(same_snapshot(load_strategy_report(*run->state, "r1", {"w", "p"}), report));
  // The set names the workspaces still alive. The report's scope is workspace "w", so it stays
  // here and is removed once only "other" is alive.
  EXPECT_EQ(purge_strategy_reports_outside_workspaces(*run->state, {"w"}), 0u);
  EXPECT_EQ(purge_strategy_reports_outside_workspaces(*run->state, {"other"}), 1u);
}

TEST_F(StoreCommands, AnExplorationTableTakesTheOlderDatesOfItsHistory) {
  sign_in();
  // One snapshot can hold rows of several dates. Here 2024-05-02 is also in the fresh table and
  // 2024-05-01 is not, so the merge has one row to drop and one to add.
  run->ok("dashboard_history_append",
          {{"dashboardId", "ex"},
           {"snapshot", j(R"({"as_of":"2024-05-02","rows":[{"Date":"2024-05-02","Ticker":"AAPL","Close":1},
                                                         {"Date":"2024-05-01","Ticker":"AAPL","Close":2}]})")}});
  std::vector<JsonValue> rows = {j(R"({"Date":"2024-05-02","Ticker":"AAPL","Close":9})")};
  const std::vector<std::string> columns = {"Date", "Ticker", "Close"};
  merge_dashboard_history_rows(*run->app, "ex", columns, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Close"], 9) << "the fresh row wins";
  EXPECT_EQ(rows[1]["Date"], "2024-05-01");
  // Oldest first on purpose: a sort to newest first would swap the two rows and be noticed.
  std::vector<JsonValue> untouched = {j(R"({"Date":"2024-01-01"})"), j(R"({"Date":"2024-05-09"})")};
  merge_dashboard_history_rows(*run->app, "", columns, untouched);
  merge_dashboard_history_rows(*run->app, "ex", {"Ticker"}, untouched);
  EXPECT_EQ(untouched[0]["Date"], "2024-01-01") << "no id or no Date column: rows as they were, unsorted";
}

TEST_F(StoreCommands, ConcurrentAppendsAndSavesLoseNothing) {
  sign_in();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  StrategyReportSnapshot report;
  report.report_id = "same";
  report.scope = {"w", "p"};
  report.arguments = report.result = report.dashboard = j("{}");
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the threads are joined before the test ends.
    threads.emplace_back([&, i] {
      try {
        // Each thread adds its own date to the same document. If two read it before either wrote,
        // one date would be lost and the final count would fall below 8.
        append_dashboard_history(*run->app, "d", {{"as_of", "2024-05-0" + std::to_string(i + 1)}}, "");
        // All threads save an equal report under one identity, so whichever comes first writes it
        // and the rest must succeed as repeats.
        save_strategy_report(*run->state, report);
      } catch (const std::exception&) {
        // Failures are counted here because an exception that leaves a thread function ends the
        // whole process.
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(run->ok("dashboard_history_dates", {{"dashboardId", "d"}}).size(), 8u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / ".quenlor/users/user-1/strategy-reports"),
                          fs::directory_iterator{}),
            1)
      << "one report file, no temporary left";
}

TEST_F(StoreCommands, UpdatesAreSerialisedWithWrites) {
  sign_in();
  run->ok("dashboard_write", {{"data", j(R"({"collections":{"a":{},"b":{}}})")}});
  // The callback edits the document in place and returns whether it changed. erase gives the
  // number of keys removed, so the comparison is true when "a" was there, and the update passes
  // that result on.
  EXPECT_TRUE(update_dashboards_json(*run->app, [](JsonValue& doc) { return doc["collections"].erase("a") == 1; }));
  EXPECT_EQ(run->ok("dashboard_read"), j(R"({"collections":{"b":{}}})"));
  EXPECT_FALSE(update_dashboards_json(*run->app, [](JsonValue&) { return false; }));
  run->ok("dashboard_history_append", {{"dashboardId", "keep"}, {"snapshot", {{"as_of", "x"}}}});
  run->ok("dashboard_history_append", {{"dashboardId", "drop"}, {"snapshot", {{"as_of", "x"}}}});
  // The callback says which histories to keep and the result counts those removed: of "keep" and
  // "drop", one goes.
  EXPECT_EQ(update_history_json(*run->app, [](const std::string& id, const JsonValue&) { return id == "keep"; }), 1u);
  EXPECT_EQ(read_history_json(*run->app)["dashboards"].size(), 1u);
}

}  // namespace store_commands_test
}  // namespace quenlor::app
