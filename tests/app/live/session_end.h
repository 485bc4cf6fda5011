#pragma once
// Waits until a session's task has ended, its worker's last call included,
// so that nothing of the session wakes a coroutine after the test's
// application has gone. The session leaves the registry.

#include <chrono>
#include <future>
#include <string>

#include "app/app_test_support.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/runtime.h"

namespace quenlor::app::live_testing {

inline bool await_session_end(app_testing::TestApp& t, const std::string& run_id) {
  std::unique_ptr<LiveStrategySession> session = t.app.runtime().block_on(take_session(run_id));
  if (!session || !session->task) return false;
  std::shared_ptr<SessionTask> task = session->task;
  auto joined = std::async(std::launch::async, [&t, task] { t.app.runtime().block_on(task->join()); });
  const bool ended = joined.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (ended) session.reset();  // a finished task: nothing left to stop
  return ended;
}

}  // namespace quenlor::app::live_testing
