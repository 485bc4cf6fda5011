// `zir run` end to end: the tool runs a script over the sample bars and
// prints what it computed, or the located error.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The -1 stands until a normal exit has been seen, so a tool that could not be started or that was
// killed fails the checks for 0, 1 and 2 alike.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// popen hands the command to a shell, and the scripts hold spaces, parentheses, `;` and `>`.
// Inside single quotes the shell takes them as they are; a quote in the text closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

ToolRun run_tool(const std::vector<std::string>& args) {
  // The process id keeps test processes that run side by side from writing to one file. Calls
  // within a process reuse the path, one after the other.
  const fs::path err_file = fs::temp_directory_path() / ("zir_run_test_" + std::to_string(::getpid()) + ".err");
  std::string command = quoted(ZIR_TOOL);
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " 2>" + quoted(err_file.string());
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  // The pipe is drained to its end before pclose waits; waiting first could hang once the tool had
  // filled the pipe.
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  // pclose returns after the command has ended, so the error file is complete when it is read
  // below.
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  std::ostringstream text;
  text << in.rdbuf();
  run.err = text.str();
  fs::remove(err_file);
  return run;
}

const std::string kData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";

TEST(ZirRun, HalfWhereTheCloseIsAboveTheOpen) {
  const ToolRun run = run_tool({"run", "-e", "x = (C > O) * 0.5;", "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const nlohmann::json& x = result["variables"]["x"];

  std::ifstream csv(kData + "/1_day/ACME.csv");
  std::string line;
  std::getline(csv, line);  // header
  std::size_t bar = 0;
  std::size_t up_bars = 0;
  // Field 1 is taken as the open and field 4 as the close; a bar that closes exactly at its open
  // counts as not up and expects 0.0.
  while (std::getline(csv, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_GE(fields.size(), 5u);
    const bool up = std::stod(fields[4]) > std::stod(fields[1]);
    up_bars += up ? 1 : 0;
    // Stops the test before x is indexed past its end; the check after the loop catches a result
    // that is too long.
    ASSERT_LT(bar, x.size());
    EXPECT_EQ(x[bar].get<double>(), up ? 0.5 : 0.0) << "bar " << bar;
    ++bar;
  }
  EXPECT_EQ(bar, x.size());
  // Without an up bar, a tool that printed nothing but zeros would pass.
  EXPECT_GT(up_bars, 0u);
  EXPECT_TRUE(result["plots"].is_array());
  EXPECT_TRUE(result["options"].contains("__run_id"));
}

TEST(ZirRun, ReadsTheScriptFromAFile) {
  const fs::path script = fs::temp_directory_path() / ("zir_run_test_" + std::to_string(::getpid()) + ".zir");
  // The temporary stream is closed at the end of this statement, so the script is on disk before
  // the tool starts.
  std::ofstream(script) << "function twice(v) { return v * 2; }\nn = twice(BarCount);\nlabel = \"bars\";\n";
  const ToolRun run = run_tool({"run", script.string(), "--data", kData, "--ticker", "ACME"});
  fs::remove(script);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_GT(result["variables"]["n"].get<std::int64_t>(), 0);
  EXPECT_EQ(result["variables"]["label"], "bars");
}

TEST(ZirRun, AFailingScriptPrintsTheLocatedErrorAndExitsOne) {
  const ToolRun run = run_tool({"run", "-e", "x = 1;\ny = nothing + 1;", "--data", kData, "--ticker", "ACME"});
  EXPECT_EQ(run.exit_code, 1);
  // The first statement succeeded, yet its result is not printed once a later one fails.
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("undefined variable `nothing`"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 | y = nothing + 1;"), std::string::npos) << run.err;
}

TEST(ZirRun, RefusesTickersThatCouldNameOtherFiles) {
  for (const std::string ticker : {"../ACME", "a/b", ".."}) {
    const ToolRun run = run_tool({"run", "-e", "x = 1;", "--data", kData, "--ticker", ticker});
    EXPECT_EQ(run.exit_code, 2) << ticker;
  }
}

// A missing data directory and ticker, or a missing script, is a usage error and gives 2; a
// complete command whose ticker has no data fails later and gives 1.
TEST(ZirRun, UsageErrorsExitTwo) {
  EXPECT_EQ(run_tool({"run", "-e", "x = 1;"}).exit_code, 2);
  EXPECT_EQ(run_tool({"run", "--data", kData, "--ticker", "ACME"}).exit_code, 2);
  EXPECT_EQ(run_tool({"run", "-e", "x = 1;", "--data", kData, "--ticker", "NOSUCHTICKER"}).exit_code, 1);
}

}  // namespace
