// `ordano exec` end to end: runs under the policy and its sandbox, the plan
// of a run, the user's shell, output decoding, and the usage and start
// failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

test_support::ToolRun ordano_exec(std::vector<std::string> args, const std::string* input = nullptr) {
  args.insert(args.begin(), "exec");
  return test_support::run_tool(ORDANO_TOOL, args, input);
}

nlohmann::json json_of(const test_support::ToolRun& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

TEST(OrdanoExec, RunsAndReportsTheResultOrTheSandboxError) {
  const auto done = json_of(ordano_exec({"--sandbox", "danger-full-access", "--", "sh", "-c", "echo out; echo err >&2; exit 3"}));
  EXPECT_EQ(done["exit_code"], 3);
  EXPECT_EQ(done["stdout"], "out\n");
  EXPECT_EQ(done["stderr"], "err\n");
  EXPECT_EQ(done["aggregated_output"], "out\nerr\n");
  EXPECT_EQ(done["timed_out"], false);
  EXPECT_TRUE(done["duration_ms"].is_number_integer());

  const auto timeout = json_of(ordano_exec({"--sandbox", "danger-full-access", "--timeout-ms", "100", "--", "sleep", "5"}));
  EXPECT_EQ(timeout["sandbox_error"], "Timeout");
  EXPECT_EQ(timeout["output"]["exit_code"], 124);

  const auto signal = json_of(ordano_exec({"--sandbox", "danger-full-access", "--", "sh", "-c", "kill -11 $$"}));
  EXPECT_EQ(signal["sandbox_error"], "Signal");
  EXPECT_EQ(signal["signal"], 11);
  EXPECT_TRUE(signal["output"].is_null());

  // Read-only by default, under the Linux sandbox.
  const auto denied = json_of(ordano_exec({"--cwd", "/tmp", "--", "sh", "-c", "echo x > ordano-exec-tool-test"}));
  EXPECT_EQ(denied["sandbox_error"], "Denied");
  EXPECT_FALSE(std::filesystem::exists("/tmp/ordano-exec-tool-test"));
}

TEST(OrdanoExec, PlansShowWhatWouldRun) {
  const auto none = json_of(ordano_exec({"plan", "--cwd", "/tmp", "--sandbox-kind", "none", "--", "ls", "-l"}));
  EXPECT_EQ(none["command"], nlohmann::json::parse(R"(["ls","-l"])"));
  EXPECT_TRUE(none["arg0"].is_null());
  EXPECT_EQ(none["env_added"], nlohmann::json::parse(R"({"ORDANO_SANDBOX_NETWORK_DISABLED":"1"})"));
  EXPECT_EQ(none["sandbox_kind"], "None");

  const auto linux = json_of(ordano_exec({"plan", "--cwd", "/tmp", "--", "ls"}));
  EXPECT_EQ(linux["command"], nlohmann::json::parse(R"([")" + std::string(ORDANO_TOOL) +
                                                     R"(","--sandbox-policy-cwd","/tmp","--sandbox-policy",)"
                                                     R"("{\"type\":\"read-only\"}","--","ls"])"));
  EXPECT_EQ(linux["arg0"], "ordano-linux-sandbox");
  EXPECT_EQ(linux["sandbox_kind"], "LinuxSandbox");

  const auto open = json_of(ordano_exec({"plan", "--sandbox", "danger-full-access", "--", "ls"}));
  EXPECT_EQ(open["sandbox_kind"], "None");
  EXPECT_EQ(open["env_added"], nlohmann::json::object());

  const auto seatbelt = json_of(ordano_exec({"plan", "--sandbox-kind", "seatbelt", "--", "ls"}));
  EXPECT_EQ(seatbelt["command"][0], "/usr/bin/sandbox-exec");
  EXPECT_EQ(seatbelt["env_added"]["ORDANO_SANDBOX"], "seatbelt");
}

TEST(OrdanoExec, ShellAndDecode) {
  const auto shell = json_of(ordano_exec({"shell", "--path", "/bin/bash", "echo hi"}));
  EXPECT_EQ(shell["shell_type"], "Bash");
  EXPECT_EQ(shell["args"], nlohmann::json::parse(R"(["/bin/bash","-lc","echo hi"])"));
  const auto plain = json_of(ordano_exec({"shell", "--path", "/usr/bin/fish", "--no-login", "echo hi"}));
  EXPECT_EQ(plain["shell_type"], "Sh");
  EXPECT_EQ(plain["args"], nlohmann::json::parse(R"(["/bin/sh","-c","echo hi"])"));

  const std::string bytes = "don\x92t";
  const auto decoded = ordano_exec({"decode"}, &bytes);
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.out, "don\xE2\x80\x99t");
}

TEST(OrdanoExec, FailuresAndUsage) {
  const auto no_helper = ordano_exec({"--no-helper", "--", "true"});
  EXPECT_EQ(no_helper.exit_code, 1);
  EXPECT_EQ(no_helper.err, "ordano exec: ordano-linux-sandbox was required but not provided\n");

  const auto missing = ordano_exec({"--sandbox", "danger-full-access", "--", "no-such-program-here"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--sandbox", "everything", "--", "true"}, {"--network", "--", "true"}, {"--timeout-ms", "x", "--", "true"}, {}, {"--"}}) {
    EXPECT_EQ(ordano_exec(args).exit_code, 2) << testing::PrintToString(args);
  }
}

}  // namespace
