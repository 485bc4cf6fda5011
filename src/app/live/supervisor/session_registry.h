#pragma once
// LIVE_SESSIONS: every live session of the process (chart monitor, trading
// session, replay child) by run id, each one LiveStrategySession record and
// one task. The record owns the control sender, the task handle and the
// cells it shares with the task (status, last frontier, armed flag); the
// task owns everything else. Removing or replacing a record stops its task.
//
// Dropping a record offers its task Stop (no cancel, no flatten) without
// waiting; a task that has not ended is cancelled at its next wait, and
// when the session was armed its run is marked Interrupted in the live-run
// file once the task's current call has returned (so the mark never lands
// under a write the task was still making), for re-hydration to take the
// run over. A caller that reuses the run id awaits the old task first
// (SessionTask::join).
//
// Lock order: ARM_GUARD, the registry lock, a session's status cell, its
// last-frontier cell. The registry lock is held only for changes of the map
// and copies out of it, never across a send or a join.
//
//   "no live session with run_id={run_id}"        try_deliver_control
//   "session control channel is full; ..."        try_deliver_control
//   "no available capacity" / "channel closed"      try_send_control_now
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/capital_denomination.h"
#include "app/live/supervisor/replay_preparation.h"
#include "app/live/supervisor/session_control.h"
#include "app/live/supervisor/session_records.h"
#include "app/shell/services.h"
#include "common/async/async_locked.h"
#include "common/async/async_mutex.h"
#include "common/async/cancel.h"
#include "common/async/notify.h"
#include "common/async/rw_lock.h"

namespace quenlor::app {

class App;
class AppRuntime;
class GrafynChart;  // the chart of a chart session (app/live/monitor/grafyn_chart.h)

// The cells a record shares with its task.
struct SessionShared {
  std::string run_id;
  std::string label;
  std::optional<std::filesystem::path> live_state_path;  // none: the store's default file
  std::atomic<bool> armed{false};
  async::AsyncLocked<LiveSessionStatus> status{LiveSessionStatus::Starting};
  async::AsyncLocked<std::optional<ZirLiveFrontierEvent>> last_frontier;
  // Set once the session's worker thread has made its last call (none: a
  // session without one). The task counts as ended, and a drop marks the
  // run Interrupted, only after it.
  std::optional<async::Latch> worker_idle;
};

// The handle of a session's task.
struct SessionTaskRunner;

class SessionTask {
 public:
  bool finished() const { return done_.is_set(); }
  // Cancels the task at its next wait; `mark_interrupted` asks it to mark
  // its run Interrupted when it has stopped.
  void abort(bool mark_interrupted);
  // Waits for the task's end (also of a task that was aborted).
  boost::asio::awaitable<void> join() const;

 private:
  friend struct SessionTaskRunner;
  async::CancellationToken cancel_;
  async::Latch done_;
  std::atomic<bool> mark_interrupted_{false};
};

// Starts `body` on the runtime as a session's task.
std::shared_ptr<SessionTask> spawn_session_task(AppRuntime& runtime, std::shared_ptr<SessionShared> shared,
                                                boost::asio::awaitable<void> body);

// Marks the run Interrupted in its live-run file (logged, never thrown).
void mark_dropped_session_interrupted(const SessionShared& shared);

struct LiveStrategySession {
  LiveStrategySession() = default;
  LiveStrategySession(const LiveStrategySession&) = delete;
  LiveStrategySession& operator=(const LiveStrategySession&) = delete;
  ~LiveStrategySession();

  // A replay child's data preparation (none elsewhere); changed under the
  // registry's write lock.
  ReplayPreparationState preparation;
  // Data ticker -> execution ticker, and the reverse (display texts).
  std::map<std::string, std::string> execution_tickers;
  std::map<std::string, std::string> data_tickers;
  std::string run_id;
  std::string workspace;
  std::string project;
  std::string label;
  std::string provider;
  std::string data_provider;
  std::string script_ref;
  CapitalDenomination capital;
  std::string started_at;
  std::vector<std::string> tickers;
  std::optional<std::string> account;
  std::optional<std::string> live_state_path;
  LiveSessionDescriptor descriptor;
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  ControlSender control;
  std::shared_ptr<SessionTask> task;
  double allocated_capital = 0;
  double max_loss = 0;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  std::shared_ptr<GrafynChart> chart;  // chart sessions only
  // Set when the workspace sweep paused this Live session as an orphan:
  // later sweeps leave it to the user (who may have resumed it).
  std::atomic<bool> orphan_paused{false};
};

using SessionMap = std::map<std::string, std::unique_ptr<LiveStrategySession>>;

// The process-wide registry, created on first use.
struct LiveSessions {
  async::RwLock lock;
  SessionMap sessions;  // under `lock`
};
LiveSessions& live_sessions();

// One session start or arm at a time in the process.
async::AsyncMutex& arm_guard();

// Connectors marked offline by the session end's clean-up.
void set_connector_offline(std::string_view provider, bool offline);
bool connector_is_offline(std::string_view provider);

// Inserts `session` under its run id and gives back the record it replaced
// (not yet dropped, so that its caller may join its task first).
boost::asio::awaitable<std::unique_ptr<LiveStrategySession>> insert_session(
    std::unique_ptr<LiveStrategySession> session);
// Takes the record out without dropping it.
boost::asio::awaitable<std::unique_ptr<LiveStrategySession>> take_session(std::string run_id);

// Queues the control, waiting at most `limit` while the channel is full:
// true when queued, false when the task has ended (the control is
// dropped). A loop that takes nothing for the whole limit fails the call
// and nothing is queued:
//   "session control channel is full; live session {run_id} did not take the control within {limit} seconds"
inline constexpr std::chrono::seconds kControlSendLimit{30};
boost::asio::awaitable<bool> try_deliver_control(std::string run_id, SessionControl control,
                                                 std::chrono::seconds limit = kControlSendLimit);
// Without waiting: nothing when queued, else the reason.
boost::asio::awaitable<std::optional<std::string>> try_send_control_now(std::string run_id, SessionControl control);

boost::asio::awaitable<LiveSessionInfo> build_info(const LiveStrategySession& session);
boost::asio::awaitable<std::vector<LiveSessionInfo>> list_session_infos();
// The record, a copy of its last frontier; nothing for an unknown run id.
struct SessionSnapshot {
  LiveSessionInfo info;
  std::optional<ZirLiveFrontierEvent> last_frontier;
  std::optional<std::filesystem::path> live_state_path;
};
boost::asio::awaitable<std::optional<SessionSnapshot>> session_snapshot(std::string run_id);

// Removes and drops the record, then emits the removal (also when there
// was none).
boost::asio::awaitable<void> remove_session(App& app, std::string run_id);

// Stops and removes the sessions of workspaces that are not open; the run
// ids handled. A Live session is only paused (its orders and positions kept
// for the user, "live-session-orphaned" {"run_id","workspace"}) and not
// counted, and only by the first sweep that finds it: the user decides
// what becomes of it, and a later sweep does not pause it again. A Live
// session whose loop has ended has nothing to pause: it is removed like
// any other ended session and counted.
boost::asio::awaitable<std::vector<std::string>> cleanup_sessions_outside_workspaces(
    App& app, std::set<std::string> open_workspaces);

// The armed sessions' briefs, by run id.
boost::asio::awaitable<std::vector<LiveSessionBrief>> live_book_brief();

// On exit (the shell's exit sequence calls them through
// live_sessions_at_exit): the active sessions, each with the send of its
// Stop (no cancel, no flatten) waiting for room at most a limit; and the
// registry emptied, every record dropped (how many there were).
boost::asio::awaitable<std::vector<LiveSessionAtExit>> still_running_sessions();
boost::asio::awaitable<std::size_t> shutdown_all_live_sessions();
LiveSessionsAtExit live_sessions_at_exit();

// A timer's wait, for the supervisor's time limits.
boost::asio::awaitable<void> session_sleep(std::chrono::steady_clock::duration wait);

}  // namespace quenlor::app
