// The kinds of the event payloads of tool runs: commands and their output,
// patches, approval and elicitation requests, web searches and image
// views, tool-server calls, listings and start-up. Each reads the payload
// without its event's "type" and writes it untagged.
#include "ordano/records/approval_events.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/web_events.h"

namespace ordano::records {

std::span<const RecordKind> tool_event_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      record_kind<ParsedCommand>("parsed-command", "ParsedCommand"),
      record_kind<ExecCommandBeginEvent>("exec-command-begin", "ExecCommandBeginEvent"),
      record_kind<ExecCommandOutputDeltaEvent>("exec-command-output-delta", "ExecCommandOutputDeltaEvent"),
      record_kind<TerminalInteractionEvent>("terminal-interaction", "TerminalInteractionEvent"),
      record_kind<ExecCommandEndEvent>("exec-command-end", "ExecCommandEndEvent"),
      record_kind<Duration>("duration", "Duration"),
      record_kind<FileChange>("file-change", "FileChange"),
      record_kind<FileChanges>("file-changes", "map of path to FileChange"),
      record_kind<PatchApplyBeginEvent>("patch-apply-begin", "PatchApplyBeginEvent"),
      record_kind<PatchApplyEndEvent>("patch-apply-end", "PatchApplyEndEvent"),
      record_kind<TurnDiffEvent>("turn-diff", "TurnDiffEvent"),
      record_kind<ExecApprovalRequestEvent>("exec-approval-request", "ExecApprovalRequestEvent"),
      record_kind<ApplyPatchApprovalRequestEvent>("apply-patch-approval-request", "ApplyPatchApprovalRequestEvent"),
      record_kind<ElicitationRequestEvent>("elicitation-request", "ElicitationRequestEvent"),
      record_kind<WebSearchBeginEvent>("web-search-begin", "WebSearchBeginEvent"),
      record_kind<WebSearchEndEvent>("web-search-end", "WebSearchEndEvent"),
      record_kind<ViewImageToolCallEvent>("view-image-tool-call", "ViewImageToolCallEvent"),
      record_kind<McpInvocation>("mcp-invocation", "McpInvocation"),
      record_kind<McpToolCallBeginEvent>("mcp-tool-call-begin", "McpToolCallBeginEvent"),
      record_kind<McpToolCallProgressEvent>("mcp-tool-call-progress", "McpToolCallProgressEvent"),
      record_kind<McpToolCallEndEvent>("mcp-tool-call-end", "McpToolCallEndEvent"),
      record_kind<McpListToolsResponseEvent>("mcp-list-tools-response", "McpListToolsResponseEvent"),
      record_kind<McpStartupStatus>("mcp-startup-status", "McpStartupStatus"),
      record_kind<McpStartupUpdateEvent>("mcp-startup-update", "McpStartupUpdateEvent"),
      record_kind<McpStartupCompleteEvent>("mcp-startup-complete", "McpStartupCompleteEvent"),
  };
  return kKinds;
}

}  // namespace ordano::records
