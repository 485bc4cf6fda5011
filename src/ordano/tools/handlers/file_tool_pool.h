#pragma once
// The threads on which the file tools do their blocking work (reading files
// and directories, file metadata, waiting for `rg`), so that the calls'
// coroutines never block the threads of the session's executor. One pool
// for the process, made on first use; at most kFileToolThreads calls' work
// runs at once, later work waits in order.

#include <cstddef>

#include "common/async/blocking_pool.h"

namespace ordano {

inline constexpr std::size_t kFileToolThreads = 8;

quenlor::async::BlockingPool& file_tool_pool();

}  // namespace ordano
