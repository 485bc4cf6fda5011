#pragma once
// Evolution sessions in memory: one VazozIzuvirSession per experiment the
// web view drives, in one process-wide registry keyed by session id.
//
//   co_await register_session(id, std::move(session));      // creation, restore
//   { auto held = co_await write_sessions();                  // a step, a batch, statistics
//     if (auto* s = held.find(id)) ... }
//   auto gone = co_await remove_session(id);                  // close
//   co_await vazozizuvir_shutdown_all();                      // exit
//
// Dropping a session (removal, replacement, clearing) deletes its
// per-session watchlist snapshot (errors ignored); a replaced session that
// names the replacing session's snapshot leaves it in place. The
// finalization and dialogue records stay on disk.
//
// Lock order: the registry first, then a session's report cache or its
// engine's turn lock; nothing takes them the other way round. The run
// flags, `finalized` and the two counters are atomics (release stores,
// acquire loads) so that a background run, cancel and statistics reach
// them without the registry's write lock.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/evolution/evaluation_config.h"
#include "app/evolution/mutation_engine.h"
#include "common/async/async_locked.h"
#include "common/async/rw_lock.h"
#include "common/log/log.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/domains/zir_trading/domain.h"

namespace quenlor::app::evolution {

// The log lines of evolution sessions.
inline constexpr log::Target kEvolutionLog{"quenlor::vazozizuvir"};

using SessionController =
    vesko::evolution::controller::EvolutionController<vesko::evolution::domains::zir_trading::ZirTradingDomain,
                                                      OrdanoMutationEngine>;

struct RunControl {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel_requested{false};
};

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct VazozIzuvirSession {
  VazozIzuvirSession(SessionController controller) : controller(std::move(controller)) {}
  VazozIzuvirSession(const VazozIzuvirSession&) = delete;
  VazozIzuvirSession& operator=(const VazozIzuvirSession&) = delete;
  ~VazozIzuvirSession();

  SessionController controller;
  std::filesystem::path finalization_path;
  std::map<std::string, std::string> version_ids;
  std::shared_ptr<RunControl> run_control = std::make_shared<RunControl>();
  Counter current_step_index = std::make_shared<std::atomic<std::uint64_t>>(0);
  Counter step_sequence = std::make_shared<std::atomic<std::uint64_t>>(0);
  JsonValue evaluation_summary;
  std::optional<HoldoutPlan> holdout;
  ZirTradingConfig config;
  std::shared_ptr<DesktopZirCredentials> credentials;
  std::shared_ptr<async::AsyncLocked<std::map<std::string, JsonValue>>> report_cache =
      std::make_shared<async::AsyncLocked<std::map<std::string, JsonValue>>>();
  std::filesystem::path watchlist_snapshot_path;  // empty: none owned
  bool holdout_clean = true;
  std::atomic<bool> finalized{false};
};

using SessionMap = std::map<std::string, std::unique_ptr<VazozIzuvirSession>, std::less<>>;

// The registry held, for reading or for writing.
class HeldSessions {
 public:
  HeldSessions(async::RwLock::Guard guard, SessionMap& sessions) : guard_(std::move(guard)), sessions_(&sessions) {}
  VazozIzuvirSession* find(std::string_view id) const {
    const auto found = sessions_->find(id);
    return found == sessions_->end() ? nullptr : found->second.get();
  }
  std::size_t size() const { return sessions_->size(); }

 private:
  async::RwLock::Guard guard_;
  SessionMap* sessions_;
};

boost::asio::awaitable<HeldSessions> read_sessions();
boost::asio::awaitable<HeldSessions> write_sessions();

// Inserts (replacing and dropping an earlier session of the id) under the
// write lock.
boost::asio::awaitable<void> register_session(std::string id, std::unique_ptr<VazozIzuvirSession> session);
// Takes the session out; the caller drops it.
boost::asio::awaitable<std::unique_ptr<VazozIzuvirSession>> remove_session(std::string_view id);
// Under the write lock: the session's run told to stop (cancel set,
// running cleared), then the session removed and dropped; whether there
// was one.
boost::asio::awaitable<bool> close_session(std::string_view id);
// Every session's run cancelled (cancel set, running cleared), then all
// removed and dropped.
boost::asio::awaitable<void> vazozizuvir_shutdown_all();

}  // namespace quenlor::app::evolution
