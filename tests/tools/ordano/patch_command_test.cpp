// `ordano patch verify` and the patch writer end to end, the writer both as
// `apply-patch` and under its start-up argument, with the patch on standard
// input.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Runs the tool as a child process against a ten-line file that the fixture writes into a
// temporary folder for each test. The first test hands patches to `patch verify` as a command line
// and reads the JSON answer, then confirms that the file did not change. The second lets the
// writer edit the file, with the patch as an argument and then a reverse patch on standard input,
// so each step depends on the text left by the one before.
const std::string kPatch = "*** Begin Patch\n*** Update File: ten.txt\n@@\n 4\n-5\n+five\n 6\n*** End Patch";

class OrdanoPatch : public ::testing::Test {
 protected:
  // Each line's text equals its line number, so hunk positions can be read straight off the patch.
  // The stream closes on return, before a child reads the file.
  void SetUp() override {
    std::ofstream out(dir_ / "ten.txt");
    for (int i = 1; i <= 10; ++i) out << i << "\n";
  }
  std::string ten() {
    std::ifstream in(dir_ / "ten.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test_support::TempFolder dir_;
};

TEST_F(OrdanoPatch, VerifyAnswersEachKind) {
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"patch", "verify", "--cwd", dir_.path().string()});
    const auto r = test_support::run_tool(ORDANO_TOOL, args, nullptr);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  const auto action = run({"--approval", "never", "--sandbox", "danger-full-access", "--", "apply_patch", kPatch});
  EXPECT_EQ(action["type"], "action");
  const auto& change = action["changes"][(dir_.path() / "ten.txt").string()];
  EXPECT_EQ(change["type"], "update");
  EXPECT_EQ(change["unified_diff"], "@@ -4,3 +4,3 @@\n 4\n-5\n+five\n 6\n");
  EXPECT_EQ(action["safety"]["type"], "auto_approve");
  EXPECT_EQ(run({"--", "ls"})["type"], "not_a_patch");
  EXPECT_EQ(run({"--", "bash", "-lc", kPatch})["message"],
            "patch detected without explicit call to apply_patch. Rerun as [\"apply_patch\", \"<patch>\"]");
  EXPECT_EQ(run({"--", "apply_patch", "*** Begin Patch\n*** End Patch"})["changes"], nlohmann::json::object());
  // Called directly, since `run` would add `--cwd` and expect exit 0.
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"patch", "verify", "--approval", "never", "--", "ls"}, nullptr).exit_code, 2);
  EXPECT_EQ(ten().find("five"), std::string::npos);  // verifying writes nothing
}

TEST_F(OrdanoPatch, WriterFromAnArgumentOrStandardInput) {
  // The patch names `ten.txt` by a relative path, so the shell must enter the folder first.
  const std::string script = "cd " + test_support::shell_quoted(dir_.path().string()) + " && ";
  const auto by_arg = test_support::run_tool("sh", {"-c", script + test_support::shell_quoted(ORDANO_TOOL) +
                                                              " --ordano-run-as-apply-patch " + test_support::shell_quoted(kPatch)},
                                             nullptr);
  EXPECT_EQ(by_arg.exit_code, 0) << by_arg.err;
  EXPECT_EQ(by_arg.out, "Success. Updated the following files:\nM ten.txt\n");
  EXPECT_NE(ten().find("five"), std::string::npos);
  // Matches only because the run above left `five` in the file.
  const std::string back = "*** Begin Patch\n*** Update File: ten.txt\n@@\n-five\n+5\n*** End Patch";
  const auto by_stdin =
      test_support::run_tool("sh", {"-c", script + test_support::shell_quoted(ORDANO_TOOL) + " apply-patch -"}, &back);
  EXPECT_EQ(by_stdin.exit_code, 0) << by_stdin.err;
  EXPECT_EQ(ten().find("five"), std::string::npos);
  const std::string bad = "*** Begin Patch\n*** Update File: ten.txt\n@@\n-nothing\n+x\n*** End Patch";
  const auto failed = test_support::run_tool(
      "sh", {"-c", script + test_support::shell_quoted(ORDANO_TOOL) + " --ordano-run-as-apply-patch -"}, &bad);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("No files were modified."), std::string::npos);
}

}  // namespace
