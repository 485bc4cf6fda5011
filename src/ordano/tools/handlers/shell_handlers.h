#pragma once
// The one-shot command tools.
//
//   ShellHandler         "shell", "container.exec", "local_shell": the
//                        command as an argument vector (function arguments
//                        read as ShellToolCallParams, or a local shell
//                        call); the model reads the structured answer.
//   ShellCommandHandler  "shell_command": one script run by the user's shell
//                        (login unless "login" is false); the model reads
//                        the freeform answer.
//
// Both go through run_exec_like: escalation asked for under an approval
// policy other than on-request is refused ("approval policy is P; reject
// command — you should not ask for escalated permissions if the approval
// policy is P") before anything runs; a command that is really a patch goes
// to the patch tool; otherwise the begin event, the approval requirement of
// the execution policy, the orchestrator with the shell runtime, and the end
// event with the answer.
//
// Errors are answers to the model: "failed to parse function arguments: "
// and the reader's diagnostic, "unsupported payload for shell handler: NAME",
// "unsupported payload for shell_command handler: NAME".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/exec/exec.h"
#include "ordano/records/shell_params.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

class ToolSession;
struct ToolTurn;

// The time-out a request carries for an expiration: its milliseconds, or
// 10000 for the default.
std::optional<std::uint64_t> timeout_ms_of(const ExecExpiration& expiration);

// A process argument ends at its first NUL byte: a command holding one would
// run as something other than what its safety check and its approval saw.
inline constexpr std::string_view kNulInCommand = "command arguments must not contain NUL bytes";

// The escalation refusal, P the approval policy's debug name; `verb` is
// "should not" for the shell tools and "cannot" for the terminal tools.
std::string escalation_refusal(AskForApproval policy, std::string_view verb);

// A reader's failure as the model is shown it: `Error("...", line: L,
// column: C)`.
std::string argument_error_debug(const std::exception& error);

class ShellHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  bool matches_kind(const ToolPayload& payload) const override;
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation& invocation) const override;
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;

  static ExecParams to_exec_params(const ShellToolCallParams& params, const ToolTurn& turn);
  static boost::asio::awaitable<ToolHandlerResult> run_exec_like(std::string tool_name, ExecParams params,
                                                                 std::shared_ptr<ToolSession> session,
                                                                 std::shared_ptr<const ToolTurn> turn,
                                                                 std::shared_ptr<SharedTurnDiffTracker> diff_tracker,
                                                                 std::string call_id, bool freeform);
};

class ShellCommandHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  bool matches_kind(const ToolPayload& payload) const override;
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation& invocation) const override;
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
