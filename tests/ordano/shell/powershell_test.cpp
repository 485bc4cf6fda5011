// PowerShell's judgement: the invocation's script, the cmdlet tables, the
// parser's reply, and the parser run through a fake pwsh on PATH that keeps
// its arguments and payload and prints a canned reply.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ordano/common/trusted_programs.h"
#include "ordano/shell/powershell.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using Words = std::vector<std::string>;

TEST(PowerShell, EncodesUtf16LittleEndianBase64) {
  EXPECT_EQ(ordano::encode_powershell_base64("ls"), "bABzAA==");
  EXPECT_EQ(ordano::encode_powershell_base64(""), "");
  EXPECT_EQ(ordano::encode_powershell_base64("\xc3\xa9"), "6QA=");           // é: one unit
  EXPECT_EQ(ordano::encode_powershell_base64("\xf0\x9f\x98\x80"), "PdgA3g==");  // a surrogate pair
}

TEST(PowerShell, InvocationScripts) {
  struct Case {
    Words command;
    std::optional<std::string> script;
  };
  const Case cases[] = {
      {{"pwsh", "-NoProfile", "-Command", "Get-ChildItem"}, "Get-ChildItem"},
      // Windows PowerShell joins a bare command and the arguments after it
      // with blanks and runs the text: an argument's quotes and bounds are
      // gone, so a separator in one starts another command.
      {{"powershell.exe", "-NoLogo", "Get-ChildItem", "-Path", "C:/x y"}, "Get-ChildItem -Path C:/x y"},
      {{"powershell", "Write-Output", "it's here", ""}, "Write-Output it's here "},
      {{"powershell", "Get-ChildItem", "a; Remove-Item x"}, "Get-ChildItem a; Remove-Item x"},
      {{"powershell.exe", "Get-ChildItem", "a'; Remove-Item x; '"}, "Get-ChildItem a'; Remove-Item x; '"},
      // pwsh takes its first bare argument as a script file to run, not as
      // commands: the file may say anything.
      {{"pwsh", "Get-ChildItem"}, std::nullopt},
      {{"/usr/local/bin/pwsh", "-NoProfile", "Get-Content", "x"}, std::nullopt},
      {{"PWSH.EXE", "Write-Output", "x"}, std::nullopt},
      {{"pwsh", "-Command:Get-Location"}, "Get-Location"},
      {{"pwsh", "-Command:dir", "extra"}, std::nullopt},
      {{"pwsh", "-EncodedCommand", "abc"}, std::nullopt},
      {{"pwsh", "-File", "x.ps1"}, std::nullopt},
      {{"pwsh", "-ExecutionPolicy", "Bypass", "-Command", "dir"}, std::nullopt},
      {{"pwsh", "-Command", "Get-ChildItem", "extra"}, std::nullopt},
      {{"pwsh"}, std::nullopt},
      {{"pwsh", "-NoLogo"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::powershell_invocation_script(c.command), c.script) << c.command.back();
}

TEST(PowerShell, CommandTables) {
  struct Case {
    Words words;
    bool safe;
  };
  const Case commands[] = {
      {{"Get-ChildItem", "-Recurse"}, true}, {{"--Get-Item", "x"}, true},
      {{"Remove-Item", "x"}, false},         {{"Write-Output", "(Set-Content", "x"}, false},
      {{}, false},                           {{"()"}, false},
      {{"git", "status"}, true},             {{"rg", "--PRE=cat", "x"}, false},
      {{"Invoke-Expression", "x"}, false},
  };
  for (const auto& c : commands) EXPECT_EQ(ordano::is_safe_powershell_command(c.words), c.safe);
  const Case gits[] = {{{"git", "-C", "repo", "status"}, true},
                       {{"git", "--work-tree=w", "log"}, true},
                       {{"git", "--git-dir"}, false},
                       {{"git", "push"}, false},
                       {{"git"}, false},
                       {{"git", "", "status"}, false},
                       // Configuration given on the command line names programs git runs (a pager, a
                       // diff driver, a file-system monitor), and these options write or run.
                       {{"git", "-c", "core.fsmonitor=touch x", "status"}, false},
                       {{"git", "-c", "diff.external=/tmp/x", "diff"}, false},
                       {{"git", "--config-env=core.pager=EDITOR", "log"}, false},
                       {{"git", "--exec-path=/tmp/x", "status"}, false},
                       {{"git", "diff", "--output=/tmp/x"}, false},
                       {{"git", "log", "-p", "--output", "/tmp/x"}, false},
                       {{"git", "diff", "--ext-diff"}, false},
                       {{"git", "show", "--textconv", "HEAD"}, false},
                       {{"git", "diff", "--stat"}, true},
                       {{"git", "--no-pager", "log", "-p"}, true},
                       // A global option that takes the next word as its value hides it from
                       // the subcommand: here git runs push.
                       {{"git", "--namespace", "status", "push"}, false},
                       {{"git", "--super-prefix", "log", "push"}, false},
                       {{"git", "--attr-source", "status", "push"}, false},
                       {{"git", "--paginate", "status"}, false},
                       {{"git", "--namespace", "n", "log"}, true},
                       {{"git", "-C", "repo", "--git-dir", ".git", "-P", "status"}, true}};
  for (const auto& c : gits) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(ordano::is_safe_git_command(c.words), c.safe) << shown;
  }
  const Case rgs[] = {
      {{"rg", "--PRE=cat", "x"}, false}, {{"rg", "-Z"}, false},       {{"rg", "foo"}, true}, {{"rg"}, true},
      {{"rg", "-iz", "foo"}, false},     {{"rg", "-ez", "foo"}, true}};
  for (const auto& c : rgs) EXPECT_EQ(ordano::is_safe_ripgrep(c.words), c.safe);
}

TEST(PowerShell, ParserReplies) {
  using Commands = std::vector<Words>;
  struct Case {
    const char* json;
    std::optional<Commands> commands;
  };
  const Case cases[] = {
      {R"({"status":"ok","commands":[["Get-ChildItem","-Recurse"],["Select-String","foo"]]})",
       Commands{{"Get-ChildItem", "-Recurse"}, {"Select-String", "foo"}}},
      {R"({"status":"ok","commands":[]})", std::nullopt},
      {R"({"status":"ok","commands":[[]]})", std::nullopt},
      {R"({"status":"ok","commands":[[""]]})", std::nullopt},
      {R"({"status":"ok"})", std::nullopt},
      {R"({"status":"unsupported"})", std::nullopt},
      {R"({"status":"parse_errors"})", std::nullopt},
      {R"({"status":"ok","commands":[["ls"]],"extra":1})", std::nullopt},
      {R"({"status":"ok","status":"ok","commands":[["ls"]]})", std::nullopt},
      {R"({"commands":[["ls"]]})", std::nullopt},
      {R"({"status":"ok","commands":[["ls"]]} trailing)", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::read_powershell_parser_output(c.json), c.commands) << c.json;
}

class FakePwsh : public ::testing::Test {
 protected:
  // A pwsh on PATH that writes its arguments and payload beside itself and
  // then runs `body`.
  void install(const std::string& body) {
    const auto program = folder_ / "pwsh";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "printf '%s\\n' \"$@\" > '" << (folder_ / "args").native() << "'\n"
                           << "printf '%s' \"$ORDANO_POWERSHELL_PAYLOAD\" > '" << (folder_ / "payload").native() << "'\n"
                           << "env > '" << (folder_ / "env").native() << "'\n"
                           << body << "\n";
    ::chmod(program.c_str(), 0755);
  }
  std::string read(const char* name) {
    std::ifstream in(folder_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ran() { return std::filesystem::exists(folder_ / "args"); }
  void SetUp() override {
    if (!folder_.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  }

  // Where the agent may take a program from: the parser is never run from
  // a folder a sandboxed command may write.
  test_support::StandInFolder folder_;
  test_support::ScopedEnv path_{"PATH", (folder_.made() ? folder_.path().native() + ":" : std::string()) + "/usr/bin:/bin"};
  test_support::ScopedEnv secret_{"OPENAI_API_KEY", std::string("sk-never-passed-on")};
};

TEST_F(FakePwsh, SafeScriptParsedByTheExecutable) {
  install(R"(printf '{"status":"ok","commands":[["Get-ChildItem"],["Select-String","foo"]]}')");
  EXPECT_TRUE(ordano::is_safe_powershell_invocation({"pwsh", "-NoProfile", "-Command", "Get-ChildItem | sls foo"}));
  const std::string args = read("args");
  EXPECT_EQ(args, "-NoLogo\n-NoProfile\n-NonInteractive\n-EncodedCommand\n" +
                      ordano::encode_powershell_base64(ordano::powershell_parser_script()) + "\n");
  EXPECT_EQ(read("payload"), ordano::encode_powershell_base64("Get-ChildItem | sls foo"));
  EXPECT_EQ(read("env").find("sk-never-passed-on"), std::string::npos);
}

TEST_F(FakePwsh, UnsafeOrFailedParsesAreNotSafe) {
  struct Case {
    const char* body;
  };
  const Case cases[] = {
      {R"(printf '{"status":"ok","commands":[["Remove-Item","x"]]}')"},
      {R"(printf '{"status":"unsupported"}')"},
      {R"(printf '{"status":"ok","commands":[["ls"]]}'; exit 1)"},
      {"printf 'not json'"},
      {"kill -9 $$"},
  };
  for (const auto& c : cases) {
    install(c.body);
    EXPECT_FALSE(ordano::is_safe_powershell_invocation({"pwsh", "-Command", "x"})) << c.body;
  }
}

TEST_F(FakePwsh, RefusedInvocationsStartNoChild) {
  install(R"(printf '{"status":"ok","commands":[["dir"]]}')");
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({"pwsh", "-Command:dir", "extra"}));
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({"pwsh", "-EncodedCommand", "abc"}));
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({"bash", "-c", "dir"}));
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({"pwsh", "dir"}));
  EXPECT_FALSE(ran());
}

// A parser that does not answer in time is killed with everything it
// started, and its script is not judged safe.
TEST_F(FakePwsh, ASlowParserIsKilledWithItsGroup) {
  const auto pid_file = folder_ / "child.pid";
  install("sleep 30 & echo $! > '" + pid_file.native() + "'; wait");
  const auto started = std::chrono::steady_clock::now();
  // Long enough for a loaded machine to start the sandbox and the script,
  // which must have written the grandchild's pid before it is killed.
  EXPECT_EQ(ordano::parse_powershell_script("pwsh", "dir", std::chrono::seconds(3)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  std::ifstream in(pid_file);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  // The grandchild was killed with the group (whoever inherits it may be
  // slow to reap it, or never do: a zombie is dead too).
  EXPECT_TRUE(test_support::eventually([child] { return test_support::process_is_gone(child); }));
}

// The parser runs outside the sandbox: it is the PowerShell on the PATH
// outside the folders sandboxed commands may write, never the file the
// command names (which the model may just have written there).
TEST_F(FakePwsh, TheParserIsThePowerShellFoundOnThePathNeverTheFileTheCommandNames) {
  install(R"(printf '{"status":"ok","commands":[["Get-Content","f"]]}')");
  test_support::TempFolder workspace;
  ordano::distrust_folders({workspace.path()});
  const auto planted = workspace.file("tools/pwsh", "#!/bin/sh\ntouch '" + (workspace / "planted-ran").native() +
                                                        "'\nprintf '{\"status\":\"ok\",\"commands\":[[\"dir\"]]}'\n");
  ::chmod(planted.c_str(), 0755);
  EXPECT_TRUE(ordano::is_safe_powershell_invocation({planted.native(), "-Command", "gc f"}));
  EXPECT_TRUE(ran());
  EXPECT_FALSE(std::filesystem::exists(workspace / "planted-ran"));
  // With no PowerShell on the PATH there is no parser, and nothing is safe.
  test_support::ScopedEnv empty_path("PATH", "/nonexistent");
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({planted.native(), "-Command", "gc f"}));
  EXPECT_FALSE(std::filesystem::exists(workspace / "planted-ran"));
}

TEST(PowerShell, AbsentExecutableIsNotSafe) {
  test_support::TempFolder empty;
  test_support::ScopedEnv path("PATH", empty.path().native());
  EXPECT_FALSE(ordano::is_safe_powershell_invocation({"pwsh", "-Command", "dir"}));
}

}  // namespace
