// fake-opend and opend-call as programs: their command lines, exit codes
// and output, each against the other.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/process/process.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::ordered_json;

// QUENLOR_TEST_TOOLS_DIR has to be defined by the build as a string. The two program paths are
// built from kTools, so it must stay above them: namespace-scope objects in one file are
// initialized in order.
const std::string kTools = QUENLOR_TEST_TOOLS_DIR;
const std::string kFake = kTools + "/fake-opend";
const std::string kCall = kTools + "/opend-call";

// Parses one JSON value per line. Blank lines are skipped, and a last line without a newline still
// counts: "{}\n\n[1]" gives two values. Text that is not JSON makes parse throw, which fails the
// calling test. ordered_json keeps the keys as printed, so dump() can be compared with an exact
// string.
std::vector<ordered_json> json_lines(const std::string& text) {
  std::vector<ordered_json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out.push_back(ordered_json::parse(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// fake-opend started as a child, until stop().
class FakeProcess {
 public:
  // Returns once the child has printed its first line, which carries the port it listens on. If
  // nothing arrives within ten seconds, port stays 0, so tests assert on it before connecting.
  FakeProcess(const std::filesystem::path& script, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--script", script.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = quenlor::process::spawn({.program = kFake, .args = args, .stderr_stream = quenlor::process::Stdio::inherit()});
    out_ = child_.take_stdout();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_.get(), POLLIN, 0};
      // The short wait lets the loop look at the deadline again; a timeout and an interrupted poll
      // are both simply tried again.
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      // Zero bytes means the child closed its output, most likely by exiting, so there is no point
      // in waiting for the deadline.
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    first_line = line.substr(0, line.find('\n'));
    if (!first_line.empty()) port = ordered_json::parse(first_line).at("port").get<std::uint16_t>();
  }
  // A failed ASSERT leaves the test early; stopping here keeps the child from outliving it.
  ~FakeProcess() { stop(); }

  // The exit code after SIGTERM.
  int stop() {
    // Tests call stop() to check the exit code and the destructor calls it again, so the second
    // call must only repeat the stored result and not signal the process anew.
    if (stopped_) return code_;
    stopped_ = true;
    child_.kill(SIGTERM);
    const auto status = child_.wait_until(quenlor::process::Clock::now() + std::chrono::seconds(10));
    // -1 covers both a child still running after ten seconds and one that did not exit normally,
    // so expecting 0 also proves that SIGTERM leads to an orderly exit.
    code_ = status && quenlor::process::exited_normally(*status) ? quenlor::process::exit_code_of(*status) : -1;
    return code_;
  }

  std::string first_line;
  std::uint16_t port = 0;

 private:
  quenlor::process::Child child_;
  // Held open after the first line has been read, so that the child's standard output keeps a
  // reader for as long as it runs.
  quenlor::process::UniqueFd out_;
  bool stopped_ = false;
  int code_ = -1;
};

std::filesystem::path write_file(const test_support::TempFolder& folder, const std::string& name, const std::string& text) {
  const auto path = folder.path() / name;
  // The temporary stream is closed at the end of this statement, so the text is on file before a
  // child process is given the path.
  std::ofstream(path) << text;
  return path;
}

TEST(FakeOpendProgram, CommandLineErrors) {
  test_support::TempFolder folder;
  const auto not_json = write_file(folder, "bad.json", "{");
  const auto unknown = write_file(folder, "unknown.json", R"({"colour":1})");
  // Exit code 2 is for a command line that is refused, 1 for a script that is missing, is not JSON
  // or has an unknown key. The script "x" is not created here, yet those cases expect 2: the
  // arguments are judged before the script is.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 2},
      {{"--script"}, 2},
      {{"--script", "x", "--port", "70000"}, 2},
      {{"--script", "x", "--verbose"}, 2},
      {{"--script", (folder.path() / "missing.json").string()}, 1},
      {{"--script", not_json.string()}, 1},
      {{"--script", unknown.string()}, 1},
  };
  for (const auto& [args, code] : cases) {
    const auto run = test_support::run_tool(kFake, args);
    EXPECT_EQ(run.exit_code, code) << (args.empty() ? "(none)" : args.back()) << ": " << run.err;
  }
}

TEST(FakeOpendProgram, ServesAndLogsUntilTerminated) {
  test_support::TempFolder folder;
  const auto script = write_file(folder, "s.json", R"({"init":{"keep_alive_interval":3}})");
  const auto log = folder.path() / "log.jsonl";
  FakeProcess fake(script, {"--log", log.string()});
  ASSERT_NE(fake.port, 0) << fake.first_line;
  // With no request given, opend-call only connects, so its output is the single "connected" line
  // carrying the interval 3 from the script.
  const auto call = test_support::run_tool(kCall, {"--port", std::to_string(fake.port)});
  EXPECT_EQ(call.exit_code, 0) << call.err;
  const auto out = json_lines(call.out);
  ASSERT_EQ(out.size(), 1u) << call.out;
  EXPECT_EQ(out[0].dump(), R"({"event":"connected","conn_id":1001,"keep_alive_interval":3})");
  // The process must have ended before the log is read; otherwise the closing entry might not be
  // there yet.
  EXPECT_EQ(fake.stop(), 0);
  std::ifstream in(log);
  const auto entries = json_lines(std::string(std::istreambuf_iterator<char>(in), {}));
  // A lower bound, since only the first two entries and the last one are fixed. The request in
  // entries[1] was not asked for on the command line: connecting sends it by itself.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0]["event"], "connected");
  EXPECT_EQ(entries[1]["proto_id"], 1001);
  EXPECT_EQ(entries[1]["serial"], 1);
  EXPECT_EQ(entries[1]["request"]["c2s"]["client_ver"], 101);
  EXPECT_EQ(entries.back()["event"], "closed");
}

TEST(OpendCallProgram, CommandLineErrors) {
  // No server is started. A refused connection would give exit code 1 and an error line on
  // standard output, so code 2 with empty output shows that these are turned down before
  // connecting.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", "0"},
      {"--port", "1", "3001"},
      {"--port", "1", "9999", "{}"},
      {"--port", "1", "3005", "{}"},
      {"--port", "1", "3001", "{"},
      {"--port", "1", "3001", R"({"colour":1})"},
      {"--port", "1", "--timeout-ms", "0"},
  };
  for (const auto& args : cases) {
    const auto run = test_support::run_tool(kCall, args);
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "(none)" : args.back()) << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST(OpendCallProgram, RepliesErrorsAndPushes) {
  test_support::TempFolder folder;
  // Both rules match a 3008 request for "00700" and the first one answers it; a request for
  // another code falls through to the second and gets silence.
  const auto script = write_file(folder, "s.json", R"({
    "rules": [
      {"on": {"proto_id": 3008, "c2s.security.code": "00700"},
       "reply": {"ret_type": 0, "s2c": {"security": {"market": 1, "code": "00700"}, "rt_list": []}},
       "push": [{"proto_id": 3009, "body": {"ret_type": 0}, "delay_ms": 50}]},
      {"on": {"proto_id": 3008}, "no_reply": true}
    ],
    "timeline": [{"proto_id": 2208, "at_ms": 100, "body_hex": "0800"}]
  })");
  FakeProcess fake(script);
  ASSERT_NE(fake.port, 0) << fake.first_line;
  const std::string port = std::to_string(fake.port);

  // Staying 400 ms leaves room for the push delayed by 50 ms and the timeline message at 100 ms.
  // With "connected" and the reply that makes four lines.
  const auto named = test_support::run_tool(
      kCall, {"--port", port, "--named", "--stay-ms", "400", "3008", R"({"security":{"market":1,"code":"00700"}})"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  const auto lines = json_lines(named.out);
  ASSERT_EQ(lines.size(), 4u) << named.out;
  EXPECT_EQ(lines[1].dump(),
            R"({"event":"reply","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"security":{"market":"HK",)"
            R"("code":"00700","market_id":1},"name":null,"rt_list":[]}}})");
  std::vector<std::string> pushes;
  for (std::size_t i = 2; i < lines.size(); ++i) pushes.push_back(lines[i].dump());
  // The two pushes come from separate timers, so the test does not rely on their order. Both
  // bodies are two bytes long: "0800" is given as hex, and a ret_type of 0 encodes to the same two
  // bytes.
  std::sort(pushes.begin(), pushes.end());
  EXPECT_EQ(pushes, (std::vector<std::string>{R"({"event":"push","proto_id":2208,"serial":0,"body_len":2})",
                                              R"({"event":"push","proto_id":3009,"serial":0,"body_len":2})"}));

  const auto plain = test_support::run_tool(kCall, {"--port", port, "3008", R"({"security":{"market":1,"code":"00700"}})"});
  EXPECT_EQ(json_lines(plain.out).at(1)["data"]["s2c"]["security"]["market"], 1) << "no names without --named";

  // "AAPL" reaches the silent rule, so the 200 ms limit ends the call. The error is the second
  // line, because the connection itself had succeeded.
  const auto silent = test_support::run_tool(
      kCall, {"--port", port, "--timeout-ms", "200", "3008", R"({"security":{"market":11,"code":"AAPL"}})"});
  EXPECT_EQ(silent.exit_code, 1);
  EXPECT_EQ(json_lines(silent.out).at(1).dump(), R"({"event":"error","error":"Timeout: await response"})");

  // No rule covers 2001, but the fake still answers. The exit code is 0 because a reply arrived,
  // whatever that reply says.
  const auto unanswered = test_support::run_tool(kCall, {"--port", port, "2001", R"({"user_id":0})"});
  EXPECT_EQ(unanswered.exit_code, 0);
  EXPECT_EQ(json_lines(unanswered.out).at(1)["data"]["ret_msg"], "fake-opend: no rule for proto_id 2001");
  EXPECT_EQ(fake.stop(), 0);

  // The fake has stopped, so connecting fails and the error is the only line, without a
  // "connected" before it.
  const auto refused = test_support::run_tool(kCall, {"--port", port, "--timeout-ms", "2000"});
  EXPECT_EQ(refused.exit_code, 1);
  const auto error = json_lines(refused.out);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["event"], "error");
  EXPECT_TRUE(error[0]["error"].get<std::string>().starts_with("IO error: ")) << refused.out;
}

}  // namespace
