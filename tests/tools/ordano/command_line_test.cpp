// The command line of the commands that run things: a flag that takes one
// value, given twice, is a usage error naming the flag, never "the last one
// wins" (a script that appends --sandbox or --decide to a line that has one
// already would otherwise run with whatever came last).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(CommandLine, AOneValueFlagGivenTwiceIsAUsageError) {
  test_support::TempFolder home;
  const test_support::ScopedEnv at_home("QUENLOR_HOME", home.path().string());
  const std::string here = home.path().string();
  struct Case {
    std::string command;  // as named on standard error
    std::string flag;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"exec", "--sandbox", {"exec", "--sandbox", "read-only", "--sandbox", "danger-full-access", "--", "true"}},
      {"exec", "--cwd", {"exec", "--cwd", here, "--cwd", here, "--", "true"}},
      {"exec", "--sandbox-kind", {"exec", "plan", "--sandbox-kind", "linux", "--sandbox-kind", "none", "--", "true"}},
      {"exec", "--timeout-ms", {"exec", "--timeout-ms", "5", "--timeout-ms", "9000", "--", "true"}},
      {"term", "--sandbox", {"term", "--sandbox", "read-only", "--sandbox", "danger-full-access"}},
      {"term", "--sandbox-kind", {"term", "--sandbox-kind", "linux", "--sandbox-kind", "none"}},
      {"term", "--cwd", {"term", "--cwd", here, "--cwd", here}},
      {"tool", "--decide", {"tool", "call", "shell", "{}", "--decide", "denied", "--decide", "approved"}},
      {"tool",
       "--sandbox",
       {"tool", "call", "shell", "{}", "--sandbox", "read-only", "--sandbox", "danger-full-access"}},
      {"tool", "--approval", {"tool", "call", "shell", "{}", "--approval", "untrusted", "--approval", "never"}},
      {"tool", "--cwd", {"tool", "call", "shell", "{}", "--cwd", here, "--cwd", here}},
      {"tool", "--call-id", {"tool", "call", "shell", "{}", "--call-id", "a", "--call-id", "b"}},
      {"driver", "--cwd", {"driver", "--cwd", here, "--cwd", here}},
      // The commands that judge a command or show a configuration take one
      // policy each too.
      {"policy",
       "--approval",
       {"policy", "check", "--approval", "untrusted", "--approval", "never", "--sandbox", "read-only", "--", "ls"}},
      {"policy",
       "--sandbox",
       {"policy", "check", "--approval", "never", "--sandbox", "read-only", "--sandbox", "danger-full-access", "--",
        "ls"}},
      {"patch",
       "--sandbox",
       {"patch", "verify", "--approval", "never", "--sandbox", "read-only", "--sandbox", "danger-full-access", "--",
        "apply_patch", "x"}},
      {"patch", "--cwd", {"patch", "verify", "--cwd", here, "--cwd", here, "--", "apply_patch", "x"}},
      {"context", "--sandbox", {"context", "initial", "--sandbox", "read-only", "--sandbox", "danger-full-access"}},
      {"config", "--approval", {"config", "show", "--approval", "untrusted", "--approval", "never"}},
      {"config", "--profile", {"config", "show", "--profile", "a", "--profile", "b"}},
  };
  for (const auto& c : cases) {
    const std::string no_input;
    const auto run = test_support::run_tool(ORDANO_TOOL, c.args, &no_input);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    const std::string first = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_EQ(first, "ordano " + c.command + ": " + c.flag + " given twice\n") << testing::PrintToString(c.args);
  }
}

// Any other mistake is named on the first line too, before the usage.
TEST(CommandLine, AUsageErrorNamesTheArgumentItRefuses) {
  test_support::TempFolder home;
  const test_support::ScopedEnv at_home("QUENLOR_HOME", home.path().string());
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"driver", "--cwd"}, "ordano driver: --cwd needs a value"},
      {{"driver", "--bogus", "x"}, "ordano driver: unknown flag '--bogus'"},
      {{"driver", "-c", "no-equals-sign"}, "ordano driver: -c: 'no-equals-sign' is not KEY=TOML_VALUE"},
      {{"driver", "--resume", "a", "--fork", "b"}, "ordano driver: --resume and --fork exclude each other"},
      {{"driver", "--resume", "a", "--resume", "b"}, "ordano driver: --resume given twice"},
      {{"term", "--sandbox"}, "ordano term: --sandbox needs a value"},
      {{"term", "--sandbox", "open"},
       "ordano term: --sandbox: 'open' is not read-only, workspace-write or danger-full-access"},
      {{"term", "--sandbox-kind", "seatbelt"}, "ordano term: --sandbox-kind: 'seatbelt' is not none or linux"},
      {{"term", "--bogus"}, "ordano term: unknown flag '--bogus'"},
      {{"tool", "call", "shell", "{}", "--decide", "maybe"},
       "ordano tool: --decide: 'maybe' is not approved, approved_for_session, denied or abort"},
      {{"tool", "call", "shell", "{}", "--approval", "sometimes"},
       "ordano tool: --approval: 'sometimes' is not untrusted, on-failure, on-request or never"},
      {{"tool", "call", "shell", "{}", "--sandbox", "open"},
       "ordano tool: --sandbox: 'open' is not read-only, workspace-write or danger-full-access"},
      {{"tool", "call", "shell", "{}", "--cwd"}, "ordano tool: --cwd needs a value"},
      {{"tool", "call", "shell", "{}", "--bogus"}, "ordano tool: unknown flag '--bogus'"},
      {{"tool", "call", "shell", "{}", "{}"}, "ordano tool: a second ARGS '{}'"},
      {{"tool", "call", "shell", "--custom", "--local-shell"},
       "ordano tool: --custom and --local-shell exclude each other"},
  };
  for (const auto& c : cases) {
    const std::string no_input;
    const auto run = test_support::run_tool(ORDANO_TOOL, c.args, &no_input);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line) << testing::PrintToString(c.args);
  }
}

}  // namespace
