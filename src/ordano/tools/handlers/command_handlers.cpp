/*
 * Puts one new handler object in each of four slots of the set it is given and hands the set back;
 * other slots filled before the call keep theirs.
 */
#include "ordano/tools/handlers/command_handlers.h"

#include "ordano/tools/handlers/apply_patch_handler.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/handlers/unified_exec_handler.h"

namespace ordano {

ToolHandlers with_command_handlers(ToolHandlers handlers) {
  handlers.shell = std::make_shared<ShellHandler>();
  handlers.shell_command = std::make_shared<ShellCommandHandler>();
  handlers.unified_exec = std::make_shared<UnifiedExecHandler>();
  handlers.apply_patch = std::make_shared<ApplyPatchHandler>();
  return handlers;
}

}  // namespace ordano
