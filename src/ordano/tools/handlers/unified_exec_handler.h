#pragma once
// The terminal-session tools, one handler under two names:
//
//   "exec_command"  starts a command under a pseudo-terminal (the user's
//                   shell, or the shell named, runs `cmd`), waits up to its
//                   yield time and answers with what arrived and either the
//                   exit code or the session id it keeps running under;
//   "write_stdin"   types `chars` into a running session (or only polls it)
//                   and answers the same way, after a "terminal_interaction"
//                   event.
//
// Answer lines: "Chunk ID: ..." (when there is one), "Wall time: S.SSSS
// seconds", "Process exited with code N" or "Process running with session
// ID N", "Original token count: N" (when known), "Output:", the output.
//
// Sessions are opened through OrchestratedSessionOpener, which gives the
// start of a terminal session the same approval, sandbox and retry as a
// one-shot command (the terminal manager's own opener only confines).
//
// Errors are answers to the model: "unified_exec handler received
// unsupported payload", "unsupported unified exec function NAME", "failed to
// parse exec_command arguments: ...", "failed to parse write_stdin
// arguments: ...", the escalation refusal ("you cannot ask ..."),
// "exec_command failed: ...", "write_stdin failed: ..." with the manager's
// error in its diagnostic form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ordano/exec/shell.h"
#include "ordano/exec/unified/manager.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/shell_params.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

class ToolSession;
struct ToolTurn;

struct ExecCommandArgs {
  std::string cmd;
  std::optional<std::string> workdir;
  std::optional<std::string> shell;
  bool login = true;
  std::uint64_t yield_time_ms = 10'000;
  std::optional<std::uint64_t> max_output_tokens;
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
  QUENLOR_RECORD(ExecCommandArgs,
                 QUENLOR_FIELD(cmd, "cmd"),
                 QUENLOR_FIELD(workdir, "workdir"),
                 QUENLOR_FIELD(shell, "shell"),
                 QUENLOR_FIELD(login, "login").with_default(),
                 QUENLOR_FIELD(yield_time_ms, "yield_time_ms").with_default(),
                 QUENLOR_FIELD(max_output_tokens, "max_output_tokens"),
                 QUENLOR_FIELD(sandbox_permissions, "sandbox_permissions").with_default(),
                 QUENLOR_FIELD(justification, "justification"))
};

struct WriteStdinArgs {
  std::int32_t session_id = 0;
  std::string chars;
  std::uint64_t yield_time_ms = 250;
  std::optional<std::uint64_t> max_output_tokens;
  QUENLOR_RECORD(WriteStdinArgs,
                 QUENLOR_FIELD(session_id, "session_id"),
                 QUENLOR_FIELD(chars, "chars").with_default(),
                 QUENLOR_FIELD(yield_time_ms, "yield_time_ms").with_default(),
                 QUENLOR_FIELD(max_output_tokens, "max_output_tokens"))
};

// The argument vector: the shell named by `shell` (without its snapshot),
// else the user's, running `cmd`.
std::vector<std::string> get_command(const ExecCommandArgs& args, const Shell& user_shell);

// The answer lines of a terminal call.
std::string format_unified_exec_response(const UnifiedExecResponse& response);

class UnifiedExecHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  bool matches_kind(const ToolPayload& payload) const override;
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation& invocation) const override;
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

// Terminal events and warnings of one tool call into its session: the end
// event's formatted output under the turn's truncation policy.
class ToolSessionEventSink final : public UnifiedExecEventSink {
 public:
  ToolSessionEventSink(std::shared_ptr<ToolSession> session, std::shared_ptr<const ToolTurn> turn)
      : session_(std::move(session)), turn_(std::move(turn)) {}
  void send_event(const UnifiedExecTurn& turn, UnifiedExecEvent event) override;
  void record_model_warning(const UnifiedExecTurn& turn, const std::string& text) override;

  const std::shared_ptr<ToolSession>& session() const noexcept { return session_; }
  const std::shared_ptr<const ToolTurn>& turn() const noexcept { return turn_; }

 private:
  std::shared_ptr<ToolSession> session_;
  std::shared_ptr<const ToolTurn> turn_;
};

// Opens terminal sessions through the orchestrator with the unified-exec
// runtime: the execution policy's requirement, the user's approval where it
// is needed, the turn's sandbox, and on a denial the retry without it where
// the approval policy allows one. A request that does not come from a tool
// call (no ToolSessionEventSink) is only confined, never asked about.
class OrchestratedSessionOpener final : public UnifiedExecSessionOpener {
 public:
  boost::asio::awaitable<Result> open(UnifiedExecSessionManager& manager, const UnifiedExecRequest& request,
                                      const UnifiedExecContext& context) override;
};

}  // namespace ordano
