// A shell command the user runs directly: its events carry the source
// "user_shell", its record reaches the model's next request, and an
// interrupt ends it as "command aborted by user".
#include "ordano/common/exec_output.h"
#include "ordano/session/tasks/user_shell_task.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

std::string record_text(const ordano::ResponseItem& item) {
  const auto& m = std::get<ordano::ResponseItem::Message>(item.value);
  EXPECT_EQ(m.role, "user");
  return std::get<ordano::ContentItem::InputText>(m.content.at(0).value).text;
}

TEST(UserShellRecord, ElevenLinesWithTheExitCodeAndFourDecimals) {
  struct Case {
    const char* command;
    std::int32_t exit_code;
    std::chrono::nanoseconds duration;
    const char* output;
    const char* text;
  };
  const Case cases[] = {
      {"echo hi", 0, std::chrono::milliseconds(1500), "hi\n",
       "<user_shell_command>\n<command>\necho hi\n</command>\n<result>\nExit code: 0\nDuration: 1.5000 seconds\n"
       "Output:\nhi\n\n</result>\n</user_shell_command>"},
      {"", -1, std::chrono::nanoseconds(0), "command aborted by user",
       "<user_shell_command>\n<command>\n\n</command>\n<result>\nExit code: -1\nDuration: 0.0000 seconds\n"
       "Output:\ncommand aborted by user\n</result>\n</user_shell_command>"},
  };
  for (const auto& c : cases) {
    ordano::ExecToolCallOutput out;
    out.exit_code = c.exit_code;
    out.duration = c.duration;
    out.aggregated_output.text = c.output;
    const std::string text =
        record_text(ordano::user_shell_command_record_item(c.command, out, ordano::TruncationPolicy::bytes(10000)));
    EXPECT_EQ(text, c.text) << c.command;
    EXPECT_TRUE(ordano::is_user_shell_command_text(text));
  }
}

struct UserShellTest : SessionFixture {};

TEST_F(UserShellTest, EventsAndTheRecordTheModelReads) {
  write_config("approval_policy = \"never\"\nsandbox_mode = \"read-only\"\n");
  server.route("POST /v1/responses", {message_reply("seen")});
  spawn(build_config());
  ASSERT_TRUE(next());

  // Read-only for the model, but the user's own command is not confined.
  submit(Op{Op::RunUserShellCommand{"echo hi > made.txt && echo hi && exit 2"}});
  const auto events = until("task_complete");
  const json* begin = first_of(events, "exec_command_begin");
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ((*begin)["msg"]["source"], "user_shell");
  const json* end = first_of(events, "exec_command_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["msg"]["exit_code"], 2);
  EXPECT_EQ((*end)["msg"]["stdout"], "hi\n");
  EXPECT_EQ((*end)["msg"]["call_id"], (*begin)["msg"]["call_id"]);
  EXPECT_TRUE(std::filesystem::exists(workspace / "made.txt"));

  submit_text("what happened?");
  until("task_complete");
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 1u);
  bool found = false;
  for (const auto& item : log[0]["body"]["input"]) {
    if (item["type"] != "message" || item["role"] != "user") continue;
    const std::string text = item["content"][0]["text"];
    if (text.rfind("<user_shell_command>\n<command>\necho hi > made.txt && echo hi && exit 2\n</command>\n<result>\n"
                   "Exit code: 2\nDuration: ", 0) == 0) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << log[0]["body"]["input"].dump();
}

TEST_F(UserShellTest, AnInterruptAbortsTheCommand) {
  write_config("approval_policy = \"never\"\n");
  spawn(build_config());
  ASSERT_TRUE(next());
  submit(Op{Op::RunUserShellCommand{"sleep 30"}});
  until("exec_command_begin");
  submit(Op{Op::Interrupt{}});
  const auto events = until("turn_aborted");
  const json* end = first_of(events, "exec_command_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["msg"]["exit_code"], -1);
  EXPECT_EQ((*end)["msg"]["stderr"], "command aborted by user");
  EXPECT_EQ(events.back()["msg"]["reason"], "interrupted");
}

}  // namespace
}  // namespace session_test
