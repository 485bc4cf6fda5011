#include "ordano/tools/handlers/apply_patch_handler.h"

#include "common/codec/record.h"
#include "common/log/log.h"
#include "ordano/patch/patch_invocation.h"
#include "ordano/patch/patch_safety.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/orchestrator.h"
#include "ordano/tools/runtimes.h"
#include "ordano/tools/tool_events.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

ToolHandlerResult answer_of(ToolEmitterResult result) {
  if (auto* text = std::get_if<std::string>(&result)) return ToolOutput::text(std::move(*text), true);
  return std::get<FunctionCallError>(std::move(result));
}

ToolHandlerResult verification_failed(const ApplyPatchError& error) {
  return FunctionCallError::message("apply_patch verification failed: " + error.display());
}

// The safety decision, asking the user when it says so, then the patch
// run. The begin event goes out only once the patch may run.
asio::awaitable<ToolHandlerResult> apply_verified_patch(ApplyPatchAction action, std::optional<std::uint64_t> timeout_ms,
                                                        std::shared_ptr<ToolSession> session,
                                                        std::shared_ptr<const ToolTurn> turn,
                                                        std::shared_ptr<SharedTurnDiffTracker> diff_tracker,
                                                        std::string call_id, std::string tool_name) {
  const PatchSafety safety =
      assess_patch_safety(action, turn->approval_policy, turn->sandbox_policy, turn->cwd, turn->agent_home);
  if (const auto* reject = std::get_if<PatchReject>(&safety)) {
    co_return FunctionCallError::message("patch rejected: " + reject->reason);
  }
  bool approved_by_user = false;
  if (std::holds_alternative<PatchAskUser>(safety)) {
    auto asking = session->request_patch_approval(turn, call_id, convert_apply_patch_to_protocol(action), std::nullopt,
                                                  std::nullopt);
    const ReviewDecision decision = co_await std::move(asking);
    if (!is_approval(decision)) co_return FunctionCallError::message("patch rejected by user");
    approved_by_user = true;
  }

  const auto emitter = ToolEmitter::apply_patch(convert_apply_patch_to_protocol(action), !approved_by_user);
  const ToolEventContext events{session, turn, call_id, diff_tracker};
  auto beginning = emitter.emit(events, ToolEventStage::begin());
  co_await std::move(beginning);

  ApplyPatchRequest request;
  request.patch = action.patch_text;
  request.cwd = action.cwd;
  request.timeout_ms = timeout_ms;
  request.executable = turn->ordano_exe;
  request.user_explicitly_approved = approved_by_user;
  ApplyPatchRuntime runtime;
  ToolOrchestrator orchestrator;
  const ToolCtx ctx{session, turn, call_id, std::move(tool_name)};
  auto running = orchestrator.run(runtime, request, ctx);
  auto outcome = co_await std::move(running);
  auto finishing = emitter.finish(events, std::move(outcome));
  co_return answer_of(co_await std::move(finishing));
}

}  // namespace

bool ApplyPatchHandler::matches_kind(const ToolPayload& payload) const {
  return std::holds_alternative<ToolPayload::Function>(payload.value) ||
         std::holds_alternative<ToolPayload::Custom>(payload.value);
}

asio::awaitable<bool> ApplyPatchHandler::is_mutating(const ToolInvocation&) const { co_return true; }

asio::awaitable<ToolHandlerResult> ApplyPatchHandler::handle(ToolInvocation invocation) const {
  std::string patch;
  if (const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value)) {
    try {
      const auto args = quenlor::codec::read_json_text<ApplyPatchToolArgs>(function->arguments);
      patch = args.input;
    } catch (const std::exception& error) {
      co_return FunctionCallError::message("failed to parse function arguments: " + argument_error_debug(error));
    }
  } else if (const auto* custom = std::get_if<ToolPayload::Custom>(&invocation.payload.value)) {
    patch = custom->input;
  } else {
    co_return FunctionCallError::message("apply_patch handler received unsupported payload");
  }
  auto checked = maybe_parse_apply_patch_verified({"apply_patch", patch}, invocation.turn->cwd);
  if (auto* failure = std::get_if<PatchCorrectness>(&checked)) co_return verification_failed(failure->error);
  auto* action = std::get_if<ApplyPatchAction>(&checked);
  if (action == nullptr) {
    // A two-word command that starts with apply_patch is always a patch.
    co_return FunctionCallError::message("apply_patch handler received unsupported payload");
  }
  auto applying = apply_verified_patch(std::move(*action), std::nullopt, invocation.session, invocation.turn,
                                       invocation.diff_tracker, invocation.call_id, invocation.tool_name);
  co_return co_await std::move(applying);
}

asio::awaitable<std::optional<ToolHandlerResult>> intercept_apply_patch(
    std::vector<std::string> command, std::filesystem::path cwd, std::optional<std::uint64_t> timeout_ms,
    std::shared_ptr<ToolSession> session, std::shared_ptr<const ToolTurn> turn,
    std::shared_ptr<SharedTurnDiffTracker> diff_tracker, std::string call_id, std::string tool_name) {
  auto checked = maybe_parse_apply_patch_verified(command, cwd);
  if (std::holds_alternative<PatchNotAPatch>(checked)) co_return std::nullopt;
  if (const auto* script = std::get_if<PatchShellScriptError>(&checked)) {
    quenlor::log::trace("Failed to parse apply_patch input, " +
                        std::string(extract_heredoc_error_name(script->error)));
    co_return std::nullopt;
  }
  if (const auto* failure = std::get_if<PatchCorrectness>(&checked)) co_return verification_failed(failure->error);
  session->record_model_warning(*turn, "apply_patch was requested via " + tool_name +
                                           ". Use the apply_patch tool instead of exec_command.");
  auto applying = apply_verified_patch(std::get<ApplyPatchAction>(std::move(checked)), timeout_ms, session, turn,
                                       diff_tracker, call_id, tool_name);
  co_return co_await std::move(applying);
}

}  // namespace ordano
