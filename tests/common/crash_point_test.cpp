// Crash points: the armed hit kills the process, earlier hits and other
// points pass, and every hit is traced. Each case runs in a child process
// that reads the environment afresh.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/crash/crash_point.h"

namespace {

// Runs crash points in forked children and judges them from outside by two things: how the child
// ended and which lines it left in the trace file. in_child sets the environment after the fork,
// so the parent's own stays unchanged, runs the body and turns the wait status into this struct.
// The code stays -1 when the child did not exit by itself.
struct ChildEnd {
  bool killed = false;
  int code = -1;
};

// Runs `body` in a child whose environment names `armed` (empty: unset) and
// a trace file.
ChildEnd in_child(const std::string& armed, const std::string& trace, void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The variable is removed, not just left alone, because the child inherits whatever the test
    // run was started with.
    if (armed.empty()) {
      ::unsetenv("QUENLOR_CRASH_AT");
    } else {
      ::setenv("QUENLOR_CRASH_AT", armed.c_str(), 1);
    }
    ::setenv("QUENLOR_CRASH_TRACE", trace.c_str(), 1);
    // A body that returns is followed by _exit, which keeps the child from running the parent's
    // exit handlers or flushing its copied output buffers.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A SIGKILL gives {true, -1} and a normal return {false, 0}. Another signal gives {false, -1},
  // which fails the checks on the code.
  return ChildEnd{WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A file that cannot be opened reads as an empty string.
std::string read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void pass_three_times() {
  QUENLOR_CRASH_POINT("store.before_rename");
  QUENLOR_CRASH_POINT("store.after_rename");
  QUENLOR_CRASH_POINT("store.after_rename");
  QUENLOR_CRASH_POINT("store.after_rename");
  QUENLOR_CRASH_POINT("store.before_rename");
}

TEST(CrashPoint, TheArmedHitKillsAndEveryHitIsTraced) {
  ASSERT_TRUE(quenlor::crash::compiled_in());
  // The process id keeps test runs at the same time from sharing a trace.
  const std::filesystem::path trace =
      std::filesystem::temp_directory_path() / ("crash_trace_" + std::to_string(::getpid()));
  struct Case {
    std::string armed;
    bool killed;
    std::string traced;
  };
  // A name without a count means its first hit, and ":3" the third. With ":4" the child survives,
  // as the point is hit only three times. The fatal hit is in the trace too, so it is written
  // before the kill.
  const Case cases[] = {
      {"", false,
       "store.before_rename\nstore.after_rename\nstore.after_rename\nstore.after_rename\nstore.before_rename\n"},
      {"store.after_rename", true, "store.before_rename\nstore.after_rename\n"},
      {"store.after_rename:3", true, "store.before_rename\nstore.after_rename\nstore.after_rename\nstore.after_rename\n"},
      {"store.after_rename:4", false,
       "store.before_rename\nstore.after_rename\nstore.after_rename\nstore.after_rename\nstore.before_rename\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(trace);
    const ChildEnd end = in_child(c.armed, trace.string(), pass_three_times);
    EXPECT_EQ(end.killed, c.killed) << c.armed;
    if (!c.killed) {
      EXPECT_EQ(end.code, 0) << c.armed;
    }
    EXPECT_EQ(read_lines(trace), c.traced) << c.armed;
  }
  std::filesystem::remove(trace);
}

TEST(CrashPoint, AnUnknownNameOrCountStopsTheProgram) {
  for (const char* armed : {"store.nowhere", "store.after_rename:0", "store.after_rename:x", "store.after_rename:"}) {
    const ChildEnd end = in_child(armed, "/dev/null", [] { quenlor::crash::check_environment(); });
    EXPECT_FALSE(end.killed) << armed;
    // The body returning would give 0, so a 2 shows that check_environment ended the child itself.
    EXPECT_EQ(end.code, 2) << armed;
  }
}

}  // namespace
