/*
 * Remembers the subscription types of each security and can regroup them by identical type set, so
 * that one request can cover a whole group.
 */
#include "futulink/subscriptions.h"

namespace futulink {

void SubRegistry::record_sub(const std::vector<SubKey>& securities, const std::vector<std::int32_t>& sub_types) {
  for (const SubKey& key : securities) {
    std::set<std::int32_t>& types = entries_[key];
    types.insert(sub_types.begin(), sub_types.end());
  }
}

void SubRegistry::record_unsub(const std::vector<SubKey>& securities, const std::vector<std::int32_t>& sub_types) {
  for (const SubKey& key : securities) {
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) continue;
    for (const std::int32_t type : sub_types) entry->second.erase(type);
    if (entry->second.empty()) entries_.erase(entry);
  }
}

std::vector<SubGroup> SubRegistry::snapshot() const {
  // The ordered type list is the key: A with {1, 2}, B with {1} and C with {1, 2} give [1] with B,
  // then [1, 2] with A and C.
  std::map<std::vector<std::int32_t>, std::vector<SubKey>> groups;
  for (const auto& [key, types] : entries_) {
    groups[std::vector<std::int32_t>(types.begin(), types.end())].push_back(key);
  }
  std::vector<SubGroup> out;
  out.reserve(groups.size());
  for (auto& [types, securities] : groups) out.push_back(SubGroup{std::move(securities), types});
  return out;
}

}  // namespace futulink
