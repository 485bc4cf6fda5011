// Snapshots and undo in a conversation: each turn in a git repository takes
// a ghost snapshot before its file changes run; undo puts the folder back
// one turn at a time and says so when nothing is left.
#include <fstream>

#include "common/process/capture.h"
#include "session_fixture.h"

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
