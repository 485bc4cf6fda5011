// grep_files through its handler with the real `rg` on trees with set
// modification times: newest first, globs, limits and their cap, patterns
// taken literally as patterns, the failures; with `rg` missing from the
// PATH; and a search that outlives its time-out, whose whole process group
// is killed.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "file_tools_support.h"
#include "ordano/tools/handlers/grep_files_handler.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using file_tools_test::Harness;
using namespace std::chrono_literals;

// A small tree with modification times set by hand is searched through the handler, and the
// answer's text is compared with the expected paths. The handler looks for rg on the PATH of the
// turn's shell environment policy, not on the test's own, so tests steer it by changing that entry
// before the call: the system's folders for the real program, a missing folder for none, or a
// script in its place. The splitting of rg's output is tested directly, without a process.
void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // ASSERT_EQ needs a function returning void, and on failure it leaves just this helper: the
  // fixture's constructor goes on with the next file.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class GrepFiles : public ::testing::Test {
 protected:
  GrepFiles() {
    // Only the system's PATH: the real rg.
    h.turn().shell_environment_policy.set["PATH"] = "/usr/bin:/bin";
    // The times run against the names, a.txt oldest and src/c.rs newest, so an answer sorted by
    // name could not pass for newest first.
    const std::pair<const char*, std::time_t> files[] = {{"a.txt", 1'000'000}, {"b.txt", 2'000'000}, {"src/c.rs", 3'000'000}};
    for (const auto& [name, when] : files) set_mtime(h.folder.file(name, "one needle here\n"), when);
    // Newest of all but without the word, so it would head the list if files were not chosen by
    // content.
    set_mtime(h.folder.file("other.txt", "nothing\n"), 4'000'000);
    set_mtime(h.folder.file("-dash.txt", "-x marks\n"), 500'000);
  }
  file_tools_test::Answer grep(const std::string& arguments) { return h.call(handler, "grep_files", arguments); }
  std::string at(const std::string& name) const { return (h.folder.path() / name).native(); }

  Harness h;
  ordano::GrepFilesHandler handler;
};

TEST_F(GrepFiles, NewestFirstWithGlobsAndLimits) {
  const std::string all = at("src/c.rs") + "\n" + at("b.txt") + "\n" + at("a.txt");
  struct Case {
    std::string arguments;
    std::string paths;
  };
  // No file has two spaces beside the word, so the second row matches only because the pattern is
  // trimmed. An include of blanks counts as none, and a limit of 2 keeps the two newest.
  const Case cases[] = {
      {R"({"pattern":"needle"})", all},
      {R"({"pattern":"  needle  "})", all},
      {R"({"pattern":"needle","include":"*.rs"})", at("src/c.rs")},
      {R"({"pattern":"needle","include":"  "})", all},
      {R"({"pattern":"needle","limit":2})", at("src/c.rs") + "\n" + at("b.txt")},
      {R"({"pattern":"needle","path":"src"})", at("src/c.rs")},
      // A pattern beginning with "-" is the pattern, not an option.
      {R"({"pattern":"-x"})", at("-dash.txt")},
      {R"(["needle", null, "src"])", at("src/c.rs")},
  };
  for (const auto& c : cases) {
    const auto answer = grep(c.arguments);
    EXPECT_EQ(answer.text, c.paths) << c.arguments;
    EXPECT_EQ(answer.success, true) << c.arguments;
  }
  const auto none = grep(R"({"pattern":"absent-word"})");
  EXPECT_EQ(none.text, "No matches found.");
  // No match is an ordinary output with success false, not an error, hence the separate check of
  // failed.
  EXPECT_EQ(none.success, false);
  EXPECT_FALSE(none.failed);
}

TEST_F(GrepFiles, TheLimitIsCapped) {
  // One file more than the cap of 2000, so that a cap off by one would show.
  for (int i = 0; i < 2001; ++i) h.folder.file("many/f" + std::to_string(i), "needle\n");
  // Paths are joined by line feeds with none at the end, so two paths hold one line feed and count
  // as 2.
  const auto count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
  EXPECT_EQ(count(grep(R"({"pattern":"needle","path":"many","limit":5000})").text), 2000);
  EXPECT_EQ(count(grep(R"({"pattern":"needle","path":"many"})").text), 100);
}

TEST_F(GrepFiles, Failures) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Rows with two mistakes fix the order of the checks: the pattern before the limit, and the path
  // before rg sees the bad expression.
  const Case cases[] = {
      {R"({"pattern":"   ","limit":0})", "pattern must not be empty"},
      {R"({"pattern":"x","limit":0})", "limit must be greater than zero"},
      {R"({"pattern":"x","path":"missing"})", "unable to access `" + at("missing") + "`: No such file or directory"},
      {R"({"pattern":"(","path":"missing"})", "unable to access `" + at("missing") + "`: "},
      {R"({"pattern":"("})", "rg failed: regex parse error:"},
      {R"({"pattern":"x","limit":-1})", "failed to parse function arguments: Error(\"invalid value: integer `-1`"},
      {R"({"include":"x"})", "failed to parse function arguments: Error(\"missing field `pattern`\""},
      // An argument would end at the byte: the search would be for another pattern or glob.
      {R"({"pattern":"x\u0000y"})", "pattern must not contain NUL bytes"},
      {R"({"pattern":"x","include":"*\u0000.none"})", "include must not contain NUL bytes"},
  };
  for (const auto& c : cases) {
    const auto answer = grep(c.arguments);
    EXPECT_TRUE(answer.failed) << c.arguments;
    EXPECT_EQ(answer.text.substr(0, c.message.size()), c.message) << c.arguments << " gave " << answer.text;
  }
  // Harness::call wraps its arguments as a function payload, so the custom payload has to be built
  // and run by hand.
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("grep_files", Harness::custom("x")))));
  EXPECT_EQ(custom.text, "grep_files handler received unsupported payload");
}

TEST_F(GrepFiles, WithoutRgOnThePath) {
  h.turn().shell_environment_policy.set["PATH"] = (h.folder.path() / "no-such-bin").native();
  EXPECT_EQ(grep(R"({"pattern":"needle"})").text,
            "failed to launch rg: rg was not found on PATH outside the folders sandboxed commands may write. Ensure "
            "ripgrep is installed and on PATH.");
}

// Signal 0 sends nothing and only asks whether the process exists. One that was killed but not yet
// reaped still exists, so true means reaped too. The wait is about two seconds, 200 rounds of 10
// ms.
bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// An `rg` that never ends, with a child of its own, and that writes down
// its environment: after the time-out both are killed, and the search saw
// the filtered environment of commands, not the agent's own.
TEST_F(GrepFiles, ASearchPastItsTimeOutIsKilledWithItsGroup) {
  const test_support::StandInFolder stand_in;
  if (!stand_in.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  const auto bin = stand_in / "fake-bin";
  // $$ is the script's own process and $! the sleep it started. The final wait keeps the script
  // running, so both are alive when the time-out comes.
  const auto script = stand_in.file("fake-bin/rg",
                                    "#!/bin/sh\n"
                                    "env > \"" + (bin / "env.txt").native() + "\"\n"
                                    "echo $$ > \"" + (bin / "rg.pid").native() + "\"\n"
                                    "sleep 300 &\n"
                                    "echo $! > \"" + (bin / "child.pid").native() + "\"\n"
                                    "wait\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The script's folder comes first so that its rg is found before the real one. The system's
  // folders stay because the script itself needs env and sleep.
  h.turn().shell_environment_policy.set["PATH"] = bin.native() + ":/usr/bin:/bin";
  const test_support::ScopedEnv secret{"GREP_TEST_SECRET_TOKEN", "hunter2"};
  const ordano::GrepFilesHandler quick(1000ms);
  const auto started = std::chrono::steady_clock::now();
  const auto answer = h.call(quick, "grep_files", R"({"pattern":"needle"})");
  EXPECT_EQ(answer.text, "rg timed out after 1 seconds");
  // Far below the 300 seconds of the sleep, so waiting for the child to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const auto read_pid = [](const std::filesystem::path& path) {
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
  };
  const pid_t rg = read_pid(bin / "rg.pid");
  const pid_t child = read_pid(bin / "child.pid");
  // A missing or empty file leaves 0, and kill with 0 would ask about the test's own process
  // group, which exists.
  ASSERT_GT(rg, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(rg)) << "the search is killed and reaped";
  EXPECT_TRUE(gone(child)) << "what it started goes with it";
  std::ifstream env_file(bin / "env.txt");
  const std::string env((std::istreambuf_iterator<char>(env_file)), {});
  EXPECT_EQ(env.find("GREP_TEST_SECRET_TOKEN"), std::string::npos);
  // Also proves that the environment was written down: an empty file would pass the check above.
  EXPECT_NE(env.find("PATH=" + bin.native()), std::string::npos);
}

TEST(GrepResults, SplitAtLineFeedsOnly) {
  // The carriage return stays, while the line that is not UTF-8 and the empty line are dropped.
  // The last line counts without a line feed.
  EXPECT_EQ(ordano::parse_results("a\r\nb\n\xff\n\nc", 10), (std::vector<std::string>{"a\r", "b", "c"}));
  EXPECT_EQ(ordano::parse_results("a\nb\nc\n", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ordano::parse_results("", 5).empty());
}

}  // namespace
