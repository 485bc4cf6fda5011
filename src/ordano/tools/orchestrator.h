#pragma once
// ToolOrchestrator: one command-running tool request (a shell command, a
// patch, the start of a terminal session) carried through the same steps:
//
//   1. what it needs: the runtime's approval requirement, or for patches
//      the policy's (UnlessTrusted asks; OnRequest asks under ReadOnly and
//      WorkspaceWrite; otherwise no question);
//   2. approval: Prohibited fails with its reason; a question goes through
//      the runtime's start_approval_async, Denied and Abort failing with
//      "rejected by user"; decisions go to telemetry ("Config" when no
//      user was asked);
//   3. the first attempt's sandbox: none when the runtime skips it for the
//      request or the policy is DangerFullAccess or ExternalSandbox, else
//      the turn's (the platform's for the policy);
//   4. the run;
//   5. a sandbox denial, where the runtime allows a retry under the
//      approval policy, is retried once without the sandbox, after asking
//      "command failed; retry without sandbox?" unless the user already
//      approved this request (an answer of the user's, or ApprovedForSession
//      remembered in the session's store). A runtime that approved a
//      request for itself (a patch inside the writable roots) has not been
//      approved by the user: nothing runs unsandboxed without a question.
//
//   ToolOrchestrator orchestrator;
//   auto outcome = co_await orchestrator.run(runtime, request, ctx);   // Out or ToolError
//
// The store's lock is held for one look-up or one insertion, never while
// the user is asked. Failures are values (ToolError).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ordano/common/exec_output.h"
#include "ordano/execpolicy/approval.h"
#include "ordano/records/policies.h"
#include "ordano/records/submission.h"
#include "ordano/tools/tool_error.h"

namespace ordano {

class ToolSession;
struct ToolTurn;

inline constexpr std::string_view kRetryWithoutSandboxQuestion = "command failed; retry without sandbox?";

// The call a run belongs to.
struct ToolCtx {
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::string call_id;
  std::string tool_name;
};

// Given to a runtime that must ask: the reason of the requirement on the
// first question, the retry question on the second.
struct ApprovalRequestContext {
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::string call_id;
  std::optional<std::string> retry_reason;
};

// An answer, and whether it is the user's: asked now, or remembered for
// the session. A runtime's own answer (a patch it may write) is not.
struct ApprovalAnswer {
  ReviewDecision decision;
  bool by_user = true;
};

// What one attempt runs under.
struct AttemptSettings {
  SandboxKind sandbox = SandboxKind::None;
  SandboxPolicy policy;
  std::filesystem::path sandbox_cwd;
  std::optional<std::filesystem::path> linux_sandbox_exe;  // the first attempt's only
  std::optional<std::filesystem::path> agent_home;         // kept read-only under the sandbox
};

template <class Request, class Output>
class ToolRuntime {
 public:
  using Outcome = std::variant<Output, ToolError>;
  virtual ~ToolRuntime() = default;

  // The compact JSON text the session's approval store files the request
  // under; nothing when it cannot be written (a path that is not UTF-8).
  virtual std::optional<std::string> approval_key(const Request& request) const = 0;
  // Nothing: the orchestrator's rule for the policy applies.
  virtual std::optional<ExecApprovalRequirement> exec_approval_requirement(const Request& request) const = 0;
  virtual boost::asio::awaitable<ApprovalAnswer> start_approval_async(const Request& request,
                                                                      ApprovalRequestContext context) = 0;
  virtual bool skips_sandbox_on_first_attempt(const Request& request) const = 0;
  virtual bool allows_retry_without_sandbox(AskForApproval policy) const = 0;
  virtual boost::asio::awaitable<Outcome> run(const Request& request, const AttemptSettings& attempt,
                                              const ToolCtx& ctx) = 0;
};

// The default requirement of a request whose runtime gives none.
ExecApprovalRequirement default_exec_approval_requirement(AskForApproval approval, const SandboxPolicy& policy);

// Always "command failed; retry without sandbox?".
std::string build_denial_reason_from_output(const ExecToolCallOutput& output);

// The store's answer for `key` when it has one (by the user), else
// `ask`'s, remembered when it is ApprovedForSession.
boost::asio::awaitable<ApprovalAnswer> with_cached_approval(ToolSession& session, std::optional<std::string> key,
                                                            std::function<boost::asio::awaitable<ApprovalAnswer>()> ask);

class ToolOrchestrator {
 public:
  template <class Request, class Output>
  boost::asio::awaitable<std::variant<Output, ToolError>> run(ToolRuntime<Request, Output>& runtime,
                                                              const Request& request, const ToolCtx& ctx);
};

}  // namespace ordano
