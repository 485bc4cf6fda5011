#pragma once
// The process's bounded pool for the blocking reads of the run modes (shared
// by signal evaluation, scans and explorations), kRunIoThreads threads.
namespace quenlor::async {
class BlockingPool;
}

namespace zir {

quenlor::async::BlockingPool& run_io_pool();

}  // namespace zir
