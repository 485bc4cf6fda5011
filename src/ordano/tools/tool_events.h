#pragma once
// ToolEmitter: how a command-running tool call is shown to the user (a
// begin and an end event) and what the model reads of its outcome.
//
//   shell          "exec_command_begin" / "exec_command_end"; the model
//                  reads the freeform text (shell_command) or the
//                  structured JSON (shell) of exec_output_format.h;
//   patch          "patch_apply_begin" (after the turn's diff tracker
//                  recorded the files' baselines) / "patch_apply_end", then
//                  "turn_diff" when the turn's patches changed anything;
//   unified exec   "exec_command_begin" (the terminal manager sends the end).
//
//   auto emitter = ToolEmitter::shell(command, cwd, ExecCommandSource::Agent, false);
//   emitter.emit(ctx, ToolEventStage::begin());
//   auto answer = co_await emitter.finish(ctx, std::move(outcome));  // text or FunctionCallError
//
// finish: exit code 0 answers the model's text; another exit code, a
// sandbox denial or time-out (the formatted captured output), "exec command
// rejected by user" for a declined request, another refusal's text, or
// "execution error: " and the failure's diagnostic form, each as a
// FunctionCallError::message. A failure without output ends with exit code
// -1, zero duration and the message as stderr. finish never ends the turn.
//
// The diff tracker's lock is held only to record baselines (begin) and to
// compute the diff (end), never across the patch's run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/common/exec_output.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/patch_events.h"
#include "ordano/tools/tool_call.h"
#include "ordano/tools/tool_error.h"

namespace ordano {

class ToolSession;
struct ToolTurn;
struct SharedTurnDiffTracker;

struct ToolEventContext {
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::string call_id;
  std::shared_ptr<SharedTurnDiffTracker> turn_diff_tracker;  // may be null
};

struct ToolEventStage {
  enum class Kind { Begin, Success, Failure };
  Kind kind = Kind::Begin;
  std::optional<ExecToolCallOutput> output;  // Success; Failure with output
  std::string message;                       // Failure without output

  static ToolEventStage begin() { return {}; }
  static ToolEventStage success(ExecToolCallOutput output) { return {Kind::Success, std::move(output), {}}; }
  static ToolEventStage failure(ExecToolCallOutput output) { return {Kind::Failure, std::move(output), {}}; }
  static ToolEventStage failure(std::string message) { return {Kind::Failure, std::nullopt, std::move(message)}; }
};

using ToolEmitterResult = std::variant<std::string, FunctionCallError>;

class ToolEmitter {
 public:
  struct Shell {
    std::vector<std::string> command;
    std::filesystem::path cwd;
    std::vector<ParsedCommand> parsed_cmd;
    bool freeform = false;
    ExecCommandSource source = ExecCommandSource::Agent;
  };
  struct ApplyPatch {
    FileChanges changes;
    bool auto_approved = false;
  };
  struct UnifiedExec {
    std::vector<std::string> command;
    std::filesystem::path cwd;
    std::vector<ParsedCommand> parsed_cmd;
    std::optional<std::string> interaction_input;
    std::optional<std::string> process_id;
    ExecCommandSource source = ExecCommandSource::UnifiedExecStartup;
  };

  static ToolEmitter shell(std::vector<std::string> command, std::filesystem::path cwd, ExecCommandSource source,
                           bool freeform);
  static ToolEmitter apply_patch(FileChanges changes, bool auto_approved);
  static ToolEmitter unified_exec(std::vector<std::string> command, std::filesystem::path cwd,
                                  ExecCommandSource source, std::optional<std::string> process_id);

  boost::asio::awaitable<void> emit(const ToolEventContext& ctx, ToolEventStage stage) const;
  boost::asio::awaitable<ToolEmitterResult> finish(const ToolEventContext& ctx,
                                                   std::variant<ExecToolCallOutput, ToolError> outcome) const;

  const std::variant<Shell, ApplyPatch, UnifiedExec>& kind() const noexcept { return kind_; }

 private:
  explicit ToolEmitter(std::variant<Shell, ApplyPatch, UnifiedExec> kind) : kind_(std::move(kind)) {}
  std::string model_format(const ExecToolCallOutput& output, const ToolTurn& turn) const;
  std::variant<Shell, ApplyPatch, UnifiedExec> kind_;
};

// The end event of a run: from its output, or (exit code -1) from a message.
ExecCommandEndEvent exec_end_event(const ExecCommandBeginEvent& begin, const ExecToolCallOutput& output,
                                   const ToolTurn& turn);
ExecCommandEndEvent exec_end_event(const ExecCommandBeginEvent& begin, const std::string& message);

// "patch_apply_end", then "turn_diff" when the tracker has a diff.
boost::asio::awaitable<void> emit_patch_end(const ToolEventContext& ctx, std::string stdout_text,
                                            std::string stderr_text, bool success, const FileChanges& changes);

}  // namespace ordano
