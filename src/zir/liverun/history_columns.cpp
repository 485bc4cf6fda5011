/*
 * Keeps six parallel buffers, one per bar field, filled to size_ out of capacity_ elements.
 * rebuild and append both write through raw pointers and call grow for room, while series hands
 * out views of the same buffers. in_step_ guards all of it: while it is false, append does nothing
 * and only rebuild makes the columns usable again.
 */
#include "zir/liverun/history_columns.h"

#include <algorithm>
#include <cstring>

#include "zir/market/utc_time.h"

namespace zir {
namespace {

constexpr std::size_t kMinCapacity = 64;

template <StoredElement T>
void move_into(Array& storage, T*& data, std::size_t capacity, std::size_t keep) {
  // Copy before replacing storage, which may be the last owner of the old elements. The keep test
  // also avoids memcpy from the null pointer a new column starts with.
  ArrayBuilder<T> builder(Shape::vector(capacity));
  T* fresh = builder.data();
  if (keep > 0) std::memcpy(fresh, data, keep * sizeof(T));
  data = fresh;
  storage = std::move(builder).build();
}

}  // namespace

void HistoryColumns::grow(std::size_t capacity, std::size_t keep) {
  // Out of step until every column has its new buffer.
  in_step_ = false;
  // If one of these throws, some columns have new buffers and others old ones; in_step_ is still
  // false, so nothing is appended to the mixture.
  move_into(open_.storage, open_.data, capacity, keep);
  move_into(high_.storage, high_.data, capacity, keep);
  move_into(low_.storage, low_.data, capacity, keep);
  move_into(close_.storage, close_.data, capacity, keep);
  move_into(volume_.storage, volume_.data, capacity, keep);
  move_into(dates_.storage, dates_.data, capacity, keep);
  capacity_ = capacity;
  in_step_ = true;
}

void HistoryColumns::write(std::size_t at, const Bar& bar) noexcept {
  open_.data[at] = bar.o;
  high_.data[at] = bar.h;
  low_.data[at] = bar.l;
  close_.data[at] = bar.c;
  volume_.data[at] = bar.v;
  dates_.data[at] = unix_seconds(bar.t);
}

void HistoryColumns::rebuild(std::span<const Bar> bars) {
  // Fresh buffers, never the old ones: series handed out keep seeing theirs.
  size_ = 0;
  // Half as much again is spare room: 100 bars get 150 slots, 10 bars get the minimum 64.
  grow(std::max(kMinCapacity, bars.size() + bars.size() / 2), 0);
  for (std::size_t i = 0; i < bars.size(); ++i) write(i, bars[i]);
  size_ = bars.size();
}

void HistoryColumns::append(const Bar& bar) {
  if (!in_step_) return;
  // Doubling keeps copying rare: a full 64 becomes 128, with the 64 written elements carried over.
  if (size_ == capacity_) grow(std::max(kMinCapacity, capacity_ * 2), size_);
  write(size_, bar);
  ++size_;
}

SharedTickerData HistoryColumns::series(std::size_t count, BarSize bar_size) const {
  const auto view = [count](const Array& storage) { return storage.narrow(0, 0, count); };
  return TickerData::from_tensors(view(open_.storage), view(high_.storage), view(low_.storage), view(close_.storage),
                                  view(volume_.storage), view(dates_.storage), bar_size, AdjustType::Split);
}

}  // namespace zir
