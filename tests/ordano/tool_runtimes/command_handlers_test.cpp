// The shell, terminal and patch handlers on real commands in temporary
// workspaces, through a standalone session: refusals before anything runs,
// working directories and time-outs, answers and events, patches sent as
// commands, and the turn's diff.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordano/exec/unified/session.h"
#include "ordano/patch/turn_diff_tracker.h"
#include "ordano/tools/handlers/apply_patch_handler.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/handlers/unified_exec_handler.h"
#include "ordano/tools/runtimes.h"
#include "tool_test_support.h"

namespace {

using namespace std::chrono_literals;
using ordano::AskForApproval;
using ordano::FunctionCallError;
using ordano::ToolHandlerResult;
using ordano::ToolOutput;
using ordano::ToolPayload;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tool_test::read_file;

// Flattens either kind of answer to text for comparison. The "error: " prefix is added here and is
// not part of the handler's message. Output that is not the Function alternative makes std::get
// throw, which fails the test.
std::string text_of(const ToolHandlerResult& result) {
  if (const auto* output = std::get_if<ToolOutput>(&result)) {
    return std::get<ToolOutput::Function>(output->value).content;
  }
  return "error: " + std::get<FunctionCallError>(result).text();
}

class Handlers : public ::testing::Test {
 protected:
  // A derived fixture picks the approval policy through this parameter; a test can still change it
  // on h.turn() before its call. ORDANO_TOOL is also the program whose start helper_start
  // measures.
  explicit Handlers(AskForApproval approval = AskForApproval::OnRequest) : h(approval) {
    h.turn().ordano_exe = std::filesystem::path(ORDANO_TOOL);
  }
  // Calls within one test share the session, the diff tracker and the id "call-1", so a later call
  // can reach a terminal started by an earlier one, and events can be checked against that id.
  ordano::ToolInvocation invocation(std::string tool, ToolPayload payload) {
    return {h.session, h.shared_turn(), tracker, "call-1", std::move(tool), std::move(payload)};
  }
  // Runs the handler's asynchronous work on the harness's loop until it has an answer, so tests
  // read as plain sequential code.
  ToolHandlerResult call(const ordano::ToolHandler& handler, std::string tool, ToolPayload payload) {
    return h.loop.run(handler.handle(invocation(std::move(tool), std::move(payload))));
  }
  // The text is passed on unparsed, which lets a test send broken JSON such as a single brace.
  static ToolPayload function(std::string arguments) { return {ToolPayload::Function{std::move(arguments)}}; }
  // Builds a JSON array of strings. The size test places the commas: with "a" and "b", out is "["
  // before the first word, so no comma is added, and longer before the second. dump supplies the
  // quotes and escapes the line feeds of a script.
  static std::string json_words(const std::vector<std::string>& words) {
    std::string out = "[";
    for (const auto& w : words) out += (out.size() > 1 ? "," : "") + nlohmann::json(w).dump();
    return out + "]";
  }

  tool_test::Harness h;
  // The shared wrapper holds a second pointer to the tracker proper, so both have to be created
  // before a handler is given it.
  std::shared_ptr<ordano::SharedTurnDiffTracker> tracker = [] {
    auto shared = std::make_shared<ordano::SharedTurnDiffTracker>();
    shared->tracker = std::make_shared<ordano::TurnDiffTracker>();
    return shared;
  }();
  ordano::ShellHandler shell;
  ordano::ShellCommandHandler shell_command;
  ordano::UnifiedExecHandler terminal;
  ordano::ApplyPatchHandler apply_patch;
};

TEST_F(Handlers, EscalationUnderNeverIsRefusedBeforeAnythingRuns) {
  h.turn().approval_policy = AskForApproval::Never;
  // The command would leave a file named ran in the workspace, so its absence below shows that the
  // command did not run.
  const auto args = R"({"command":["/bin/sh","-c","touch ran"],"sandbox_permissions":"require_escalated"})";
  EXPECT_EQ(text_of(call(shell, "shell", function(args))),
            "error: approval policy is Never; reject command — you should not ask for escalated permissions if the "
            "approval policy is Never");
  EXPECT_FALSE(std::filesystem::exists(h.workspace / "ran"));
  EXPECT_TRUE(h.session->events().empty());
  const auto terminal_args = R"({"cmd":"touch ran","sandbox_permissions":"require_escalated"})";
  // The terminal tool words its refusal differently from the shell tool: "cannot ask" here,
  // "should not ask" above.
  EXPECT_EQ(text_of(call(terminal, "exec_command", function(terminal_args))),
            "error: approval policy is Never; reject command — you cannot ask for escalated permissions if the "
            "approval policy is Never");
  EXPECT_EQ(h.loop.run(h.session->terminals().counts()), (std::pair<std::size_t, std::size_t>{0, 0}))
      << "the reserved process id is given back";
}

TEST_F(Handlers, WorkingDirectoriesAndTimeOutsOfTheShellTools) {
  // This folder need not exist, because the test only converts parameters and starts no process.
  h.turn().cwd = "/w";
  struct Case {
    std::optional<std::string> workdir;
    std::filesystem::path cwd;
  };
  // A relative folder is joined to the turn's, an absolute one replaces it, and none at all leaves
  // the turn's as it is.
  for (const auto& c : {Case{"sub", "/w/sub"}, Case{"/tmp", "/tmp"}, Case{std::nullopt, "/w"}}) {
    ordano::ShellToolCallParams params;
    params.command = {"ls"};
    params.workdir = c.workdir;
    EXPECT_EQ(ordano::ShellHandler::to_exec_params(params, h.turn()).cwd, c.cwd);
  }
  ordano::ShellToolCallParams params;
  // With no time-out given the default is 10,000 ms, or ten seconds.
  EXPECT_EQ(ordano::timeout_ms_of(ordano::ShellHandler::to_exec_params(params, h.turn()).expiration), 10'000u);
  params.timeout_ms = 1500;
  EXPECT_EQ(ordano::ShellHandler::to_exec_params(params, h.turn()).expiration.duration(), 1500ms);
  // The largest 64-bit value, 2^64 - 1, does not fit the signed count of a 64-bit chrono duration.
  // It has to be capped before conversion, or it could turn negative; the cap is 24 hours, or
  // 86,400,000 ms.
  params.timeout_ms = ~std::uint64_t{0};
  EXPECT_EQ(ordano::ShellHandler::to_exec_params(params, h.turn()).expiration.duration(),
            std::chrono::milliseconds(std::chrono::hours(24)));
}

TEST_F(Handlers, WrongPayloadsAndArgumentsAreAnsweredNotRun) {
  EXPECT_EQ(text_of(call(shell, "shell", ToolPayload{ToolPayload::Custom{"x"}})),
            "error: unsupported payload for shell handler: shell");
  EXPECT_EQ(text_of(call(shell_command, "shell_command", ToolPayload{ToolPayload::LocalShell{{}}})),
            "error: unsupported payload for shell_command handler: shell_command");
  // The column is that of the closing brace, the 15th character of the arguments, where the object
  // ends without the field.
  EXPECT_EQ(text_of(call(shell, "shell", function(R"({"workdir":"x"})"))),
            "error: failed to parse function arguments: Error(\"missing field `command`\", line: 1, column: 15)");
  // Arguments that cannot be parsed count as mutating, the cautious answer when the command is
  // unknown. Of the two readable commands, ls does not count and rm does.
  EXPECT_TRUE(h.loop.run(shell.is_mutating(invocation("shell", function("{")))));
  EXPECT_FALSE(h.loop.run(shell.is_mutating(invocation("shell", function(R"({"command":["ls"]})")))));
  EXPECT_TRUE(h.loop.run(shell.is_mutating(invocation("shell", function(R"({"command":["rm","x"]})")))));
  EXPECT_EQ(text_of(call(terminal, "shell", function(R"({"cmd":"ls"})"))), "error: unsupported unified exec function shell");
  EXPECT_THAT(text_of(call(terminal, "exec_command", function(R"({"workdir":"x"})"))),
              StartsWith("error: failed to parse exec_command arguments: Error(\"missing field `cmd`\""));
  // No session was started in this test, so the id is unknown; only the start of the message is
  // pinned.
  EXPECT_THAT(text_of(call(terminal, "write_stdin", function(R"({"session_id":4242})"))),
              StartsWith("error: write_stdin failed: "));
  // Typing into a terminal counts as mutating even though no session 1 exists here.
  EXPECT_TRUE(h.loop.run(terminal.is_mutating(invocation("write_stdin", function(R"({"session_id":1})")))));
  EXPECT_EQ(text_of(call(terminal, "exec_command", ToolPayload{ToolPayload::Custom{"x"}})),
            "error: unified_exec handler received unsupported payload");
  EXPECT_EQ(text_of(call(apply_patch, "apply_patch", ToolPayload{ToolPayload::LocalShell{{}}})),
            "error: apply_patch handler received unsupported payload");
  // Covers every call above: neither a refusal nor a mutation query may announce a command to the
  // session.
  EXPECT_TRUE(h.session->events().empty());
}

TEST_F(Handlers, ACommandRunsSandboxedAndAnswersInItsToolsForm) {
  const auto structured = call(shell, "shell", function(R"({"command":["/bin/sh","-c","echo hi"]})"));
  // In the raw string the backslash and n are two characters, the JSON escape of the line feed
  // that echo prints. The match stops before the duration, which varies between runs.
  EXPECT_THAT(text_of(structured), StartsWith(R"({"output":"hi\n","metadata":{"exit_code":0,"duration_seconds":)"));
  EXPECT_EQ(h.event_tags(), (std::vector<std::string>{"exec_command_begin", "exec_command_output_delta",
                                                      "exec_command_end"}));
  // A non-zero exit comes back as an error rather than an output, yet it still carries the exit
  // code and what the command printed. This tool answers in plain text, where shell gives JSON.
  const auto freeform = call(shell_command, "shell_command", function(R"({"command":"echo hi; exit 3","login":false})"));
  ASSERT_TRUE(std::holds_alternative<FunctionCallError>(freeform));
  EXPECT_THAT(text_of(freeform), StartsWith("error: Exit code: 3\nWall time: "));
  EXPECT_THAT(text_of(freeform), HasSubstr(" seconds\nOutput:\nhi\n"));
}

TEST_F(Handlers, AProsePatchFailsVerification) {
  // A custom payload is taken as the patch text itself, while the function payload below must
  // carry it in an input field.
  EXPECT_EQ(text_of(call(apply_patch, "apply_patch", ToolPayload{ToolPayload::Custom{"please add a file"}})),
            "error: apply_patch verification failed: invalid patch: The first line of the patch must be '*** Begin "
            "Patch'");
  EXPECT_THAT(text_of(call(apply_patch, "apply_patch", function("{}"))),
              StartsWith("error: failed to parse function arguments: Error(\"missing field `input`\""));
  EXPECT_TRUE(h.session->events().empty());
}

TEST_F(Handlers, AHeredocPatchThroughShellIsAppliedAsAPatchWithItsTurnDiff) {
  // The patch travels as a here-document inside a bash login command. The missing exec events
  // checked below show that it was taken out and applied as a patch instead of being run by bash.
  const std::string script = "apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: hello.txt\n+hello\n*** End Patch\nEOF\n";
  const auto args = R"({"command":)" + json_words({"bash", "-lc", script}) + "}";
  const auto answer = call(shell, "shell", function(args));
  ASSERT_TRUE(std::holds_alternative<ToolOutput>(answer)) << text_of(answer);
  EXPECT_EQ(read_file(h.workspace / "hello.txt"), "hello\n");
  // The call succeeds all the same; the advice to use the proper tool reaches the model as a
  // separate warning.
  EXPECT_EQ(h.session->model_warnings(),
            std::vector<std::string>{
                "Warning: apply_patch was requested via shell. Use the apply_patch tool instead of exec_command."});
  const auto tags = h.event_tags();
  EXPECT_THAT(tags, ::testing::Contains("patch_apply_begin"));
  EXPECT_THAT(tags, ::testing::Contains("patch_apply_end"));
  EXPECT_THAT(tags, ::testing::Not(::testing::Contains("exec_command_begin")));
  EXPECT_THAT(tags, ::testing::Not(::testing::Contains("exec_command_end")));
  EXPECT_TRUE(h.events_of<ordano::PatchApplyBeginEvent>().at(0).auto_approved);
  EXPECT_TRUE(h.events_of<ordano::PatchApplyEndEvent>().at(0).success);
  const auto diffs = h.events_of<ordano::TurnDiffEvent>();
  ASSERT_EQ(diffs.size(), 1u);
  const std::string& diff = diffs[0].unified_diff;
  EXPECT_THAT(diff, HasSubstr("new file mode 100644"));
  // Git writes forty zeros as the id of a missing side. The other value is the blob id of the
  // content "hello" with its line feed, so it changes if the added line does.
  EXPECT_THAT(diff, HasSubstr("index 0000000000000000000000000000000000000000..ce013625030ba8dba906f756967f9e9ca394464a"));
  EXPECT_THAT(diff, HasSubstr("--- /dev/null"));
  // No lines on the old side and one on the new; a count of one is left out of a hunk header.
  EXPECT_THAT(diff, HasSubstr("@@ -0,0 +1 @@"));
}

// A terminal command's yield time is how long to wait for its output, never
// a deadline for the command (a terminal session runs on past it): a patch
// sent as a terminal command is written whole, however short the yield.
TEST_F(Handlers, APatchThroughTheTerminalToolIsNotCutShortByItsYieldTime) {
  const std::string script =
      "apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: one.txt\n+1\n*** Add File: two.txt\n+2\n*** End "
      "Patch\nEOF\n";
  // dump turns the script into a quoted JSON string, so its line feeds and quotes survive inside
  // the hand-written arguments.
  const auto args = R"({"cmd":)" + nlohmann::json(script).dump() + R"(,"yield_time_ms":1})";
  const auto answer = call(terminal, "exec_command", function(args));
  ASSERT_TRUE(std::holds_alternative<ToolOutput>(answer)) << text_of(answer);
  EXPECT_EQ(read_file(h.workspace / "one.txt"), "1\n");
  // The second file matters: a patch stopped partway could have left only the first.
  EXPECT_EQ(read_file(h.workspace / "two.txt"), "2\n");
  ASSERT_EQ(h.events_of<ordano::PatchApplyEndEvent>().size(), 1u);
  EXPECT_TRUE(h.events_of<ordano::PatchApplyEndEvent>().at(0).success);
}

TEST_F(Handlers, TheTerminalToolsStartAndTypeIntoSessions) {
  // read blocks until a line arrives, so the shell is still alive when the 500 ms yield ends and
  // the answer names a session instead of an exit code.
  const auto started = call(terminal, "exec_command", function(R"({"cmd":"read line; echo got $line","yield_time_ms":500,"login":false})"));
  const std::string first = text_of(started);
  ASSERT_THAT(first, HasSubstr("Process running with session ID ")) << first;
  // Eleven is the length of "session ID " with its final space; the id then runs to the end of
  // that line.
  const auto at = first.find("session ID ") + 11;
  const std::string id = first.substr(at, first.find('\n', at) - at);
  // The id goes in without quotes, as a JSON number. The escape in chars decodes to a real line
  // feed, which completes the waiting read and lets the command finish.
  const auto typed = call(terminal, "write_stdin",
                          function(R"({"session_id":)" + id + R"(,"chars":"abc\n","yield_time_ms":3000})"));
  EXPECT_THAT(text_of(typed), HasSubstr("Process exited with code 0"));
  EXPECT_THAT(text_of(typed), HasSubstr("got abc"));
  const auto interactions = h.events_of<ordano::TerminalInteractionEvent>();
  // Only the write counts as an interaction; starting the terminal adds none.
  ASSERT_EQ(interactions.size(), 1u);
  EXPECT_EQ(interactions[0].process_id, id);
  EXPECT_EQ(interactions[0].stdin_text, "abc\n");
  EXPECT_EQ(interactions[0].call_id, "call-1");
  EXPECT_EQ(h.events_of<ordano::ExecCommandBeginEvent>().at(0).source, ordano::ExecCommandSource::UnifiedExecStartup);
}

// A login command sources the user shell's snapshot, whose exports come from
// the shell the snapshot was taken in; what the command's own environment
// decides (the terminal's plain, unpaged output, the policy's values) stays.
class SnapshotHandlers : public ::testing::Test {
 protected:
  // The harness takes the snapshot's text as its second argument. FROM_SNAPSHOT is set nowhere
  // else, so its value tells whether the snapshot was sourced, while CHOSEN is set by both
  // snapshot and policy to show which one wins.
  SnapshotHandlers()
      : h(AskForApproval::OnRequest,
          "export PAGER=less\nexport GIT_PAGER=less\nexport TERM=xterm-256color\nexport LC_ALL=C\n"
          "set -o braceexpand\nexport CHOSEN=from-snapshot\nexport FROM_SNAPSHOT=yes\n") {
    h.turn().shell_environment_policy.set = std::map<std::string, std::string>{{"CHOSEN", "from-policy"}};
  }
  // Unlike the call of Handlers, this one makes a new diff tracker each time, so nothing carries
  // over between calls through it.
  ToolHandlerResult call(const ordano::ToolHandler& handler, std::string tool, std::string arguments) {
    auto tracker = std::make_shared<ordano::SharedTurnDiffTracker>();
    tracker->tracker = std::make_shared<ordano::TurnDiffTracker>();
    return h.loop.run(handler.handle({h.session, h.shared_turn(), std::move(tracker), "call-1", std::move(tool),
                                      ToolPayload{ToolPayload::Function{std::move(arguments)}}}));
  }
  tool_test::Harness h;
};

// The snapshot is a script of the user's shell: a command the model runs in
// another shell does not source it (a bash snapshot would fail in sh, and
// the command with it).
TEST_F(SnapshotHandlers, AnotherShellRunsWithoutTheSnapshot) {
  ordano::UnifiedExecHandler terminal;
  // An unset variable expands to nothing, so "ran--" means that the snapshot was not sourced and
  // "ran-yes-" that it was.
  const auto started =
      call(terminal, "exec_command", R"({"cmd":"echo ran-$FROM_SNAPSHOT-","shell":"/bin/sh","yield_time_ms":5000})");
  EXPECT_THAT(text_of(started), HasSubstr("Process exited with code 0"));
  EXPECT_THAT(text_of(started), HasSubstr("ran--"));
  ordano::ShellHandler shell;
  const auto ran = call(shell, "shell", R"({"command":["sh","-lc","echo ran-$FROM_SNAPSHOT-"]})");
  EXPECT_THAT(text_of(ran), HasSubstr("ran--"));
  EXPECT_THAT(text_of(ran), HasSubstr(R"("exit_code":0)"));
  // The control case: the same login command in bash does source the snapshot, so the empty values
  // above come from the choice of shell.
  const auto in_bash = call(shell, "shell", R"({"command":["bash","-lc","echo ran-$FROM_SNAPSHOT-"]})");
  EXPECT_THAT(text_of(in_bash), HasSubstr("ran-yes-"));
}

TEST_F(SnapshotHandlers, TheCommandsOwnEnvironmentWinsOverTheSnapshot) {
  // The backslashes stay in the raw string because the script is pasted into a JSON string; after
  // parsing, the shell sees ordinary double quotes. printf then shows the six values between bars
  // in a fixed order.
  const std::string script =
      R"(printf '<%s|%s|%s|%s|%s|%s>' \"$PAGER\" \"$GIT_PAGER\" \"$TERM\" \"$LC_ALL\" \"$CHOSEN\" \"$FROM_SNAPSHOT\")";
  ordano::UnifiedExecHandler terminal;
  const auto started = call(terminal, "exec_command", R"({"cmd":")" + script + R"(","yield_time_ms":5000})");
  // The snapshot says less, less, xterm-256color and C for the first four, and each is overridden.
  // The final yes proves that it was sourced, so the other values won over it rather than being
  // left untouched.
  EXPECT_THAT(text_of(started), HasSubstr("<cat|cat|dumb|C.UTF-8|from-policy|yes>"));
  ordano::ShellCommandHandler shell_command;
  const auto ran = call(shell_command, "shell_command", R"({"command":")" + script + R"("})");
  // For this tool only the policy's value and the snapshot's own variable are checked.
  EXPECT_THAT(text_of(ran), HasSubstr("|from-policy|yes>"));
}

// The kept values stay in the environment: a value the policy sets (a token,
// say) never appears on the command line; without a snapshot, or without
// a kept name in the environment, the command is the plain one.
TEST(SnapshotWrap, KeepsValuesOutOfTheCommandLine) {
  // The path need not exist, since the test inspects the words of the wrapped command and runs
  // none of them.
  ordano::Shell shell{ordano::ShellType::Bash, "/bin/bash",
                      std::make_shared<const ordano::ShellSnapshot>("/nonexistent/s.sh")};
  const std::vector<std::string> command{"/bin/bash", "-lc", "echo hi"};
  const std::map<std::string, std::string> env{{"API_TOKEN", "s3cret"}, {"PAGER", "cat"}};
  // Of the three names only API_TOKEN is in env, so it alone can be kept. Its name may appear in
  // the script, but its value may not.
  const auto kept = ordano::wrap_with_snapshot_keeping_env(command, shell, env, {"API_TOKEN", "NOT_SET", "BAD-NAME"});
  ASSERT_EQ(kept.size(), 3u);
  // The outer shell is no longer a login shell: -lc has become -c, with the snapshot sourced by
  // the script.
  EXPECT_EQ(kept[1], "-c");
  EXPECT_THAT(kept[2], HasSubstr("API_TOKEN"));
  EXPECT_THAT(kept[2], Not(HasSubstr("s3cret")));
  EXPECT_THAT(kept[2], Not(HasSubstr("NOT_SET")));
  // The original script comes last, behind &&, so it runs only if the step before it succeeds.
  EXPECT_THAT(kept[2], ::testing::EndsWith(" && echo hi"));
  // With no name to keep, the result equals that of the plain snapshot wrapper.
  EXPECT_EQ(ordano::wrap_with_snapshot_keeping_env(command, shell, env, {"NOT_SET"}),
            ordano::maybe_wrap_shell_lc_with_snapshot(command, shell));
  // PAGER is in env and asked for, yet without a snapshot there is nothing to override it, so the
  // command comes back unchanged.
  shell.shell_snapshot = nullptr;
  EXPECT_EQ(ordano::wrap_with_snapshot_keeping_env(command, shell, env, {"PAGER"}), command);
}

// A process argument ends at its first NUL byte, so a command holding one
// would run as something other than what was judged and approved ("-delete"
// hidden from the safety check as "-delete\0"); it is refused, unrun.
class UntrustedHandlers : public Handlers {
 protected:
  UntrustedHandlers() : Handlers(AskForApproval::UnlessTrusted) {}
};

TEST_F(UntrustedHandlers, ACommandWithANulByteIsRefusedNotRun) {
  const auto victim = h.workspace / "victim";
  const std::string find =
      R"(["find",)" + nlohmann::json(h.workspace.string()).dump() + R"(,"-name","victim","-delete\u0000"])";
  struct Case {
    const ordano::ToolHandler* handler;
    std::string tool, arguments;
  };
  const Case cases[] = {
      {&shell, "shell", R"({"command":)" + find + "}"},
      {&terminal, "exec_command", R"({"cmd":"rm -f victim\u0000 x","login":false,"yield_time_ms":2000})"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that the check below does not depend on what the previous
    // case left behind.
    std::ofstream(victim) << "x";
    const std::string answer = text_of(call(*c.handler, c.tool, function(c.arguments)));
    EXPECT_THAT(answer, HasSubstr("NUL")) << c.tool;
    EXPECT_TRUE(std::filesystem::exists(victim)) << c.tool << ": " << answer;
  }
  // Under this policy a command may be put to the user, so an empty list shows that the refusal
  // came before any question.
  EXPECT_TRUE(h.asked().empty());
  EXPECT_TRUE(h.session->events().empty());
}

TEST(UnifiedExecAnswer, WritesItsLinesInOrder) {
  ordano::UnifiedExecResponse response;
  // The duration is printed in seconds with four decimals, so 1500 ms reads 1.5000.
  response.wall_time = 1500ms;
  response.exit_code = 0;
  response.output = "hi\n";
  EXPECT_EQ(ordano::format_unified_exec_response(response), "Wall time: 1.5000 seconds\nProcess exited with code 0\nOutput:\nhi\n");
  response.chunk_id = "ab12";
  // A finished process has an exit code and a running one a process id, and the answer has a line
  // for whichever is set. The chunk id and token count also get a line only when present, as the
  // first answer shows.
  response.exit_code.reset();
  response.process_id = "1234";
  response.original_token_count = 7;
  EXPECT_EQ(ordano::format_unified_exec_response(response),
            "Chunk ID: ab12\nWall time: 1.5000 seconds\nProcess running with session ID 1234\nOriginal token count: 7\n"
            "Output:\nhi\n");
}

// A denied write outside the workspace from a terminal command under
// on-failure: asked, and run unconfined only on the user's yes.
class TerminalRetry : public Handlers {
 protected:
  TerminalRetry() : Handlers(AskForApproval::OnFailure) {}

  // The retry is offered only for a denial seen within the early-exit window
  // of a terminal session, and the sandbox helper's own start counts against
  // it. A build whose helper alone takes most of the window (the address
  // sanitizer's, ~200 ms) cannot show that path; the quickest of three starts
  // is taken so that a busy moment does not decide.
  static std::chrono::milliseconds helper_start() {
    // --version makes the program start and exit at once, so the time is mostly that of starting
    // it, along with the shell that std::system uses.
    const std::string command = "'" + std::string(ORDANO_TOOL) + "' --version >/dev/null 2>&1";
    auto quickest = std::chrono::milliseconds::max();
    for (int i = 0; i < 3; ++i) {
      const auto began = std::chrono::steady_clock::now();
      (void)std::system(command.c_str());
      // Starting from the largest duration, the first measurement always replaces it and later
      // ones only lower it.
      quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - began));
    }
    return quickest;
  }
};

TEST_F(TerminalRetry, ADeniedTerminalCommandIsRetriedOnlyAfterTheQuestion) {
  if (!tool_test::kernel_confines()) GTEST_SKIP() << "no Landlock: the sandbox refuses every command";
  // The helper may use up to two thirds of the window, leaving a third for the command to fail in.
  // With a window of 150 ms, for instance, 100 ms would still run the test and 101 ms would skip
  // it.
  if (const auto start = helper_start(); start > ordano::kEarlyExitWindow * 2 / 3) {
    GTEST_SKIP() << "the sandbox helper takes " << start.count() << " ms to start, too much of the "
                 << ordano::kEarlyExitWindow.count() << " ms early-exit window";
  }
  const std::string target = (h.outside / "t").string();
  // The target lies outside the workspace, so the confined shell is denied the write and exits
  // early, well before the two-second yield.
  const auto args = R"({"cmd":"echo x > )" + target + R"(","yield_time_ms":2000,"login":false})";
  const auto refused = call(terminal, "exec_command", function(args));
  EXPECT_THAT(text_of(refused), StartsWith("error: exec_command failed: ")) << text_of(refused);
  // Must be fatal, because the next line reads the first question.
  ASSERT_EQ(h.asked().size(), 1u) << text_of(refused);
  EXPECT_EQ(h.asked()[0].reason, "command failed; retry without sandbox?");
  // Neither the confined run nor an unapproved retry may have created the file.
  EXPECT_FALSE(std::filesystem::exists(h.outside / "t"));
}

}  // namespace
