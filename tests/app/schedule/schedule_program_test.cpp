// A user's cloud schedules through the built programs: fake-hosted as a
// child, `quenlor ipc` signed in on it over a data folder of the test's
// own. Watchlists and a dashboard are scheduled, synced, run and removed;
// the install's device id is the one in "device-id"; a task whose owner is
// gone is reclaimed, another install's is not. And `quenlor dev schedule`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/json_lines_program.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

// Gives each test its own service process and its own home folder. SetUp starts the service and
// gathers the settings it prints into `env`; run() then starts the program under test with them,
// and cron_log() reads what reached the service. Programs started within one test share the
// folder, so what one stores the next can find.
class ScheduleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seeded task has a watchlist that does not exist, so its device name is all that keeps it
    // from being reclaimed. The stream is a temporary that closes at the end of this statement, so
    // the file is complete before the child is started.
    std::ofstream(home.path() / "script.json") << R"({"state": {"cron": {"tasks": [
        {"id": "foreign", "skill": "eod-watchlist-refresh",
         "config_args": "{\"watchlist_id\":\"gone\",\"device\":\"another-install\"}"}]}}})";
    hosted = std::make_unique<ChildProcess>(
        QUENLOR_FAKE_HOSTED,
        std::vector<std::string>{"--script", (home.path() / "script.json").string(), "--log",
                                 (home.path() / "hosted.log").string()},
        std::map<std::string, std::string>{});
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a service
    // that did not come up.
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted->error_text();
    // After its address the child prints one export line per setting. The loop stops at the cron
    // address, so that has to be the last one wanted; a line without the export prefix ends it
    // with a failure.
    for (;;) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      const auto eq = line.find('=');
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const std::string name = line.substr(7, eq - 7);
      // Takes the value out of its quotes. For export A='xy' the equals sign is at 8 and the line
      // is 13 long, so the value starts at 10 and has 13 - 8 - 3 = 2 characters: xy.
      env[name] = line.substr(eq + 2, line.size() - eq - 3);
      if (name == "QUENLOR_VESKO_CRON_API_BASE_URL") break;
    }
    // Home, data and runtime folders all lie in the temporary folder, which keeps the test off the
    // real user's files.
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home.path() / "data").string();
    env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
    fs::create_directories(home.path() / "run");
    // The XDG rules want the runtime folder open to its owner alone; `replace` also removes group
    // and other bits that the umask let through.
    fs::permissions(home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    env["QUENLOR_KEYCHAIN"] = "file";
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }

  std::vector<Json> run(const std::vector<std::string>& arguments, const std::vector<std::string>& lines) {
    return test_support::run_json_lines(QUENLOR_PROGRAM, arguments, env, lines, std::chrono::seconds(60));
  }
  // Looks a reply up by its id, so other lines in the output do not shift the result.
  static Json answer(const std::vector<Json>& lines, int id) { return test_support::reply_line(lines, id); }
  // Yields two lines, the command and a wait for its reply. The commands of a test build on one
  // another, so each has to be answered before the next is taken up.
  static std::string invoke(int id, const std::string& command, const Json& args) {
    return Json({{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}).dump() +
           "\n" + Json({{"type", "wait"}, {"reply", id}}).dump();
  }
  // The task service's requests as "METHOD target", and their bodies.
  std::vector<Json> cron_log() const {
    // The log is read from the beginning on each call. Requests outside /cron/, such as those of
    // the sign-in, are filtered out.
    std::ifstream in(home.path() / "hosted.log");
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) {
      Json parsed = Json::parse(line);
      if (parsed["path"].get<std::string>().rfind("/cron/", 0) == 0) out.push_back(std::move(parsed));
    }
    return out;
  }

  // Members are destroyed in reverse order, so the child declared after this folder goes first and
  // does not lose its files while it runs.
  test_support::TempFolder home;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

// Ten commands go through one `ipc` run, and the service numbers the tasks as they are made:
// task-1 for the financial list, task-2 for the day-trading list, task-3 for the dashboard.
TEST_F(ScheduleProgram, ScheduleSyncRunAndReclaim) {
  const Json watchlists = Json::parse(R"({"watchlists":[
      {"id":"w1","title":"Tech","type":"financial","workspace":"ws1",
       "items":[{"data":{"symbol":"aapl"}},{"data":{"symbol":"MSFT"}}]},
      {"id":"d1","title":"Open","type":"day_trading","dayTrading":{"config":{"schedule_time_et":"9:05"}}}]})");
  const Json dashboard = Json::parse(R"({"id":"dash","name":"Gaps","type":"explorer","scriptSource":"x",
      "dataSourceConfig":{"tickers":["0700.HK"]}})");
  // Sign-in comes first, then the lists are stored, since the syncs work on stored lists. The task
  // id in command 8 is padded with spaces, and the request log below shows it trimmed.
  std::vector<std::string> lines = {
      invoke(1, "auth_send_otp_email", {{"email", "ann@example.com"}}),
      invoke(2, "auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}}),
      invoke(3, "watchlist_write", {{"data", watchlists}}),
      invoke(4, "eod_sync_watchlist_schedules", Json::object()),
      invoke(5, "day_trading_sync_watchlist_schedules", Json::object()),
      invoke(6, "eod_sync_watchlist_schedules", Json::object()),
      invoke(7, "dashboard_register_eod_schedule", {{"dashboard", dashboard}}),
      invoke(8, "schedule_run_task_now", {{"taskId", " task-1 "}}),
      invoke(9, "watchlist_read", Json::object()),
      // No workspace is live: the financial list's task goes; the dashboard,
      // never stored, has no owner either; the day-trading list keeps its.
      invoke(10, "cleanup_orphan_cron_tasks", {{"liveWorkspaceIds", Json::array()}}),
  };
  const auto out = run({"ipc"}, lines);
  for (int id = 1; id <= 10; ++id) EXPECT_EQ(answer(out, id)["type"], "resolve") << answer(out, id).dump();
  // The day-trading list is not even counted as skipped here, and the foreign task does not count
  // as removed although its watchlist is gone.
  EXPECT_EQ(answer(out, 4)["value"], Json::parse(R"({"synced":1,"skipped":0,"failed":0,"removed":0})"));
  EXPECT_EQ(answer(out, 5)["value"], Json::parse(R"({"synced":1,"skipped":0,"failed":0})"));
  // The first sync wrote the task id and key into the stored list, so the second finds it current
  // and skips it.
  EXPECT_EQ(answer(out, 6)["value"], Json::parse(R"({"synced":0,"skipped":1,"failed":0,"removed":0})"));
  EXPECT_EQ(answer(out, 7)["value"]["schedule"]["timezone"], "Asia/Hong_Kong");
  EXPECT_EQ(answer(out, 8)["value"], Json::parse(R"({"ok":true,"task_id":"task-1","run_id":"run-1"})"));
  const Json stored = answer(out, 9)["value"]["watchlists"];
  EXPECT_EQ(stored[0]["metadata"]["eodSchedule"]["taskId"], "task-1");
  // 9:05 is padded to two digits and turned round for cron: 05 09.
  EXPECT_EQ(stored[1]["metadata"]["dayTradingSchedule"]["scheduleCron"], "05 09 * * 1-5");
  // Two tasks are reclaimed, task-1 and task-3. The day-trading list is stored and names no
  // workspace, so the empty live set does not touch task-2.
  EXPECT_EQ(answer(out, 10)["value"], 2);

  std::ifstream id_file(home.path() / "data" / "quenlor" / "device-id");
  const std::string device((std::istreambuf_iterator<char>(id_file)), std::istreambuf_iterator<char>());
  // 36 is the length of a UUID written with hyphens, so a line break at the end of the file would
  // fail here.
  ASSERT_EQ(device.size(), 36u);
  std::vector<std::string> requests;
  for (const Json& line : cron_log()) {
    requests.push_back(line["method"].get<std::string>() + " " + line["target"].get<std::string>());
    EXPECT_EQ(line["headers"]["x-quenlor-email"], "ann@example.com");
    // The run-now request is a POST too. Testing for an object body keeps the device check to
    // requests that carry a task definition.
    if (line["method"] == "POST" && line["body"].is_object()) {
      EXPECT_EQ(line["body"]["config_args"]["device"], device) << line.dump();
    }
  }
  // The whole sequence is compared, so an extra or reordered request fails as well. Each sync, the
  // dashboard registration and the clean-up fetch the listing first, and the repeated sync stops
  // after that.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "GET /cron/api/v1/tasks", "POST /cron/api/v1/tasks",             // EOD sync
                          "GET /cron/api/v1/tasks", "POST /cron/api/v1/tasks",             // day-trading sync
                          "GET /cron/api/v1/tasks",                                        // EOD sync again
                          "GET /cron/api/v1/tasks", "POST /cron/api/v1/tasks",             // dashboard
                          "POST /cron/api/v1/tasks/task-1/run-now",                        //
                          "GET /cron/api/v1/tasks", "DELETE /cron/api/v1/tasks/task-1",   // clean-up
                          "DELETE /cron/api/v1/tasks/task-3"}))
      << "another install's task is never removed";
}

// The developer program needs no sign-in here and answers each input line with one output line, so
// results are matched by position.
TEST_F(ScheduleProgram, DevScheduleBuildsBodiesAndJudges) {
  const auto out = run({"dev", "schedule"},
                       {R"({"op":"eod_spec","watchlist":{"id":"w1","title":"Tech","items":[{"data":{"symbol":"x"}}]}})",
                        R"({"op":"day_trading_spec","watchlist":{"dayTrading":{"config":{"schedule_time_et":"24:00"}}}})",
                        R"({"op":"dashboard_spec","dashboard":{"id":"d1"},"tickers":["A"]})",
                        R"({"op":"orphan","configArgs":{"device":"a"},"device":"a","live":[],"local":[]})",
                        R"({"op":"diverges","task":{"name":"Old"},"body":{"name":"New"}})"});
  ASSERT_EQ(out.size(), 5u);
  // Without a workspace the first field is empty but its bar remains; the symbol is upper-cased.
  EXPECT_EQ(out[0]["symbolsKey"], "|Tech|0 18 * * 1-5|X");
  EXPECT_FALSE(out[0]["body"]["config_args"].contains("device")) << "the developer program has no device id";
  // A bad time becomes an error line in its own place, and the lines after it are still answered.
  EXPECT_EQ(out[1], Json({{"error", "schedule_time_et must be HH:MM"}}));
  EXPECT_EQ(out[2]["body"]["schedule_cron"], "14 18 * * 1-5");
  EXPECT_EQ(out[2]["configKey"].get<std::string>().size(), 16u);
  // The device matches, but the arguments name neither a workspace nor an owner, so nothing proves
  // the task abandoned.
  EXPECT_EQ(out[3], Json({{"orphan", false}}));
  EXPECT_EQ(out[4]["diverges"], true);
  // The task was given without an id, so the finding shows a question mark in its place.
  EXPECT_EQ(out[4]["findings"][0], Json({{"task_id", "?"}, {"field", "name"}, {"cloud", "Old"}, {"expected", "New"}}));
}

}  // namespace
