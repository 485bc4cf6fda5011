// `ordano policy` end to end over an agent home: amending, then checking
// commands against the rules written and the approval setting.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Runs `ordano policy` in a child process with QUENLOR_HOME set to a temporary home, so rules are
// written to and read from that folder. The checks build on one another: no rules yet, then an
// amended rule, then a forbidding file, then a file that fails to load. That last file makes later
// checks fail, so it has to come after the ones that must succeed.
TEST(OrdanoPolicy, AmendThenCheck) {
  test_support::TempFolder home;
  test_support::ScopedEnv env("QUENLOR_HOME", home.path().string());
  const auto check = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"policy", "check"});
    const auto r = test_support::run_tool(ORDANO_TOOL, args, nullptr);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  auto ls = check({"--approval", "on-request", "--sandbox", "workspace-write", "--", "ls"});
  EXPECT_EQ(ls["type"], "run_without_approval");
  EXPECT_EQ(ls["allowed_by_rule"], false);
  EXPECT_EQ(ls["proposed_execpolicy_amendment"], nlohmann::json::array({"ls"}));
  auto rm = check({"--approval", "on-request", "--sandbox", "workspace-write", "--", "rm", "-rf", "x"});
  EXPECT_EQ(rm["type"], "needs_user_approval");
  EXPECT_EQ(rm["reason"], nullptr);

  const auto amend = test_support::run_tool(ORDANO_TOOL, {"policy", "amend", "--", "make", "test"}, nullptr);
  ASSERT_EQ(amend.exit_code, 0) << amend.err;
  // The rule written for `make test` matches as a prefix, so the extra `-j4` is still covered and
  // no approval is asked for even under `untrusted`.
  auto make = check({"--approval", "untrusted", "--sandbox", "read-only", "--", "make", "test", "-j4"});
  EXPECT_EQ(make["type"], "run_without_approval");
  EXPECT_EQ(make["allowed_by_rule"], true);

  // An ofstream creates no folders, so this relies on the amend above having made `rules`. The
  // temporary stream closes at the end of the statement, before the next run reads the file.
  std::ofstream(home.path() / "rules" / "forbid.rules") << "prefix_rule(pattern=[\"rm\"], decision=\"forbidden\")\n";
  // The script is judged by its parts: `ls > out` is followed by `rm x`, which meets the forbidden
  // prefix and rejects the whole command.
  auto split = check({"--approval", "never", "--sandbox", "danger-full-access", "--", "bash", "-lc", "ls > out; rm x"});
  EXPECT_EQ(split["type"], "rejected");
  EXPECT_EQ(split["reason"], "execpolicy forbids this command");

  std::ofstream(home.path() / "rules" / "zbad.rules") << "prefix_rule(pattern=[\"x\"], decision=\"deny\")\n";
  // One bad file stops the load, so even a plain `ls` exits 1.
  const auto bad = test_support::run_tool(ORDANO_TOOL, {"policy", "check", "--approval", "never", "--sandbox",
                                                        "read-only", "--", "ls"}, nullptr);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("failed to load execpolicy: failed to parse execpolicy file"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("invalid decision: deny"), std::string::npos);
  // The bad file is still in place, yet the exit code is 2: missing options are reported before
  // rules are loaded.
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"policy", "check", "--", "ls"}, nullptr).exit_code, 2);
}

// With the feature off no rule is loaded, so none may be written either.
TEST(OrdanoPolicy, AmendIsRefusedWhileTheFeatureIsOff) {
  test_support::TempFolder home;
  test_support::ScopedEnv env("QUENLOR_HOME", home.path().string());
  std::ofstream(home.path() / "config.toml") << "[features]\nexec_policy = false\n";
  const auto amend = test_support::run_tool(ORDANO_TOOL, {"policy", "amend", "--", "make", "test"}, nullptr);
  EXPECT_EQ(amend.exit_code, 1);
  EXPECT_EQ(amend.err, "ordano policy: cannot append execpolicy rule because execpolicy feature is disabled\n");
  EXPECT_EQ(amend.out, "");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "rules"));
}

}  // namespace
