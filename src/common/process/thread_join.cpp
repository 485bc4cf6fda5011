/*
 * Joins a thread or, when called on that thread, detaches it; joinable() comes first because both
 * calls throw without it.
 */
#include "common/process/thread_join.h"

namespace quenlor::process {

bool join_unless_self(std::thread& thread) {
  if (!thread.joinable()) return true;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

}  // namespace quenlor::process
