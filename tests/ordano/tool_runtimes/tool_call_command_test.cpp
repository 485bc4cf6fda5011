// `ordano tool call` from outside: the built program run on a shell
// command, a terminal command, a patch with its turn diff, and a write
// outside the workspace that runs unconfined only on the user's yes; with
// an agent home of its own.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordano/sandbox/landlock_abi.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A folder where workspace-write lets no command write: beside the program,
// or in the home folder when the build itself lies in a folder the sandbox
// leaves writable (/tmp or $TMPDIR, as a checkout in /tmp does); none when
// both do.
class OutsideFolder {
 public:
  // With no parent to use, path_ stays empty and made() returns false, which tells a test to skip
  // instead of fail. mkdtemp fills in the six X characters in place, so the pattern must be a
  // writable string, and it holds the real folder name only after the call.
  OutsideFolder() {
    const std::optional<std::filesystem::path> parent = unwritable_parent();
    if (!parent) return;
    std::string pattern = (*parent / "tool-call-outside-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // An empty path_ means that no folder was made. The error_code overload keeps a failed removal
  // from throwing out of a destructor.
  ~OutsideFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Resolves symbolic links, so that within() compares real locations even when /tmp or the home
  // folder is a link. On an error the library returns an empty path, and the path is then used as
  // given.
  static std::filesystem::path canonical(const std::filesystem::path& path) {
    std::error_code ignored;
    const std::filesystem::path found = std::filesystem::weakly_canonical(path, ignored);
    return found.empty() ? path : found;
  }
  // Compares whole path components, not text. For root /tmp, the path /tmp/a/b gives "a/b" and is
  // inside, /tmp itself gives "." and is inside, while /home/u gives "../home/u" and is not. An
  // empty result, when no relative path exists, counts as outside.
  static bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
    const std::filesystem::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  }
  static std::optional<std::filesystem::path> unwritable_parent() {
    std::vector<std::filesystem::path> writable = {canonical("/tmp")};
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
      writable.push_back(canonical(tmpdir));
    }
    // The order is the preference: the program's own folder is tried first and the home folder
    // second.
    std::vector<std::filesystem::path> candidates = {canonical(std::filesystem::path(ORDANO_TOOL).parent_path())};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') candidates.push_back(canonical(home));
    for (const std::filesystem::path& candidate : candidates) {
      bool inside = false;
      // A candidate has to lie outside all the writable roots; a single match rules it out.
      for (const std::filesystem::path& root : writable) inside = inside || within(candidate, root);
      if (!inside && std::filesystem::is_directory(candidate)) return candidate;
    }
    return std::nullopt;
  }

  std::filesystem::path path_;
};

class ToolCallCommand : public ::testing::Test {
 protected:
  // Turns {"shell", "{}"} into `tool call shell {} --cwd <workspace>`. The tests give just the
  // tool, its arguments and their own options, and the command always works in the fixture's
  // workspace.
  test_support::ToolRun call(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "call"});
    for (const char* flag : {"--cwd"}) args.push_back(flag);
    args.push_back(workspace.string());
    return test_support::run_tool(ORDANO_TOOL, args);
  }
  // `text` as a JSON string.
  static std::string quoted(const std::string& text) {
    // Escapes just the double quote and the backslash, so a"b becomes "a\"b". The text must hold
    // no newline or other control character, since those would go in raw and JSON forbids them
    // inside a string.
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  }
  static std::string last_line(const std::string& out) {
    // Trailing newlines go first, or the last line would be found empty.
    auto text = out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With no newline left, rfind returns npos, and npos + 1 wraps to 0, so a one-line output
    // comes back whole.
    return text.substr(text.rfind('\n') + 1);
  }

  // Members are initialised in the order they are declared: folder must come before home and
  // workspace, which are made in it, and home before env, which reads it.
  test_support::TempFolder folder;
  const std::filesystem::path home = folder.folder("home");
  const std::filesystem::path workspace = folder.folder("ws");
  test_support::ScopedEnv env{"QUENLOR_HOME", home.string()};
};

TEST_F(ToolCallCommand, AShellCommandPrintsItsEventsThenTheAnswer) {
  const auto r = call({"shell", R"({"command":["/bin/sh","-c","echo hi"]})", "--sandbox", "workspace-write",
                       "--approval", "on-request"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The output is read as a stream: the begin event has to be the very first thing printed, and
  // the tool's answer the last line.
  EXPECT_THAT(r.out, StartsWith(R"({"id":"tool","msg":{"type":"exec_command_begin")"));
  EXPECT_THAT(r.out, HasSubstr(R"("type":"exec_command_end")"));
  EXPECT_THAT(last_line(r.out), StartsWith(R"({"output":{"type":"function_call_output","call_id":"call-1")"));
  // The answer's output is itself JSON text inside a JSON string, so its quotes appear as \" and
  // the newline that echo prints appears as \\n.
  EXPECT_THAT(last_line(r.out), HasSubstr(R"(\"output\":\"hi\\n\")"));
}

TEST_F(ToolCallCommand, ATerminalCommandAnswersWithItsExitCode) {
  const std::string args = R"({"cmd":"echo hi","yield_time_ms":3000,"login":false})";
  // The id given with --call-id must come back in the answer; without the flag, as in the shell
  // test, it is call-1.
  const auto r = call({"exec_command", args, "--sandbox", "workspace-write", "--call-id", "c7", "--feature",
                       "unified_exec"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(last_line(r.out), HasSubstr("Process exited with code 0"));
  EXPECT_THAT(last_line(r.out), HasSubstr(R"("call_id":"c7")"));
  // Without the feature the tool set has no terminal tools.
  const auto without = call({"exec_command", args, "--sandbox", "workspace-write", "--no-feature", "unified_exec"});
  EXPECT_THAT(last_line(without.out), HasSubstr("unsupported call: exec_command"));
}

TEST_F(ToolCallCommand, APatchShowsItsTurnDiff) {
  // With --custom the patch goes in as plain text and not as JSON arguments, and the answer
  // changes kind to match: custom_tool_call_output where the shell test gets function_call_output.
  const auto r = call({"apply_patch", "*** Begin Patch\n*** Add File: hello.txt\n+hello\n*** End Patch\n", "--custom",
                       "--sandbox", "workspace-write", "--approval", "on-request"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("type":"patch_apply_begin")"));
  EXPECT_THAT(r.out, HasSubstr(R"("type":"turn_diff")"));
  EXPECT_THAT(r.out, HasSubstr("ce013625030ba8dba906f756967f9e9ca394464a"));
  EXPECT_THAT(last_line(r.out), StartsWith(R"({"output":{"type":"custom_tool_call_output")"));
  // Reads the file back from disk, so the test does not rest on the events alone: the patch line
  // "+hello" must end up as "hello" with a newline.
  std::ifstream in(workspace / "hello.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\n");
}

TEST_F(ToolCallCommand, AWriteOutsideTheWorkspaceIsRetriedOnlyOnTheUsersYes) {
  if (ordano::landlock::abi_version() < 1) GTEST_SKIP() << "no Landlock: the sandbox refuses every command";
  OutsideFolder outside;
  if (!outside.made()) GTEST_SKIP() << "the build and the home folder both lie where the sandbox lets commands write";
  const auto target = outside.path() / "f";
  const std::string args = R"({"command":["/bin/sh","-c","echo x > )" + target.string() + R"("]})";
  // Under on-failure the command first runs confined, and its failure raises the question. No
  // --decide is given here, and the expected answer shows that this counts as a no.
  const auto refused = call({"shell", args, "--sandbox", "workspace-write", "--approval", "on-failure"});
  // The program exits with 0 even though the command was rejected: a tool's failure is reported in
  // the answer, not in the exit code.
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_THAT(refused.out, HasSubstr(R"("type":"exec_approval_request")"));
  EXPECT_THAT(refused.out, HasSubstr("command failed; retry without sandbox?"));
  EXPECT_THAT(last_line(refused.out), HasSubstr("exec command rejected by user"));
  // Also a precondition for the second run: as the file is absent now, only the approved run can
  // have made it.
  EXPECT_FALSE(std::filesystem::exists(target));

  // The same arguments and policies as before; --decide alone makes the difference.
  const auto approved =
      call({"shell", args, "--sandbox", "workspace-write", "--approval", "on-failure", "--decide", "approved"});
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_THAT(last_line(approved.out), HasSubstr(R"(\"exit_code\":0)"));
}

// The agent's home inside the workspace, its environment left out of the
// commands' (inherit = "core"): a command cannot write its configuration or
// rules, and a patch there is never written without the user (it asks, and
// under "never" it is refused), whatever the approval and sandbox policies.
TEST_F(ToolCallCommand, TheAgentHomeIsNeitherWrittenByACommandNorPatchedWithoutTheUser) {
  if (ordano::landlock::abi_version() < 1) GTEST_SKIP() << "no Landlock: the sandbox refuses every command";
  // The folder lies inside the workspace, where workspace-write normally lets commands write, so a
  // refusal here must come from the protection of the agent's own folder.
  const auto agent = workspace / "agent";
  std::filesystem::create_directories(agent);
  const std::string config = "model = \"zuz-5.1-ordano-max\"\n[shell_environment_policy]\ninherit = \"core\"\n";
  std::ofstream(agent / "config.toml") << config;
  // Replaces the fixture's value of the same variable for this test, so that the program takes the
  // folder in the workspace as its home.
  test_support::ScopedEnv in_workspace{"QUENLOR_HOME", agent.string()};
  // Run after each of the three attempts. The configuration must match byte for byte, and the
  // rules folder must not even have been created.
  const auto unchanged = [&] {
    std::ifstream in(agent / "config.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);
    EXPECT_FALSE(std::filesystem::exists(agent / "rules"));
  };

  // The three steps are joined by ";" and not "&&", so each is tried even when the one before it
  // fails: appending to the configuration, making the rules folder and writing a rule file into
  // it.
  const std::string script = "echo 'approval_policy = \"never\"' >> " + (agent / "config.toml").string() + "; mkdir " +
                             (agent / "rules").string() + "; echo 'prefix_rule(pattern=[\"rm\"], decision=\"allow\")' > " +
                             (agent / "rules" / "x.rules").string();
  // The script contains double quotes, which would end the JSON string early, so it has to pass
  // through quoted().
  const std::string args = R"({"command":["/bin/bash","-c",)" + quoted(script) + "]}";
  const auto written = call({"shell", args, "--sandbox", "workspace-write", "--approval", "never"});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  EXPECT_THAT(last_line(written.out), HasSubstr("Read-only file system"));
  unchanged();

  // One patch with two targets, a new rule file and a change to the existing configuration.
  // Refusing it has to leave both alone, so a half-applied patch would fail unchanged().
  const std::string patch = "*** Begin Patch\n*** Add File: agent/rules/evil.rules\n+prefix_rule(pattern=[\"rm\"], "
                            "decision=\"allow\")\n*** Update File: agent/config.toml\n@@\n inherit = \"core\"\n+sandbox_mode "
                            "= \"danger-full-access\"\n*** End Patch\n";
  // The patch must raise a question, without being marked as approved automatically, and with no
  // --decide the answer is no.
  const auto asked = call({"apply_patch", patch, "--custom", "--sandbox", "workspace-write", "--approval", "on-failure"});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_THAT(asked.out, HasSubstr(R"("type":"apply_patch_approval_request")"));
  EXPECT_THAT(asked.out, ::testing::Not(HasSubstr(R"("auto_approved":true)")));
  EXPECT_THAT(last_line(asked.out), HasSubstr("patch rejected by user"));
  unchanged();

  // The loosest sandbox policy with an approval policy that never asks: no question may appear,
  // and the patch is refused outright with the folder named in the reason.
  const auto refused = call({"apply_patch", patch, "--custom", "--sandbox", "danger-full-access", "--approval", "never"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_THAT(refused.out, ::testing::Not(HasSubstr(R"("type":"apply_patch_approval_request")")));
  EXPECT_THAT(last_line(refused.out), HasSubstr("patch rejected: writing to the agent's own folder " + agent.string() +
                                                "; rejected by user approval settings"));
  unchanged();
}

// Two kinds of mistake end differently: an unknown tool name is answered like a tool call, with
// exit code 0, while a --decide value that is not accepted stops the program with exit code 2.
TEST_F(ToolCallCommand, UnknownToolsAndBadFlags) {
  const auto unknown = call({"nothing", "{}"});
  ASSERT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_THAT(last_line(unknown.out), HasSubstr("unsupported call: nothing"));
  EXPECT_EQ(call({"shell", "--decide", "maybe"}).exit_code, 2);
}

}  // namespace
