#pragma once
// The context's cache of fetched bars: a least-recently-used map from the
// request to the series the provider returned for it. A lookup counts as a
// use; a put replaces the series of an equal request, and a put of a new
// request into a full cache first drops the least recently used entry.
//
// It is only a cache: nothing may rely on an entry still being there after
// other entries were put (a batch assembles from the series it fetched, not
// from here). Not synchronised: the owning context is used by one thread.
#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/market/data_request.h"
#include "zir/market/ticker_data.h"

namespace zir {

class RequestCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 100;

  // A capacity of 0 counts as 1.
  explicit RequestCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return index_.size(); }

  // The series of an equal request, now the most recently used; null when
  // absent.
  SharedTickerData find(const DataRequest& request);
  // Whether an equal request is held, without counting as a use.
  bool contains(const DataRequest& request) const { return index_.contains(request); }
  void put(const DataRequest& request, SharedTickerData data);
  // Every entry, most recently used first; the order is not changed.
  std::vector<std::pair<DataRequest, SharedTickerData>> entries() const;

 private:
  using Entry = std::pair<DataRequest, SharedTickerData>;
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<DataRequest, std::list<Entry>::iterator> index_;
};

}  // namespace zir
