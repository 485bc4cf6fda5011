/*
 * Serves the commands that inspect and steer live sessions. Queries copy data out of the shared
 * registry under its lock, while steering commands send a control message to the session's own
 * loop through try_deliver_control. Allocation and stop changes also pass along the sending half
 * of a one-shot channel and wait a limited time for the loop's verdict; pause, resume, disarm and
 * flatten return without one. The registry guards taken here are released before session removal
 * and are not held while waiting for a loop's answer.
 */
#include "app/live/supervisor/live_session_commands.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/supervisor/live_session_start.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {
namespace live_commands_detail {

// The run's stored record, as the blocking pool reads it (a named type in a
// named namespace: a coroutine frame holds it).
struct ReadRunState {
  // Path and run id are owned copies, so the read on the pool does not depend on the coroutine's
  // locals.
  std::filesystem::path path;
  std::string run_id;
  codec::JsonValue operator()() const {
    try {
      const auto run = zir::LiveRunStateStore(path).read_run(run_id);
      // A run without a record gives JSON null, the same result as a failed read.
      return run ? codec::to_json_value(*run) : codec::JsonValue();
    } catch (const std::exception&) {
      return codec::JsonValue();  // an unreadable file shows as no record
    }
  }
};

}  // namespace live_commands_detail

namespace {

using live_commands_detail::ReadRunState;

using codec::JsonValue;
using namespace boost::asio::experimental::awaitable_operators;

// Covers the wait for the loop's reply, not the delivery of the control that precedes it.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// The answer, or nothing when the loop dropped the request.
template <class T>
boost::asio::awaitable<std::optional<T>> received(typename async::OneShot<T>::Receiver reply) {
  auto got = co_await reply.recv();
  // A dropped request becomes an empty optional instead of an exception, so answer_of can raise
  // the text that fits its command.
  if (std::holds_alternative<async::OneShotDropped>(got)) co_return std::nullopt;
  co_return std::get<T>(std::move(got));
}

// The loop's answer within the limit; `timed_out`, `dropped` otherwise.
template <class T>
boost::asio::awaitable<T> answer_of(typename async::OneShot<T>::Receiver reply, const char* timed_out,
                                    const char* dropped) {
  auto answer = received<T>(std::move(reply));
  auto limit = session_sleep(kAnswerLimit);
  // Whichever completes first wins and the other is cancelled: index 0 is the reply, index 1 the
  // timer.
  auto first = co_await (std::move(answer) || std::move(limit));
  // This ends the wait and nothing more. The control was already delivered and is not withdrawn,
  // so the loop may still apply it after the caller has seen the timeout.
  if (first.index() == 1) throw AppError(timed_out);
  auto got = std::get<0>(std::move(first));
  if (!got) throw AppError(dropped);
  co_return std::move(*got);
}

// The view lists sessions in the order they were started (then by run id):
// a registry keyed by run id would shuffle them by name.
bool started_before(const LiveSessionInfo& a, const LiveSessionInfo& b) {
  const auto at = zir::parse_rfc3339(a.started_at);
  const auto bt = zir::parse_rfc3339(b.started_at);
  // Compares parsed instants rather than texts, so differing UTC offsets do not disturb the order:
  // 10:00+02:00 comes before 09:00Z. Equal instants fall through to the run id.
  if (at && bt && *at != *bt) return *at < *bt;
  if (at.has_value() != bt.has_value()) return at.has_value();  // an unreadable time goes last
  return a.run_id < b.run_id;
}

boost::asio::awaitable<JsonValue> list(CommandContext) {
  std::vector<LiveSessionInfo> infos;
  {
    auto& registry = live_sessions();
    // Held across the awaits in the loop, so no writer can change the map while it is being
    // iterated.
    auto held = co_await registry.lock.read();
    for (const auto& entry : registry.sessions) {
      // The registry can hold entries that are not armed; they are left out of the list.
      if (!entry.second->shared->armed.load()) continue;
      LiveSessionInfo info = co_await build_info(*entry.second);
      infos.push_back(std::move(info));
    }
  }
  // Works on copies, after the registry lock has been released.
  std::stable_sort(infos.begin(), infos.end(), started_before);
  JsonValue out = JsonValue::array();
  for (const LiveSessionInfo& info : infos) out.push_back(to_json(info));
  co_return out;
}

boost::asio::awaitable<JsonValue> get(CommandContext call) {
  const auto run_id = call.arg<std::string>("runId");
  auto snapshot = co_await session_snapshot(run_id);
  if (!snapshot) throw AppError("no live session with run_id=" + run_id);
  JsonValue run_state;
  if (snapshot->live_state_path) {
    ReadRunState read{*snapshot->live_state_path, run_id};
    // File access goes to the blocking pool so it does not stall the coroutine's executor. It runs
    // after the snapshot was taken, so the record can be newer than the info beside it.
    run_state = co_await call.app().runtime().blocking().run(std::move(read));
  }
  JsonValue out = JsonValue::object();
  out["info"] = to_json(snapshot->info);
  // The key is always present, with null standing for no frontier yet; run_state likewise stays
  // null without a state path.
  out["last_frontier"] = snapshot->last_frontier ? to_json(*snapshot->last_frontier) : JsonValue();
  out["run_state"] = std::move(run_state);
  co_return out;
}

boost::asio::awaitable<JsonValue> dismiss(CommandContext call) {
  const auto run_id = call.arg<std::string>("runId");
  // Carries the verdict out of the block, so that both locks are gone before remove_session is
  // awaited.
  bool active = false;
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.read();
    const auto found = registry.sessions.find(run_id);
    if (found == registry.sessions.end()) throw AppError("no live session with run_id=" + run_id);
    // Taken while the registry is still read-locked, which keeps the found entry in the map during
    // the check.
    auto status = co_await found->second->shared->status.lock();
    active = is_active(*status);
  }
  if (active) throw AppError("session is still running; disarm it first");
  co_await remove_session(call.app(), run_id);
  co_return nullptr;
}

boost::asio::awaitable<JsonValue> deliver_simple(CommandContext call, SessionControl control) {
  // The delivery result is discarded below, so a caller gets null whether or not a loop took the
  // control. Commands that need to know must check it, as set_allocation does.
  const auto run_id = call.arg<std::string>("runId");
  (void)co_await try_deliver_control(run_id, std::move(control));
  co_return nullptr;
}

boost::asio::awaitable<JsonValue> pause(CommandContext call) {
  SessionControl control = PauseControl{};
  co_return co_await deliver_simple(std::move(call), std::move(control));
}

boost::asio::awaitable<JsonValue> resume(CommandContext call) {
  SessionControl control = ResumeControl{};
  co_return co_await deliver_simple(std::move(call), std::move(control));
}

boost::asio::awaitable<JsonValue> stop_session(CommandContext call, std::string run_id, bool cancel, bool flatten) {
  // The flags travel with the stop request; the loop receives them, and nothing is cancelled or
  // flattened here.
  SessionControl control = StopControl{cancel, flatten};
  const bool delivered = co_await try_deliver_control(run_id, std::move(control));
  // An ended loop cannot be steered: its record leaves the registry.
  if (!delivered) co_await remove_session(call.app(), run_id);
  co_return nullptr;
}

boost::asio::awaitable<JsonValue> disarm(CommandContext call) {
  // Read by value before the call is moved into stop_session, which must not be asked for
  // arguments again.
  auto run_id = call.arg<std::string>("runId");
  // Both flags default to false, so a plain disarm asks neither to cancel open orders nor to
  // flatten positions.
  const bool cancel = call.optional_arg<bool>("cancelOpenOrders").value_or(false);
  const bool flatten = call.optional_arg<bool>("flattenPositions").value_or(false);
  co_return co_await stop_session(std::move(call), std::move(run_id), cancel, flatten);
}

boost::asio::awaitable<JsonValue> flatten(CommandContext call) {
  auto run_id = call.arg<std::string>("runId");
  // Same path as disarm, but with both flags forced on: open orders are to be cancelled as well as
  // positions flattened.
  co_return co_await stop_session(std::move(call), std::move(run_id), true, true);
}

boost::asio::awaitable<JsonValue> set_allocation(CommandContext call) {
  const auto run_id = call.arg<std::string>("runId");
  const auto capital = call.arg<double>("allocatedCapital");
  auto channel = async::make_one_shot<ControlOutcome>();
  // The receiving half stays here and the sending half goes into the control, so the loop can
  // answer exactly this request.
  auto reply = std::move(channel.second);
  SessionControl control = SetAllocationControl{capital, std::move(channel.first)};
  if (!co_await try_deliver_control(run_id, std::move(control))) {
    throw AppError("session is no longer running; allocation can only be changed on a live loop");
  }
  const ControlOutcome outcome = co_await answer_of<ControlOutcome>(std::move(reply), "allocation change timed out",
                                                                    "session dropped the allocation request");
  // The outcome is empty on success and otherwise holds the refusal text.
  if (outcome) throw AppError(*outcome);
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.write();
    // Looked up afresh, since the session may have left the registry during the wait. The stored
    // amount changes after the loop has accepted, so a refusal or timeout leaves the old one in
    // place.
    if (const auto found = registry.sessions.find(run_id); found != registry.sessions.end()) {
      found->second->allocated_capital = capital;
    }
  }
  JsonValue notice = JsonValue::object();
  notice["run_id"] = run_id;
  notice["status"] = "updated";
  (void)call.app().emit(kLiveSessionStatusEvent, notice);
  co_return nullptr;
}

boost::asio::awaitable<JsonValue> tighten_stop(CommandContext call) {
  // Arguments in the row's order: the first that fails is the one reported.
  const auto run_id = call.arg<std::string>("runId");
  auto symbol = call.arg<std::string>("symbol");
  const auto price = call.arg<double>("price");
  const auto last_price = call.optional_arg<double>("lastPrice");
  auto channel = async::make_one_shot<StopMoveOutcome>();
  auto reply = std::move(channel.second);
  // An absent lastPrice is passed on as empty, leaving the loop to see that none was given.
  SessionControl control = TightenStopControl{last_price, std::move(symbol), price, std::move(channel.first)};
  if (!co_await try_deliver_control(run_id, std::move(control))) {
    throw AppError("session is no longer running; its stop cannot be moved");
  }
  StopMoveOutcome outcome = co_await answer_of<StopMoveOutcome>(std::move(reply), "stop change timed out",
                                                                "session dropped the stop change request");
  // The outcome holds either a refusal text or the stop update; the update becomes the command's
  // result, and the registry is not touched.
  if (auto* refusal = std::get_if<std::string>(&outcome)) throw AppError(*refusal);
  co_return codec::to_json_value(std::get<zir::ManualStopUpdate>(outcome));
}

}  // namespace

void install_live_session_commands(CommandRegistry& commands) {
  commands.bind("live_session_list", AsyncBody(list));
  commands.bind("live_session_get", AsyncBody(get));
  commands.bind("live_session_dismiss", AsyncBody(dismiss));
  commands.bind("live_session_pause", AsyncBody(pause));
  commands.bind("live_session_resume", AsyncBody(resume));
  commands.bind("live_session_disarm", AsyncBody(disarm));
  commands.bind("live_session_flatten", AsyncBody(flatten));
  commands.bind("live_session_set_allocation", AsyncBody(set_allocation));
  commands.bind("live_session_tighten_stop", AsyncBody(tighten_stop));
  // Starting a session is bound by its own module, so installing this set brings that in too.
  install_live_session_start(commands);
}

}  // namespace quenlor::app
