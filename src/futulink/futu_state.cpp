/*
 * Opens the state folder in fixed steps: create it, take the lock without waiting, then load the
 * brackets and the timed orders. The first step that fails ends the opening with its error, and a
 * lock already taken goes with the local variable. On success the lock moves into the result
 * beside the registries.
 */
#include "futulink/futu_state.h"

#include <optional>
#include <system_error>
#include <utility>

#include "common/file_io.h"
#include "futulink/state_paths.h"

namespace futulink {

FutuResult<FutuState> open_futu_state() { return open_futu_state(futu_runtime_dir()); }

FutuResult<FutuState> open_futu_state(const std::filesystem::path& runtime_dir) {
  const std::string dir = runtime_dir.string();
  if (const int code = quenlor::files::create_folders(runtime_dir, 0700); code != 0) {
    return FutuError{"cannot lock futu state in " + dir + ": " + quenlor::files::error_text(code)};
  }
  std::optional<quenlor::process::FileLock> lock;
  try {
    lock = quenlor::process::FileLock::try_acquire(runtime_dir / kFutuStateLockFile,
                                                   quenlor::process::FileLock::Mode::Exclusive);
  } catch (const std::system_error& e) {
    return FutuError{"cannot lock futu state in " + dir + ": " + e.code().message()};
  }
  if (!lock) return FutuError{"futu state in " + dir + " is in use by another process"};
  // Loading waits for the lock, so no other holder of it can be writing these files while they are
  // read.
  FutuResult<LiveBracketRegistry> brackets = LiveBracketRegistry::load_from_path(runtime_dir / kBracketStateFile);
  if (!brackets) return FutuError{brackets.error()};
  FutuResult<TimedOrderRegistry> timed = TimedOrderRegistry::load_from_path(runtime_dir / kTimedOrderStateFile);
  if (!timed) return FutuError{timed.error()};
  return FutuState{std::move(*lock), std::move(brackets).value(), std::move(timed).value()};
}

}  // namespace futulink
