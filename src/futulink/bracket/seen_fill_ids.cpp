#include "futulink/bracket/seen_fill_ids.h"

#include <utility>

namespace futulink {

SeenFillIds::SeenFillIds(const SeenFillIds& other) : capacity_(other.capacity_), order_(other.order_) { reindex(); }

SeenFillIds& SeenFillIds::operator=(const SeenFillIds& other) {
  if (this != &other) {
    capacity_ = other.capacity_;
    order_ = other.order_;
    reindex();
  }
  return *this;
}

void SeenFillIds::reindex() {
  index_.clear();
  index_.reserve(order_.size());
  for (const std::string& id : order_) index_.insert(id);
}

SeenFillIds::Added SeenFillIds::add(std::string id) {
  Added added;
  if (index_.contains(id) || capacity_ == 0) return added;
  if (order_.size() >= capacity_) {
    index_.erase(order_.front());
    added.evicted = std::move(order_.front());
    order_.pop_front();
  }
  order_.push_back(std::move(id));
  index_.insert(order_.back());
  added.added = true;
  return added;
}

void SeenFillIds::undo(Added&& added) {
  if (!added.added) return;
  index_.erase(order_.back());
  order_.pop_back();
  if (added.evicted) {
    order_.push_front(std::move(*added.evicted));
    index_.insert(order_.front());
  }
}

}  // namespace futulink
