// `ordano exec` end to end: runs under the policy and its sandbox, their
// live output, the plan of a run, the environment commands get, the user's
// shell and its snapshot, output decoding, and the usage and start
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Each test starts the tool as a separate process, so it sees just what a user would see: exit
// code, standard output and standard error. This helper puts "exec" in front of the arguments, and
// a subcommand such as plan or decode follows as the next word. Successful JSON output goes
// through json_of, which also checks for exit code 0. The fixture points the tool at a temporary
// agent home through the environment, so configure must run before the tool run that should read
// its settings. Start failures are expected to exit with 1, usage errors with 2.
test_support::ToolRun ordano_exec(std::vector<std::string> args, const std::string* input = nullptr) {
  args.insert(args.begin(), "exec");
  return test_support::run_tool(ORDANO_TOOL, args, input);
}

// A bad exit code is recorded with EXPECT, since a function that returns a value cannot use a
// fatal ASSERT. Parsing runs with exceptions off, so output that is not JSON comes back as a
// discarded value instead of throwing here.
nlohmann::json json_of(const test_support::ToolRun& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

// Every run reads the configuration of an agent home of its own, never the
// machine's.
class OrdanoExec : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the next statement starts
  // the tool. Opening it truncates, so a second call replaces the whole configuration instead of
  // adding to it.
  void configure(const std::string& toml) const { std::ofstream(home_.path() / "config.toml") << toml; }

  test_support::TempFolder home_;
  // Must stay declared after home_: members are built in declaration order, and this one needs the
  // folder's path. It is also destroyed first, while the folder still exists.
  test_support::ScopedEnv at_home_{"QUENLOR_HOME", home_.path().string()};
};

TEST_F(OrdanoExec, RunsAndReportsTheResultOrTheSandboxError) {
  // The command's exit code 3 is data in the report; the tool itself still exits with 0, which
  // json_of checks.
  const auto done = json_of(ordano_exec({"--sandbox", "danger-full-access", "--", "sh", "-c", "echo out; echo err >&2; exit 3"}));
  EXPECT_EQ(done["exit_code"], 3);
  EXPECT_EQ(done["stdout"], "out\n");
  EXPECT_EQ(done["stderr"], "err\n");
  EXPECT_EQ(done["aggregated_output"], "out\nerr\n");
  EXPECT_EQ(done["timed_out"], false);
  EXPECT_TRUE(done["duration_ms"].is_number_integer());

  // Sleeping 5 s against a limit of 100 ms must hit the limit. The outcome is then named at the
  // top level and the usual report moves under "output".
  const auto timeout = json_of(ordano_exec({"--sandbox", "danger-full-access", "--timeout-ms", "100", "--", "sleep", "5"}));
  EXPECT_EQ(timeout["sandbox_error"], "Timeout");
  EXPECT_EQ(timeout["output"]["exit_code"], 124);

  // $$ is the shell's own process id, so the shell ends itself by signal 11 instead of exiting,
  // and there is no report to put under "output".
  const auto signal = json_of(ordano_exec({"--sandbox", "danger-full-access", "--", "sh", "-c", "kill -11 $$"}));
  EXPECT_EQ(signal["sandbox_error"], "Signal");
  EXPECT_EQ(signal["signal"], 11);
  EXPECT_TRUE(signal["output"].is_null());

  // The configured policy when no flag names one: read-only by default,
  // under the Linux sandbox.
  const auto denied = json_of(ordano_exec({"--cwd", "/tmp", "--", "sh", "-c", "echo x > ordano-exec-tool-test"}));
  EXPECT_EQ(denied["sandbox_error"], "Denied");
  // Looks at the disk itself, so a wrong "Denied" label over a write that went through would still
  // fail. The name is fixed, so a file left there earlier fails the test as well.
  EXPECT_FALSE(std::filesystem::exists("/tmp/ordano-exec-tool-test"));
}

TEST_F(OrdanoExec, PlansShowWhatWouldRun) {
  const auto none = json_of(ordano_exec({"plan", "--cwd", "/tmp", "--sandbox-kind", "none", "--", "ls", "-l"}));
  EXPECT_EQ(none["command"], nlohmann::json::parse(R"(["ls","-l"])"));
  EXPECT_TRUE(none["arg0"].is_null());
  // The variable follows the policy and not the sandbox kind: nothing wraps the command here, yet
  // the default read-only policy still sets it. The full-access plan and the one with --network
  // further down add nothing.
  EXPECT_EQ(none["env_added"], nlohmann::json::parse(R"({"ORDANO_SANDBOX_NETWORK_DISABLED":"1"})"));
  EXPECT_EQ(none["sandbox_kind"], "None");

  // With the default kind the plan is a wrapper: the tool's own path, the sandbox flags, then "--"
  // and the command unchanged.
  const auto linux = json_of(ordano_exec({"plan", "--cwd", "/tmp", "--", "ls"}));
  // The agent home goes to the sandbox from the configuration.
  EXPECT_EQ(linux["command"], nlohmann::json::parse(R"([")" + std::string(ORDANO_TOOL) +
                                                     R"(","--sandbox-policy-cwd","/tmp","--sandbox-policy",)"
                                                     R"("{\"type\":\"read-only\"}","--agent-home",")" +
                                                     home_.path().string() + R"(","--","ls"])"));
  // The program to run is the tool's own file; the helper's name is passed as arg0 and does not
  // show up in the command list.
  EXPECT_EQ(linux["arg0"], "ordano-linux-sandbox");
  EXPECT_EQ(linux["sandbox_kind"], "LinuxSandbox");

  const auto open = json_of(ordano_exec({"plan", "--sandbox", "danger-full-access", "--", "ls"}));
  EXPECT_EQ(open["sandbox_kind"], "None");
  EXPECT_EQ(open["env_added"], nlohmann::json::object());

  // A plan starts nothing, so the macOS command line can be checked on a machine that has no such
  // program.
  const auto seatbelt = json_of(ordano_exec({"plan", "--sandbox-kind", "seatbelt", "--", "ls"}));
  EXPECT_EQ(seatbelt["command"][0], "/usr/bin/sandbox-exec");
  EXPECT_EQ(seatbelt["env_added"]["ORDANO_SANDBOX"], "seatbelt");

  // Without --sandbox, the configured mode; the flags still widen a
  // workspace-write one.
  configure("sandbox_mode = \"workspace-write\"\n");
  const auto configured = json_of(ordano_exec({"plan", "--cwd", "/tmp", "--network", "--", "ls"}));
  // Index 4 is the policy: 0 is the tool, 1 and 2 are the working directory flag and its value, 3
  // is --sandbox-policy. It is compared as text, so the order of its keys counts too.
  EXPECT_EQ(configured["command"][4], R"({"type":"workspace-write","network_access":true,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})");
  EXPECT_EQ(configured["env_added"], nlohmann::json::object());
  configure("sandbox_mode = \"danger-full-access\"\n");
  EXPECT_EQ(json_of(ordano_exec({"plan", "--", "ls"}))["sandbox_kind"], "None");
  // Full access has no network setting to widen, so the flag is refused even though the mode comes
  // from the configuration and not from a flag.
  EXPECT_EQ(ordano_exec({"plan", "--network", "--", "ls"}).exit_code, 2);
}

TEST_F(OrdanoExec, ShellAndDecode) {
  const auto shell = json_of(ordano_exec({"shell", "--path", "/bin/bash", "echo hi"}));
  EXPECT_EQ(shell["shell_type"], "Bash");
  EXPECT_EQ(shell["args"], nlohmann::json::parse(R"(["/bin/bash","-lc","echo hi"])"));
  // A fish path is answered with type Sh and /bin/sh, not with fish itself. Without a login shell
  // the flag shrinks from -lc to -c.
  const auto plain = json_of(ordano_exec({"shell", "--path", "/usr/bin/fish", "--no-login", "echo hi"}));
  EXPECT_EQ(plain["shell_type"], "Sh");
  EXPECT_EQ(plain["args"], nlohmann::json::parse(R"(["/bin/sh","-c","echo hi"])"));

  // A flag without its value is a usage error, never taken as the script.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"shell", "--path"}, {"shell", "echo hi", "--path"}, {"shell"}, {"shell", "a", "b"}}) {
    // Exactly one script is accepted, so both none and two are refused with the same code as a
    // flag that lacks its value.
    EXPECT_EQ(ordano_exec(args).exit_code, 2) << testing::PrintToString(args);
  }

  // A lone 0x92 byte is not valid UTF-8. In Windows-1252 it is the right single quotation mark,
  // whose UTF-8 form is the three bytes expected below.
  const std::string bytes = "don\x92t";
  const auto decoded = ordano_exec({"decode"}, &bytes);
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.out, "don\xE2\x80\x99t");
}

TEST_F(OrdanoExec, LiveOutputComesFirstAsEventLines) {
  // The pause keeps the two writes apart, so they arrive as two chunks in a known order instead of
  // racing on separate pipes.
  const auto run = ordano_exec({"--events", "--sandbox", "danger-full-access", "--", "sh", "-c", "printf hi; sleep 0.2; printf err >&2"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // Two output events and the final report. The check is fatal because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // Chunks carry the raw bytes in base64: the printed "hi" becomes aGk= and "err" becomes ZXJy,
  // while the final report holds plain text.
  EXPECT_EQ(lines[0], nlohmann::json::parse(
                          R"({"id":"exec","msg":{"type":"exec_command_output_delta","call_id":"exec","stream":"stdout","chunk":"aGk="}})"));
  EXPECT_EQ(lines[1]["msg"]["stream"], "stderr");
  EXPECT_EQ(lines[1]["msg"]["chunk"], "ZXJy");
  EXPECT_EQ(lines[2]["aggregated_output"], "hierr");
}

TEST_F(OrdanoExec, CommandsNeverGetTheAgentsSecrets) {
  const test_support::ScopedEnv key("ZAZERO_API_KEY", "sk-live");
  const test_support::ScopedEnv token("GITHUB_TOKEN", "gh");
  // A control: it must survive, so an environment that was simply emptied would not pass.
  const test_support::ScopedEnv plain("QUENLOR_TOOL_TEST_PLAIN", "1");
  const auto run = ordano_exec({"env"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // ordered_json keeps the keys in the order the tool printed them. The plain json type sorts its
  // keys, and the order check below would then pass for any output.
  const auto env = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(env["QUENLOR_TOOL_TEST_PLAIN"], "1");
  EXPECT_FALSE(env.contains("ZAZERO_API_KEY"));
  EXPECT_FALSE(env.contains("GITHUB_TOKEN"));
  std::vector<std::string> keys;
  for (const auto& item : env.items()) keys.push_back(item.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // The variables the configuration names for its providers' keys and
  // its tool servers' tokens are the agent's too; so is its own policy.
  configure(
      "[shell_environment_policy]\nexclude = [\"quenlor_tool_test_gone\"]\n"
      "[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.test\"\nenv_key = \"ACME_CRED\"\n"
      "[mcp_servers.docs]\nurl = \"https://docs.test\"\nbearer_token_env_var = \"DOCS_BEARER\"\n");
  // The configuration holds just the variable's name under env_key, and the same goes for
  // bearer_token_env_var. The values exist in the environment alone, so these must stay set until
  // the last run below.
  const test_support::ScopedEnv acme("ACME_CRED", "acme-secret");
  const test_support::ScopedEnv docs("DOCS_BEARER", "docs-secret");
  // The exclude entry is written in lower case and this name in upper case, so the match has to
  // ignore case.
  const test_support::ScopedEnv gone("QUENLOR_TOOL_TEST_GONE", "x");
  const auto configured = json_of(ordano_exec({"env"}));
  EXPECT_EQ(configured["QUENLOR_TOOL_TEST_PLAIN"], "1");
  for (const char* name : {"ACME_CRED", "DOCS_BEARER", "QUENLOR_TOOL_TEST_GONE"}) EXPECT_FALSE(configured.contains(name)) << name;

  // Repeats the check on a command that really runs, not just on the listing. Each removed
  // variable expands to nothing, leaving empty brackets, while the plain one prints 1.
  const auto ran = json_of(ordano_exec(
      {"--sandbox", "danger-full-access", "--", "sh", "-c", "echo \"[$ZAZERO_API_KEY][$GITHUB_TOKEN][$QUENLOR_TOOL_TEST_PLAIN]\""}));
  EXPECT_EQ(ran["stdout"], "[][][1]\n");
}

TEST_F(OrdanoExec, SnapshotOfTheLoginShellWithoutTheSecrets) {
  const test_support::TempFolder& home = home_;
  // The login shell starts in a home of its own: the machine user's profile
  // (a version manager waiting a minute on a stale lock, say) is not what
  // this test is about, and would run into the snapshot's time-out.
  const test_support::TempFolder user_home;
  const test_support::ScopedEnv at_user_home("HOME", user_home.path().string());
  const test_support::ScopedEnv key("ZAZERO_API_KEY", "sk-live");
  const test_support::ScopedEnv plain("QUENLOR_TOOL_TEST_PLAIN", "kept");
  const auto snapshot = json_of(ordano_exec({"snapshot"}));
  const std::string path = snapshot["path"];
  const std::string text = snapshot["text"];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), home.path() / "shell_snapshots");
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "starts with".
  EXPECT_EQ(text.rfind("# Snapshot file\n", 0), 0u) << text;
  EXPECT_NE(text.find("QUENLOR_TOOL_TEST_PLAIN"), std::string::npos);
  // Searches for the value and not the variable's name, so the key may not turn up under another
  // name either.
  EXPECT_EQ(text.find("sk-live"), std::string::npos);
  // The snapshot lives as long as its holder: here, the program.
  EXPECT_FALSE(std::filesystem::exists(path));

  // Replaces the fixture's agent home with a path that does not exist. The run has to fail, and
  // the last check shows that it did not create the directory on the way.
  const test_support::ScopedEnv nowhere("QUENLOR_HOME", (home.path() / "missing").string());
  const auto failed = ordano_exec({"snapshot"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err.rfind("ordano exec snapshot: ", 0), 0u) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "missing"));
}

TEST_F(OrdanoExec, FailuresAndUsage) {
  // No --sandbox is given, so the read-only default applies and needs the helper. The run fails
  // before "true" starts, as a start failure and not a usage error.
  const auto no_helper = ordano_exec({"--no-helper", "--", "true"});
  EXPECT_EQ(no_helper.exit_code, 1);
  EXPECT_EQ(no_helper.err, "ordano exec: ordano-linux-sandbox was required but not provided\n");

  const auto missing = ordano_exec({"--sandbox", "danger-full-access", "--", "no-such-program-here"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

  // --network fails here because the fixture has written no configuration, which leaves the
  // read-only default. The last two cases are a command line without "--" and one with nothing
  // after it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--sandbox", "everything", "--", "true"},
           {"--network", "--", "true"},
           {"--timeout-ms", "x", "--", "true"},
           // No time at all would stop every command at once and still report success.
           {"--timeout-ms", "0", "--", "true"},
           {"plan", "--timeout-ms", "0", "--", "true"},
           {},
           {"--"}}) {
    EXPECT_EQ(ordano_exec(args).exit_code, 2) << testing::PrintToString(args);
  }
}

TEST_F(OrdanoExec, UsageErrorsNameTheProblemOnTheirFirstLine) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // A number must fill the whole value: "10s" starts with digits and is still refused. A bare
  // "true" is read as a flag, because a command is recognised by the "--" before it.
  const std::vector<Case> cases = {
      {{"--cwd"}, "ordano exec: --cwd needs a value"},
      {{"--timeout-ms"}, "ordano exec: --timeout-ms needs a value"},
      {{"--timeout-ms", "10s", "--", "true"}, "ordano exec: --timeout-ms: '10s' is not a whole number of milliseconds"},
      {{"--timeout-ms", "-5", "--", "true"}, "ordano exec: --timeout-ms: '-5' is not a whole number of milliseconds"},
      {{"--sandbox", "everything", "--", "true"},
       "ordano exec: --sandbox: 'everything' is not read-only, workspace-write or danger-full-access"},
      {{"plan", "--sandbox-kind", "jail", "--", "true"},
       "ordano exec: --sandbox-kind: 'jail' is not none, linux or seatbelt"},
      {{"--bogus", "--", "true"}, "ordano exec: unknown flag '--bogus' (the command comes after --)"},
      {{"true"}, "ordano exec: unknown flag 'true' (the command comes after --)"},
      {{"--"}, "ordano exec: no command after --"},
      {{"--sandbox", "read-only", "--network", "--", "true"},
       "ordano exec: --network and --writable-root need a workspace-write sandbox"},
  };
  for (const auto& c : cases) {
    const auto run = ordano_exec(c.args);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(c.args);
    // Cuts the error text at its first newline. With no newline, find gives npos and the whole
    // text is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line) << testing::PrintToString(c.args);
  }
}

}  // namespace
