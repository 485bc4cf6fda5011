// The replay dataset commands through the built program: fake-hosted as a
// child serving trading hours, `quenlor ipc` over a temporary application
// data directory. A dataset prepared in one session is listed, read and
// deleted in the next; the capabilities take their window from the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

// The manifest given to the prepare command and later compared whole with what the get command
// returns, so a field dropped or altered in storage fails the second session. Json is the ordered
// kind here and compares objects with their key order, so the order below counts as well.
Json manifest(const std::string& id) {
  return {{"schemaVersion", 1},
          {"datasetId", id},
          {"datasetHash", "00abc"},
          {"provider", "tws"},
          {"source", "ib_historical_trades"},
          {"fidelity", "trade_ticks"},
          {"suitability", "paper_live_parity"},
          {"preparedAt", "2024-03-06T12:00:00Z"},
          {"symbols", {"SPY"}},
          {"venue", "nyse"},
          {"timezone", "America/New_York"},
          {"range", {{"startSession", "2024-03-04"}, {"endSession", "2024-03-05"}}},
          {"coverage", Json::array()},
          {"knownHoles", Json::array()},
          {"rthOnly", true},
          {"sizeBytes", 0},
          {"checksums", Json::object()},
          {"notes", Json::array()}};
}

// The fixture is built anew for the test, with its own folder and its own server. SetUp has to
// finish filling env before session() starts a child from it.
class ReplayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // One trading day is enough: its date is what the capabilities must later report as the latest
    // selectable session.
    const Json script = {{"state",
                          {{"data",
                            {{"trading_hours",
                              {{{"calendar", "XNYS"},
                                {"sessions",
                                 {{{"session_date", "2024-02-29"},
                                   {"open_utc", "2024-02-29T14:30:00Z"},
                                   {"close_utc", "2024-02-29T21:00:00Z"}}}}}}}}}}}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child that reads it starts.
    std::ofstream(home / "script.json") << script.dump();
    hosted = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED,
                                            std::vector<std::string>{"--script", (home / "script.json").string()},
                                            std::map<std::string, std::string>{});
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted->error_text();
    // The loop must stop at the last name, because the child keeps running and another read would
    // wait out its limit. A timeout or an early end fails the assertion, as neither text begins
    // with "export ".
    for (;;) {
      // export NAME='VALUE', one line per setting, up to the last.
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const auto eq = line.find('=');
      const std::string name = line.substr(7, eq - 7);
      // Skips the equals sign and the opening quote and drops the closing one. For export A='xy'
      // the size is 13 and eq is 8, so two characters are taken from position 10: xy.
      env[name] = line.substr(eq + 2, line.size() - eq - 3);
      if (name == "QUENLOR_CRON_BASE_URL") break;
    }
    ASSERT_EQ(env["QUENLOR_DATA_URL"], base + "/data");
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    // getenv answers null for an unset variable, and assigning null to a string is undefined,
    // hence the test.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }

  // Runs one whole process: all calls are written before an answer is read, then the input is
  // closed so the program can end. What survives from one session() to the next must therefore
  // have been stored on disk. A call left unanswered keeps a null in its slot.
  std::vector<Json> session(const std::vector<Json>& calls) {
    ChildProcess quenlor(QUENLOR_PROGRAM, {"ipc"}, env);
    int id = 0;
    for (const auto& call : calls) {
      ++id;
      quenlor.send(Json({{"type", "invoke"}, {"id", id}, {"cmd", call[0]}, {"args", call[1]}}).dump() + "\n");
      quenlor.send(Json({{"type", "wait"}, {"reply", id}}).dump() + "\n");
    }
    quenlor.close_stdin();
    std::vector<Json> answers(calls.size());
    for (;;) {
      const std::string line = quenlor.read_line(std::chrono::seconds(30));
      if (line == "<eof>" || line == "<timeout>") break;
      const Json parsed = Json::parse(line);
      if (parsed["type"] == "resolve" || parsed["type"] == "reject") {
        // Ids start at 1 and slots at 0, so the answer to id 2 lands in slot 1. Replies may come
        // in another order than the calls, and at() throws on an id outside the range.
        answers.at(parsed["id"].get<std::size_t>() - 1) = parsed;
      }
    }
    EXPECT_EQ(quenlor.wait_exit(std::chrono::seconds(30)), 0) << quenlor.error_text();
    return answers;
  }

  // Members are destroyed in reverse order, so the server child goes before the folder it was
  // given.
  test_support::TempFolder home;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

TEST_F(ReplayProgram, DatasetsAcrossSessionsAndCapabilities) {
  const auto first = session({
      {"replay_dataset_prepare", {{"request", {{"manifest", manifest("grafyn-spy")}}}}},
      {"replay_dataset_prepare", {{"request", {{"manifest", manifest("bad/id")}}}}},
      {"replay_capabilities", {{"provider", "tws"}, {"tickers", {"spy"}}}},
      {"execution_market_data_status", Json::object()},
  });
  ASSERT_EQ(first[0]["type"], "resolve") << first[0].dump();
  EXPECT_EQ(first[0]["value"]["created"], true);
  const fs::path manifest_path = home / "data" / "quenlor" / "replay" / "datasets" / "grafyn-spy" / "manifest.json";
  EXPECT_EQ(first[0]["value"]["manifestPath"], manifest_path.string());
  EXPECT_TRUE(fs::exists(manifest_path));
  // The reply is compared whole, so the id must be 2, the place of this call in the list, and the
  // message must quote the refused name.
  EXPECT_EQ(first[1], Json({{"type", "reject"},
                            {"id", 2},
                            {"error", "dataset_id \"bad/id\" contains unsupported characters; expected [A-Za-z0-9._-]"}}));
  ASSERT_EQ(first[2]["type"], "resolve") << first[2].dump();
  // The window reaches three years back from the latest session, 2024-02-29. As 2021 has no 29
  // February, the start becomes the 28th.
  EXPECT_EQ(first[2]["value"]["earliestSelectableSession"], "2021-02-28");
  EXPECT_EQ(first[2]["value"]["latestSelectableSession"], "2024-02-29");
  // The missing connection is reported inside a resolved answer, so the window above is still
  // available to the caller.
  EXPECT_EQ(first[2]["value"]["capabilityError"], "TWS historical trades are unavailable because TWS is not connected");
  EXPECT_EQ(first[3]["value"]["leases"], Json::array());

  const auto second = session({
      {"replay_dataset_list", Json::object()},
      {"replay_dataset_get", {{"datasetId", "grafyn-spy"}}},
      {"replay_dataset_delete", {{"datasetId", "grafyn-spy"}, {"confirmDatasetId", "grafyn-spy"}}},
      {"replay_dataset_list", Json::object()},
  });
  // The refused "bad/id" must have left nothing behind, so the list holds one entry.
  ASSERT_EQ(second[0]["value"].size(), 1u) << second[0].dump();
  EXPECT_EQ(second[0]["value"][0]["datasetId"], "grafyn-spy");
  EXPECT_EQ(second[1]["value"], manifest("grafyn-spy"));
  EXPECT_EQ(second[2]["value"], Json({{"datasetId", "grafyn-spy"}, {"deleted", true}}));
  // The second list runs in the same process as the delete, so an entry kept in memory after
  // deletion would show here.
  EXPECT_EQ(second[3]["value"], Json::array());
}

}  // namespace
