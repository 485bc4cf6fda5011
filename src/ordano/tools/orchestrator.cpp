#include "ordano/tools/orchestrator.h"

#include "ordano/model/client/otel_manager.h"
#include "ordano/sandbox/transform.h"
#include "ordano/tools/approval_store.h"
#include "ordano/tools/runtimes.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

bool refuses(const ReviewDecision& decision) {
  return std::holds_alternative<ReviewDecision::Denied>(decision.value) ||
         std::holds_alternative<ReviewDecision::Abort>(decision.value);
}

void report_decision(const ToolCtx& ctx, const ReviewDecision& decision, DecisionSource source) {
  if (ctx.turn->otel) ctx.turn->otel->tool_decision(ctx.tool_name, ctx.call_id, review_decision_text(decision), source);
}

bool runs_unconfined(const SandboxPolicy& policy) {
  return std::holds_alternative<SandboxPolicy::DangerFullAccess>(policy.value) ||
         std::holds_alternative<SandboxPolicy::ExternalSandbox>(policy.value);
}

}  // namespace

ExecApprovalRequirement default_exec_approval_requirement(AskForApproval approval, const SandboxPolicy& policy) {
  switch (approval) {
    case AskForApproval::UnlessTrusted:
      return NeedsUserApproval{};
    case AskForApproval::OnRequest:
      if (runs_unconfined(policy)) return RunWithoutApproval{};
      return NeedsUserApproval{};
    case AskForApproval::OnFailure:
    case AskForApproval::Never:
      return RunWithoutApproval{};
  }
  return NeedsUserApproval{};
}

std::string build_denial_reason_from_output(const ExecToolCallOutput&) {
  return std::string(kRetryWithoutSandboxQuestion);
}

asio::awaitable<ApprovalAnswer> with_cached_approval(ToolSession& session, std::optional<std::string> key,
                                                     std::function<asio::awaitable<ApprovalAnswer>()> ask) {
  SharedApprovalStore& shared = session.approval_store();
  if (key) {
    std::optional<ReviewDecision> remembered;
    {
      auto held = co_await shared.lock.lock();
      remembered = shared.store.get(*key);
    }
    // Only what the user approved for the session is ever stored.
    if (remembered) co_return ApprovalAnswer{std::move(*remembered), true};
  }
  auto asked = ask();
  ApprovalAnswer answer = co_await std::move(asked);
  if (key && std::holds_alternative<ReviewDecision::ApprovedForSession>(answer.decision.value)) {
    auto held = co_await shared.lock.lock();
    shared.store.put(*key, answer.decision);
  }
  co_return answer;
}

template <class Request, class Output>
asio::awaitable<std::variant<Output, ToolError>> ToolOrchestrator::run(ToolRuntime<Request, Output>& runtime,
                                                                       const Request& request, const ToolCtx& ctx) {
  using Outcome = std::variant<Output, ToolError>;
  const ToolTurn& turn = *ctx.turn;
  const AskForApproval approval = turn.approval_policy;

  // 1. What the request needs before it may run.
  ExecApprovalRequirement requirement = runtime.exec_approval_requirement(request).value_or(
      default_exec_approval_requirement(approval, turn.sandbox_policy));

  // 2. Approval. Only the user's own answer (or what the user approved for
  // the session) counts as approved by the user.
  bool approved_by_user = false;
  if (const auto* prohibited = std::get_if<Rejected>(&requirement)) {
    co_return Outcome(ToolError::rejected(prohibited->reason));
  }
  if (const auto* needed = std::get_if<NeedsUserApproval>(&requirement)) {
    ApprovalRequestContext context{ctx.session, ctx.turn, ctx.call_id, std::nullopt};
    auto asking = runtime.start_approval_async(request, std::move(context));
    ApprovalAnswer answer = co_await std::move(asking);
    (void)needed;
    report_decision(ctx, answer.decision, answer.by_user ? DecisionSource::User : DecisionSource::Config);
    if (refuses(answer.decision)) co_return Outcome(ToolError::rejected(std::string(kRejectedByUser)));
    approved_by_user = answer.by_user;
  } else {
    report_decision(ctx, ReviewDecision{ReviewDecision::Approved{}}, DecisionSource::Config);
  }

  // 3. The first attempt's sandbox.
  SandboxKind first = SandboxKind::None;
  if (!runtime.skips_sandbox_on_first_attempt(request) && !runs_unconfined(turn.sandbox_policy)) {
    first = turn.sandbox_kind.value_or(platform_sandbox_kind(turn.sandbox_policy));
  }

  // 4. The first attempt.
  const AttemptSettings attempt{first, turn.sandbox_policy, turn.cwd, turn.linux_sandbox_exe, turn.agent_home};
  auto running = runtime.run(request, attempt, ctx);
  Outcome outcome = co_await std::move(running);

  // 5. A sandbox denial, retried once without the sandbox where allowed.
  const auto* failure = std::get_if<ToolError>(&outcome);
  if (!failure || !failure->is_sandbox_denial()) co_return outcome;
  if (!runtime.allows_retry_without_sandbox(approval)) co_return outcome;
  if (!approved_by_user) {
    const std::string reason = build_denial_reason_from_output(failure->sandbox_error()->output);
    ApprovalRequestContext context{ctx.session, ctx.turn, ctx.call_id, reason};
    auto asking = runtime.start_approval_async(request, std::move(context));
    ApprovalAnswer answer = co_await std::move(asking);
    report_decision(ctx, answer.decision, answer.by_user ? DecisionSource::User : DecisionSource::Config);
    if (refuses(answer.decision)) co_return Outcome(ToolError::rejected(std::string(kRejectedByUser)));
  }
  const AttemptSettings unsandboxed{SandboxKind::None, turn.sandbox_policy, turn.cwd, std::nullopt};
  auto retrying = runtime.run(request, unsandboxed, ctx);
  co_return co_await std::move(retrying);
}

template asio::awaitable<std::variant<ExecToolCallOutput, ToolError>> ToolOrchestrator::run(
    ToolRuntime<ShellRequest, ExecToolCallOutput>&, const ShellRequest&, const ToolCtx&);
template asio::awaitable<std::variant<ExecToolCallOutput, ToolError>> ToolOrchestrator::run(
    ToolRuntime<ApplyPatchRequest, ExecToolCallOutput>&, const ApplyPatchRequest&, const ToolCtx&);
template asio::awaitable<std::variant<std::shared_ptr<UnifiedExecSession>, ToolError>> ToolOrchestrator::run(
    ToolRuntime<UnifiedExecToolRequest, std::shared_ptr<UnifiedExecSession>>&, const UnifiedExecToolRequest&,
    const ToolCtx&);

}  // namespace ordano
