// Shell snapshots of a real bash login shell in a temporary home: what the
// file holds and lacks, its permissions, its lifetime and the failures.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process/capture.h"
#include "ordano/exec/shell_snapshot.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using ordano::Shell;
using ordano::ShellSnapshot;
using ordano::ShellType;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs snapshot capture in real shells and checks the text it gives, the file's permissions, how
// long the file lives and the error messages. The fixture's tests use a temporary home: the login
// shell runs the .bash_profile written there and gets env() as its environment, so a test that
// needs a profile writes it before it starts a capture. They go through ShellSnapshot::try_new, or
// through write_shell_snapshot where the error text matters, and skip when the login shell is not
// bash. The tests after the fixture's work on plain strings or hand the capture script straight to
// a shell, so they depend on neither the login shell nor the temporary home.
class Snapshots : public ::testing::Test {
 protected:
  void login_script(const std::string& text) { folder_.file("user/.bash_profile", text); }
  // HOME sends a login bash to the profile in the temporary folder rather than to the one of the
  // account running the tests. VISIBLE is a marker: the first test looks for it among the exports.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"VISIBLE", "yes"}};
  }
  static std::string read(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  // Calls write_shell_snapshot itself because try_new answers a failure with null, which would
  // lose the message. When nothing is thrown the fixed text comes back, so the caller's comparison
  // fails with something readable.
  std::string failure(ShellType type) const {
    try {
      ordano::write_shell_snapshot(type, agent_home_ / "shell_snapshots" / "x.sh", env());
    } catch (const ordano::SnapshotError& e) {
      return e.what();
    }
    return "no failure";
  }

  // Must stay the first member: the two paths below are initialised from it, and members are built
  // in the order they are declared.
  test_support::TempFolder folder_;
  const std::filesystem::path home_ = folder_.folder("user");
  const std::filesystem::path agent_home_ = folder_ / "agent";
};

TEST_F(Snapshots, CapturesTheLoginShellWithoutItsBannerOrTheAgentsSecrets) {
  if (ordano::default_user_shell().shell_type != ShellType::Bash) GTEST_SKIP() << "the login shell here is not bash";
  // Each profile line feeds a check below: output that must be dropped, a function and a variable
  // that must be kept, and an alias.
  login_script(
      "echo 'Welcome banner'\n"
      "greet() { echo \"hello $1\"; }\n"
      "alias ll='ls -l'\n"
      "shopt -s expand_aliases\n"
      "export FROM_PROFILE=1\n");
  // Set in the test's own process and not in env(). If the value turned up in the snapshot, the
  // capture shell would have inherited the agent's environment.
  test_support::ScopedEnv secret("ORDANO_TEST_AGENT_SECRET", "do-not-copy");
  const auto snapshot = ShellSnapshot::try_new(agent_home_, ordano::default_user_shell(), env());
  ASSERT_NE(snapshot, nullptr);
  const auto path = snapshot->path();
  EXPECT_EQ(path.parent_path(), agent_home_ / "shell_snapshots");
  EXPECT_EQ(path.extension(), ".sh");
  // The name differs from one snapshot to the next, so only its length can be compared.
  EXPECT_EQ(path.stem().string().size(), 36u);
  const std::string text = read(path);
  EXPECT_THAT(text, StartsWith("# Snapshot file\n# Unset all aliases to avoid conflicts with functions\n# Functions\n"));
  EXPECT_THAT(text, Not(HasSubstr("Welcome banner")));
  // The space before the brackets is bash's own way of listing a function; the profile wrote
  // greet() without it. The quotes around the value of FROM_PROFILE below are bash's too.
  EXPECT_THAT(text, HasSubstr("greet ()"));
  EXPECT_THAT(text, HasSubstr("\n# setopts "));
  // The profile defines ll, yet the expected count is 0: the alias does not reach the snapshot.
  EXPECT_THAT(text, HasSubstr("\n# aliases 0\n"));
  EXPECT_THAT(text, HasSubstr("\n# exports "));
  EXPECT_THAT(text, HasSubstr("FROM_PROFILE=\"1\""));
  EXPECT_THAT(text, HasSubstr("VISIBLE=\"yes\""));
  EXPECT_THAT(text, Not(HasSubstr("do-not-copy")));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, readable and
  // writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A plain shell sourcing it has the functions and variables.
  const auto sourced = quenlor::process::run_and_capture(
      {.program = "/bin/bash", .args = {"-c", ". \"" + path.string() + "\" && greet you && echo $FROM_PROFILE"}, .env = env()},
      {});
  // bash -c reads no profile and env() has no FROM_PROFILE, so both lines can come only from the
  // sourced snapshot.
  EXPECT_EQ(sourced.out, "hello you\n1\n") << sourced.err;
}

TEST_F(Snapshots, EachConversationHasItsOwnFileUntilItLetsGo) {
  if (ordano::default_user_shell().shell_type != ShellType::Bash) GTEST_SKIP() << "the login shell here is not bash";
  auto first = ShellSnapshot::try_new(agent_home_, ordano::default_user_shell(), env());
  auto second = ShellSnapshot::try_new(agent_home_, ordano::default_user_shell(), env());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->path(), second->path());
  // Copied now, because first is null after its reset and can no longer be asked for the path.
  const auto first_path = first->path();
  auto shared = first;
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(first_path));
  // The last owner goes here, and the file goes with it. The reset of first above only dropped one
  // of two references.
  shared.reset();
  EXPECT_FALSE(std::filesystem::exists(first_path));
  EXPECT_TRUE(std::filesystem::exists(second->path()));
  // Deleted by hand before the end: the end only logs it.
  std::filesystem::remove(second->path());
  // There is nothing to compare here: the step passes when letting go of a snapshot whose file is
  // already gone does not throw or crash.
  second.reset();
}

TEST_F(Snapshots, FailuresLeaveNoSnapshot) {
  if (ordano::default_user_shell().shell_type != ShellType::Bash) GTEST_SKIP() << "the login shell here is not bash";
  EXPECT_EQ(failure(ShellType::PowerShell), "Shell snapshot not supported yet for PowerShell");
  EXPECT_EQ(failure(ShellType::Cmd), "Shell snapshot not supported yet for Cmd");
  login_script("echo 'no luck' >&2; exit 1\n");
  // The profile exits before any of the capture runs, so the message carries the shell's status
  // and what it wrote to stderr, line break included.
  EXPECT_EQ(failure(ShellType::Bash), "Snapshot command exited with status 1: no luck\n");
  EXPECT_EQ(ShellSnapshot::try_new(agent_home_, ordano::default_user_shell(), env()), nullptr);
  // This is the path failure() passes in, so none of the three failed calls above may have left a
  // file there.
  EXPECT_FALSE(std::filesystem::exists(agent_home_ / "shell_snapshots" / "x.sh"));
}

TEST_F(Snapshots, ALoginShellThatHangsTimesOut) {
  if (ordano::default_user_shell().shell_type != ShellType::Bash) GTEST_SKIP() << "the login shell here is not bash";
  // The capture's time limit must stay below these 30 seconds, otherwise the shell would finish
  // and no timeout would be reported.
  login_script("sleep 30\n");
  EXPECT_EQ(failure(ShellType::Bash), "Snapshot command timed out for bash");
}

TEST(SnapshotPreamble, EverythingBeforeTheMarkerIsDropped) {
  EXPECT_EQ(ordano::strip_snapshot_preamble("motd\n# Snapshot file\nx\n"), "# Snapshot file\nx\n");
  EXPECT_THROW(ordano::strip_snapshot_preamble("nothing"), ordano::SnapshotError);
  // The check above already makes sure that the call throws; this second call is there to read the
  // message.
  try {
    ordano::strip_snapshot_preamble("nothing");
  } catch (const ordano::SnapshotError& e) {
    EXPECT_STREQ(e.what(), "Snapshot output missing marker # Snapshot file");
  }
}

TEST(SnapshotCapture, ShCaptureWorksInAPlainPosixShell) {
  const auto r = quenlor::process::run_and_capture(
      {.program = "/bin/sh", .args = {"-c", std::string(ordano::snapshot_capture_script(ShellType::Sh))},
       .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"QUOTE", "it's"}}},
      {});
  EXPECT_THAT(r.out, StartsWith("# Snapshot file\n"));
  EXPECT_THAT(r.out, HasSubstr("\n# setopts "));
  EXPECT_THAT(r.out, HasSubstr("\n# exports "));
  // Only the name is checked, since shells differ in how they quote a value with an apostrophe.
  EXPECT_THAT(r.out, HasSubstr("QUOTE="));
}

// The capture shell's working directory is no state of the user's shell: a
// command sourcing the snapshot in another folder keeps its own $PWD, and
// the exports' count still matches their lines.
TEST(SnapshotCapture, SourcingItKeepsTheCommandsOwnDirectory) {
  test_support::TempFolder folder;
  const auto captured_in = folder.folder("captured");
  const auto runs_in = folder.folder("runs");
  // A shell exports again what it inherits, so OLDPWD is a candidate for the exports section,
  // whose count must still match.
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"OLDPWD", "/"}};
  struct Case {
    const char* program;
    ShellType type;
    const char* export_line;
  };
  for (const auto& c : {Case{"/bin/bash", ShellType::Bash, "declare -x "}, Case{"/bin/sh", ShellType::Sh, "export "}}) {
    SCOPED_TRACE(c.program);
    const auto r =
        quenlor::process::run_and_capture({.program = c.program,
                                           .args = {"-c", std::string(ordano::snapshot_capture_script(c.type))},
                                           .cwd = captured_in,
                                           .env = env},
                                          {});
    const std::string text = ordano::strip_snapshot_preamble(r.out);
    const auto at = text.find("\n# exports ");
    ASSERT_NE(at, std::string::npos);
    // Starting one past the match skips the line break, so the first line read is the heading with
    // its count.
    std::istringstream in(text.substr(at + 1));
    std::string line;
    std::getline(in, line);
    const int count = std::stoi(line.substr(std::string("# exports ").size()));
    // Searching backwards from position 0 can match only at the start of a line, and the
    // comparison adds 1 or 0. Further lines of a value with line breaks are therefore not counted.
    int lines = 0;
    while (std::getline(in, line)) lines += line.rfind(c.export_line, 0) == 0;
    EXPECT_EQ(count, lines);
    EXPECT_THAT(text, Not(HasSubstr(captured_in.string())));

    const auto snapshot = folder / "snapshot.sh";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the shell below reads it.
    std::ofstream(snapshot) << text;
    const auto sourced =
        quenlor::process::run_and_capture({.program = c.program,
                                           .args = {"-c", ". \"" + snapshot.string() + "\" && printf '%s' \"$PWD\""},
                                           .cwd = runs_in,
                                           .env = env},
                                          {});
    EXPECT_EQ(sourced.out, runs_in.string()) << sourced.err;
  }
}

// Each section's count is the number of lines that follow it: with options
// on, the option lines are there and counted; with none, there are none.
TEST(SnapshotCapture, SectionCountsMatchTheirLines) {
  // Reads the number in a section's heading and counts the lines right after it, stopping at the
  // first that starts differently. For "# setopts 2" the heading is 9 characters long, so the
  // number is read from position 10.
  const auto count_after = [](const std::string& text, const std::string& head, const std::string& line_start) {
    const auto at = text.find("\n" + head + " ");
    EXPECT_NE(at, std::string::npos) << head;
    std::istringstream in(text.substr(at + 1));
    std::string line;
    std::getline(in, line);
    const int count = std::stoi(line.substr(head.size() + 1));
    int lines = 0;
    while (std::getline(in, line) && line.rfind(line_start, 0) == 0) ++lines;
    return std::make_pair(count, lines);
  };
  for (const auto& [program, type] : {std::pair<const char*, ShellType>{"/bin/bash", ShellType::Bash},
                                      std::pair<const char*, ShellType>{"/bin/sh", ShellType::Sh}}) {
    for (const char* options : {"", "set -o noclobber -o noglob; "}) {
      const auto r = quenlor::process::run_and_capture(
          {.program = program,
           .args = {"-c", std::string(options) + std::string(ordano::snapshot_capture_script(type))},
           .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}},
          {});
      const auto [count, lines] = count_after(r.out, "# setopts", "set -o ");
      EXPECT_EQ(count, lines) << program << " " << options;
      if (*options != '\0') {
        // A lower bound, because the shell may have other options on besides the two set here.
        EXPECT_GE(count, 2) << program;
      }
      // A line without an option name would come from an empty list written out as if it had one
      // entry.
      EXPECT_EQ(r.out.find("set -o \n"), std::string::npos) << program;
    }
  }
  // An edit that changes a script's length needs its number here updated. The zsh script is not
  // run by these tests.
  EXPECT_EQ(ordano::snapshot_capture_script(ShellType::Zsh).size(), 565u);
  EXPECT_EQ(ordano::snapshot_capture_script(ShellType::Bash).size(), 672u);
  EXPECT_EQ(ordano::snapshot_capture_script(ShellType::Sh).size(), 1243u);
}

}  // namespace
