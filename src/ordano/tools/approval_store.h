#pragma once
// What the user approved for the rest of the session: decisions by the
// compact JSON text of a request's approval key ({"command":[...],"cwd":...,
// "sandbox_permissions":...} for commands and terminal sessions, which so
// share entries; {"patch":...,"cwd":...} for patches). Only
// ApprovedForSession is ever put. One per session, behind the session's
// asynchronous lock (SharedApprovalStore), held for one look-up or one
// insertion and never while the user is asked.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/async_mutex.h"
#include "ordano/records/submission.h"

namespace ordano {

class ApprovalStore {
 public:
  std::optional<ReviewDecision> get(std::string_view key) const {
    const auto it = decisions_.find(key);
    if (it == decisions_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string key, ReviewDecision decision) { decisions_.insert_or_assign(std::move(key), std::move(decision)); }
  std::size_t size() const noexcept { return decisions_.size(); }

 private:
  std::map<std::string, ReviewDecision, std::less<>> decisions_;
};

struct SharedApprovalStore {
  quenlor::async::AsyncMutex lock;
  ApprovalStore store;  // under lock
};

}  // namespace ordano
