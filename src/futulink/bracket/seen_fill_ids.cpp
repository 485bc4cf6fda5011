/*
 * Remembers a bounded number of fill ids, oldest out first, along with their JSON text. The queue,
 * its index, the text and the piece sizes describe the same ids, so add and undo change them
 * together. An undo fits only the latest add, since it takes from the back.
 */
#include "futulink/bracket/seen_fill_ids.h"

#include <utility>

#include "common/codec/json_text_writer.h"

namespace futulink {

SeenFillIds::SeenFillIds(const SeenFillIds& other) : capacity_(other.capacity_), order_(other.order_) {
  reindex();
  encode_all();
}

SeenFillIds& SeenFillIds::operator=(const SeenFillIds& other) {
  if (this != &other) {
    capacity_ = other.capacity_;
    order_ = other.order_;
    reindex();
    encode_all();
  }
  return *this;
}

void SeenFillIds::reindex() {
  index_.clear();
  index_.reserve(order_.size());
  for (const std::string& id : order_) index_.insert(id);
}

void SeenFillIds::append_piece(const std::string& id) {
  const std::size_t before = encoded_.size();
  // Each piece carries its own leading separator, the first one too, so dropping a piece at either
  // end leaves the others intact.
  encoded_.append(",\n    ");
  quenlor::codec::append_json_string(encoded_, id);
  piece_sizes_.push_back(static_cast<std::uint32_t>(encoded_.size() - before));
}

void SeenFillIds::encode_all() {
  encoded_.clear();
  encoded_begin_ = 0;
  piece_sizes_.clear();
  for (const std::string& id : order_) append_piece(id);
}

SeenFillIds::Added SeenFillIds::add(std::string id) {
  Added added;
  if (index_.contains(id) || capacity_ == 0) return added;
  if (order_.size() >= capacity_) {
    // Erased before the move below, which takes away the text the lookup needs.
    index_.erase(order_.front());
    added.evicted = std::move(order_.front());
    order_.pop_front();
    // Eviction only moves the start of the live text; with 100 bytes held, an offset of 50 stays
    // and 51 triggers the erase.
    encoded_begin_ += piece_sizes_.front();
    piece_sizes_.pop_front();
    // Spent text goes once it outweighs the live text.
    if (encoded_begin_ > encoded_.size() / 2) {
      encoded_.erase(0, encoded_begin_);
      encoded_begin_ = 0;
    }
  }
  order_.push_back(std::move(id));
  index_.insert(order_.back());
  append_piece(order_.back());
  added.added = true;
  return added;
}

void SeenFillIds::undo(Added&& added) {
  if (!added.added) return;
  index_.erase(order_.back());
  order_.pop_back();
  encoded_.resize(encoded_.size() - piece_sizes_.back());
  piece_sizes_.pop_back();
  if (added.evicted) {
    order_.push_front(std::move(*added.evicted));
    index_.insert(order_.front());
    // Only after a failed write: the text is made again whole.
    encode_all();
  }
}

}  // namespace futulink
