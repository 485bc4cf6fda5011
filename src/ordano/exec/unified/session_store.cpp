#include "ordano/exec/unified/session_store.h"

#include <algorithm>

namespace ordano {

std::optional<SessionEntry> SessionStore::remove(const std::string& process_id) {
  reserved_ids.erase(process_id);
  const auto it = sessions.find(process_id);
  if (it == sessions.end()) return std::nullopt;
  SessionEntry entry = std::move(it->second);
  sessions.erase(it);
  return entry;
}

bool prune_sessions_if_needed(SessionStore& store) {
  if (store.sessions.size() < kMaxUnifiedExecSessions) return false;
  struct Record {
    const std::string* id;
    std::chrono::steady_clock::time_point last_used;
    bool exited;
  };
  std::vector<Record> records;
  records.reserve(store.sessions.size());
  for (const auto& [id, entry] : store.sessions) {
    records.push_back({&id, entry.last_used, entry.session->has_exited()});
  }
  std::vector<Record> newest = records;
  std::stable_sort(newest.begin(), newest.end(), [](const Record& a, const Record& b) { return a.last_used > b.last_used; });
  std::unordered_set<std::string> protected_ids;
  for (std::size_t i = 0; i < newest.size() && i < kProtectedRecentSessions; ++i) protected_ids.insert(*newest[i].id);
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.last_used < b.last_used; });
  const Record* chosen = nullptr;
  for (const auto& r : records) {
    if (!protected_ids.count(*r.id) && r.exited) {
      chosen = &r;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& r : records) {
      if (!protected_ids.count(*r.id)) {
        chosen = &r;
        break;
      }
    }
  }
  if (chosen == nullptr) return false;
  const std::string id = *chosen->id;
  if (auto entry = store.remove(id)) entry->session->terminate();
  return true;
}

}  // namespace ordano
