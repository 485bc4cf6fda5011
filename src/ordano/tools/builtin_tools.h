#pragma once
// The built-in tools' definitions as the model reads them: names,
// descriptions and parameter schemas, word for word (the model steers by
// them). Every function tool here is not strict and its object schema
// allows no other properties. Where each appears in a turn's tool set is
// the tool set's business (tool_set.h).

#include "ordano/model/tool_definitions.h"

namespace ordano {

ToolSpec create_shell_tool();           // "shell": the command as a list of words
ToolSpec create_shell_command_tool();   // "shell_command": one script
ToolSpec create_exec_command_tool();    // "exec_command"
ToolSpec create_write_stdin_tool();     // "write_stdin"
ToolSpec create_local_shell_tool();     // wire type "local_shell"
ToolSpec create_web_search_request_tool();  // the provider's own search, wire type "web_search"
ToolSpec create_list_mcp_resources_tool();
ToolSpec create_list_mcp_resource_templates_tool();
ToolSpec create_read_mcp_resource_tool();
ToolSpec create_grep_files_tool();
ToolSpec create_read_file_tool();
ToolSpec create_list_dir_tool();
ToolSpec create_test_sync_tool();
ToolSpec create_web_fetch_tool();
ToolSpec create_web_search_tool();      // the function "web_search"
ToolSpec create_agentic_search_tool();
ToolSpec create_view_image_tool();
ToolSpec create_apply_patch_json_tool();
ToolSpec create_apply_patch_freeform_tool();

// "update_plan", built once on first use.
const ToolSpec& plan_tool();

// The patch grammar the freeform patch tool carries (syntax "lark").
extern const std::string_view kApplyPatchLarkGrammar;

}  // namespace ordano
