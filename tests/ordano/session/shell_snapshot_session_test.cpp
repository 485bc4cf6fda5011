// With the shell_snapshot feature a session captures the login shell once
// at its start, and its shell commands source that capture; the file goes
// with the session.
#include <fstream>

#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

struct ShellSnapshotSessionTest : SessionFixture {};

std::vector<std::filesystem::path> snapshots_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
  return out;
}

TEST_F(ShellSnapshotSessionTest, CommandsSourceTheSnapshotTakenAtStart) {
  if (ordano::default_user_shell().shell_type != ordano::ShellType::Bash) GTEST_SKIP() << "the login shell is not bash";
  // The login profile prints a banner and defines a function: a command run
  // from the snapshot has the function without running the profile again.
  std::ofstream(folder.path() / ".bash_profile") << "echo PROFILE-RAN\ngreet() { echo \"hello $1\"; }\n";
  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n[features]\nshell_snapshot = true\n");
  server.route("POST /v1/responses", {shell_call_reply({"bash", "-lc", "greet snap"}), message_reply("done")});
  spawn(build_config());
  ASSERT_TRUE(next());
  const auto files = snapshots_in(home / "shell_snapshots");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".sh");

  submit_text("greet");
  const auto events = until("task_complete");
  const json* end = first_of(events, "exec_command_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["msg"]["exit_code"], 0) << end->dump();
  const std::string output = (*end)["msg"]["aggregated_output"];
  EXPECT_NE(output.find("hello snap"), std::string::npos) << output;
  EXPECT_EQ(output.find("PROFILE-RAN"), std::string::npos) << output;

  submit(Op{Op::Shutdown{}});
  until("shutdown_complete");
  ordano.reset();
}

TEST_F(ShellSnapshotSessionTest, OffByDefault) {
  write_config();
  spawn(build_config());
  ASSERT_TRUE(next());
  EXPECT_TRUE(snapshots_in(home / "shell_snapshots").empty());
}

}  // namespace
}  // namespace session_test
