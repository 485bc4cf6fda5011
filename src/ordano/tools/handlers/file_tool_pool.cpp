/*
 * Holds the process's single worker pool, built thread-safely on first call.
 */
#include "ordano/tools/handlers/file_tool_pool.h"

namespace ordano {

quenlor::async::BlockingPool& file_tool_pool() {
  static quenlor::async::BlockingPool pool(kFileToolThreads);
  return pool;
}

}  // namespace ordano
