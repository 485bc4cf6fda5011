/*
 * Starts each tool call as a coroutine on the session's executor and hands back a future that
 * shares a small state block with it. The coroutine takes the runtime's lock, dispatches through
 * the router and races that work against the cancellation token. Its completion handler stores the
 * answer under the state's mutex and then sets the latch on which the future waits. Abandoning the
 * future travels the other way: a signal is posted to the executor, where it cancels the coroutine
 * if it is still running.
 */
#include "ordano/tools/tool_call_runtime.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/cancel.h"
#include "common/log/log.h"

namespace ordano {

namespace asio = boost::asio;

// Shared by the future, the completion handler and any posted abort, so it outlives whichever of
// them goes first. The mutex guards finished and result, which are written on the executor and
// read from wherever the future is used.
struct ToolCallFuture::State {
  asio::any_io_executor executor;
  asio::cancellation_signal abort;  // used on the executor only
  quenlor::async::Latch done;
  std::mutex mutex;
  bool finished = false;            // under mutex
  std::optional<ToolCallResult> result;  // under mutex
};

namespace {

// Decides only the wording of the abort text. It goes by the tool's name, so a LocalShell payload
// under another name gets the general wording.
bool is_shell_tool(std::string_view name) {
  return name == "shell" || name == "local_shell" || name == "unified_exec" || name == "shell_command" ||
         name == "container.exec";
}

// Fixed notation with one digit rounds, so 2.46 gives "2.5". The buffer holds even the largest
// float, which needs 39 digits before the point.
std::string one_decimal(float seconds) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; the caller
// tests it first.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("Panic(") + e.what() + ")";
  } catch (...) {
    return "Panic(..)";
  }
}

// Owns everything a call needs through shared pointers, so a running task does not depend on the
// ToolCallRuntime that started it.
struct CallContext {
  std::shared_ptr<const ToolRouter> router;
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::shared_ptr<SharedTurnDiffTracker> diff_tracker;
  std::shared_ptr<quenlor::async::RwLock> lock;
  std::chrono::steady_clock::time_point started;
  bool parallel = false;
};

asio::awaitable<DispatchResult> run_branch(CallContext context, ToolCall call) {
  // (g++ 12 mis-compiles co_await in the arms of ?:)
  quenlor::async::RwLock::Guard guard;
  if (context.parallel) {
    guard = co_await context.lock->read();
  } else {
    guard = co_await context.lock->write();
  }
  auto pending = context.router->dispatch_tool_call(context.session, context.turn, context.diff_tracker,
                                                    std::move(call));
  DispatchResult result = co_await std::move(pending);
  co_return result;
}

asio::awaitable<ToolCallResult> run_call(CallContext context, ToolCall call, CancellationToken cancellation) {
  quenlor::log::Span handle_span(quenlor::log::Level::trace, "handle_tool_call");
  quenlor::log::Span dispatch_span(quenlor::log::Level::trace, "dispatch_tool_call",
                                   {{"otel.name", call.tool_name},
                                    {"tool_name", call.tool_name},
                                    {"call_id", call.call_id}});
  // The start time and a copy of the call are taken before both are moved into the branch; the
  // abort answer needs them after the branch is gone.
  const auto started = context.started;
  const ToolCall kept = call;  // for the answer of a cancelled call
  auto operation = run_branch(std::move(context), std::move(call));
  DispatchResult result;
  bool aborted = false;
  try {
    // The first of the call and the token decides, either at random when
    // both are ready; the loser is cancelled, and a call still waiting for
    // the lock leaves its queue.
    result = co_await quenlor::async::or_cancel(std::move(operation), cancellation);
  } catch (const quenlor::async::CancelErr&) {
    aborted = true;
  }
  dispatch_span.add({"aborted", aborted});
  if (aborted) {
    const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - started;
    // The floor keeps a quick cancellation from reading as no time at all: 0.02 s is reported as
    // 0.1, where plain rounding would give 0.0.
    co_return ToolCallResult{ToolCallRuntime::aborted_response(kept, std::max(elapsed.count(), 0.1F))};
  }
  if (auto* item = std::get_if<ResponseInputItem>(&result)) co_return ToolCallResult{std::move(*item)};
  const auto& failure = std::get<FunctionCallError>(result);
  // A fatal error passes on its bare text: "disk full" stays so, where display() would give "Fatal
  // error: disk full". Other kinds use their display text, which for MissingCallId is the only one
  // there is.
  co_return ToolCallResult{OrdanoErr::fatal(failure.is_fatal() ? failure.text() : failure.display())};
}

}  // namespace

ToolCallFuture& ToolCallFuture::operator=(ToolCallFuture&& other) noexcept {
  if (this != &other) {
    // The task held so far is aborted before its state is replaced, as the destructor would do.
    // The self-assignment test matters because otherwise the future would abort its own task.
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}

ToolCallFuture::~ToolCallFuture() { abort(); }

void ToolCallFuture::abort() noexcept {
  // A moved-from future has no state, so destroying it leaves the task with its new owner.
  if (!state_) return;
  {
    std::lock_guard held(state_->mutex);
    if (state_->finished) return;
  }
  // The signal belongs to the task's executor: emitted there.
  auto state = state_;
  try {
    asio::post(state->executor, [state] {
      // The task may finish between the first check and this handler, so the flag is read again.
      // The mutex is released before emitting because the completion handler locks it too.
      bool finished = false;
      {
        std::lock_guard held(state->mutex);
        finished = state->finished;
      }
      if (!finished) state->abort.emit(asio::cancellation_type::all);
    });
  } catch (...) {
    // The executor is gone: so is the task.
  }
}

asio::awaitable<ToolCallResult> ToolCallFuture::wait() {
  // The local copy keeps the state alive while the coroutine is suspended. The mutex is taken only
  // after the latch, so no thread lock is held across a suspension.
  const auto state = state_;
  const bool done = co_await state->done.wait();
  std::lock_guard held(state->mutex);
  // A cancelled wait leaves any stored result in place. A second wait after a successful one finds
  // the result gone and gets the other error.
  if (!done) co_return ToolCallResult{OrdanoErr::fatal("tool task failed to receive: the wait was cancelled")};
  if (!state->result) co_return ToolCallResult{OrdanoErr::fatal("tool task failed to receive: the answer was taken")};
  ToolCallResult out = std::move(*state->result);
  state->result.reset();
  co_return out;
}

ToolCallRuntime::ToolCallRuntime(std::shared_ptr<const ToolRouter> router, std::shared_ptr<ToolSession> session,
                                 std::shared_ptr<const ToolTurn> turn,
                                 std::shared_ptr<SharedTurnDiffTracker> diff_tracker)
    : router_(std::move(router)),
      session_(std::move(session)),
      turn_(std::move(turn)),
      diff_tracker_(std::move(diff_tracker)),
      lock_(std::make_shared<quenlor::async::RwLock>()) {}

ToolCallFuture ToolCallRuntime::handle_tool_call(ToolCall call, CancellationToken cancellation) const {
  // The clock starts here, so time spent queueing for the lock counts towards the reported
  // duration. The tool name is read before the call is moved into the coroutine.
  CallContext context{router_, session_, turn_, diff_tracker_, lock_, std::chrono::steady_clock::now(),
                      router_->supports_parallel(call.tool_name)};
  auto state = std::make_shared<ToolCallFuture::State>();
  state->executor = session_->executor();
  asio::co_spawn(state->executor, run_call(std::move(context), std::move(call), std::move(cancellation)),
                 asio::bind_cancellation_slot(state->abort.slot(), [state](std::exception_ptr error, ToolCallResult r) {
                   {
                     std::lock_guard held(state->mutex);
                     state->finished = true;
                     if (error) {
                       state->result = ToolCallResult{
                           OrdanoErr::fatal("tool task failed to receive: " + exception_text(error))};
                     } else {
                       state->result = std::move(r);
                     }
                   }
                   // Set last, after the result is stored and the mutex released, so that a woken
                   // waiter finds the answer and can lock at once.
                   state->done.set();
                 }));
  return ToolCallFuture(std::move(state));
}

std::string ToolCallRuntime::abort_message(const ToolCall& call, float seconds) {
  if (is_shell_tool(call.tool_name)) return "Wall time: " + one_decimal(seconds) + " seconds\naborted by user";
  return "aborted by user after " + one_decimal(seconds) + "s";
}

ResponseInputItem ToolCallRuntime::aborted_response(const ToolCall& call, float seconds) {
  std::string text = abort_message(call, seconds);
  if (call.payload.is_custom()) return {ResponseInputItem::CustomToolCallOutput{call.call_id, std::move(text)}};
  if (std::holds_alternative<ToolPayload::Mcp>(call.payload.value)) {
    // The text goes in as the outcome's string alternative, the one that success_for_logging reads
    // as a failure. The function output below leaves success unset, unlike failure_response, which
    // sets it to false.
    return {ResponseInputItem::McpToolCallOutput{call.call_id, mcp::CallToolOutcome{std::move(text)}}};
  }
  return {ResponseInputItem::FunctionCallOutput{call.call_id,
                                                FunctionCallOutputPayload{std::move(text), std::nullopt, std::nullopt}}};
}

}  // namespace ordano
