#pragma once
// The tool set of a turn: from its ToolsConfig and the tools the tool
// servers list, the tool definitions offered to the model in their fixed
// order, each with its parallel flag, and the handler behind every name:
//
//   the shell form ("shell" | "local_shell" | "exec_command" and
//     "write_stdin" | "shell_command"), with the shell names registered
//     whenever a shell form is offered
//   "list_mcp_resources", "list_mcp_resource_templates", "read_mcp_resource"
//   "update_plan"
//   "apply_patch" (freeform or function), when the turn has a patch form
//   "grep_files", "read_file", "list_dir", "test_sync_tool" when the model
//     family lists them
//   the provider's web search (only without the "web_search" function),
//     "web_fetch", "web_search", "agentic_search"
//   the application's external tools
//   "view_image"
//   every tool-server tool, by qualified name in byte order
//
// Never fails: a tool whose schema cannot be read, or nests deeper than 64
// levels, is left out with an error line ("Failed to convert "NAME" MCP
// tool to ZazeRO tool: ..." or "external tool 'NAME' has an unsupported
// parameters schema: ...").

#include "ordano/records/mcp_tools.h"
#include "ordano/tools/tool_registry.h"
#include "ordano/tools/tool_schema.h"
#include "ordano/tools/tools_config.h"

namespace ordano {

// `mcp_tools` null: no tool servers.
ToolRegistryBuilder build_specs(const ToolsConfig& config, const mcp::ToolMap* mcp_tools, const ToolHandlers& handlers);

}  // namespace ordano
