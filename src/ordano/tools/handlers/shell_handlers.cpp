#include "ordano/tools/handlers/shell_handlers.h"

#include <regex>

#include "common/codec/debug_writer.h"
#include "common/codec/enum_text.h"
#include "common/codec/record.h"
#include "ordano/config/features.h"
#include "ordano/exec/exec_env.h"
#include "ordano/exec/shell.h"
#include "ordano/execpolicy/shared_policy.h"
#include "ordano/shell/command_safety.h"
#include "ordano/tools/handlers/apply_patch_handler.h"
#include "ordano/tools/orchestrator.h"
#include "ordano/tools/runtimes.h"
#include "ordano/tools/tool_events.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

std::filesystem::path resolve_workdir(const ToolTurn& turn, const std::optional<std::string>& workdir) {
  if (!workdir) return turn.cwd;
  return turn.cwd / *workdir;  // an absolute path replaces the turn's
}

template <class Params>
ExecParams exec_params_for(std::vector<std::string> command, const Params& params, const ToolTurn& turn) {
  ExecParams out;
  out.command = std::move(command);
  out.cwd = resolve_workdir(turn, params.workdir);
  const auto timeout = params.timeout();
  out.expiration = timeout ? ExecExpiration::timeout(*timeout) : ExecExpiration::default_timeout();
  out.env = create_env(turn.shell_environment_policy, turn.credential_variables);
  out.sandbox_permissions = params.sandbox_permissions.value_or(SandboxPermissions::UseDefault);
  out.justification = params.justification;
  return out;
}

template <class T>
std::variant<T, std::string> read_arguments(const std::string& text) {
  try {
    return quenlor::codec::read_json_text<T>(text);
  } catch (const std::exception& error) {
    return "failed to parse function arguments: " + argument_error_debug(error);
  }
}

ToolHandlerResult answer_of_emitter(ToolEmitterResult result) {
  if (auto* text = std::get_if<std::string>(&result)) return ToolOutput::text(std::move(*text), true);
  return std::get<FunctionCallError>(std::move(result));
}

}  // namespace

std::optional<std::uint64_t> timeout_ms_of(const ExecExpiration& expiration) {
  if (expiration.cancel_signal() != nullptr && !expiration.duration()) return std::nullopt;
  const auto duration = expiration.duration().value_or(kDefaultExecTimeout);
  return static_cast<std::uint64_t>(duration.count());
}

std::string escalation_refusal(AskForApproval policy, std::string_view verb) {
  const std::string name(quenlor::codec::enum_value_name(policy));
  return "approval policy is " + name + "; reject command — you " + std::string(verb) +
         " ask for escalated permissions if the approval policy is " + name;
}

std::string argument_error_debug(const std::exception& error) {
  // "MESSAGE at line L column C" as the reader words it.
  static const std::regex placed(R"(^([\s\S]*) at line (\d+) column (\d+)$)");
  const std::string text = error.what();
  std::smatch m;
  std::string message = text, suffix;
  if (std::regex_match(text, m, placed)) {
    message = m[1].str();
    suffix = ", line: " + m[2].str() + ", column: " + m[3].str();
  }
  std::string quoted;
  quenlor::codec::append_debug_text(quoted, message);
  return "Error(" + quoted + suffix + ")";
}

// ShellHandler

bool ShellHandler::matches_kind(const ToolPayload& payload) const {
  return std::holds_alternative<ToolPayload::Function>(payload.value) ||
         std::holds_alternative<ToolPayload::LocalShell>(payload.value);
}

asio::awaitable<bool> ShellHandler::is_mutating(const ToolInvocation& invocation) const {
  if (const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value)) {
    auto params = read_arguments<ShellToolCallParams>(function->arguments);
    if (const auto* read = std::get_if<ShellToolCallParams>(&params)) co_return !is_known_safe_command(read->command);
    co_return true;
  }
  if (const auto* local = std::get_if<ToolPayload::LocalShell>(&invocation.payload.value)) {
    co_return !is_known_safe_command(local->params.command);
  }
  co_return true;
}

ExecParams ShellHandler::to_exec_params(const ShellToolCallParams& params, const ToolTurn& turn) {
  return exec_params_for(params.command, params, turn);
}

asio::awaitable<ToolHandlerResult> ShellHandler::handle(ToolInvocation invocation) const {
  ShellToolCallParams params;
  if (const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value)) {
    auto read = read_arguments<ShellToolCallParams>(function->arguments);
    if (auto* failure = std::get_if<std::string>(&read)) co_return FunctionCallError::message(std::move(*failure));
    params = std::get<ShellToolCallParams>(std::move(read));
  } else if (const auto* local = std::get_if<ToolPayload::LocalShell>(&invocation.payload.value)) {
    params = local->params;
  } else {
    co_return FunctionCallError::message("unsupported payload for shell handler: " + invocation.tool_name);
  }
  ExecParams exec = to_exec_params(params, *invocation.turn);
  auto running = run_exec_like(invocation.tool_name, std::move(exec), invocation.session, invocation.turn,
                               invocation.diff_tracker, invocation.call_id, false);
  co_return co_await std::move(running);
}

asio::awaitable<ToolHandlerResult> ShellHandler::run_exec_like(std::string tool_name, ExecParams params,
                                                               std::shared_ptr<ToolSession> session,
                                                               std::shared_ptr<const ToolTurn> turn,
                                                               std::shared_ptr<SharedTurnDiffTracker> diff_tracker,
                                                               std::string call_id, bool freeform) {
  if (command_holds_nul(params.command)) co_return FunctionCallError::message(std::string(kNulInCommand));
  // 1. Escalation the approval policy does not let the model ask for.
  if (params.sandbox_permissions == SandboxPermissions::RequireEscalated &&
      turn->approval_policy != AskForApproval::OnRequest) {
    co_return FunctionCallError::message(escalation_refusal(turn->approval_policy, "should not"));
  }
  const std::optional<std::uint64_t> timeout_ms = timeout_ms_of(params.expiration);

  // 2. A patch goes to the patch tool.
  auto intercepting = intercept_apply_patch(params.command, params.cwd, timeout_ms, session, turn, diff_tracker,
                                            call_id, tool_name);
  if (auto patched = co_await std::move(intercepting)) co_return std::move(*patched);

  // 3. The begin event.
  const auto emitter = ToolEmitter::shell(params.command, params.cwd, ExecCommandSource::Agent, freeform);
  const ToolEventContext events{session, turn, call_id, nullptr};
  auto beginning = emitter.emit(events, ToolEventStage::begin());
  co_await std::move(beginning);

  // 4. What the execution policy requires.
  auto requiring = create_exec_approval_requirement_for_command(
      session->exec_policy(), session->features().enabled(Feature::ExecPolicy), params.command, turn->approval_policy,
      turn->sandbox_policy, params.sandbox_permissions == SandboxPermissions::RequireEscalated);
  ExecApprovalRequirement requirement = co_await std::move(requiring);

  // 5. The request, 6. through the orchestrator, 7. the end and the answer.
  ShellRequest request;
  request.command = params.command;
  request.cwd = params.cwd;
  request.timeout_ms = timeout_ms;
  request.env = params.env;
  request.sandbox_permissions = params.sandbox_permissions;
  request.justification = params.justification;
  request.exec_approval_requirement = std::move(requirement);
  ShellRuntime runtime;
  ToolOrchestrator orchestrator;
  const ToolCtx ctx{session, turn, call_id, std::move(tool_name)};
  auto running = orchestrator.run(runtime, request, ctx);
  auto outcome = co_await std::move(running);
  auto finishing = emitter.finish(events, std::move(outcome));
  co_return answer_of_emitter(co_await std::move(finishing));
}

// ShellCommandHandler

bool ShellCommandHandler::matches_kind(const ToolPayload& payload) const {
  return std::holds_alternative<ToolPayload::Function>(payload.value);
}

asio::awaitable<bool> ShellCommandHandler::is_mutating(const ToolInvocation& invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return true;
  auto params = read_arguments<ShellCommandToolCallParams>(function->arguments);
  const auto* read = std::get_if<ShellCommandToolCallParams>(&params);
  if (read == nullptr) co_return true;
  co_return !is_known_safe_command(invocation.session->user_shell().derive_exec_args(read->command, read->login.value_or(true)));
}

asio::awaitable<ToolHandlerResult> ShellCommandHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) {
    co_return FunctionCallError::message("unsupported payload for shell_command handler: " + invocation.tool_name);
  }
  auto read = read_arguments<ShellCommandToolCallParams>(function->arguments);
  if (auto* failure = std::get_if<std::string>(&read)) co_return FunctionCallError::message(std::move(*failure));
  const auto params = std::get<ShellCommandToolCallParams>(std::move(read));
  auto command = invocation.session->user_shell().derive_exec_args(params.command, params.login.value_or(true));
  ExecParams exec = exec_params_for(std::move(command), params, *invocation.turn);
  auto running = ShellHandler::run_exec_like(invocation.tool_name, std::move(exec), invocation.session,
                                             invocation.turn, invocation.diff_tracker, invocation.call_id, true);
  co_return co_await std::move(running);
}

}  // namespace ordano
