#include "app/live/supervisor/session_registry.h"

#include <chrono>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/ascii_case.h"
#include "common/log/log.h"
#include "zir/live_state/run_state_store.h"

namespace quenlor::app {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::mutex offline_mutex;
std::set<std::string, std::less<>>& offline_connectors() {
  static std::set<std::string, std::less<>> names;
  return names;
}

std::unique_ptr<LiveStrategySession> take_locked(SessionMap& sessions, const std::string& run_id) {
  const auto found = sessions.find(run_id);
  if (found == sessions.end()) return nullptr;
  auto taken = std::move(found->second);
  sessions.erase(found);
  return taken;
}

}  // namespace

boost::asio::awaitable<void> session_sleep(std::chrono::steady_clock::duration wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

struct MarkInterrupted {
  std::shared_ptr<SessionShared> shared;
  void operator()() const { mark_dropped_session_interrupted(*shared); }
};

// Runs a session's body and, when a drop asked for it, marks the run
// Interrupted once the body has stopped.
struct SessionTaskRunner {
  static boost::asio::awaitable<void> run(std::shared_ptr<SessionTask> task, std::shared_ptr<SessionShared> shared,
                                          boost::asio::awaitable<void> body, AppRuntime* runtime) {
    try {
      co_await async::or_cancel(std::move(body), task->cancel_);
    } catch (const async::CancelErr&) {
      // Dropped: the body stopped at its next wait.
    } catch (const std::exception& e) {
      log::error("Live strategy session task failed", {{"run_id", shared->run_id}, {"error", e.what()}});
    }
    // A call the body handed its worker may still run there (a broker call
    // past its limit); the mark and the end wait for it.
    if (shared->worker_idle && !shared->worker_idle->is_set()) {
      // The worker's thread is detached and may end after the runtime: its
      // wake-up would then reach a context already gone. The runtime's stop
      // wakes this wait first, while the context still lives.
      runtime->at_stop([idle = *shared->worker_idle] { idle.set(); });
      co_await shared->worker_idle->wait();
    }
    if (task->mark_interrupted_.load()) {
      try {
        // A named call, moved in: g++ 12 destroys a closure written in the
        // co_await expression twice.
        MarkInterrupted mark{shared};
        co_await runtime->blocking().run(std::move(mark));
      } catch (const std::exception&) {
        // Logged by the mark itself.
      }
    }
    task->done_.set();
  }
};

void SessionTask::abort(bool mark_interrupted) {
  if (mark_interrupted) mark_interrupted_.store(true);
  cancel_.cancel();
}

boost::asio::awaitable<void> SessionTask::join() const { co_await done_.wait(); }

std::shared_ptr<SessionTask> spawn_session_task(AppRuntime& runtime, std::shared_ptr<SessionShared> shared,
                                                boost::asio::awaitable<void> body) {
  auto task = std::make_shared<SessionTask>();
  // On a strand of its own: the race between the body and a drop's
  // cancellation then never runs the two halves on two threads at once.
  auto strand = boost::asio::make_strand(runtime.context());
  boost::asio::co_spawn(strand, SessionTaskRunner::run(task, std::move(shared), std::move(body), &runtime),
                        boost::asio::detached);
  return task;
}

void mark_dropped_session_interrupted(const SessionShared& shared) {
  try {
    const zir::LiveRunStateStore store(shared.live_state_path.value_or(zir::LiveRunStateStore::default_path()));
    if (store.record_interrupted(shared.run_id)) {
      log::warn("Live strategy session dropped while running; marked Interrupted for rehydrate",
                {{"run_id", shared.run_id}, {"label", shared.label}});
    }
  } catch (const std::exception& e) {
    log::error(std::string("Failed to mark dropped live session as interrupted: ") + e.what(),
               {{"run_id", shared.run_id}});
  }
}

LiveStrategySession::~LiveStrategySession() {
  if (control) {
    SessionControl stop = StopControl{};
    (void)control.try_send(stop);
  }
  if (task && !task->finished()) task->abort(shared && shared->armed.load());
}

LiveSessions& live_sessions() {
  static LiveSessions registry;
  return registry;
}

async::AsyncMutex& arm_guard() {
  static async::AsyncMutex guard;
  return guard;
}

// Connector names compare without ASCII case: a session names its
// provider as its user wrote it ("TWS"), the bridge control as "tws".
void set_connector_offline(std::string_view provider, bool offline) {
  std::string name = ascii_lower(provider);
  std::lock_guard lock(offline_mutex);
  if (offline) {
    offline_connectors().insert(std::move(name));
  } else {
    offline_connectors().erase(name);
  }
}

bool connector_is_offline(std::string_view provider) {
  const std::string name = ascii_lower(provider);
  std::lock_guard lock(offline_mutex);
  return offline_connectors().contains(name);
}

boost::asio::awaitable<std::unique_ptr<LiveStrategySession>> insert_session(
    std::unique_ptr<LiveStrategySession> session) {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.write();
  std::string run_id = session->run_id;
  auto replaced = take_locked(registry.sessions, run_id);
  registry.sessions.emplace(std::move(run_id), std::move(session));
  co_return replaced;
}

boost::asio::awaitable<std::unique_ptr<LiveStrategySession>> take_session(std::string run_id) {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.write();
  co_return take_locked(registry.sessions, run_id);
}

namespace {

boost::asio::awaitable<std::optional<ControlSender>> sender_of(const std::string& run_id) {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end()) co_return std::nullopt;
  co_return found->second->control;
}

std::string no_session_text(std::string_view run_id) {
  return "no live session with run_id=" + std::string(run_id);
}

}  // namespace

boost::asio::awaitable<bool> try_deliver_control(std::string run_id, SessionControl control,
                                                 std::chrono::seconds limit) {
  const auto sender = co_await sender_of(run_id);
  if (!sender) throw AppError(no_session_text(run_id));
  switch (sender->try_send(control)) {
    case ControlSender::TrySend::Sent: co_return true;
    case ControlSender::TrySend::Closed: co_return false;
    case ControlSender::TrySend::Full: break;
  }
  // A full channel: the send waits for room against the limit. Both
  // outcomes are looked at, since a send may still queue the control after
  // the timer fired (woken before it saw the cancellation): whatever was
  // queued counts as delivered, and a time-out means nothing was.
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, limit);
  auto send = sender->send(std::move(control));
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, std::move(send), boost::asio::deferred), timer.async_wait(boost::asio::deferred));
  const auto outcome =
      co_await std::move(group).async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  const bool queued = !std::get<1>(outcome) && std::get<2>(outcome);
  if (queued) co_return true;
  if (std::get<0>(outcome)[0] == 1) {
    throw AppError("session control channel is full; live session " + run_id + " did not take the control within " +
                   std::to_string(limit.count()) + " seconds");
  }
  co_return false;
}

boost::asio::awaitable<std::optional<std::string>> try_send_control_now(std::string run_id, SessionControl control) {
  const auto sender = co_await sender_of(run_id);
  if (!sender) co_return no_session_text(run_id);
  switch (sender->try_send(control)) {
    case ControlSender::TrySend::Sent: co_return std::nullopt;
    case ControlSender::TrySend::Full: co_return std::string("no available capacity");
    case ControlSender::TrySend::Closed: break;
  }
  co_return std::string("channel closed");
}

boost::asio::awaitable<LiveSessionInfo> build_info(const LiveStrategySession& session) {
  LiveSessionInfo info;
  {
    auto status = co_await session.shared->status.lock();
    info.status = *status;
  }
  auto frontier = co_await session.shared->last_frontier.lock();
  if (*frontier) {
    info.last_frontier_at = (*frontier)->frontier;
    info.trust = trust_from_frontier(**frontier);
    info.pnl = pnl_from_frontier(**frontier);
  }
  if (session.preparation.preparation) info.preparation = to_json(*session.preparation.preparation);
  info.run_id = session.run_id;
  info.workspace = session.workspace;
  info.project = session.project;
  info.label = session.label;
  info.provider = session.provider;
  info.data_provider = session.data_provider;
  info.account = session.account;
  info.script_ref = session.script_ref;
  info.allocated_capital = session.allocated_capital;
  info.capital_currency = session_display_currency(session.capital, session.tickers);
  info.execution_mode = session.execution_mode;
  info.max_loss = session.max_loss;
  info.session_kind = session.descriptor.session_kind;
  info.replay = session.descriptor.replay;
  info.started_at = session.started_at;
  info.live_state_path = session.live_state_path;
  info.connector_offline = !session.descriptor.replay &&
                           (connector_is_offline(session.provider) || connector_is_offline(session.data_provider));
  co_return info;
}

boost::asio::awaitable<std::vector<LiveSessionInfo>> list_session_infos() {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  std::vector<LiveSessionInfo> out;
  out.reserve(registry.sessions.size());
  for (const auto& entry : registry.sessions) {
    LiveSessionInfo info = co_await build_info(*entry.second);
    out.push_back(std::move(info));
  }
  co_return out;
}

boost::asio::awaitable<std::optional<SessionSnapshot>> session_snapshot(std::string run_id) {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end()) co_return std::nullopt;
  SessionSnapshot snapshot;
  snapshot.info = co_await build_info(*found->second);
  {
    auto frontier = co_await found->second->shared->last_frontier.lock();
    snapshot.last_frontier = *frontier;
  }
  if (found->second->live_state_path) snapshot.live_state_path = *found->second->live_state_path;
  co_return snapshot;
}

boost::asio::awaitable<void> remove_session(App& app, std::string run_id) {
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.write();
    auto removed = take_locked(registry.sessions, run_id);
    removed.reset();
  }
  emit_session_removed(app, run_id);
}

boost::asio::awaitable<std::vector<std::string>> cleanup_sessions_outside_workspaces(
    App& app, std::set<std::string> open_workspaces) {
  struct Orphan {
    std::string run_id;
    std::string workspace;
    bool live = false;
  };
  std::vector<Orphan> orphans;
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.read();
    for (const auto& entry : registry.sessions) {
      LiveStrategySession& session = *entry.second;
      if (session.workspace.empty() || open_workspaces.contains(session.workspace)) continue;
      const bool live = session.execution_mode == zir::ExecutionMode::Live;
      // A Live orphan is paused once; what the user does with it then is
      // theirs (a resumed one is not paused again).
      if (live && session.orphan_paused.exchange(true)) continue;
      orphans.push_back({entry.first, session.workspace, live});
    }
  }
  std::vector<std::string> handled;
  for (const auto& orphan : orphans) {
    const std::string& run_id = orphan.run_id;
    if (orphan.live) {
      // A workspace list may be stale: real orders and positions are never
      // wound down by the sweep. The session waits, paused, for the user.
      SessionControl pause = PauseControl{};
      bool paused = false;
      try {
        paused = co_await try_deliver_control(run_id, std::move(pause));
      } catch (const std::exception& e) {
        log::warn("failed to pause orphaned live session", {{"run_id", run_id}, {"error", e.what()}});
        continue;
      }
      if (paused) {
        log::warn("live session of a deleted workspace paused; its orders and positions are kept for the user",
                  {{"run_id", run_id}});
        codec::JsonValue notice = codec::JsonValue::object();
        notice["run_id"] = run_id;
        notice["workspace"] = orphan.workspace;
        (void)app.emit("live-session-orphaned", notice);
        continue;
      }
      // Its loop has ended: nothing trades any more, the record goes.
    } else {
      log::warn("stopping live session whose workspace was deleted", {{"run_id", run_id}});
      bool delivered = false;
      try {
        // Controls are built as named values: g++ 12 may destroy a temporary
        // in a co_await expression twice.
        SessionControl stop = StopControl{true, true};
        delivered = co_await try_deliver_control(run_id, std::move(stop));
      } catch (const std::exception& e) {
        log::warn("failed to stop orphaned live session", {{"run_id", run_id}, {"error", e.what()}});
        continue;
      }
      if (delivered) {
        handled.push_back(run_id);
        continue;
      }
    }
    // Its task has ended: nothing will remove the record but us.
    {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.write();
      take_locked(registry.sessions, run_id).reset();
    }
    emit_session_removed(app, run_id);
    handled.push_back(run_id);
  }
  co_return handled;
}

boost::asio::awaitable<std::vector<LiveSessionBrief>> live_book_brief() {
  std::vector<LiveSessionBrief> out;
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.read();
    for (const auto& entry : registry.sessions) {
      const auto& session = entry.second;
      if (!session->shared->armed.load()) continue;
      LiveSessionBrief brief;
      {
        auto status = co_await session->shared->status.lock();
        brief.status = std::string(status_display(*status));
      }
      {
        auto frontier = co_await session->shared->last_frontier.lock();
        if (*frontier) {
          brief.trust = trust_from_frontier(**frontier);
          brief.pnl = pnl_from_frontier(**frontier);
        }
      }
      brief.run_id = session->run_id;
      brief.label = session->label;
      brief.execution_mode = std::string(zir::execution_mode_name(session->execution_mode));
      brief.currency = session_display_currency(session->capital, session->tickers);
      brief.replay = session->descriptor.replay;
      brief.allocated_capital = session->allocated_capital;
      brief.session_kind = session->descriptor.session_kind;
      out.push_back(std::move(brief));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.run_id < b.run_id; });
  co_return out;
}

// Stop (no cancel, no flatten) on a session's channel, waiting for room at
// most `limit`.
struct ShutdownSend {
  ControlSender control;
  boost::asio::awaitable<LiveSessionAtExit::Delivery> operator()(std::chrono::milliseconds limit) const {
    SessionControl stop = StopControl{};
    auto send = control.send(std::move(stop));
    auto timer = session_sleep(limit);
    const auto sent = co_await (std::move(send) || std::move(timer));
    if (sent.index() == 1) co_return LiveSessionAtExit::Delivery::timed_out;
    co_return std::get<0>(sent) ? LiveSessionAtExit::Delivery::delivered : LiveSessionAtExit::Delivery::ended;
  }
};

boost::asio::awaitable<std::vector<LiveSessionAtExit>> still_running_sessions() {
  std::vector<LiveSessionAtExit> out;
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  for (const auto& entry : registry.sessions) {
    const auto& session = *entry.second;
    // A status locked at this moment counts as active: its session is busy.
    bool active = true;
    if (auto status = session.shared->status.try_lock()) active = is_active(**status);
    if (!active || !session.control) continue;
    LiveSessionAtExit one;
    one.run_id = entry.first;
    one.send_shutdown = ShutdownSend{session.control};
    out.push_back(std::move(one));
  }
  co_return out;
}

boost::asio::awaitable<std::size_t> shutdown_all_live_sessions() {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.write();
  const std::size_t count = registry.sessions.size();
  registry.sessions.clear();
  co_return count;
}

LiveSessionsAtExit live_sessions_at_exit() {
  LiveSessionsAtExit hooks;
  hooks.remove_all = [](App&) { return shutdown_all_live_sessions(); };
  hooks.still_running = [](App&) { return still_running_sessions(); };
  return hooks;
}

}  // namespace quenlor::app
