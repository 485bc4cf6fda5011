// The commands that run things in a working folder refuse a --cwd that is
// no folder, before anything starts: a session, a terminal or a command
// there would only fail later with a text that blames the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(WorkingFolder, ACwdThatIsNoFolderIsRefused) {
  test_support::TempFolder home;
  const test_support::ScopedEnv at_home("QUENLOR_HOME", home.path().string());
  const std::string missing = (home.path() / "missing").string();
  const std::string file = home.file("plain.txt", "x").string();
  struct Case {
    std::string command;  // as named on standard error
    std::vector<std::string> args;
  };
  for (const std::string& where : {missing, file}) {
    const std::vector<Case> cases = {
        {"exec", {"exec", "--cwd", where, "--sandbox", "danger-full-access", "--", "true"}},
        {"driver", {"driver", "--cwd", where}},
        {"term", {"term", "--cwd", where}},
        {"tool", {"tool", "call", "shell", "{\"command\":[\"true\"]}", "--cwd", where}},
        {"git", {"git", "snapshot", "--cwd", where}},
        {"review", {"review", "prompt", R"({"type":"baseBranch","branch":"main"})", "--cwd", where}},
    };
    for (const auto& c : cases) {
      const std::string no_input;
      const auto run = test_support::run_tool(ORDANO_TOOL, c.args, &no_input);
      EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(c.args) << run.err;
      EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
      EXPECT_EQ(run.err, "ordano " + c.command + ": --cwd " + where + ": not a folder\n")
          << testing::PrintToString(c.args);
    }
  }
}

}  // namespace
