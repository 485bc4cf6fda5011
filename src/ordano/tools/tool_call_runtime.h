#pragma once
// Runs the tool calls of one sampling request, each as its own task on the
// session's executor. Calls of tools whose spec allows parallel calls hold
// the runtime's fair reader-writer lock shared and run side by side; every
// other call holds it alone. A call waiting for the lock queues in arrival
// order, so an exclusive call holds back the parallel calls handed over
// after it.
//
// Each task races the call against its cancellation token, the first
// branch chosen at random on every start; a cancelled call (even one still
// waiting for the lock, which then leaves the queue) answers the model with
// the abort text and the time since it was handed over, at least 0.1 s:
//   "Wall time: 2.5 seconds\naborted by user"   the shell tools
//   "aborted by user after 3.0s"               every other tool
// Cancellation is not an error. Errors are OrdanoErr::Fatal: a fatal
// dispatch error with its own text, "tool task failed to receive: ..." for
// a task that failed.
//
//   ToolCallRuntime runtime(router, session, turn, tracker);
//   ToolCallFuture call = runtime.handle_tool_call(std::move(tool_call), turn_cancel.child_token());
//   ToolCallResult answer = co_await call.wait();
//
// The task starts at once; dropping its future aborts it.

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "common/async/notify.h"
#include "common/async/rw_lock.h"
#include "ordano/common/ordano_err.h"
#include "ordano/tools/tool_router.h"

namespace ordano {

// A call's cancellation: a child of the turn's token, so interrupting the
// turn cancels every running call.
using CancellationToken = quenlor::async::CancellationToken;
using ToolCallResult = std::variant<ResponseInputItem, OrdanoErr>;

class ToolCallFuture {
 public:
  struct State;
  explicit ToolCallFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ToolCallFuture(ToolCallFuture&&) noexcept = default;
  ToolCallFuture& operator=(ToolCallFuture&&) noexcept;
  ToolCallFuture(const ToolCallFuture&) = delete;
  ToolCallFuture& operator=(const ToolCallFuture&) = delete;
  // Aborts the task when it has not finished.
  ~ToolCallFuture();

  // The task's answer; wait once.
  boost::asio::awaitable<ToolCallResult> wait();

 private:
  void abort() noexcept;
  std::shared_ptr<State> state_;
};

class ToolCallRuntime {
 public:
  ToolCallRuntime(std::shared_ptr<const ToolRouter> router, std::shared_ptr<ToolSession> session,
                  std::shared_ptr<const ToolTurn> turn, std::shared_ptr<SharedTurnDiffTracker> diff_tracker);

  ToolCallFuture handle_tool_call(ToolCall call, CancellationToken cancellation) const;

  // The abort text, the seconds written with one decimal.
  static std::string abort_message(const ToolCall& call, float seconds);
  // A custom output for a custom call, a failed tool-server result for an
  // MCP call, else a function output (content only).
  static ResponseInputItem aborted_response(const ToolCall& call, float seconds);

 private:
  std::shared_ptr<const ToolRouter> router_;
  std::shared_ptr<ToolSession> session_;
  std::shared_ptr<const ToolTurn> turn_;
  std::shared_ptr<SharedTurnDiffTracker> diff_tracker_;
  std::shared_ptr<quenlor::async::RwLock> lock_;  // guards no data: orders the calls
};

}  // namespace ordano
