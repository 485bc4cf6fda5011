// Runs that leave the process, through the built program: `quenlor ipc`
// from a copy of build/quenlor with build/tests/fake-zirserve beside it as
// "zirserve" (tool-server backtests, their evidence and reruns, the Live
// revalidation, and the server never left running nor handed a secret),
// and build/quenlor over build/fake-bridge (one-shot live runs, paper and
// through the Live gates). The maker's hosted services are faked in this
// process; the trusted artifacts of exact backtests are written here as
// the application writes them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/secure/secure_storage.h"
#include "support/child_process.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/ipc_child.h"
#include "support/temp_folder.h"

namespace tool_server_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quenlor::codec::JsonValue;
using test_support::ChildProcess;
using test_support::IpcChild;
using namespace std::chrono_literals;

// On the bridge's bars, which close at 100, Buy holds from the first bar and Sell does not hold on
// any of them. A sell order seen in a test therefore cannot come from the script.
constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";
constexpr const char* kEmail = "ann@example.com";
// 2026-01-05 14:30 UTC, a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

// Formats the day in UTC, so the machine's time zone does not shift a date. The text takes 10
// characters and a terminator, which fit the 16 of the buffer.
std::string day_text(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &utc);
  return out;
}
// Steps of 24 hours counted in UTC, where no clock change can skip or repeat a date; days_ago(0)
// is today.
std::string days_ago(int n) { return day_text(std::chrono::system_clock::now() - std::chrono::hours(24) * n); }

// A process is gone once reaped or left as a zombie for its new parent.
bool gone(int pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH means it is
  // gone; a refusal for lack of permission means that it is still there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the program name, which stands in parentheses and may itself hold
  // blanks or parentheses, so the last closing one is sought. In "12 (a b) Z 1" it is at 7 and the
  // state at 9. An unreadable file gives empty text and counts as not gone.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
// Looks at the process before the clock, so even a limit of zero gets one check, and then asks
// again every 20 ms.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Creates the folders above the target, replaces an older copy and sets the mode to 0755, so the
// copy can be executed whatever the mode of its source.
void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
}

// The daily backtest the fake server answers: every metric the evidence
// reads, an equity curve inside the run's range and one trade.
Json backtest_result() {
  Json dates = Json::array();
  // Five dates, from 10 to 6 days back, one for each of the five equity values below. They lie
  // inside the range the tests ask for, which starts 20 days back and ends today.
  for (int back = 10; back > 5; --back) dates.push_back(days_ago(back) + "T00:00:00Z");
  // AllQty is 40 while the trade list holds one trade. The revalidation test expects a baseline of
  // 40 trades, so the count has to come from the metrics and not from the length of the list.
  return {{"metrics",
           {{"AllQty", 40}, {"AllAvgProfitLossPercent", 1.5}, {"WinnersPercent", 55}, {"MaxSystemDrawdownPercent", -7.5},
            {"WinnersAvgProfitPercent", 4}, {"LosersAvgLossPercent", -1}, {"StandardError", 2.5}, {"AllPercent", 12.3}}},
          {"equity_curve", {{"dates", dates}, {"equity", {100000, 101000, 100500, 102000, 103000}}}},
          {"trades", Json::array({{{"Symbol", "SYM"}, {"Trade", "Long"}, {"Profit", 12.5}}})}};
}

// Common ground of both groups of tests: a private home, the hosted services faked in this
// process, and an environment map that a program receives when it is launched. Changes to env
// after a launch do not reach the running program.
class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hosted account holds the same master key that prove() later uses to write artifacts. The
    // program receives it for user-1, so evidence written here and evidence the program checks are
    // under one key.
    hosted.script(quenlor::testing::HostedJson{
        {"state", {{"app", {{"local_keys", {{"user-1", master->hex()}}}}}}}});
    // The fake services' settings go in first; the assignments below may replace them, which keeps
    // home, data folder and data addresses under the test's control.
    for (const auto& [name, value] : hosted.settings()) env[name] = value;
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_CHART_DATA_PRIMARY_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_CHART_DATA_FALLBACK_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }

  // Requests the code, then verifies it. An ASSERT needs a function that returns void, and on
  // failure it leaves this helper only, not the test that called it.
  void sign_in(IpcChild& ipc) {
    const Json sent = ipc.call("auth_send_otp_email", {{"email", kEmail}});
    ASSERT_EQ(sent["type"], "resolve") << sent.dump();
    const Json verified = ipc.call("auth_verify_otp_email", {{"email", kEmail}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump();
  }
  // Gives a text in either case: an unexpected success becomes "resolved: " with the whole answer,
  // which cannot equal an expected error and shows in the failure what came back.
  static std::string error_of(const Json& answer) {
    return answer["type"] == "reject" ? answer["error"].get<std::string>() : "resolved: " + answer.dump();
  }
  // A folder that does not exist yet counts as 0: the error goes into the code instead of an
  // exception, and the iterator is then already at its end. Files of other kinds are left out.
  std::size_t evidence_files() const {
    std::size_t n = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(home / ".quenlor/zir_data/backtests", ignored)) {
      n += entry.path().extension() == ".json" ? 1 : 0;
    }
    return n;
  }

  test_support::TempFolder home;
  quenlor::testing::FakeHosted hosted;
  std::shared_ptr<const quenlor::app::MasterKey> master = quenlor::app::MasterKey::generate();
  std::map<std::string, std::string> env;
};

// --- Tool-server backtests through a copy of the program ---------------------

class ToolServerProgram : public ProgramFixture {
 protected:
  // The base goes first because it fills env. Program and fake server are copied side by side into
  // one folder, and the server's answer is written to its file before any program starts.
  void SetUp() override {
    ProgramFixture::SetUp();
    copy_program(QUENLOR_PROGRAM, app_dir / "quenlor");
    copy_program(FAKE_ZIRSERVE, app_dir / "zirserve");
    env["FAKE_ZIRSERVE_LOG"] = log.string();
    std::ofstream(result_file) << backtest_result().dump();
    env["FAKE_ZIRSERVE_RESULT"] = result_file.string();
    // Secrets of the user's own environment, which no child may see.
    env["QUENLOR_ACCESS_TOKEN"] = "inherited-token";
    env["MY_SERVICE_TOKEN"] = "abc";
    env["DEPLOY_API_KEY"] = "def";
  }

  // The mode travels in the environment, so a different mode needs a new program. The check is an
  // EXPECT because an ASSERT cannot stand in a function that returns a value.
  std::unique_ptr<IpcChild> start(const std::string& mode) {
    env["FAKE_ZIRSERVE_MODE"] = mode;
    auto ipc = std::make_unique<IpcChild>((app_dir / "quenlor").string(), env);
    EXPECT_TRUE(ipc->ready()) << ipc->child().error_text();
    return ipc;
  }
  // The fake server logs one JSON line per start. With no log the list is empty, so its size is
  // the number of servers started since the log was last removed.
  std::vector<Json> starts() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  Json config(const std::string& start_day) const {
    return {{"tickers", {"SYM"}}, {"timeframe", "1d"}, {"provider", "vesko"},
            {"dateRange", {{"start", start_day}, {"end", days_ago(0)}}}};
  }
  static Json backtest(IpcChild& ipc, const std::string& script, const Json& cfg,
                       std::chrono::seconds limit = 60s) {
    return ipc.call("run_zir_backtest_via_mcp", {{"scriptSource", script}, {"params", {{"dataSourceConfig", cfg}}}},
                    limit);
  }

  // The programs live in a folder apart from the home, so the application's folder and the user's
  // data stay distinct. app_dir is built from bin and must stay declared after it.
  test_support::TempFolder bin;
  fs::path app_dir = bin / "app";
  fs::path log = home / "zirserve-starts.log";
  fs::path result_file = home / "result.json";
};

TEST_F(ToolServerProgram, ABacktestRunsTheInstalledServerOnceWithoutTheTokenAndLeavesEvidence) {
  auto ipc = start("answer");
  const Json cfg = config(days_ago(20));
  // Asked before signing in: the refusal has to come early enough that no server is launched,
  // which the absent log shows.
  EXPECT_EQ(error_of(backtest(*ipc, kScript, cfg)), "ZIR watchlist snapshot needs a signed-in user");
  EXPECT_FALSE(fs::exists(log)) << "signed out, no process is started";

  sign_in(*ipc);
  // Taken from the program itself, so the credentials the server receives can be compared with the
  // exact token of this session.
  const Json token = ipc->call("auth_get_access_token");
  ASSERT_EQ(token["type"], "resolve") << token.dump();
  const Json answered = backtest(*ipc, kScript, cfg);
  ASSERT_EQ(answered["type"], "resolve") << answered.dump();
  const Json dashboard = Json::parse(answered["value"].get<std::string>());
  EXPECT_TRUE(dashboard.is_object());

  const auto seen = starts();
  ASSERT_EQ(seen.size(), 1u);
  const Json& child = seen[0];
  // Two options, each followed by its path. The count is checked first because the entries are
  // then read by position.
  ASSERT_EQ(child["args"].size(), 4u);
  EXPECT_EQ(child["args"][0], "--watchlist-store");
  EXPECT_FALSE(fs::exists(child["args"][1].get<std::string>())) << "the one-shot snapshot is gone after the call";
  EXPECT_EQ(child["args"][2], "--vesko-cache-dir");
  EXPECT_EQ(child["args"][3], (home / ".quenlor/zir_data").string());
  for (const auto& [name, value] : child["env"].items()) {
    // A name is refused if it contains one of these words anywhere, which covers the three
    // variables planted in SetUp: two contain TOKEN and one API_KEY.
    for (const char* secret : {"TOKEN", "SECRET", "PASSWORD", "API_KEY", "QUENLOR_EMAIL"}) {
      EXPECT_EQ(name.find(secret), std::string::npos) << name << " reached the tool server";
    }
  }
  EXPECT_EQ(child["env"]["ZIR_TWS_SYNC_TIMEOUT_MS"], "300000");
  EXPECT_EQ(child["env"]["QUENLOR_TWS_CACHE_DIR"], (home / ".quenlor/zir_data").string());
  // Two lines of input: the credentials as a message without an id, which asks for no reply, then
  // the tool call with id 1. The first is compared as a whole, so an added field would fail too.
  ASSERT_EQ(child["input"].size(), 2u);
  EXPECT_EQ(Json::parse(child["input"][0].get<std::string>()),
            Json({{"jsonrpc", "2.0"}, {"method", "auth/set"},
                  {"params", {{"email", kEmail}, {"access_token", token["value"]}}}}))
      << "the credentials come first, on the input";
  const Json call = Json::parse(child["input"][1].get<std::string>());
  EXPECT_EQ(call["method"], "tools/call");
  EXPECT_EQ(call["id"], 1);
  EXPECT_EQ(call["params"]["name"], "zir_backtest");
  EXPECT_EQ(call["params"]["arguments"]["tickers"], Json({"SYM"}));
  EXPECT_FALSE(call["params"]["arguments"].contains("tws_host")) << "no bridge of the application's runs";

  // The dashboard is the application's evidence: the exact backtest's
  // artifacts are there, and Live eligibility finds them without running
  // anything.
  const std::string summary = dashboard["chart_data"][0]["form_data"]["datasource"];
  // The runtime id is what stands between "ds-" and "-summary". For ds-rt-7-summary, 15 characters
  // long, 15 - 3 - 8 = 4 characters from position 3 give rt-7. Without both ends the lengths below
  // would be wrong, hence the fatal check.
  ASSERT_TRUE(summary.starts_with("ds-rt-") && summary.ends_with("-summary")) << summary;
  const std::string runtime_id = summary.substr(3, summary.size() - 3 - std::string("-summary").size());
  EXPECT_TRUE(fs::exists(home / ".quenlor/zir_data/backtests" / (runtime_id + ".json"))) << runtime_id;
  EXPECT_GE(evidence_files(), 2u) << "the dashboard's and the baseline request's";
  // No revalidation is allowed in this call, so a positive answer can rest only on the evidence of
  // the backtest above. The number of starts, still 1, confirms it.
  const Json evidence = ipc->call("live_eligibility_prepare", {{"scriptSource", kScript},
                                                               {"params", {{"dataSourceConfig", cfg}}}});
  ASSERT_EQ(evidence["type"], "resolve") << evidence.dump();
  EXPECT_EQ(evidence["value"]["eligible"], true) << evidence.dump();
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(ToolServerProgram, ARerunRunsTheSavedReportsOwnScript) {
  auto ipc = start("answer");
  sign_in(*ipc);
  // A report id that is no text: the caller's run, saved under a fresh id.
  Json cfg = config(days_ago(20));
  cfg["report_id"] = 1;
  cfg["report_scope"] = {{"workspace", "w"}, {"project", "p"}};
  const Json first = backtest(*ipc, kScript, cfg);
  ASSERT_EQ(first["type"], "resolve") << first.dump();
  const Json saved = Json::parse(first["value"].get<std::string>())["saved_report"];
  const std::string report_id = saved["id"];
  EXPECT_TRUE(report_id.starts_with("rerun-")) << saved.dump();
  EXPECT_EQ(saved["scope"], cfg["report_scope"]);

  // Sends a different script and no data source settings at all: apart from the id and scope, what
  // the rerun needs has to come from the saved report.
  const Json rerun = ipc->call("run_zir_backtest_via_mcp",
                               {{"scriptSource", "Buy = 0; Sell = 0;"},
                                {"params", {{"report_id", report_id}, {"report_scope", cfg["report_scope"]}}}});
  ASSERT_EQ(rerun["type"], "resolve") << rerun.dump();
  const Json again = Json::parse(rerun["value"].get<std::string>())["saved_report"];
  EXPECT_TRUE(again["id"].get<std::string>().starts_with("rerun-")) << again.dump();
  EXPECT_NE(again["id"], report_id) << "a rerun is a report of its own, in the same scope";
  EXPECT_EQ(again["scope"], cfg["report_scope"]);
  const auto seen = starts();
  ASSERT_EQ(seen.size(), 2u);
  const Json call = Json::parse(seen[1]["input"][1].get<std::string>());
  const std::string script = call["params"]["arguments"]["script"];
  // Searched for and not compared, so text the application may put around the script does not
  // matter. The second check makes sure that the caller's script was not added to it.
  EXPECT_NE(script.find(kScript), std::string::npos) << script;
  EXPECT_EQ(script.find("Buy = 0;"), std::string::npos) << "the caller's script is not run";

  // Two different refusals: a scope that is absent, and one that is present but is no object.
  // Neither call may fall back to running the script it was given.
  EXPECT_EQ(error_of(ipc->call("run_zir_backtest_via_mcp",
                               {{"scriptSource", kScript}, {"params", {{"report_id", report_id}}}})),
            "Saved report scope required");
  EXPECT_EQ(error_of(ipc->call("run_zir_backtest_via_mcp",
                               {{"scriptSource", kScript}, {"params", {{"report_id", report_id}, {"report_scope", 3}}}})),
            "Invalid saved report scope");
}

TEST_F(ToolServerProgram, AToolErrorLeavesNoDashboardAndNoReport) {
  const fs::path response = home / "response.json";
  // The error member is present but null. That already counts as a failure, and the null appears
  // as the reason in the message expected below.
  std::ofstream(response) << R"({"jsonrpc":"2.0","id":1,"error":null})";
  env["FAKE_ZIRSERVE_RESPONSE"] = response.string();
  auto ipc = start("answer");
  sign_in(*ipc);
  Json cfg = config(days_ago(20));
  // With an id and a scope a successful run would have saved a report, so finding none below says
  // something about the failure.
  cfg["report_id"] = 2;
  cfg["report_scope"] = {{"workspace", "w"}, {"project", "p"}};
  EXPECT_EQ(error_of(backtest(*ipc, kScript, cfg)), "ZIR MCP zir_backtest failed: null");
  std::size_t reports = 0;
  std::error_code ignored;
  // Walks the whole home and counts what lies directly in a folder named strategy-reports,
  // wherever that folder is, so the check does not depend on the exact path of the reports.
  for (const auto& entry : fs::recursive_directory_iterator(home.path(), ignored)) {
    reports += entry.path().parent_path().filename() == "strategy-reports" ? 1 : 0;
  }
  EXPECT_EQ(reports, 0u) << "no report was saved";
  // Asked without the report fields, as an ordinary view would ask: the failed run must not have
  // left a dashboard under this script and configuration.
  const Json plain = config(days_ago(20));
  EXPECT_EQ(error_of(ipc->call("get_strategy_dashboard_from_cache",
                               {{"scriptSource", kScript}, {"params", {{"dataSourceConfig", plain}}}})),
            "No cached dashboard found for runtime_id");
  EXPECT_EQ(evidence_files(), 0u);
  // The revalidation of the Live gates is this backtest, and says so when
  // it fails.
  EXPECT_EQ(error_of(ipc->call("live_eligibility_prepare", {{"scriptSource", kScript},
                                                            {"params", {{"dataSourceConfig", config(days_ago(20))}}},
                                                            {"allowRevalidation", true}})),
            "Exact backend revalidation failed for this evolved strategy: ZIR MCP zir_backtest failed: null");
}

TEST_F(ToolServerProgram, ARevalidationRunsOneToolServerBacktest) {
  auto ipc = start("answer");
  sign_in(*ipc);
  const Json params = {{"dataSourceConfig", config(days_ago(20))}};
  // Without permission to revalidate, missing evidence is only reported. The absent log shows that
  // asking does not start a server by itself.
  EXPECT_TRUE(error_of(ipc->call("live_eligibility_prepare", {{"scriptSource", kScript}, {"params", params}}))
                  .starts_with("No exact backend backtest is cached"));
  EXPECT_FALSE(fs::exists(log));
  const Json evidence = ipc->call("live_eligibility_prepare",
                                  {{"scriptSource", kScript}, {"params", params}, {"allowRevalidation", true}});
  ASSERT_EQ(evidence["type"], "resolve") << evidence.dump();
  EXPECT_EQ(evidence["value"]["eligible"], true) << evidence.dump();
  // The 40 of AllQty in the fake result, carried through the backtest into the baseline.
  EXPECT_EQ(evidence["value"]["baseline"]["n_trades"], 40);
  EXPECT_EQ(starts().size(), 1u);
  const Json again = ipc->call("live_eligibility_prepare",
                               {{"scriptSource", kScript}, {"params", params}, {"allowRevalidation", true}});
  EXPECT_EQ(again["value"]["backtestRef"], evidence["value"]["backtestRef"]);
  EXPECT_EQ(starts().size(), 1u) << "the evidence published is found; no second backtest";
}

TEST_F(ToolServerProgram, TheServerIsNeverLeftRunning) {
  // Each limit covers the time the case needs: for "silent" a 3 s timeout plus up to 2 s between
  // SIGTERM and SIGKILL makes 5 s, within 7 s. The size in the "huge" message is 80 * 1024 * 1024
  // bytes.
  const struct {
    const char* mode;
    const char* timeout_secs;  // QUENLOR_ZIR_MCP_TIMEOUT_SECS, none: the default
    const char* error;
    std::chrono::seconds call_limit;
  } cases[] = {
      // An answer, then the server stays: the call waits 2 s for its exit.
      {"answer-hang", nullptr, "ZIR MCP backtest completed but dashboard data could not be cached", 3s},
      {"silent", "3", "Timed out waiting for ZIR MCP zir_backtest response", 7s},
      {"huge", nullptr, "ZIR MCP response exceeds 83886080 bytes", 20s},
      {"exit", nullptr, "zirserve exited without a response", 5s},
      {"garbage", nullptr, "Invalid ZIR MCP JSON-RPC response: ", 5s},
  };
  env.erase("FAKE_ZIRSERVE_RESULT");  // the default answer is no backtest
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The log would otherwise still hold the earlier modes' starts, and the check for exactly one
    // start below would fail.
    fs::remove(log);
    // Set or erased on every turn, so the 3 s of "silent" do not carry over to the modes after it.
    if (c.timeout_secs) {
      env["QUENLOR_ZIR_MCP_TIMEOUT_SECS"] = c.timeout_secs;
    } else {
      env.erase("QUENLOR_ZIR_MCP_TIMEOUT_SECS");
    }
    auto ipc = start(c.mode);
    sign_in(*ipc);
    const auto began = std::chrono::steady_clock::now();
    const std::string error = error_of(backtest(*ipc, kScript, config(days_ago(20))));
    const auto took = std::chrono::steady_clock::now() - began;
    // Only the start is compared, because the "garbage" message goes on with the parser's own
    // words.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_LT(took, c.call_limit);
    const auto seen = starts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(fs::exists(seen[0]["args"][1].get<std::string>())) << "the snapshot goes with a failed call too";
    // The fake server logs its own pid, and in some modes that of a helper process it started.
    // Both must be gone, so stopping only the direct child would not be enough.
    const int pid = seen[0]["pid"];
    EXPECT_TRUE(gone_within(pid, 4s)) << "SIGTERM, then SIGKILL 2 s later";
    if (!seen[0]["helper"].is_null()) {
      EXPECT_TRUE(gone_within(seen[0]["helper"], 4s)) << "the whole group";
    }
    // The program is ended on each turn and must exit cleanly, so the next mode starts with no
    // earlier program still using the same home.
    ipc->child().close_stdin();
    EXPECT_EQ(ipc->child().wait_exit(60s), 0) << ipc->child().error_text();
  }
}

TEST_F(ToolServerProgram, OnlyTheZirserveBesideTheApplicationRuns) {
  // The program alone in its folder; a zirserve in the working folder, in
  // its release build folder and on the search path.
  const fs::path alone = bin / "alone";
  copy_program(QUENLOR_PROGRAM, alone / "quenlor");
  const fs::path work = bin / "work";
  copy_program(FAKE_ZIRSERVE, work / "zirserve");
  copy_program(FAKE_ZIRSERVE, work / "target/release/zirserve");
  copy_program(FAKE_ZIRSERVE, bin / "path/zirserve");
  // Put in front of the old search path, so a lookup by name would find this copy first.
  env["PATH"] = (bin / "path").string() + ":" + env["PATH"];
  env["FAKE_ZIRSERVE_MODE"] = "answer";
  // Started by hand because start() uses the folder that does have a server beside the program.
  // The third argument is the working folder, where two more copies wait.
  IpcChild ipc((alone / "quenlor").string(), env, work.string());
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  sign_in(ipc);
  EXPECT_EQ(error_of(backtest(ipc, kScript, config(days_ago(20)))),
            "Failed to spawn zirserve: no zirserve beside the application in " + alone.string());
  // The log's path is still in the environment, so whichever copy had run would have written to
  // it.
  EXPECT_FALSE(fs::exists(log)) << "none of them ran";
}

TEST_F(ToolServerProgram, TheToolCallPiecesFromOutside) {
  const std::string lines =
      R"({"op":"intraday_override","config":{"timeframe":"15m","provider":"vesko"},"tickers":["SYM"],"twsConnected":true,"futuAvailable":false})"
      "\n"
      R"({"op":"intraday_override","config":{"timeframe":"15m"},"tickers":["SYM"],"twsConnected":false,"futuAvailable":true})"
      "\n"
      R"({"op":"bridge_arguments","arguments":{"tws_host":"10.1.1.1","x":1},"ports":[8001,8002]})"
      "\n"
      R"({"op":"tool_content","result":{"content":[{"text":"  "},{"text":"{\"ok\":true}"}]}})"
      "\n"
      R"({"op":"runtime_id","script":"Buy = 1;","config":{},"tickers":["SYM"]})"
      "\n";
  // Sends five requests, one per line, to a development command and expects one answer line for
  // each in the same order, so out[i] belongs to the i-th request above.
  ChildProcess dev(QUENLOR_PROGRAM, {"dev", "script-runs"}, env);
  dev.send(lines);
  dev.close_stdin();
  std::vector<Json> out;
  // Reads until the end marker or a timeout marker; neither is JSON and neither may reach the
  // parser. A missing answer then shows in the count.
  for (std::string line; (line = dev.read_line(10s)) != "<eof>" && line != "<timeout>";) out.push_back(Json::parse(line));
  ASSERT_EQ(out.size(), 5u) << dev.error_text();
  // An intraday timeframe moves the run to tws although the configuration names vesko. With tws
  // not connected the second request is refused, even though it says that futu is available.
  EXPECT_EQ(out[0], "tws");
  EXPECT_EQ(out[1], Json({{"error", "Intraday ZIR MCP benchmark backtests require IB TWS data provider support"}}));
  EXPECT_EQ(out[2], Json({{"x", 1}, {"tws_host", "127.0.0.1"}, {"tws_pub_port", 8001}, {"tws_cmd_port", 8002}}));
  // The first content entry holds only blanks and is passed over; the next one's text is parsed as
  // JSON.
  EXPECT_EQ(out[3], Json({{"ok", true}}));
  EXPECT_TRUE(out[4].contains("runtimeId")) << "the other operations answer as before";
}

// --- One-shot live runs over build/fake-bridge --------------------------------

// Ten one-minute bars of SYM at 100, 300 ms apart, for the first real-time
// bar request.
Json bar_rule() {
  Json bars = Json::array();
  for (int i = 0; i < 10; ++i) {
    // The request id is a placeholder inside the script, so the bars can answer a request whose
    // number is not known here. The last bar is sent 500 + 2700 = 3200 ms after the request.
    bars.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * i}, {"open", 100}, {"high", 101},
                      {"low", 99}, {"close", 100}, {"volume", 100}}},
                    {"delay_ms", 500 + 300 * i}});
  }
  return {{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 1}, {"publish", bars}};
}

class LiveRunProgram : public ProgramFixture {
 protected:
  // The bridge's script is written and closed before the bridge starts, and the ports it prints go
  // into env before any test launches a program. The account's 100000 in cash is the buying power
  // that the allocation test runs into.
  void SetUp() override {
    ProgramFixture::SetUp();
    const fs::path script = home / "bridge.json";
    std::ofstream(script) << Json({{"bridge", "tws"},
                                   {"rules", Json::array({bar_rule()})},
                                   {"account", {{"id", "DU1"}, {"cash", 100000}, {"fill_price", 100}}}})
                                 .dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE, std::vector<std::string>{"--script", script.string(), "--log", bridge_log.string()},
        std::map<std::string, std::string>{});
    const Json ports = Json::parse(bridge->read_line(10s), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
  }
  // Stops only the bridge. The programs are local to the test bodies, so they have been destroyed
  // by the time this runs.
  void TearDown() override {
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(10s);
    }
  }

  // Returns the commands in the order of the log, leaving out lines that do not parse or carry no
  // command object. It reads the file again on each call, so the result reflects that moment.
  std::vector<Json> bridge_commands() const {
    std::vector<Json> out;
    std::ifstream in(bridge_log);
    for (std::string line; std::getline(in, line);) {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["command"].is_object()) out.push_back(parsed["command"]);
    }
    return out;
  }
  std::size_t commands_of(const std::string& type) const {
    std::size_t n = 0;
    for (const Json& c : bridge_commands()) n += c.value("type", "") == type ? 1 : 0;
    return n;
  }

  // Asks for 100 finalized bars while the bridge sends 10, so the run cannot end by its bar count:
  // it lasts until its 20 s limit or until it is flattened, which leaves time to probe it.
  Json live_config(const std::string& run_id) const {
    return {{"provider", "tws"},          {"executeSignals", true}, {"executionMode", "live"},
            {"allowLiveOrders", true},    {"account", "DU1"},       {"runId", run_id},
            {"tickers", {"SYM"}},         {"timeframe", "1m"},      {"warmupDays", 0},
            {"allocatedCapital", 1000},   {"capitalCurrency", "USD"}, {"initialCapital", 100000},
            {"minFinalizedBars", 100},    {"timeoutSecs", 20},
            {"dateRange", {{"start", "2025-06-02"}, {"end", days_ago(1)}}}};
  }
  // The artifact of the configuration's exact backtest, under the user's
  // key, named in the configuration as live_eligibility_prepare names it.
  void prove(Json& cfg) {
    // Goes through the application's own functions for the configuration, the reference and the
    // artifact, so identity and format match what the gate computes. The configuration must
    // already hold its date range, which is read here and shown in the baseline as start..end.
    const JsonValue config = quenlor::app::eligibility_backtest_config(JsonValue::parse(cfg.dump()));
    const quenlor::app::EligibilityRef ref = quenlor::app::eligibility_backtest_ref(kScript, config, {"SYM"});
    zir::StrategyBaseline baseline;
    baseline.recent_window = cfg["dateRange"]["start"].get<std::string>() + ".." + days_ago(1);
    baseline.mean_return = 0.01;
    baseline.stddev_return = 0.02;
    baseline.win_rate = 0.55;
    baseline.max_drawdown = 0.1;
    baseline.n_trades = 40;
    const fs::path path = quenlor::app::persist_trusted_baseline_artifact_in(
        home / ".quenlor/zir_data/backtests", quenlor::app::trusted_baseline_key(*master), ref.reference, kScript,
        baseline, ref.identity,
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    // The gate finds the evidence through these two fields; a configuration without them is turned
    // away for its empty backtestRef.
    cfg["backtestRef"] = ref.reference;
    cfg["confidenceBaselinePath"] = path.string();
  }
  static Json run(IpcChild& ipc, const Json& cfg, std::chrono::seconds limit = 60s) {
    return ipc.call("run_zir_live", {{"scriptSource", kScript}, {"params", cfg}}, limit);
  }

  fs::path bridge_log = home / "bridge.log";
  std::unique_ptr<ChildProcess> bridge;
};

TEST_F(LiveRunProgram, APaperRunShowsItsFrontiersAndReleasesItsBars) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // No signals are executed and nobody signs in. The run needs 3 bars and the bridge offers 10, so
  // it ends by count well before its 30 s.
  const Json cfg = {{"provider", "tws"}, {"runId", "paper-1"}, {"tickers", {"SYM"}}, {"timeframe", "1m"},
                    {"warmupDays", 0},   {"minFinalizedBars", 3}, {"timeoutSecs", 30}};
  const Json answer = run(ipc, cfg);
  ASSERT_EQ(answer["type"], "resolve") << answer.dump() << ipc.child().error_text();
  const Json summary = Json::parse(answer["value"].get<std::string>());
  EXPECT_EQ(summary["runId"], "paper-1");
  EXPECT_EQ(summary["provider"], "tws");
  EXPECT_EQ(summary["finalizedBars"], 3);
  EXPECT_FALSE(summary.contains("liveStatePath"));
  ASSERT_EQ(summary["frontiers"].size(), 3u);
  EXPECT_EQ(summary["frontiers"][0]["frontier"], "2026-01-05T14:30:00Z");
  EXPECT_EQ(ipc.count("zir-live-frontier", [](const Json& p) { return p["runId"] == "paper-1"; }), 3u)
      << "each frontier went to the views as it came";
  EXPECT_EQ(commands_of("ReqRealTimeBars"), 1u);
  EXPECT_EQ(commands_of("CancelRealTimeBars"), 1u) << "the bars are released at the end";
  EXPECT_EQ(commands_of("PlaceOrder"), 0u);
  EXPECT_TRUE(ipc.call("live_session_list")["value"].empty()) << "a paper run is not a session";
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(60s), 0) << ipc.child().error_text();
}

TEST_F(LiveRunProgram, LiveOrdersPassTheLiveGatesAndTheRunHoldsItsAccount) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  sign_in(ipc);
  // No evidence: the gate's own text, and nothing reaches the bridge.
  EXPECT_EQ(error_of(run(ipc, live_config("live-1"))),
            "strategy is not live-eligible: Live requires a non-empty backtestRef");
  Json too_much = live_config("live-1");
  // Proven first, so the refusal comes from the allocation: 0 held elsewhere plus 200000 requested
  // is more than the 100000 in the account.
  prove(too_much);
  too_much["allocatedCapital"] = 200000;
  EXPECT_EQ(error_of(run(ipc, too_much)),
            "over-allocation: 0.00 USD in other live allocations + 200000.00 USD requested exceeds account buying "
            "power 100000.00 USD (100000.00 USD)");
  EXPECT_EQ(commands_of("PlaceOrder"), 0u);
  EXPECT_EQ(commands_of("ReqRealTimeBars"), 0u) << "refused before any subscription";

  // Proven, the run trades and, while it runs, holds its account and its
  // allocation as an armed Live session does.
  Json good = live_config("live-1");
  prove(good);
  // Sends the call without waiting for its answer, so the same program can be questioned while the
  // run goes on. The id is used to collect the answer after the flatten.
  const int id = ipc.invoke("run_zir_live", {{"scriptSource", kScript}, {"params", good}});
  ASSERT_TRUE(ipc.wait_event("zir-live-frontier", [](const Json& p) { return p["runId"] == "live-1"; }))
      << ipc.child().error_text();
  const Json reserved = ipc.call("broker_allocation_capacity",
                                 {{"provider", "tws"}, {"params", {{"account", "DU1"}, {"capitalCurrency", "USD"}}}});
  EXPECT_EQ(reserved["value"]["already_allocated"], 1000.0) << reserved.dump();
  // Another run id and another account, so neither can clash with the first run. What remains
  // shared is the connector, and both ways of starting are refused with the same text.
  Json other = good;
  other["runId"] = "live-2";
  other["account"] = "DU2";
  EXPECT_EQ(error_of(ipc.call("live_session_start", {{"scriptSource", kScript}, {"params", other}})),
            "provider 'tws' is already executing through account 'DU1'; the shared connector supports one active "
            "account at a time");
  EXPECT_EQ(error_of(run(ipc, other)),
            "provider 'tws' is already executing through account 'DU1'; the shared connector supports one active "
            "account at a time")
      << "a second one-shot run meets the same gate";
  // The same run id on the same account gets past the connector check and meets the run's own
  // claim instead.
  EXPECT_EQ(error_of(run(ipc, good)), "live run live-1 is in use by another process") << "the run holds its claim";

  // Seen in the registry, it is flattened like a session: its loop ends
  // before its time limit, after a close of what it bought.
  ASSERT_TRUE(ipc.wait_event("zir-live-frontier", [](const Json& p) {
    return p["runId"] == "live-1" && p.contains("execution") && !p["execution"]["fills"].empty();
  })) << "the entry filled";
  // Taken only after the entry has filled, so there is a position to close. The 6 s below are far
  // less than the 20 s limit, which tells a flatten apart from a run that merely expired.
  const auto flattened = std::chrono::steady_clock::now();
  EXPECT_TRUE(ipc.call("live_session_flatten", {{"runId", "live-1"}})["value"].is_null());
  const Json answer = ipc.answer(id, 60s);
  ASSERT_EQ(answer["type"], "resolve") << answer.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - flattened, 6s) << "it did not run to its time limit";
  const Json summary = Json::parse(answer["value"].get<std::string>());
  EXPECT_EQ(summary["liveStatePath"], (home / ".quenlor/runtime/zir-live-runs.json").string());
  std::size_t buys = 0, sells = 0;
  // Counts buys and sells apart. At a constant close of 100 the script has no sell signal, so the
  // one SELL has to come from the flatten.
  for (const Json& c : bridge_commands()) {
    if (c.value("type", "") != "PlaceOrder") continue;
    buys += c["order"].value("action", "") == "BUY" ? 1 : 0;
    sells += c["order"].value("action", "") == "SELL" ? 1 : 0;
  }
  EXPECT_EQ(buys, 1u) << "its entry went to the broker";
  EXPECT_EQ(sells, 1u) << "the flatten closed it";
  EXPECT_EQ(commands_of("CancelRealTimeBars"), 1u);
  // Ended, it holds nothing any more.
  const Json released = ipc.call("broker_allocation_capacity",
                                 {{"provider", "tws"}, {"params", {{"account", "DU1"}, {"capitalCurrency", "USD"}}}});
  EXPECT_EQ(released["value"]["already_allocated"], 0.0) << released.dump();
  EXPECT_TRUE(ipc.call("live_session_list")["value"].empty());
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(60s), 0) << ipc.child().error_text();
}

}  // namespace tool_server_program_test
