#pragma once
// The command-running handlers of a tool set: the shell tools, the terminal
// tools and the patch tool, for a tool set's assembly (ToolHandlers of
// tool_registry.h); the other slots are left to their own handlers.

#include "ordano/tools/tool_registry.h"

namespace ordano {

// `handlers` with shell, shell_command, unified_exec and apply_patch set to
// fresh handler objects.
ToolHandlers with_command_handlers(ToolHandlers handlers = {});

}  // namespace ordano
