#include "ordano/tools/runtimes.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/async/notify.h"
#include "ordano/exec/shell_snapshot.h"
#include "ordano/patch/patch_writer.h"
#include "ordano/records/event_msg.h"
#include "ordano/shell/command_safety.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

// A JSON string, or nothing when the text is not UTF-8.
std::optional<std::string> json_string(std::string_view text) {
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string_view permissions_text(SandboxPermissions p) {
  return p == SandboxPermissions::RequireEscalated ? "require_escalated" : "use_default";
}

bool requirement_bypasses_sandbox(const ExecApprovalRequirement& requirement) {
  const auto* run = std::get_if<RunWithoutApproval>(&requirement);
  return run && run->bypass_sandbox;
}

std::variant<ExecEnv, ToolError> transform_for_attempt(CommandSpec spec, const AttemptSettings& attempt) {
  auto transformed = SandboxManager::transform(std::move(spec), attempt.policy, attempt.sandbox, attempt.sandbox_cwd,
                                               attempt.linux_sandbox_exe, attempt.agent_home);
  if (auto* env = std::get_if<ExecEnv>(&transformed)) return std::move(*env);
  const auto& failure = std::get<SandboxTransformError>(transformed);
  if (failure.kind == SandboxTransformError::Kind::LinuxSandboxExecutableNotProvided) {
    return ToolError::ordano(OrdanoErr(OrdanoErr::Kind::LandlockSandboxExecutableNotProvided));
  }
  return ToolError::rejected(failure.message());
}

std::variant<ExecToolCallOutput, ToolError> from_exec_result(ExecResult result) {
  if (auto* output = std::get_if<ExecToolCallOutput>(&result)) return std::move(*output);
  if (auto* sandbox = std::get_if<SandboxErr>(&result)) return ToolError::ordano(OrdanoErr::sandbox(std::move(*sandbox)));
  return ToolError::ordano(OrdanoErr::io(std::get<ExecIoError>(std::move(result))));
}

// What the command thread and the waiting coroutine share.
// How long a cancelled call waits for its command to be killed and reaped.
// The kill is immediate; the bound only matters if reaping hangs.
constexpr auto kCancelledRunSettle = std::chrono::seconds(5);

struct PendingRun {
  quenlor::async::Latch done;
  std::shared_ptr<quenlor::process::CancelSignal> cancel = std::make_shared<quenlor::process::CancelSignal>();
  std::optional<ExecResult> result;  // written before `done` is set
};

bool is_shell_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The names whose values the environment policy sets for every command.
std::vector<std::string> policy_set_names(const ToolTurn& turn) {
  std::vector<std::string> names;
  for (const auto& [name, value] : turn.shell_environment_policy.set) names.push_back(name);
  return names;
}

}  // namespace

std::vector<std::string> maybe_wrap_shell_lc_with_snapshot(const std::vector<std::string>& command,
                                                           const Shell& user_shell) {
  if (!user_shell.shell_snapshot || command.size() <= 2 || command[1] != "-lc") return command;
  std::vector<std::string> wrapped = command;
  wrapped[1] = "-c";
  wrapped[2] = ". \"" + quenlor::codec::lossy_utf8(user_shell.shell_snapshot->path().string()) + "\" && " + command[2];
  return wrapped;
}

std::vector<std::string> wrap_with_snapshot_keeping_env(const std::vector<std::string>& command,
                                                        const Shell& user_shell,
                                                        const std::map<std::string, std::string>& env,
                                                        const std::vector<std::string>& kept_names) {
  // The snapshot is a script in the user shell's own language (its
  // functions, options and export syntax); another shell the model names
  // would fail on it, and the command with it.
  if (command.empty() || detect_shell_type(command.front()) != user_shell.shell_type) return command;
  auto wrapped = maybe_wrap_shell_lc_with_snapshot(command, user_shell);
  if (wrapped == command) return wrapped;
  std::vector<std::string> names;
  for (const auto& name : kept_names) {
    if (is_shell_variable_name(name) && env.count(name) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return wrapped;
  // The snapshot replays every export of the login shell it was taken in,
  // so a value the command's own environment decides (a terminal's TERM and
  // PAGER, a value the environment policy sets) is saved in a plain shell
  // variable before it is sourced and exported again after. Only names go
  // into the script: the values stay in the environment, out of the
  // command line.
  std::string saves;
  std::string exports = "export";
  std::string unsets = "unset";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string holder = "__ordano_kept_" + std::to_string(i);
    saves += holder + "=\"$" + names[i] + "\"; ";
    exports += " " + names[i] + "=\"$" + holder + "\"";
    unsets += " " + holder;
  }
  wrapped[2] = saves + ". \"" + quenlor::codec::lossy_utf8(user_shell.shell_snapshot->path().string()) + "\" && " +
               exports + " && " + unsets + " && " + command[2];
  return wrapped;
}

std::variant<CommandSpec, ToolError> build_command_spec(const std::vector<std::string>& command,
                                                        const std::filesystem::path& cwd,
                                                        const std::map<std::string, std::string>& env,
                                                        ExecExpiration expiration,
                                                        SandboxPermissions sandbox_permissions,
                                                        const std::optional<std::string>& justification) {
  if (command.empty()) return ToolError::rejected("command args are empty");
  // An argument would end at its NUL byte: what ran would not be what was judged.
  if (command_holds_nul(command)) return ToolError::rejected("command args must not contain NUL bytes");
  CommandSpec spec;
  spec.program = command.front();
  spec.args.assign(command.begin() + 1, command.end());
  spec.cwd = cwd;
  spec.env = env;
  spec.expiration = std::move(expiration);
  spec.sandbox_permissions = sandbox_permissions;
  spec.justification = justification;
  return spec;
}

std::optional<std::string> command_approval_key(const std::vector<std::string>& command,
                                                const std::filesystem::path& cwd, SandboxPermissions permissions) {
  std::string key = "{\"command\":[";
  for (std::size_t i = 0; i < command.size(); ++i) {
    const auto word = json_string(command[i]);
    if (!word) return std::nullopt;
    if (i > 0) key += ',';
    key += *word;
  }
  const auto dir = json_string(cwd.native());
  if (!dir) return std::nullopt;
  key += "],\"cwd\":" + *dir + ",\"sandbox_permissions\":\"";
  key += permissions_text(permissions);
  key += "\"}";
  return key;
}

std::optional<std::string> patch_approval_key(const std::string& patch, const std::filesystem::path& cwd) {
  const auto text = json_string(patch);
  const auto dir = json_string(cwd.native());
  if (!text || !dir) return std::nullopt;
  return "{\"patch\":" + *text + ",\"cwd\":" + *dir + "}";
}

std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment(const ExecApprovalRequirement& requirement) {
  if (const auto* run = std::get_if<RunWithoutApproval>(&requirement)) return run->proposed_execpolicy_amendment;
  if (const auto* ask = std::get_if<NeedsUserApproval>(&requirement)) return ask->proposed_execpolicy_amendment;
  return std::nullopt;
}

asio::awaitable<ExecResult> execute_env_cancellable(ExecEnv env, SandboxPolicy policy,
                                                    std::optional<StdoutStream> stream,
                                                    std::optional<std::string> input) {
  auto pending = std::make_shared<PendingRun>();
  env.params.expiration = env.params.expiration.or_cancelled_by(pending->cancel);
  // Counted as work of the caller's executor until the thread is done with
  // everything it holds, so that the executor (its io_context) is not run
  // down while the thread still wakes it or drops the session it streams to.
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  asio::any_io_executor work = asio::prefer(caller, asio::execution::outstanding_work.tracked);
  try {
    // The thread owns everything it reads; the coroutine may be gone (its
    // call cancelled) before the command has been reaped.
    std::thread([pending, env = std::move(env), policy = std::move(policy), stream = std::move(stream),
                 input = std::move(input), work = std::move(work)]() mutable {
      const StdoutStream* live = stream ? &*stream : nullptr;
      pending->result = input ? execute_exec_env_with_input(env, policy, live, *input)
                              : execute_exec_env(env, policy, live);
      // Nothing the caller can see is touched after `done`: the stream (and
      // the session it holds) goes first, the work count last.
      stream.reset();
      input.reset();
      pending->done.set();
      pending.reset();
      work = asio::any_io_executor();
    }).detach();
  } catch (const std::system_error& e) {
    co_return ExecIoError{"other", std::string("failed to start the command's thread: ") + e.what(), 0};
  }
  const bool finished = co_await pending->done.wait();
  if (!finished) {
    // The call was cancelled: the run stops at once and kills the
    // command's process group. The call ends only once the command has been
    // reaped, so that an aborted turn sends nothing of it afterwards and no
    // command thread outlives the session that started it.
    pending->cancel->cancel();
    co_await asio::this_coro::reset_cancellation_state(
        [](asio::cancellation_type) { return asio::cancellation_type::none; });
    asio::steady_timer settle(caller, kCancelledRunSettle);
    using namespace asio::experimental::awaitable_operators;
    auto reaped = pending->done.wait();
    auto bounded = settle.async_wait(asio::use_awaitable);
    co_await (std::move(reaped) || std::move(bounded));
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return std::move(*pending->result);
}

// ShellRuntime

std::optional<std::string> ShellRuntime::approval_key(const ShellRequest& request) const {
  return command_approval_key(request.command, request.cwd, request.sandbox_permissions);
}

asio::awaitable<ApprovalAnswer> ShellRuntime::start_approval_async(const ShellRequest& request,
                                                                   ApprovalRequestContext context) {
  std::optional<std::string> reason = context.retry_reason ? context.retry_reason : request.justification;
  auto ask = [&request, &context, reason]() -> asio::awaitable<ApprovalAnswer> {
    auto asked = context.session->request_command_approval(
        context.turn, context.call_id, request.command, request.cwd, reason,
        proposed_execpolicy_amendment(request.exec_approval_requirement));
    auto decision = co_await std::move(asked);
    co_return ApprovalAnswer{std::move(decision), true};
  };
  std::function<asio::awaitable<ApprovalAnswer>()> asker = std::move(ask);
  auto answer = with_cached_approval(*context.session, approval_key(request), std::move(asker));
  co_return co_await std::move(answer);
}

bool ShellRuntime::skips_sandbox_on_first_attempt(const ShellRequest& request) const {
  return request.sandbox_permissions == SandboxPermissions::RequireEscalated ||
         requirement_bypasses_sandbox(request.exec_approval_requirement);
}

bool ShellRuntime::allows_retry_without_sandbox(AskForApproval policy) const {
  return policy == AskForApproval::UnlessTrusted || policy == AskForApproval::OnFailure;
}

StdoutStream ShellRuntime::stdout_stream(const ToolCtx& ctx) {
  StdoutStream stream;
  stream.sub_id = ctx.turn->sub_id;
  stream.call_id = ctx.call_id;
  stream.send = [session = ctx.session, turn = ctx.turn](const StdoutStream& s, bool is_stderr,
                                                         std::span<const char> chunk) {
    ExecCommandOutputDeltaEvent delta;
    delta.call_id = s.call_id;
    delta.stream = is_stderr ? ExecOutputStream::Stderr : ExecOutputStream::Stdout;
    delta.chunk.bytes.assign(chunk.data(), chunk.size());
    session->send_event(*turn, EventMsg{std::move(delta)});
  };
  return stream;
}

asio::awaitable<ShellRuntime::Outcome> ShellRuntime::run(const ShellRequest& request, const AttemptSettings& attempt,
                                                         const ToolCtx& ctx) {
  const auto command = wrap_with_snapshot_keeping_env(request.command, ctx.session->user_shell(), request.env,
                                                      policy_set_names(*ctx.turn));
  auto spec = build_command_spec(command, request.cwd, request.env, ExecExpiration::from_timeout_ms(request.timeout_ms),
                                 request.sandbox_permissions, request.justification);
  if (auto* failure = std::get_if<ToolError>(&spec)) co_return std::move(*failure);
  auto env = transform_for_attempt(std::get<CommandSpec>(std::move(spec)), attempt);
  if (auto* failure = std::get_if<ToolError>(&env)) co_return std::move(*failure);
  auto running = execute_env_cancellable(std::get<ExecEnv>(std::move(env)), attempt.policy, stdout_stream(ctx),
                                         std::nullopt);
  ExecResult result = co_await std::move(running);
  auto outcome = from_exec_result(std::move(result));
  if (auto* failure = std::get_if<ToolError>(&outcome)) co_return std::move(*failure);
  co_return std::get<ExecToolCallOutput>(std::move(outcome));
}

// ApplyPatchRuntime

std::optional<std::string> ApplyPatchRuntime::approval_key(const ApplyPatchRequest& request) const {
  return patch_approval_key(request.patch, request.cwd);
}

asio::awaitable<ApprovalAnswer> ApplyPatchRuntime::start_approval_async(const ApplyPatchRequest& request,
                                                                        ApprovalRequestContext context) {
  auto ask = [&request, &context]() -> asio::awaitable<ApprovalAnswer> {
    if (context.retry_reason) {
      auto asked = context.session->request_command_approval(context.turn, context.call_id, {"apply_patch"},
                                                             request.cwd, context.retry_reason, std::nullopt);
      auto decision = co_await std::move(asked);
      co_return ApprovalAnswer{std::move(decision), true};
    }
    // Nobody is asked: the patch tool already judged the patch (and asked
    // the user when it had to). Only the user's own yes is the user's.
    if (request.user_explicitly_approved) co_return ApprovalAnswer{ReviewDecision{ReviewDecision::ApprovedForSession{}}, true};
    co_return ApprovalAnswer{ReviewDecision{ReviewDecision::Approved{}}, false};
  };
  std::function<asio::awaitable<ApprovalAnswer>()> asker = std::move(ask);
  auto answer = with_cached_approval(*context.session, approval_key(request), std::move(asker));
  co_return co_await std::move(answer);
}

std::variant<ApplyPatchRuntime::WriterCommand, ToolError> ApplyPatchRuntime::build_command_spec(
    const ApplyPatchRequest& request) {
  std::filesystem::path exe;
  if (request.executable) {
    exe = *request.executable;
  } else {
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ToolError::rejected("failed to determine ordano exe: " + ec.message());
  }
  WriterCommand writer;
  writer.spec.program = quenlor::codec::lossy_utf8(exe.string());
  // Standard input for a long patch, and for one holding a NUL byte, which
  // an argument cannot carry (the writer would see the patch cut short).
  if (request.patch.size() > kPatchArgumentLimit || request.patch.find('\0') != std::string::npos) {
    writer.spec.args = {std::string(kApplyPatchArg), "-"};
    writer.input = request.patch;
  } else {
    writer.spec.args = {std::string(kApplyPatchArg), request.patch};
  }
  writer.spec.cwd = request.cwd;
  writer.spec.expiration = ExecExpiration::from_timeout_ms(request.timeout_ms);
  writer.spec.sandbox_permissions = SandboxPermissions::UseDefault;
  return writer;
}

asio::awaitable<ApplyPatchRuntime::Outcome> ApplyPatchRuntime::run(const ApplyPatchRequest& request,
                                                                   const AttemptSettings& attempt,
                                                                   const ToolCtx& ctx) {
  auto built = build_command_spec(request);
  if (auto* failure = std::get_if<ToolError>(&built)) co_return std::move(*failure);
  auto writer = std::get<WriterCommand>(std::move(built));
  auto env = transform_for_attempt(std::move(writer.spec), attempt);
  if (auto* failure = std::get_if<ToolError>(&env)) co_return std::move(*failure);
  auto running = execute_env_cancellable(std::get<ExecEnv>(std::move(env)), attempt.policy,
                                         ShellRuntime::stdout_stream(ctx), std::move(writer.input));
  ExecResult result = co_await std::move(running);
  auto outcome = from_exec_result(std::move(result));
  if (auto* failure = std::get_if<ToolError>(&outcome)) co_return std::move(*failure);
  co_return std::get<ExecToolCallOutput>(std::move(outcome));
}

// UnifiedExecRuntime

std::optional<std::string> UnifiedExecRuntime::approval_key(const UnifiedExecToolRequest& request) const {
  return command_approval_key(request.open.command, request.open.cwd, request.open.sandbox_permissions);
}

asio::awaitable<ApprovalAnswer> UnifiedExecRuntime::start_approval_async(const UnifiedExecToolRequest& request,
                                                                         ApprovalRequestContext context) {
  std::optional<std::string> reason = context.retry_reason ? context.retry_reason : request.open.justification;
  auto ask = [&request, &context, reason]() -> asio::awaitable<ApprovalAnswer> {
    auto asked = context.session->request_command_approval(
        context.turn, context.call_id, request.open.command, request.open.cwd, reason,
        proposed_execpolicy_amendment(request.exec_approval_requirement));
    auto decision = co_await std::move(asked);
    co_return ApprovalAnswer{std::move(decision), true};
  };
  std::function<asio::awaitable<ApprovalAnswer>()> asker = std::move(ask);
  auto answer = with_cached_approval(*context.session, approval_key(request), std::move(asker));
  co_return co_await std::move(answer);
}

bool UnifiedExecRuntime::skips_sandbox_on_first_attempt(const UnifiedExecToolRequest& request) const {
  return request.open.sandbox_permissions == SandboxPermissions::RequireEscalated ||
         requirement_bypasses_sandbox(request.exec_approval_requirement);
}

bool UnifiedExecRuntime::allows_retry_without_sandbox(AskForApproval policy) const {
  return policy == AskForApproval::UnlessTrusted || policy == AskForApproval::OnFailure;
}

asio::awaitable<UnifiedExecRuntime::Outcome> UnifiedExecRuntime::run(const UnifiedExecToolRequest& request,
                                                                     const AttemptSettings& attempt,
                                                                     const ToolCtx& ctx) {
  auto kept = policy_set_names(*ctx.turn);
  for (const auto& name : UnifiedExecSessionManager::unified_exec_env_names()) kept.emplace_back(name);
  const auto command =
      wrap_with_snapshot_keeping_env(request.open.command, ctx.session->user_shell(), request.open.env, kept);
  auto spec = ordano::build_command_spec(command, request.open.cwd, request.open.env, ExecExpiration::default_timeout(),
                                         request.open.sandbox_permissions, request.open.justification);
  if (auto* failure = std::get_if<ToolError>(&spec)) co_return std::move(*failure);
  auto env = transform_for_attempt(std::get<CommandSpec>(std::move(spec)), attempt);
  if (auto* failure = std::get_if<ToolError>(&env)) co_return std::move(*failure);
  const ExecEnv exec_env = std::get<ExecEnv>(std::move(env));
  auto opened = co_await manager_.open_session_with_exec_env(exec_env);
  if (auto* session = std::get_if<std::shared_ptr<UnifiedExecSession>>(&opened)) co_return std::move(*session);
  const auto& error = std::get<UnifiedExecError>(opened);
  if (const auto* denied = std::get_if<UnifiedExecError::SandboxDenied>(&error.value)) {
    co_return ToolError::ordano(OrdanoErr::sandbox(SandboxErr::denied(denied->output)));
  }
  co_return ToolError::rejected(error.display());
}

}  // namespace ordano
