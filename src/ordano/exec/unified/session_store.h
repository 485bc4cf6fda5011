#pragma once
// The terminal sessions still running after their first call, by process
// id, and the ids reserved for calls still opening or collecting. Before a
// session is stored into a full store (64), one old session is removed and
// terminated: the least recently used one whose process has ended, else the
// least recently used of all, never one of the 8 most recently used.
//
// Only ever used under the manager's store lock; nothing here fails.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ordano/exec/unified/context.h"
#include "ordano/exec/unified/session.h"

namespace ordano {

inline constexpr std::size_t kMaxUnifiedExecSessions = 64;
inline constexpr std::size_t kProtectedRecentSessions = 8;
inline constexpr std::size_t kSessionWarningCount = 60;

struct SessionEntry {
  std::shared_ptr<UnifiedExecSession> session;
  UnifiedExecContext context;  // the agent session, turn and call id of the call that started it
  std::string process_id;
  std::vector<std::string> command;
  std::chrono::steady_clock::time_point last_used;
};

struct SessionStore {
  std::unordered_map<std::string, SessionEntry> sessions;
  std::unordered_set<std::string> reserved_ids;

  // Frees the id and gives back its entry, if it had one.
  std::optional<SessionEntry> remove(const std::string& process_id);
};

// Whether a session was removed (and terminated) to make room.
bool prune_sessions_if_needed(SessionStore& store);

}  // namespace ordano
