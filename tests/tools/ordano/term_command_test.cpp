// `ordano term` at the edge of its input: a line over the limit is answered
// with an error naming the limit, read without ever holding it whole, and
// the operations after it are still answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

std::vector<nlohmann::json> lines_of(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

TEST(TermInput, ALineOverTheLimitIsAnsweredAndTheNextOnesStillAre) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit set here";
  test_support::TempFolder home;
  const test_support::ScopedEnv at_home("QUENLOR_HOME", home.path().string());
  // 128 MiB on one line, read by the tool under a 256 MiB address space:
  // kept whole, such a line is more than the tool may hold.
  const std::string script =
      "{ head -c 134217728 /dev/zero | tr '\\0' a; printf '\\n{\"op\":\"bogus\"}\\n{\"op\":\"terminate_all\"}\\n'; } | "
      "(ulimit -v 262144 && exec " +
      test_support::shell_quoted(ORDANO_TOOL) + " term --sandbox-kind none)";
  const auto run = test_support::run_tool("/bin/sh", {"-c", script});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out.substr(0, 500) << run.err;
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"error":"line longer than 16777216 bytes"})"));
  EXPECT_EQ(lines[1]["error"], "unknown op \"bogus\" (exec, write or terminate_all)");
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"response":null})"));
}

}  // namespace
