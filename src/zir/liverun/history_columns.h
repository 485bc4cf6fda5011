#pragma once
// HistoryColumns: the column form of one instrument's bar history, kept in
// step with the bar list so that a live step appends its new bar instead of
// converting the whole history again.
//
// Each column lives in a buffer with room to grow. A series handed out
// shares the buffer but sees only the bars it was made for; appending
// writes past every series handed out so far, so what any series shows
// never changes. Anything else (a bar that replaces one or lands inside the
// history, new warm-up bars, a corporate action) drops the columns, and the
// next series builds them again from the list. A series made here holds the
// same values as bars_to_ticker_data of the same bars.
//
// Threads: one owner (the live runner's step). The series handed out are
// immutable and may be read from any thread, also while the owner appends.
//
// Errors: ArrayError (TooLarge) when a buffer cannot be allocated; the
// columns are then out of step.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zir/array/array.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker_data.h"

namespace zir {

class HistoryColumns {
 public:
  // Whether the columns mirror a list of `bar_count` bars.
  bool in_step(std::size_t bar_count) const noexcept { return in_step_ && size_ == bar_count; }
  void drop() noexcept { in_step_ = false; }

  // Mirrors `bars` afresh, in new buffers.
  void rebuild(std::span<const Bar> bars);
  // Appends one bar to columns in step with a list that the bar was just
  // appended to; columns out of step stay out of step.
  void append(const Bar& bar);

  // The first `count` mirrored bars as a series (count at most the bars
  // mirrored), adjustment Split, no instrument constants.
  SharedTickerData series(std::size_t count, BarSize bar_size) const;

 private:
  template <StoredElement T>
  struct Column {
    Array storage;  // `capacity_` elements, the first `size_` written
    T* data = nullptr;
  };

  // New buffers of `capacity` elements holding the first `keep` ones.
  void grow(std::size_t capacity, std::size_t keep);
  void write(std::size_t at, const Bar& bar) noexcept;

  Column<double> open_, high_, low_, close_;
  Column<std::int64_t> volume_, dates_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool in_step_ = false;
};

}  // namespace zir
