/*
 * Reports the progress of commands and patches as session events and turns their outcome into the
 * answer for the model. An emitter keeps what was asked for; emit sends the begin or end event for
 * a stage, and finish formats the model's text, emits the final stage and returns the text as a
 * result or an error. Begin is expected first, so that clients can pair the two events by call id
 * and the diff tracker knows the changes before the turn's diff is computed. The context's session
 * and turn must be set, while its diff tracker may be absent.
 */
#include "ordano/tools/tool_events.h"

#include "ordano/patch/turn_diff_tracker.h"
#include "ordano/records/event_msg.h"
#include "ordano/shell/command_summary.h"
#include "ordano/tools/exec_output_format.h"
#include "ordano/tools/tool_handler.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

ExecCommandBeginEvent begin_event(const ToolEventContext& ctx, const std::vector<std::string>& command,
                                  const std::filesystem::path& cwd, const std::vector<ParsedCommand>& parsed,
                                  ExecCommandSource source, const std::optional<std::string>& process_id,
                                  const std::optional<std::string>& interaction_input) {
  ExecCommandBeginEvent begin;
  begin.call_id = ctx.call_id;
  begin.process_id = process_id;
  begin.turn_id = ctx.turn->sub_id;
  begin.command = command;
  begin.cwd = cwd;
  begin.parsed_cmd = parsed;
  begin.source = source;
  begin.interaction_input = interaction_input;
  return begin;
}

// The begin event is passed in for end stages too, where it serves as the source of the fields
// both events share. An end stage with output reports the real run; one without reports only its
// message.
void emit_exec_stage(const ToolEventContext& ctx, const ExecCommandBeginEvent& begin, const ToolEventStage& stage) {
  if (stage.kind == ToolEventStage::Kind::Begin) {
    ctx.session->send_event(*ctx.turn, EventMsg{begin});
    return;
  }
  ExecCommandEndEvent end = stage.output ? exec_end_event(begin, *stage.output, *ctx.turn)
                                         : exec_end_event(begin, stage.message);
  ctx.session->send_event(*ctx.turn, EventMsg{std::move(end)});
}

// The end event of a begun command, carrying the begin event's identity,
// command and origin.
ExecCommandEndEvent end_event_of_begun(const ExecCommandBeginEvent& begin) {
  ExecCommandEndEvent end;
  end.call_id = begin.call_id;
  end.process_id = begin.process_id;
  end.turn_id = begin.turn_id;
  end.command = begin.command;
  end.cwd = begin.cwd;
  end.parsed_cmd = begin.parsed_cmd;
  end.source = begin.source;
  end.interaction_input = begin.interaction_input;
  return end;
}

}  // namespace

ExecCommandEndEvent exec_end_event(const ExecCommandBeginEvent& begin, const ExecToolCallOutput& output,
                                   const ToolTurn& turn) {
  ExecCommandEndEvent end = end_event_of_begun(begin);
  end.stdout_text = output.stdout_output.text;
  end.stderr_text = output.stderr_output.text;
  end.aggregated_output = output.aggregated_output.text;
  end.exit_code = output.exit_code;
  end.duration = Duration::from(output.duration);
  // The formatted text follows the turn's truncation policy, while the stream fields above take
  // the output's texts as they are.
  end.formatted_output = format_exec_output_str(output, turn.truncation_policy);
  return end;
}

// For a command that has no output to report. The message stands in for stderr, the aggregated and
// the formatted text, stdout keeps its default, and the exit code -1 marks the failure.
ExecCommandEndEvent exec_end_event(const ExecCommandBeginEvent& begin, const std::string& message) {
  ExecCommandEndEvent end = end_event_of_begun(begin);
  end.stderr_text = message;
  end.aggregated_output = message;
  end.exit_code = -1;
  end.formatted_output = message;
  return end;
}

asio::awaitable<void> emit_patch_end(const ToolEventContext& ctx, std::string stdout_text, std::string stderr_text,
                                     bool success, const FileChanges& changes) {
  PatchApplyEndEvent end;
  end.call_id = ctx.call_id;
  end.turn_id = ctx.turn->sub_id;
  end.stdout_text = std::move(stdout_text);
  end.stderr_text = std::move(stderr_text);
  end.success = success;
  end.changes = changes;
  ctx.session->send_event(*ctx.turn, EventMsg{std::move(end)});
  // The end event has gone out by now, so a missing tracker costs only the turn diff.
  if (!ctx.turn_diff_tracker || !ctx.turn_diff_tracker->tracker) co_return;
  std::optional<std::string> diff;
  {
    // The lock covers just the computation and is released with this block, before the diff is
    // sent.
    auto held = co_await ctx.turn_diff_tracker->lock.lock();
    try {
      diff = ctx.turn_diff_tracker->tracker->get_unified_diff();
    } catch (const std::exception&) {
      // A diff that cannot be computed is not shown; the patch's own
      // events already went out.
      diff.reset();
    }
  }
  // No event is sent when there is no diff, whether the tracker gave none or the computation
  // threw.
  if (diff) ctx.session->send_event(*ctx.turn, EventMsg{TurnDiffEvent{std::move(*diff)}});
}

ToolEmitter ToolEmitter::shell(std::vector<std::string> command, std::filesystem::path cwd, ExecCommandSource source,
                               bool freeform) {
  // Parsed in a statement of its own, because the command is moved into the emitter in the next
  // one.
  auto parsed = parse_command(command);
  return ToolEmitter(Shell{std::move(command), std::move(cwd), std::move(parsed), freeform, source});
}

ToolEmitter ToolEmitter::apply_patch(FileChanges changes, bool auto_approved) {
  return ToolEmitter(ApplyPatch{std::move(changes), auto_approved});
}

ToolEmitter ToolEmitter::unified_exec(std::vector<std::string> command, std::filesystem::path cwd,
                                      ExecCommandSource source, std::optional<std::string> process_id) {
  auto parsed = parse_command(command);
  return ToolEmitter(UnifiedExec{std::move(command), std::move(cwd), std::move(parsed), std::nullopt,
                                 std::move(process_id), source});
}

// The emitter and the context are held by reference, so both must outlive the returned awaitable.
// Command stages send their event without suspending; patch stages may suspend to wait for the
// tracker's lock.
asio::awaitable<void> ToolEmitter::emit(const ToolEventContext& ctx, ToolEventStage stage) const {
  if (const auto* shell = std::get_if<Shell>(&kind_)) {
    // The begin event is rebuilt from the stored command for each stage, so begin and end agree
    // without the emitter having to remember what it sent.
    emit_exec_stage(ctx, begin_event(ctx, shell->command, shell->cwd, shell->parsed_cmd, shell->source, std::nullopt,
                                     std::nullopt),
                    stage);
    co_return;
  }
  if (const auto* unified = std::get_if<UnifiedExec>(&kind_)) {
    emit_exec_stage(ctx, begin_event(ctx, unified->command, unified->cwd, unified->parsed_cmd, unified->source,
                                     unified->process_id, unified->interaction_input),
                    stage);
    co_return;
  }
  const auto& patch = std::get<ApplyPatch>(kind_);
  if (stage.kind == ToolEventStage::Kind::Begin) {
    if (ctx.turn_diff_tracker && ctx.turn_diff_tracker->tracker) {
      // The tracker learns of the changes before the begin event is sent. The lock ends with this
      // block, so it is not held while sending.
      auto held = co_await ctx.turn_diff_tracker->lock.lock();
      ctx.turn_diff_tracker->tracker->on_patch_begin(patch.changes);
    }
    PatchApplyBeginEvent begin;
    begin.call_id = ctx.call_id;
    begin.turn_id = ctx.turn->sub_id;
    begin.auto_approved = patch.auto_approved;
    begin.changes = patch.changes;
    ctx.session->send_event(*ctx.turn, EventMsg{std::move(begin)});
    co_return;
  }
  if (stage.output) {
    auto ending = emit_patch_end(ctx, stage.output->stdout_output.text, stage.output->stderr_output.text,
                                 stage.output->exit_code == 0, patch.changes);
    co_await std::move(ending);
  } else {
    // With no output the message takes the place of stderr, and the patch is reported as failed.
    auto ending = emit_patch_end(ctx, std::string(), stage.message, false, patch.changes);
    co_await std::move(ending);
  }
}

std::string ToolEmitter::model_format(const ExecToolCallOutput& output, const ToolTurn& turn) const {
  const auto* shell = std::get_if<Shell>(&kind_);
  // Only a shell emitter can ask for the freeform layout; patches and unified exec get the
  // structured one.
  if (shell && shell->freeform) return format_exec_output_for_model_freeform(output, turn.truncation_policy);
  return format_exec_output_for_model_structured(output, turn.truncation_policy);
}

asio::awaitable<ToolEmitterResult> ToolEmitter::finish(const ToolEventContext& ctx,
                                                       std::variant<ExecToolCallOutput, ToolError> outcome) const {
  if (auto* output = std::get_if<ExecToolCallOutput>(&outcome)) {
    // The text and the exit code are read first, because the output is moved into the stage below.
    std::string text = model_format(*output, *ctx.turn);
    const bool succeeded = output->exit_code == 0;
    // A command that ran to its end is a success stage whatever its exit code. With exit code 2
    // the end event carries 2, and the model receives the formatted output as a FunctionCallError
    // message, which lets the turn go on.
    auto emitting = emit(ctx, ToolEventStage::success(std::move(*output)));
    co_await std::move(emitting);
    if (succeeded) co_return ToolEmitterResult(std::move(text));
    co_return ToolEmitterResult(FunctionCallError::message(std::move(text)));
  }
  const ToolError& error = std::get<ToolError>(outcome);
  // These two kinds carry the output of the stopped run, so the model sees what was printed before
  // the denial or timeout. Other sandbox failures go on to the message below: a signal 9 reads
  // "execution error: Sandbox(Signal(9))".
  if (const SandboxErr* sandbox = error.sandbox_error();
      sandbox && (sandbox->kind == SandboxErr::Kind::Denied || sandbox->kind == SandboxErr::Kind::Timeout)) {
    std::string text = model_format(sandbox->output, *ctx.turn);
    auto emitting = emit(ctx, ToolEventStage::failure(sandbox->output));
    co_await std::move(emitting);
    co_return ToolEmitterResult(FunctionCallError::message(std::move(text)));
  }
  std::string message;
  if (const auto* rejected = error.rejection()) {
    // Only the exact text of kRejectedByUser is reworded; any other refusal reaches the model
    // unchanged.
    message = rejected->text == kRejectedByUser ? "exec command rejected by user" : rejected->text;
  } else {
    message = "execution error: " + ordano_err_debug(*error.error());
  }
  // The stage gets a copy and the original is moved only after the event is sent, so the event and
  // the model carry the same text.
  auto emitting = emit(ctx, ToolEventStage::failure(message));
  co_await std::move(emitting);
  co_return ToolEmitterResult(FunctionCallError::message(std::move(message)));
}

}  // namespace ordano
