// Formula runs through the built program: fake-hosted as the sign-in
// backend and data service (the tree's ACME and BOLT daily bars), `quenlor
// ipc` signed in with a private home. A backtest from the view is served
// from the caches, computes the metrics `zir backtest` computes over the
// same bars, is live-eligibility evidence, traces to the backend log only,
// and its dashboard is drawn by the reference viewer; scans, the cached
// dashboards and an agent-reported result beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;
using test_support::TempFolder;
using ::testing::HasSubstr;

// Trades the close crossing its ten-bar average in both directions. The same text is sent to the
// program, hashed for the evidence and written out for the command-line run, so the three must use
// this one constant.
constexpr const char* kScript = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);";

// The tickers and dates are written out again in the command line of the first test. Change both
// together, or the metrics are computed over different bars.
const Json kParams = Json::parse(
    R"({"tickers":["ACME","BOLT"],"dateRange":{"start":"2020-01-01","end":"2020-12-31"},"timeframe":"1d"})");

// Binary mode keeps the bytes as stored. A file that can't be opened gives empty text, which then
// fails in the JSON parser of the caller.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  char hex[3];
  for (unsigned char b : digest) {
    // Two lower-case digits for each byte with a leading zero, so 10 becomes 0a, and a 32-byte
    // digest gives 64 characters.
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// The standard output of a command.
std::string output_of(const std::string& command) {
  // The command goes through the shell, so callers have to quote their paths. Error output is not
  // captured, and the exit status is not reported; a pipe that can't be opened gives empty text.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Keeps one signed-in program running for the whole test, unlike a process for each call. Requests
// go out through send(), and lines come in through read_line(), which stores them for the check in
// TearDown.
class ScriptRunsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted_ = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                             std::map<std::string, std::string>{});
    const std::string base = hosted_->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted_->error_text();
    // The server prints its address and then its settings, and goes on running after the last one.
    // The loop ends by name because a further read would block until its limit.
    for (;;) {
      const std::string line = hosted_->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const auto eq = line.find('=');
      const std::string name = line.substr(7, eq - 7);
      // Removes the quotes around the value: the text starts two places after the equals sign, and
      // three characters (the sign and both quotes) are left out of the length.
      env_[name] = line.substr(eq + 2, line.size() - eq - 3);
      if (name == "QUENLOR_CRON_BASE_URL") break;
    }
    env_["HOME"] = home_.path().string();
    env_["XDG_DATA_HOME"] = (home_ / "data").string();
    env_["QUENLOR_KEYCHAIN"] = "file";
    // Were the trace written to standard output, it would show here.
    env_["QUENLOR_LOG"] = "warn,quenlor::timing=debug";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    // Started last, when env_ is complete, since the child gets its settings at the start.
    quenlor_ = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{"ipc"}, env_);
    // The sign-in belongs to the running process and its private home, so the calls of the tests
    // need no further step. The code has to be requested before it can be verified.
    ASSERT_EQ(call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
    const Json verified = call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump() << quenlor_->error_text();
  }
  void TearDown() override {
    // Null when SetUp failed before starting the program; TearDown runs in that case too.
    if (!quenlor_) return;
    quenlor_->close_stdin();
    // The remaining output is read to its end before waiting, so a full pipe can't keep the
    // program from exiting, and late lines are checked as well.
    for (;;) {
      const std::string line = read_line(std::chrono::seconds(30));
      if (line == "<eof>" || line == "<timeout>") break;
    }
    EXPECT_EQ(quenlor_->wait_exit(std::chrono::seconds(30)), 0) << quenlor_->error_text();
    for (const std::string& line : lines_) {
      // Parsed without exceptions, so a stray log line is reported with its text instead of ending
      // the check at the first one.
      const Json parsed = Json::parse(line, nullptr, false);
      EXPECT_TRUE(parsed.is_object() && parsed.contains("type")) << "not a protocol line: " << line;
    }
  }

  // Output of the signed-in program must be read through here, or it escapes the protocol check in
  // TearDown. The two end markers are not output and are not stored.
  std::string read_line(std::chrono::seconds limit) {
    quenlor_->error_text();  // keeps standard error from filling up
    std::string line = quenlor_->read_line(limit);
    if (line != "<eof>" && line != "<timeout>") lines_.push_back(line);
    return line;
  }
  // The answer of one line: the reply of an invoke, or the dev answer.
  Json send(const Json& message) {
    // One request at a time: lines that are not its answer, such as events, are passed over.
    // Replies to an invoke are matched by id, but a dev answer by its type alone, so two dev
    // requests must not be open together.
    quenlor_->send(message.dump() + "\n");
    const bool dev = message["type"] == "dev";
    for (;;) {
      const std::string line = read_line(std::chrono::seconds(120));
      // The marker comes back as a JSON string and not an object, so a caller that needs an answer
      // fails on it.
      if (line == "<eof>" || line == "<timeout>") return line;
      Json parsed = Json::parse(line);
      if (dev && parsed["type"] == "dev") return parsed;
      if (!dev && (parsed["type"] == "resolve" || parsed["type"] == "reject") && parsed["id"] == message["id"]) {
        return parsed;
      }
    }
  }
  Json call(const std::string& cmd, const Json& args) {
    // The counter goes up before use, so ids start at 1 and are not repeated within a test.
    return send(Json{{"type", "invoke"}, {"id", ++id_}, {"cmd", cmd}, {"args", args}});
  }
  // The JSON text a command answers, parsed.
  Json value_of(const std::string& cmd, const Json& args) {
    // The value is itself JSON in a string, so it is parsed a second time. A rejected call is
    // recorded as a failure and gives null, which lets the test go on.
    const Json reply = call(cmd, args);
    EXPECT_EQ(reply["type"], "resolve") << cmd << ": " << reply.dump();
    return reply["type"] == "resolve" ? Json::parse(reply["value"].get<std::string>()) : Json();
  }

  fs::path evidence_dir() const { return home_ / ".quenlor" / "zir_data" / "backtests"; }
  std::size_t evidence_files() const {
    std::size_t n = 0;
    // Iterating over a folder that does not exist would throw, and no folder simply means no
    // evidence yet.
    if (!fs::exists(evidence_dir())) return 0;
    for (const auto& e : fs::directory_iterator(evidence_dir())) n += e.path().extension() == ".json";
    return n;
  }
  std::string backend_log() const {
    std::string text;
    // Searches the whole home by the start of the file name, so the log's folder and the rest of
    // its name don't matter. The order of the files is unspecified, so the text is good for
    // finding phrases but not for their sequence.
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (e.path().filename().string().rfind("quenlor_backend", 0) == 0) text += file_text(e.path());
    }
    return text;
  }

  // Declared first and so destroyed last, after both child processes that use it or the server
  // beside it.
  TempFolder home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> hosted_;
  std::unique_ptr<ChildProcess> quenlor_;
  std::vector<std::string> lines_;
  int id_ = 0;
};

TEST_F(ScriptRunsProgram, ABacktestFromTheViewIsCachedServedAndEvidence) {
  // The id the run vocabulary gives this script and these settings.
  ChildProcess dev(QUENLOR_PROGRAM, {"dev", "script-runs"}, env_);
  dev.send(Json{{"op", "runtime_id"}, {"script", kScript}, {"config", kParams}}.dump() + "\n");
  const Json ids = Json::parse(dev.read_line(std::chrono::seconds(20)));
  dev.close_stdin();
  const std::string r = ids["marginRuntimeId"];

  const Json reply = call("run_zir_backtest", {{"scriptSource", kScript}, {"params", kParams}});
  ASSERT_EQ(reply["type"], "resolve") << reply.dump() << quenlor_->error_text();
  // Kept as raw text, because the cached answer is later compared with it character by character
  // and not by its parsed content.
  const std::string text = reply["value"];
  const Json dashboard = Json::parse(text);
  EXPECT_EQ(dashboard["config"]["id"], r);

  std::map<std::string, Json> datasets;
  int chart = 1;
  // The order matters, as chart numbers are handed out along the list: the summary is asked as
  // chart 1 and the trades as chart 6.
  for (const char* suffix : {"-summary", "-equity", "-daily-pnl", "-daily-pnl-distribution", "-metrics", "-trades"}) {
    const std::string id = "ds-" + r + suffix;
    datasets[id] = value_of("get_chart_data", {{"chartId", "strategy-" + r + "-" + std::to_string(chart++)},
                                               {"formData", Json::object()},
                                               {"dataSourceId", id}});
    EXPECT_TRUE(datasets[id].contains("colnames")) << id;
  }
  EXPECT_FALSE(datasets["ds-" + r + "-trades"]["data"].empty());

  // The evidence of the run, bound to its reference and script.
  const Json artifact = Json::parse(file_text(evidence_dir() / (r + ".json")));
  EXPECT_EQ(artifact["backtestRef"], r);
  EXPECT_EQ(artifact["scriptSha256"], sha256_hex(kScript));
  EXPECT_EQ(artifact["identity"]["tickers"], Json::parse(R"(["ACME","BOLT"])"));

  // The metrics of `zir backtest` over the same bars, at four decimals.
  const fs::path script_file = home_ / "cross.zir";
  std::ofstream(script_file) << kScript;
  // The paths are in single quotes for the shell. The command reads the daily bars from files,
  // while the program got them from the data service, so equal metrics also show that both saw the
  // same bars.
  const Json expected = Json::parse(output_of(std::string(ZIR_PROGRAM) + " backtest '" + script_file.string() +
                                              "' --source csv --data '" + QUENLOR_SOURCE_DIR +
                                              "/data/market' --tickers ACME,BOLT --from 2020-01-01 --to 2020-12-31"));
  const Json& rows = datasets["ds-" + r + "-metrics"]["data"];
  // Fatal, since the loop below indexes rows by position and would run past the end if there were
  // fewer.
  ASSERT_EQ(rows.size(), expected.size());
  std::size_t i = 0;
  // Json keeps its keys in the order written, so the metrics can be matched with the rows by
  // position, which also checks their order.
  for (const auto& [name, value] : expected.items()) {
    EXPECT_EQ(rows[i]["Metric"], name);
    if (value.is_number()) {
      char fixed[64];
      // The table holds text, so the number is formatted before comparing: 1.5 becomes 1.5000. For
      // a metric that is not a number just the name is compared.
      std::snprintf(fixed, sizeof fixed, "%.4f", value.get<double>());
      EXPECT_EQ(rows[i]["Value"], fixed) << name;
    }
    ++i;
  }

  // Again: the cached text; the trace went to the backend log.
  const Json again = call("run_zir_backtest", {{"scriptSource", kScript}, {"params", kParams}});
  EXPECT_EQ(again["value"], text);
  // The backend log is written by its own thread: the second call's lines
  // may reach the file a moment after its answer.
  test_support::eventually([&] {
    return backend_log().find("[timing] cache hit for runtime_id; get took ") != std::string::npos;
  });
  const std::string log = backend_log();
  EXPECT_THAT(log, HasSubstr("[timing] run_zir_backtest total took "));
  EXPECT_THAT(log, HasSubstr("[timing] cache hit for runtime_id; get took "));

  // Reopened from the cache, and drawn.
  const Json cached = value_of("get_strategy_dashboard_from_cache", {{"scriptSource", kScript}, {"params", kParams}});
  EXPECT_EQ(cached["runtimeId"], r);
  EXPECT_EQ(cached["datasets"].size(), 6u);
  // Drawing needs a browser, so without one this part is left out and the test still passes.
  if (std::system("command -v chromium >/dev/null 2>&1") == 0) {
    const fs::path in = home_ / "dashboard.json";
    // The temporary stream closes the file before the renderer is started on it.
    std::ofstream(in) << Json{{"dashboard", cached["dashboard"]}, {"datasets", cached["datasets"]}}.dump();
    const std::string summary = output_of(std::string(QUENLOR_SOURCE_DIR) + "/scripts/render-chart '" + in.string() +
                                          "' '" + (home_ / "dashboard.png").string() + "'");
    // Ties the drawn chart to the data: the viewer must report as many rows as the daily profit
    // dataset holds.
    EXPECT_THAT(summary, HasSubstr("Daily PnL % Bars | bar | rows " +
                                   std::to_string(datasets["ds-" + r + "-daily-pnl"]["data"].size())))
        << summary;
  }
}

TEST_F(ScriptRunsProgram, ScansAndAgentReportedResults) {
  const Json first = value_of("run_zir_scan", {{"scriptSource", kScript}, {"params", kParams}});
  Json reordered = kParams;
  // The same two tickers in the other order and in lower case must give the same id, so both
  // spellings share one cache entry.
  reordered["tickers"] = Json::parse(R"(["bolt","acme"])");
  const Json second = value_of("run_zir_scan", {{"scriptSource", kScript}, {"params", reordered}});
  EXPECT_EQ(first["config"]["id"], second["config"]["id"]);
  // The signals are fetched by the dataset id the scan returned, which shows that the id leads to
  // stored rows and not just to a name in the reply.
  const Json signals = value_of("get_chart_data", {{"chartId", "scanner-x-1"},
                                                   {"formData", Json::object()},
                                                   {"dataSourceId", first["dataset_data"][0]["id"]}});
  EXPECT_FALSE(signals["data"].empty());

  // A small finished result as an agent would report it, with metrics and a two-day equity curve;
  // nothing is computed from bars here.
  const Json result = Json::parse(R"({
    "metrics":{"AllQty":4,"AllAvgProfitLossPercent":1.5,"WinnersPercent":50,"MaxSystemDrawdownPercent":-7.5,
               "WinnersAvgProfitPercent":4,"LosersAvgLossPercent":-1,"StandardError":2.5},
    "equity_curve":{"dates":["2020-01-02T00:00:00Z","2020-01-03T00:00:00Z"],"equity":[100000,101000]}})");
  const Json cached = send({{"type", "dev"},
                            {"op", "cache_strategy_dashboard"},
                            {"script", kScript},
                            {"tickers", {"ACME", "BOLT"}},
                            {"request", kParams},
                            {"result", result}});
  ASSERT_TRUE(cached["value"].is_string()) << cached.dump();
  // The home is new for each test, so zero covers the scans above as well as the result just
  // cached.
  EXPECT_EQ(evidence_files(), 0u) << "an agent-reported result is never evidence";
  // Differs from the accepted request in the empty ticker list alone. The settings still name both
  // tickers, so the null answer shows that they do not fill the gap.
  const Json missing = send({{"type", "dev"},
                             {"op", "cache_strategy_dashboard"},
                             {"script", kScript},
                             {"tickers", Json::array()},
                             {"request", kParams},
                             {"result", result}});
  EXPECT_TRUE(missing["value"].is_null()) << missing.dump();
}

}  // namespace
