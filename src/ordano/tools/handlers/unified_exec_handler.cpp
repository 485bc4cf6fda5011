/*
 * Starts terminal commands and types into running ones, with one session manager behind both
 * tools. A start reserves a process id, builds the argument vector, passes the refusals and the
 * patch interception, announces the command and hands it to the manager; a return before the
 * announcement gives the id back. The event sink made for the call ties the manager's work to the
 * tool session: events go out through it, and the opener recovers session and turn from it to run
 * approval and sandboxing.
 */
#include "ordano/tools/handlers/unified_exec_handler.h"

#include <cstdio>

#include "common/codec/record.h"
#include "common/log/log.h"
#include "ordano/config/features.h"
#include "ordano/exec/shell.h"
#include "ordano/execpolicy/shared_policy.h"
#include "ordano/records/event_msg.h"
#include "ordano/shell/command_safety.h"
#include "ordano/tools/exec_output_format.h"
#include "ordano/tools/handlers/apply_patch_handler.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/orchestrator.h"
#include "ordano/tools/runtimes.h"
#include "ordano/tools/tool_events.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

// Stops the reader's exceptions here and turns them into text, so callers branch on the variant
// instead. They pick the alternative by type, which is why T must not itself be std::string.
template <class T>
std::variant<T, std::string> read_terminal_arguments(const std::string& text, std::string_view lead) {
  try {
    return quenlor::codec::read_json_text<T>(text);
  } catch (const std::exception& error) {
    return std::string(lead) + argument_error_debug(error);
  }
}

std::string wall_time_text(std::chrono::nanoseconds wall) {
  char buffer[64];
  // Rounded to four places: 1,234,567,890 ns is divided by 1e9 and printed as 1.2346.
  std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(wall.count()) / 1e9);
  return buffer;
}

}  // namespace

std::vector<std::string> get_command(const ExecCommandArgs& args, const Shell& user_shell) {
  if (args.shell) {
    Shell named = get_shell_by_model_provided_path(*args.shell);
    // Cleared before the arguments are derived, so a shell named by the model starts without a
    // snapshot; the user's own shell below is used as it is.
    named.shell_snapshot.reset();
    return named.derive_exec_args(args.cmd, args.login);
  }
  return user_shell.derive_exec_args(args.cmd, args.login);
}

std::string format_unified_exec_response(const UnifiedExecResponse& response) {
  std::string out;
  // The optional lines come and go with their fields, while the wall time and "Output:" are
  // written for each response. With no chunk id, a quarter of a second and exit code 0 the head
  // reads "Wall time: 0.2500 seconds", "Process exited with code 0", "Output:". The output follows
  // unchanged, with no newline added.
  if (!response.chunk_id.empty()) out += "Chunk ID: " + response.chunk_id + "\n";
  out += "Wall time: " + wall_time_text(response.wall_time) + " seconds\n";
  if (response.exit_code) out += "Process exited with code " + std::to_string(*response.exit_code) + "\n";
  if (response.process_id) out += "Process running with session ID " + *response.process_id + "\n";
  if (response.original_token_count) {
    out += "Original token count: " + std::to_string(*response.original_token_count) + "\n";
  }
  out += "Output:\n";
  out += response.output;
  return out;
}

// ToolSessionEventSink

void ToolSessionEventSink::send_event(const UnifiedExecTurn&, UnifiedExecEvent event) {
  // Fills in the formatted text while the event is still whole; the visit below moves it away.
  if (auto* end = std::get_if<ExecCommandEndEvent>(&event)) {
    ExecToolCallOutput output;
    output.exit_code = end->exit_code;
    output.aggregated_output.text = end->aggregated_output;
    // Seconds and nanoseconds are separate fields of one duration: 1 and 500,000,000 add up to 1.5
    // s.
    output.duration = std::chrono::seconds(end->duration.secs) + std::chrono::nanoseconds(end->duration.nanos);
    end->formatted_output = format_exec_output_str(output, turn_->truncation_policy);
  }
  // Goes to the turn the sink was built with; the turn passed by the caller is not used.
  std::visit([&](auto& e) { session_->send_event(*turn_, EventMsg{std::move(e)}); }, event);
}

void ToolSessionEventSink::record_model_warning(const UnifiedExecTurn&, const std::string& text) {
  session_->record_model_warning(*turn_, text);
}

// OrchestratedSessionOpener

asio::awaitable<UnifiedExecSessionOpener::Result> OrchestratedSessionOpener::open(UnifiedExecSessionManager& manager,
                                                                                   const UnifiedExecRequest& request,
                                                                                   const UnifiedExecContext& context) {
  // The cast is the test for a tool call. A null session or another kind of sink gives null, and
  // the request then takes the path that only confines.
  const auto sink = std::dynamic_pointer_cast<ToolSessionEventSink>(context.session);
  if (!sink) {
    SandboxedSessionOpener confined;
    auto opening = confined.open(manager, request, context);
    co_return co_await std::move(opening);
  }
  const auto& session = sink->session();
  const auto& turn = sink->turn();
  // The requirement is settled before the orchestrator runs, from the session's policy, the
  // feature switch, the turn's approval and sandbox policies, and whether the request itself asks
  // for escalation.
  auto requiring = create_exec_approval_requirement_for_command(
      session->exec_policy(), session->features().enabled(Feature::ExecPolicy), request.command, turn->approval_policy,
      turn->sandbox_policy, request.sandbox_permissions == SandboxPermissions::RequireEscalated);
  ExecApprovalRequirement requirement = co_await std::move(requiring);
  // Request, runtime, orchestrator and context are named locals of this frame, so they stay alive
  // until the awaited run has finished.
  UnifiedExecToolRequest tool_request{request, std::move(requirement)};
  UnifiedExecRuntime runtime(manager);
  ToolOrchestrator orchestrator;
  const ToolCtx ctx{session, turn, context.call_id, "exec_command"};
  auto running = orchestrator.run(runtime, tool_request, ctx);
  auto outcome = co_await std::move(running);
  // The opener's result is a session or a text, so a tool error is flattened to its debug form
  // here.
  if (auto* opened = std::get_if<std::shared_ptr<UnifiedExecSession>>(&outcome)) co_return std::move(*opened);
  co_return std::get<ToolError>(outcome).debug();
}

// UnifiedExecHandler

bool UnifiedExecHandler::matches_kind(const ToolPayload& payload) const {
  return std::holds_alternative<ToolPayload::Function>(payload.value);
}

// Answers true when it cannot tell: a wrong payload or unreadable arguments count as mutating.
// Otherwise it judges the vector that get_command builds, the same one handle() would run, so a
// change there reaches both. The tool name is not looked at; the arguments are read as those of
// exec_command.
asio::awaitable<bool> UnifiedExecHandler::is_mutating(const ToolInvocation& invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) {
    quenlor::log::error("This should never happen, invocation payload is wrong: " + debug_string(invocation.payload));
    co_return true;
  }
  // No lead is needed, since the error text is dropped.
  auto read = read_terminal_arguments<ExecCommandArgs>(function->arguments, "");
  const auto* args = std::get_if<ExecCommandArgs>(&read);
  if (args == nullptr) co_return true;
  co_return !is_known_safe_command(get_command(*args, invocation.session->user_shell()));
}

asio::awaitable<ToolHandlerResult> UnifiedExecHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("unified_exec handler received unsupported payload");
  UnifiedExecSessionManager& manager = invocation.session->terminals();
  const auto& turn = invocation.turn;
  // The sink's type matters: OrchestratedSessionOpener casts to it, and with any other type the
  // start would go ahead without the approval step.
  UnifiedExecContext context{std::make_shared<ToolSessionEventSink>(invocation.session, turn), turn,
                             invocation.call_id};

  if (invocation.tool_name == "write_stdin") {
    auto read = read_terminal_arguments<WriteStdinArgs>(function->arguments, "failed to parse write_stdin arguments: ");
    if (auto* failure = std::get_if<std::string>(&read)) co_return FunctionCallError::message(std::move(*failure));
    const auto args = std::get<WriteStdinArgs>(std::move(read));
    // Process ids are text to the manager, so the number 1234 from the model becomes "1234".
    TerminalWriteRequest write{std::to_string(args.session_id), args.chars, args.yield_time_ms, args.max_output_tokens};
    auto writing = manager.write_stdin(std::move(write));
    auto result = co_await std::move(writing);
    if (auto* error = std::get_if<UnifiedExecError>(&result)) {
      co_return FunctionCallError::message("write_stdin failed: " + error->debug());
    }
    const auto& response = std::get<UnifiedExecResponse>(result);
    // Sent only once the write has succeeded; a failed write returns above without an event. The
    // call id is the one in the manager's response, not this invocation's.
    invocation.session->send_event(*turn, EventMsg{TerminalInteractionEvent{response.call_id,
                                                                            std::to_string(args.session_id), args.chars}});
    co_return ToolOutput::text(format_unified_exec_response(response), true);
  }
  if (invocation.tool_name != "exec_command") {
    co_return FunctionCallError::message("unsupported unified exec function " + invocation.tool_name);
  }

  auto read = read_terminal_arguments<ExecCommandArgs>(function->arguments, "failed to parse exec_command arguments: ");
  if (auto* failure = std::get_if<std::string>(&read)) co_return FunctionCallError::message(std::move(*failure));
  const auto args = std::get<ExecCommandArgs>(std::move(read));
  // Reserved early because the begin event and the request both carry the id. The three returns
  // between here and that event each release it, and a new early return must do so too.
  auto allocating = manager.allocate_process_id();
  const std::string process_id = co_await std::move(allocating);
  const auto command = get_command(args, invocation.session->user_shell());
  // The system ends an argument at its first NUL byte, so such a command would run cut short.
  if (command_holds_nul(command)) {
    auto releasing = manager.release_process_id(process_id);
    co_await std::move(releasing);
    co_return FunctionCallError::message(std::string(kNulInCommand));
  }

  // Only the on-request policy lets the model ask for escalation. The check stands ahead of the
  // patch interception and the begin event, so a refused call has neither effect.
  if (args.sandbox_permissions == SandboxPermissions::RequireEscalated &&
      turn->approval_policy != AskForApproval::OnRequest) {
    auto releasing = manager.release_process_id(process_id);
    co_await std::move(releasing);
    co_return FunctionCallError::message(escalation_refusal(turn->approval_policy, "cannot"));
  }

  std::optional<std::filesystem::path> workdir;
  // The path operator keeps an absolute right-hand side: with cwd "/w", "src" gives "/w/src" and
  // "/tmp" gives "/tmp". An empty string counts as absent, so workdir stays unset and cwd falls
  // back to the turn's.
  if (args.workdir && !args.workdir->empty()) workdir = turn->cwd / *args.workdir;
  const std::filesystem::path cwd = workdir.value_or(turn->cwd);

  // The yield time says how long to wait for output, and a terminal
  // command runs on past it: as the patch writer's deadline it would kill the
  // writer between two files. The writer gets the default time-out.
  auto intercepting = intercept_apply_patch(command, cwd, std::nullopt, invocation.session, turn,
                                            invocation.diff_tracker, invocation.call_id, invocation.tool_name);
  auto patched = co_await std::move(intercepting);
  // A value means the interception has already produced the answer, so no terminal is started and
  // the reserved id goes back.
  if (patched) {
    auto releasing = manager.release_process_id(process_id);
    co_await std::move(releasing);
    co_return std::move(*patched);
  }

  const auto emitter = ToolEmitter::unified_exec(command, cwd, ExecCommandSource::UnifiedExecStartup, process_id);
  const ToolEventContext events{invocation.session, turn, invocation.call_id, nullptr};
  // Comes after the interception, so a command answered as a patch gets no begin event from here.
  // Only the begin stage is emitted in this function; end events pass through the sink.
  auto beginning = emitter.emit(events, ToolEventStage::begin());
  co_await std::move(beginning);

  TerminalCommandRequest request{command,          process_id,
                                 workdir,          args.yield_time_ms,
                                 args.max_output_tokens, args.sandbox_permissions,
                                 args.justification};
  auto executing = manager.exec_command(std::move(request), std::move(context));
  auto result = co_await std::move(executing);
  if (auto* error = std::get_if<UnifiedExecError>(&result)) {
    co_return FunctionCallError::message("exec_command failed: " + error->debug());
  }
  co_return ToolOutput::text(format_unified_exec_response(std::get<UnifiedExecResponse>(result)), true);
}

}  // namespace ordano
