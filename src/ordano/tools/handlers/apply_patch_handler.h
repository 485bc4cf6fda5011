#pragma once
// The "apply_patch" tool and the interception that sends a shell command
// that is really a patch (apply_patch with a heredoc, or ["apply_patch",
// PATCH]) through the same flow.
//
// A patch is verified against the files (nothing is written when it does
// not apply: "apply_patch verification failed: ..."), judged by the patch
// safety rules (the user asked when they say so; "patch rejected by user",
// "patch rejected: ..."), shown as "patch_apply_begin" after the turn's diff
// tracker recorded the files as they were, written by the patch writer
// through the orchestrator and the patch runtime, and shown as
// "patch_apply_end" with the turn's diff. An intercepted command first
// leaves the model the warning "apply_patch was requested via TOOL. Use the
// apply_patch tool instead of exec_command."; it never runs as a command.
//
// Errors are answers to the model: "failed to parse function arguments: "
// and the reader's diagnostic, "apply_patch handler received unsupported
// payload", the verification and refusal texts above, and the writer's
// outcome (its output for a failure).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

// The function form's arguments: {"input": PATCH}.
struct ApplyPatchToolArgs {
  std::string input;
  QUENLOR_RECORD(ApplyPatchToolArgs, QUENLOR_FIELD(input, "input"))
};

class ApplyPatchHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  bool matches_kind(const ToolPayload& payload) const override;
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation&) const override;
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

// Nothing when `command` is not a patch (the caller runs it); else the
// patch's answer.
boost::asio::awaitable<std::optional<ToolHandlerResult>> intercept_apply_patch(
    std::vector<std::string> command, std::filesystem::path cwd, std::optional<std::uint64_t> timeout_ms,
    std::shared_ptr<ToolSession> session, std::shared_ptr<const ToolTurn> turn,
    std::shared_ptr<SharedTurnDiffTracker> diff_tracker, std::string call_id, std::string tool_name);

}  // namespace ordano
