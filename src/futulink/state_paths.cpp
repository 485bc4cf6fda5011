/*
 * Derives the state files' paths from one directory function, which reads HOME again on each call,
 * so the files and their lock stay side by side; nothing is created here.
 */
#include "futulink/state_paths.h"

#include <cstdlib>

namespace futulink {

std::filesystem::path futu_runtime_dir() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".quenlor" / "runtime";
}

std::filesystem::path bracket_state_path() { return futu_runtime_dir() / kBracketStateFile; }

std::filesystem::path timed_order_state_path() { return futu_runtime_dir() / kTimedOrderStateFile; }

std::filesystem::path futu_state_lock_path() { return futu_runtime_dir() / kFutuStateLockFile; }

}  // namespace futulink
