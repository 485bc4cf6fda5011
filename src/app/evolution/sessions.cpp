/*
 * Keeps the process-wide map of live sessions and the operations that insert, lend, remove and
 * drop them. Each operation first waits for the registry's read or write lock. A HeldSessions
 * carries the lock guard with it, so session pointers found through it hold only while it lives.
 * Dropping a session runs its destructor, which deletes the snapshot file it still names.
 */
#include "app/evolution/sessions.h"

#include <system_error>
#include <vector>

namespace quenlor::app::evolution {
// Outside an unnamed namespace: coroutine frames hold them.
namespace registry_detail {

struct Registry {
  async::RwLock lock;
  SessionMap sessions;  // under lock
};

// The object is never destroyed, so process exit alone runs no session destructor;
// vazozizuvir_shutdown_all is what drops sessions still registered.
Registry& registry() {
  static Registry* const instance = new Registry();  // lives as long as the process
  return *instance;
}

}  // namespace registry_detail

using registry_detail::Registry;
using registry_detail::registry;

VazozIzuvirSession::~VazozIzuvirSession() {
  if (watchlist_snapshot_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(watchlist_snapshot_path, ignored);
}

boost::asio::awaitable<HeldSessions> read_sessions() {
  Registry& r = registry();
  auto guard = co_await r.lock.read();
  co_return HeldSessions(std::move(guard), r.sessions);
}

boost::asio::awaitable<HeldSessions> write_sessions() {
  Registry& r = registry();
  auto guard = co_await r.lock.write();
  co_return HeldSessions(std::move(guard), r.sessions);
}

boost::asio::awaitable<void> register_session(std::string id, std::unique_ptr<VazozIzuvirSession> session) {
  Registry& r = registry();
  auto guard = co_await r.lock.write();
  // A new id yields an empty slot here, so `replaced` stays null and only a real replacement
  // compares paths. Clearing the old path makes the old destructor return early.
  std::unique_ptr<VazozIzuvirSession>& slot = r.sessions[id];
  std::unique_ptr<VazozIzuvirSession> replaced = std::move(slot);
  // The file name derives from the id: the new session's fresh snapshot
  // is the replaced one's too, and stays.
  if (replaced && replaced->watchlist_snapshot_path == session->watchlist_snapshot_path) {
    replaced->watchlist_snapshot_path.clear();
  }
  slot = std::move(session);
  replaced.reset();
}

// The run flags are left as they are, unlike in close_session. `id` is read after the lock wait,
// so its text must outlive the await.
boost::asio::awaitable<std::unique_ptr<VazozIzuvirSession>> remove_session(std::string_view id) {
  Registry& r = registry();
  auto guard = co_await r.lock.write();
  const auto found = r.sessions.find(id);
  if (found == r.sessions.end()) co_return nullptr;
  std::unique_ptr<VazozIzuvirSession> out = std::move(found->second);
  r.sessions.erase(found);
  co_return out;
}

boost::asio::awaitable<bool> close_session(std::string_view id) {
  Registry& r = registry();
  auto guard = co_await r.lock.write();
  const auto found = r.sessions.find(id);
  if (found == r.sessions.end()) co_return false;
  std::unique_ptr<VazozIzuvirSession> gone = std::move(found->second);
  r.sessions.erase(found);
  // Set before the drop: run_control is shared, so a holder of another reference still sees the
  // cancellation once the session is gone.
  gone->run_control->cancel_requested.store(true, std::memory_order_release);
  gone->run_control->running.store(false, std::memory_order_release);
  gone.reset();
  co_return true;
}

boost::asio::awaitable<void> vazozizuvir_shutdown_all() {
  Registry& r = registry();
  auto guard = co_await r.lock.write();
  // Every run is told to stop before the first session is destroyed.
  for (auto& [id, session] : r.sessions) {
    session->run_control->cancel_requested.store(true, std::memory_order_release);
    session->run_control->running.store(false, std::memory_order_release);
  }
  SessionMap gone = std::move(r.sessions);
  r.sessions.clear();
  gone.clear();
}

}  // namespace quenlor::app::evolution
