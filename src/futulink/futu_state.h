#pragma once
// futulink's durable state, opened once at start-up: the exclusive lock on
// runtime/futu-state.lock, held for the registries' whole life so that no
// second process writes the same files, and the two registries loaded from
// their files. Two bridges started on one home would otherwise each write
// their own view over the other's, and brackets or fills one of them had
// recorded would be lost.
//
// Errors (bracket/result.h), the first that happens:
//   "futu state in {dir} is in use by another process"
//   "cannot lock futu state in {dir}: {err}"     (the folder or the lock file)
//   "cannot load persisted futu bracket registry {path}: {err}"
//   "cannot load persisted futu timed orders {path}: {err}"
// Start-up ends with the error: a state file that cannot be read is never
// replaced by an empty registry (its brackets may protect open positions).
#include <filesystem>

#include "common/process/file_lock.h"
#include "futulink/bracket/registry.h"
#include "futulink/bracket/result.h"
#include "futulink/timed/registry.h"

namespace futulink {

// Whoever takes the registries out (to put each behind its mutex) keeps
// `lock` alive for as long as they are used.
struct FutuState {
  quenlor::process::FileLock lock;
  LiveBracketRegistry brackets;
  TimedOrderRegistry timed;
};

// Under futu_runtime_dir() (HOME).
FutuResult<FutuState> open_futu_state();
// Under `runtime_dir`, for tests and tools.
FutuResult<FutuState> open_futu_state(const std::filesystem::path& runtime_dir);

}  // namespace futulink
