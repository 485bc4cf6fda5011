#pragma once
// The runtimes the orchestrator drives (orchestrator.h), one per kind of
// command-running tool:
//
//   ShellRuntime       a one-shot command, its output captured and streamed
//                      as "exec_command_output_delta" events;
//   ApplyPatchRuntime  a patch, applied by this program's own executable
//                      run with "--ordano-run-as-apply-patch" under the
//                      attempt's sandbox like any command: the patch as the
//                      argument, or "-" and the patch on standard input
//                      above 64 KiB (an argument that large risks E2BIG);
//   UnifiedExecRuntime the start of a terminal session through the
//                      session's terminal manager.
//
// Each attempt builds the command it is to run, turns it into what runs
// under the attempt's sandbox (the sandbox transform: a command that needs
// the Linux sandbox program and has none fails with "ordano-linux-sandbox
// was required but not provided" and never runs) and runs it.
//
// Approval keys, the session store's compact JSON texts:
//   {"command":[...],"cwd":"...","sandbox_permissions":"use_default"} for
//   shell commands and terminal sessions (which share entries),
//   {"patch":"...","cwd":"..."} for patches.
//
// Cancelling a shell or patch run (its coroutine's cancellation) stops the
// command at once: its whole process group is killed, so nothing it started
// outlives it.
//
// Failures are ToolError values: "command args are empty"; "failed to
// determine ordano exe: ..."; the run's own failure (a time-out, a sandbox
// denial) as OrdanoErr.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ordano/exec/exec.h"
#include "ordano/exec/shell.h"
#include "ordano/exec/unified/manager.h"
#include "ordano/sandbox/transform.h"
#include "ordano/tools/orchestrator.h"

namespace ordano {

// Patches larger than this go to the writer's standard input.
inline constexpr std::size_t kPatchArgumentLimit = 64 * 1024;

struct ShellRequest {
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::optional<std::uint64_t> timeout_ms;
  std::map<std::string, std::string> env;
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
  ExecApprovalRequirement exec_approval_requirement = RunWithoutApproval{};
};

struct ApplyPatchRequest {
  std::string patch;
  std::filesystem::path cwd;
  std::optional<std::uint64_t> timeout_ms;
  // The program that applies the patch; absent: this program's own.
  std::optional<std::filesystem::path> executable;
  // The user approved this patch when the patch tool asked: the runtime's
  // own answer then approves it for the session.
  bool user_explicitly_approved = false;
};

// The start of a terminal session: what the session manager opens, and
// what it needs first.
struct UnifiedExecToolRequest {
  UnifiedExecRequest open;
  ExecApprovalRequirement exec_approval_requirement = RunWithoutApproval{};
};

// The command with its second word "-lc" run as "-c" after sourcing the
// user shell's snapshot (`. "P" && S`) when the shell has one; else as it is.
std::vector<std::string> maybe_wrap_shell_lc_with_snapshot(const std::vector<std::string>& command,
                                                           const Shell& user_shell);

// As maybe_wrap_shell_lc_with_snapshot for a command run by a shell of the
// user shell's kind (any other runs as it is), with the variables of
// `kept_names` that `env` holds keeping their values from `env` after the
// snapshot is sourced: the snapshot's exports never replace what the
// command's own environment decides.
std::vector<std::string> wrap_with_snapshot_keeping_env(const std::vector<std::string>& command,
                                                        const Shell& user_shell,
                                                        const std::map<std::string, std::string>& env,
                                                        const std::vector<std::string>& kept_names);

std::variant<CommandSpec, ToolError> build_command_spec(const std::vector<std::string>& command,
                                                        const std::filesystem::path& cwd,
                                                        const std::map<std::string, std::string>& env,
                                                        ExecExpiration expiration,
                                                        SandboxPermissions sandbox_permissions,
                                                        const std::optional<std::string>& justification);

// {"command":[...],"cwd":...,"sandbox_permissions":...}; nothing when a
// text is not UTF-8.
std::optional<std::string> command_approval_key(const std::vector<std::string>& command,
                                                const std::filesystem::path& cwd, SandboxPermissions permissions);
std::optional<std::string> patch_approval_key(const std::string& patch, const std::filesystem::path& cwd);

// The proposed amendment a requirement carries (none when prohibited).
std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment(const ExecApprovalRequirement& requirement);

// Runs `env` on a thread of its own and waits for it without blocking the
// coroutine's thread; `input`, when present, is written to the command's
// standard input. A cancelled wait kills the command's process group
// before it returns.
boost::asio::awaitable<ExecResult> execute_env_cancellable(ExecEnv env, SandboxPolicy policy,
                                                           std::optional<StdoutStream> stream,
                                                           std::optional<std::string> input);

class ShellRuntime final : public ToolRuntime<ShellRequest, ExecToolCallOutput> {
 public:
  std::optional<std::string> approval_key(const ShellRequest& request) const override;
  std::optional<ExecApprovalRequirement> exec_approval_requirement(const ShellRequest& request) const override {
    return request.exec_approval_requirement;
  }
  boost::asio::awaitable<ApprovalAnswer> start_approval_async(const ShellRequest& request,
                                                              ApprovalRequestContext context) override;
  bool skips_sandbox_on_first_attempt(const ShellRequest& request) const override;
  bool allows_retry_without_sandbox(AskForApproval policy) const override;
  boost::asio::awaitable<Outcome> run(const ShellRequest& request, const AttemptSettings& attempt,
                                      const ToolCtx& ctx) override;

  // Output chunks of the call as "exec_command_output_delta" events.
  static StdoutStream stdout_stream(const ToolCtx& ctx);
};

class ApplyPatchRuntime final : public ToolRuntime<ApplyPatchRequest, ExecToolCallOutput> {
 public:
  std::optional<std::string> approval_key(const ApplyPatchRequest& request) const override;
  std::optional<ExecApprovalRequirement> exec_approval_requirement(const ApplyPatchRequest&) const override {
    return std::nullopt;
  }
  boost::asio::awaitable<ApprovalAnswer> start_approval_async(const ApplyPatchRequest& request,
                                                              ApprovalRequestContext context) override;
  bool skips_sandbox_on_first_attempt(const ApplyPatchRequest&) const override { return false; }
  bool allows_retry_without_sandbox(AskForApproval policy) const override { return policy != AskForApproval::Never; }
  boost::asio::awaitable<Outcome> run(const ApplyPatchRequest& request, const AttemptSettings& attempt,
                                      const ToolCtx& ctx) override;

  // The writer's command, and the patch for its standard input when it
  // goes there.
  struct WriterCommand {
    CommandSpec spec;
    std::optional<std::string> input;
  };
  static std::variant<WriterCommand, ToolError> build_command_spec(const ApplyPatchRequest& request);
};

class UnifiedExecRuntime final : public ToolRuntime<UnifiedExecToolRequest, std::shared_ptr<UnifiedExecSession>> {
 public:
  explicit UnifiedExecRuntime(UnifiedExecSessionManager& manager) : manager_(manager) {}
  std::optional<std::string> approval_key(const UnifiedExecToolRequest& request) const override;
  std::optional<ExecApprovalRequirement> exec_approval_requirement(
      const UnifiedExecToolRequest& request) const override {
    return request.exec_approval_requirement;
  }
  boost::asio::awaitable<ApprovalAnswer> start_approval_async(const UnifiedExecToolRequest& request,
                                                              ApprovalRequestContext context) override;
  bool skips_sandbox_on_first_attempt(const UnifiedExecToolRequest& request) const override;
  bool allows_retry_without_sandbox(AskForApproval policy) const override;
  boost::asio::awaitable<Outcome> run(const UnifiedExecToolRequest& request, const AttemptSettings& attempt,
                                      const ToolCtx& ctx) override;

 private:
  UnifiedExecSessionManager& manager_;
};

}  // namespace ordano
