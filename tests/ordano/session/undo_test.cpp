// Snapshots and undo in a conversation: each turn in a git repository takes
// a ghost snapshot before its file changes run; undo puts the folder back
// one turn at a time and says so when nothing is left.
#include <fstream>
#include <optional>

#include "common/process/capture.h"
#include "ordano/rollout/recorder.h"
#include "session_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace session_test {
namespace {

using ordano::Op;

struct UndoTest : SessionFixture {
  void git(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", "user.name=T", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false"};
    all.insert(all.end(), args.begin(), args.end());
    const auto run = quenlor::process::run_and_capture({.program = "git", .args = all, .cwd = workspace}, {});
    ASSERT_TRUE(run.status && quenlor::process::exit_code_of(*run.status) == 0) << run.err;
  }
  std::string undo() {
    EXPECT_EQ(first_of(until("undo_started"), "undo_started")->at("msg")["message"], "Undo in progress...");
    const auto events = until("undo_completed");
    return events.back()["msg"]["message"].get<std::string>() + (events.back()["msg"]["success"] ? " (ok)" : "");
  }
};

TEST_F(UndoTest, TwoUndosWalkBackTwoTurnsThenNothingIsLeft) {
  git({"init", "-q"});
  std::ofstream(workspace / "kept.txt") << "kept\n";
  git({"add", "kept.txt"});
  git({"commit", "-q", "-m", "start"});
  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  server.route("POST /v1/responses",
               {shell_call_reply({"bash", "-c", "echo one > one.txt"}, "call-1"), message_reply("first"),
                shell_call_reply({"bash", "-c", "echo two > two.txt && echo changed > kept.txt"}, "call-2"),
                message_reply("second")});
  spawn(build_config());
  ASSERT_TRUE(next());

  submit_text("make one");
  until("task_complete");
  submit_text("make two");
  until("task_complete");
  ASSERT_TRUE(std::filesystem::exists(workspace / "one.txt"));
  ASSERT_TRUE(std::filesystem::exists(workspace / "two.txt"));

  submit(Op{Op::Undo{}});
  const std::string first = undo();
  EXPECT_EQ(first.rfind("Undo restored snapshot ", 0), 0u) << first;
  EXPECT_EQ(first.size(), std::string("Undo restored snapshot 1234567. (ok)").size()) << first;
  EXPECT_FALSE(std::filesystem::exists(workspace / "two.txt"));
  EXPECT_TRUE(std::filesystem::exists(workspace / "one.txt"));
  std::ifstream kept(workspace / "kept.txt");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "kept");

  submit(Op{Op::Undo{}});
  EXPECT_EQ(undo().rfind("Undo restored snapshot ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(workspace / "one.txt"));

  submit(Op{Op::Undo{}});
  EXPECT_EQ(undo(), "No ghost snapshot available to undo.");
}

// A resumed session keeps the snapshots a compaction kept: an undo after
// the resume still reaches the turn before the compaction.
TEST_F(UndoTest, AfterACompactionAndAResumeUndoStillReachesTheEarlierTurn) {
  git({"init", "-q"});
  std::ofstream(workspace / "kept.txt") << "kept\n";
  git({"add", "kept.txt"});
  git({"commit", "-q", "-m", "start"});
  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  server.route("POST /v1/responses", {shell_call_reply({"bash", "-c", "echo one > one.txt"}, "call-1"),
                                      message_reply("first"), message_reply("SUMMARY")});
  spawn(build_config());
  const auto configured = until("session_configured");
  const std::filesystem::path rollout = configured.back()["msg"]["rollout_path"].get<std::string>();
  submit_text("make one");
  until("task_complete");
  submit(Op{Op::Compact{}});
  until("task_complete");
  submit(Op{Op::Shutdown{}});
  until("shutdown_complete");
  ASSERT_TRUE(std::filesystem::exists(workspace / "one.txt"));

  ordano.reset();
  spawn(build_config(), ordano::InitialHistory{ordano::RolloutRecorder::get_rollout_history(rollout)});
  until("session_configured");
  submit(Op{Op::Undo{}});
  const std::string restored = undo();
  EXPECT_EQ(restored.rfind("Undo restored snapshot ", 0), 0u) << restored;
  EXPECT_FALSE(std::filesystem::exists(workspace / "one.txt"));
}

// A git of our own first on the PATH: "restore" waits for the release file
// (and says it waits), everything else goes to the real git. The PATH is
// set before the session fixture starts its threads, which read the
// environment whenever they start a program.
struct WaitingRestore {
  test_support::StandInFolder stand_in;
  std::filesystem::path bin = stand_in.made() ? stand_in.path() / "bin" : std::filesystem::path();
  std::filesystem::path waiting = bin / "restore-waits";
  std::filesystem::path release = bin / "restore-may-go";
  std::optional<test_support::ScopedEnv> path;
  WaitingRestore() {
    if (!stand_in.made()) return;  // the test then skips
    std::filesystem::create_directories(bin);
    const auto real = quenlor::process::run_and_capture({.program = "git", .args = {"--exec-path"}}, {});
    if (!real.status || quenlor::process::exit_code_of(*real.status) != 0) return;  // the test then fails
    const std::string exec_path = real.out.substr(0, real.out.find_last_not_of('\n') + 1);
    std::ofstream(bin / "git") << R"(#!/bin/sh
for a in "$@"; do [ "$a" = restore ] && restoring=1; done
if [ -n "$restoring" ]; then
  : > "$(dirname "$0")/restore-waits"
  i=0
  while [ ! -e "$(dirname "$0")/restore-may-go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
fi
exec ")" << exec_path << R"(/git" "$@"
)";
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    path.emplace("PATH", bin.native() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  }
};

struct InterruptedUndoTest : WaitingRestore, UndoTest {};

// An undo interrupted while its restore runs ends without a word when the
// restore is done (here while the next turn runs), and leaves the history
// alone: the next turn keeps its messages.
TEST_F(InterruptedUndoTest, TheNextTurnKeepsItsHistory) {
  if (!stand_in.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  ASSERT_TRUE(path.has_value()) << "no git to stand in for";
  git({"init", "-q"});
  std::ofstream(workspace / "kept.txt") << "kept\n";
  git({"add", "kept.txt"});
  git({"commit", "-q", "-m", "start"});

  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  json next_answer = message_reply("second");
  next_answer["delay_ms"] = 500;  // the restore ends meanwhile
  server.route("POST /v1/responses", {shell_call_reply({"bash", "-c", "echo one > one.txt"}, "call-1"),
                                      message_reply("first"), next_answer, message_reply("third")});
  // The next turn's request lets the restore go.
  before_replies(server, {{3, [release = release] { std::ofstream(release) << "go\n"; }}});
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("make one");
  until("task_complete");

  const std::string undo_id = submit(Op{Op::Undo{}});
  for (int i = 0; i < 3000 && !std::filesystem::exists(waiting); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(waiting)) << "the undo did not restore";
  submit(Op{Op::Interrupt{}});
  until("turn_aborted");
  submit_text("new message");
  until("task_complete");
  submit_text("again");
  until("task_complete");

  for (const auto& event : seen) {
    EXPECT_FALSE(event.id == undo_id && event.msg.tag() == "undo_completed") << "an interrupted undo said it was done";
  }
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 4u);
  std::vector<std::string> said;
  for (const auto& item : log[3]["body"]["input"]) {
    if (item["type"] != "message") continue;
    const std::string text = item["content"][0]["text"];
    if (!text.starts_with("<") && !text.starts_with("# AGENTS.md")) said.push_back(text);
  }
  const std::vector<std::string> expected = {"make one", "first", "new message", "second", "again"};
  EXPECT_EQ(said, expected);
}

TEST_F(UndoTest, OutsideARepositoryThereIsNothingToUndo) {
  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  server.route("POST /v1/responses", {message_reply("hello")});
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("hi");
  until("task_complete");
  submit(Op{Op::Undo{}});
  EXPECT_EQ(undo(), "No ghost snapshot available to undo.");
}

}  // namespace
}  // namespace session_test
