/*
 * Runs one command line through the session's user shell, streams its output as events and stores
 * the result in the conversation as a user message. A single random call id ties the begin event,
 * the output deltas and the end event together. Endings without output of their own, such as an
 * abort or a failure to run, are put in the shape of a finished run with exit code -1. That lets
 * the same two closures, one for the end event and one for the history record, serve each ending.
 */
#include "ordano/session/tasks/user_shell_task.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>

#include "common/log/log.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/exec_env.h"
#include "ordano/session/session.h"
#include "ordano/shell/command_summary.h"
#include "ordano/tools/exec_output_format.h"
#include "ordano/tools/runtimes.h"

namespace ordano {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kUserShellTimeout{3600};

// Builds a random version 4 UUID in its usual lower-case text form.
std::string random_call_id() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, or -1 when a signal interrupts it. The loop
  // therefore counts only positive results and asks again for the rest.
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Puts the version, 4, in the high half of byte 6 and keeps the low half random: 0xa7 becomes
  // 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Sets the top two bits of byte 8 to the variant 10 and keeps the other six: 0x12 becomes 0x92
  // and 0xff becomes 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Shapes a failure like a finished command. The message goes into stderr and into the aggregated
// text, because the record and the end event read the output from different fields; it is copied
// first and moved second.
ExecToolCallOutput failure_output(std::string message) {
  ExecToolCallOutput out;
  out.exit_code = -1;
  out.stderr_output.text = message;
  out.aggregated_output.text = std::move(message);
  return out;
}

}  // namespace

ResponseItem user_shell_command_record_item(std::string_view command, const ExecToolCallOutput& output,
                                            TruncationPolicy policy) {
  // The duration counts nanoseconds: 12,300,000 becomes 0.0123 and is printed with four decimals.
  const double seconds = static_cast<double>(output.duration.count()) / 1e9;
  char duration[64];
  std::snprintf(duration, sizeof duration, "%.4f", seconds);
  std::string text = "<user_shell_command>\n<command>\n";
  text += command;
  text += "\n</command>\n<result>\nExit code: " + std::to_string(output.exit_code) + "\nDuration: " + duration +
          " seconds\nOutput:\n" + format_exec_output_str(output, policy) + "\n</result>\n</user_shell_command>";
  return ResponseItem{
      ResponseItem::Message{std::nullopt, "user", {ContentItem{ContentItem::InputText{std::move(text), std::nullopt}}}}};
}

asio::awaitable<std::optional<std::string>> run_user_shell_command(std::shared_ptr<Session> session,
                                                                   std::shared_ptr<const TurnContext> turn,
                                                                   std::string command,
                                                                   quenlor::async::CancellationToken cancellation) {
  session->send_event(*turn, EventMsg{TaskStartedEvent{turn->effective_context_window()}});
  // The argument list is derived once and shared by the begin event, its parsed form and the
  // execution, so clients see what is really run.
  const std::vector<std::string> args = session->user_shell().derive_exec_args(command, true);
  const std::string call_id = random_call_id();

  ExecCommandBeginEvent begin;
  begin.call_id = call_id;
  begin.turn_id = turn->sub_id;
  begin.command = args;
  begin.cwd = turn->cwd;
  begin.parsed_cmd = parse_command(args);
  begin.source = ExecCommandSource::UserShell;
  // Sends a copy, as end_event below still reads the fields of begin.
  session->send_event(*turn, EventMsg{begin});

  ExecEnv env;
  env.params.command = args;
  env.params.cwd = turn->cwd;
  env.params.expiration = ExecExpiration::timeout(kUserShellTimeout);
  env.params.env = create_env(turn->shell_environment_policy, turn->credential_variables);
  env.sandbox = SandboxKind::None;
  StdoutStream stream;
  stream.sub_id = turn->sub_id;
  stream.call_id = call_id;
  // The command's reader thread can outlive an interrupted task: it must
  // not keep the session alive (nor end it on that thread).
  stream.send = [weak = std::weak_ptr<Session>(session), turn](const StdoutStream& s, bool is_stderr,
                                                               std::span<const char> chunk) {
    auto alive = weak.lock();
    if (!alive) return;
    ExecCommandOutputDeltaEvent delta;
    delta.call_id = s.call_id;
    delta.stream = is_stderr ? ExecOutputStream::Stderr : ExecOutputStream::Stdout;
    delta.chunk.bytes.assign(chunk.data(), chunk.size());
    alive->send_event(*turn, EventMsg{std::move(delta)});
  };

  // Takes the identifying fields from begin so that both events describe the same call. It
  // captures by reference, so it may be used only while this coroutine's frame lives; the stream
  // callback above, which can outlive it, owns its captures instead.
  const auto end_event = [&](const ExecToolCallOutput& out, std::string formatted) {
    ExecCommandEndEvent end;
    end.call_id = begin.call_id;
    end.turn_id = begin.turn_id;
    end.command = begin.command;
    end.cwd = begin.cwd;
    end.parsed_cmd = begin.parsed_cmd;
    end.source = begin.source;
    end.stdout_text = out.stdout_output.text;
    end.stderr_text = out.stderr_output.text;
    end.aggregated_output = out.aggregated_output.text;
    end.exit_code = out.exit_code;
    end.duration = quenlor::codec::Duration::from(out.duration);
    end.formatted_output = std::move(formatted);
    session->send_event(*turn, EventMsg{std::move(end)});
  };
  const auto record = [&](const ExecToolCallOutput& out) {
    session->record_conversation_items(*turn, {user_shell_command_record_item(command, out, turn->truncation_policy)});
  };

  // Optional because the value is produced inside the try block and read after it; the cancel path
  // returns before anything reads it.
  std::optional<ExecResult> result;
  try {
    auto running = execute_env_cancellable(std::move(env), SandboxPolicy{SandboxPolicy::DangerFullAccess{}},
                                           std::move(stream), std::nullopt);
    auto raced = quenlor::async::or_cancel(std::move(running), cancellation);
    result = co_await std::move(raced);
  } catch (const quenlor::async::CancelErr&) {
    const ExecToolCallOutput out = failure_output("command aborted by user");
    record(out);
    // The abort message is short and fixed, so it serves as the formatted text as it stands,
    // without the truncating formatter used for real output.
    end_event(out, out.aggregated_output.text);
    co_return std::nullopt;
  }

  ExecToolCallOutput out;
  if (auto* done = std::get_if<ExecToolCallOutput>(&*result)) {
    out = std::move(*done);
  } else if (auto* sandbox = std::get_if<SandboxErr>(&*result)) {
    // No sandbox is used, so only a time-out reaches here; its output stands.
    out = sandbox->output;
  } else {
    const std::string text = std::get<ExecIoError>(*result).message;
    quenlor::log::error("user shell command failed: " + text);
    // The command never produced a result, so the error text stands in as its output and the
    // common ending below still sends the event and the record.
    out = failure_output("execution error: " + text);
  }
  end_event(out, format_exec_output_str(out, turn->truncation_policy));
  record(out);
  co_return std::nullopt;
}

}  // namespace ordano
