/*
 * Fills six slots of the handler set passed in and returns it. The set travels by value, so this
 * step can be chained with the command handlers' step in either order: each overwrites its own
 * slots only.
 */
#include "ordano/tools/handlers/file_handlers.h"

#include "ordano/tools/handlers/grep_files_handler.h"
#include "ordano/tools/handlers/list_dir_handler.h"
#include "ordano/tools/handlers/plan_handler.h"
#include "ordano/tools/handlers/read_file_handler.h"
#include "ordano/tools/handlers/test_sync_handler.h"
#include "ordano/tools/handlers/view_image_handler.h"

namespace ordano {

ToolHandlers with_file_handlers(ToolHandlers handlers) {
  handlers.read_file = std::make_shared<ReadFileHandler>();
  handlers.list_dir = std::make_shared<ListDirHandler>();
  handlers.grep_files = std::make_shared<GrepFilesHandler>();
  handlers.view_image = std::make_shared<ViewImageHandler>();
  handlers.test_sync = std::make_shared<TestSyncHandler>();
  handlers.plan = std::make_shared<PlanHandler>();
  return handlers;
}

}  // namespace ordano
