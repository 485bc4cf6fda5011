/*
 * Keeps fetched series in a list ordered by use, with a hash index of iterators into it; splice
 * reorders nodes without invalidating those iterators.
 */
#include "zir/context/request_cache.h"

namespace zir {

SharedTickerData RequestCache::find(const DataRequest& request) {
  const auto found = index_.find(request);
  if (found == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void RequestCache::put(const DataRequest& request, SharedTickerData data) {
  if (const auto found = index_.find(request); found != index_.end()) {
    found->second->second = std::move(data);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (index_.size() >= capacity_) {
    // The index entry must go first, because its key is read from the list node that pop_back
    // destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(request, std::move(data));
  index_.emplace(entries_.front().first, entries_.begin());
}

std::vector<std::pair<DataRequest, SharedTickerData>> RequestCache::entries() const {
  return {entries_.begin(), entries_.end()};
}

}  // namespace zir
