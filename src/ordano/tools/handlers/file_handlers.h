#pragma once
// The file, image, plan and test handlers of a tool set, for a tool set's
// assembly (ToolHandlers of tool_registry.h): read_file, list_dir,
// grep_files, view_image, test_sync_tool and update_plan.

#include "ordano/tools/tool_registry.h"

namespace ordano {

// `handlers` with those slots set to fresh handler objects.
ToolHandlers with_file_handlers(ToolHandlers handlers = {});

}  // namespace ordano
