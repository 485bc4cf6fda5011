#pragma once
// Ticker batches combined and aligned once for the contexts of one
// optimisation, which read the same tickers' bars from the same reads: the
// rows combined from the same records (DataSide::set_current_tickers) and the
// alignment of rows this memo combined (DataSide::align_tickers_data) are
// handed out again. Records and rows never change, and the memo holds what
// it was asked with, so nothing it compares can be reused for something
// else meanwhile. A few batches are kept. Threads may share one.
//
// A lending memo hands out what it keeps as handles that keep no count
// (quenlor::borrowed): every combination of an optimisation takes its
// ticker's columns here, on every worker at once, and a counted copy would
// pass the count's cache line between their cores. Only for a memo that
// outlives every handle it hands out.
//
// Errors: what the builders throw passes through, and nothing is kept then.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/published_list.h"
#include "zir/context/bar_columns.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker_data.h"

namespace zir {

class BarBatchMemo {
 public:
  using Build = std::function<std::shared_ptr<const BarColumns>()>;

  explicit BarBatchMemo(bool lent = false) : lent_(lent) {}

  // The rows of `series` at `bar_size`: kept ones, else `build()`'s, kept.
  std::shared_ptr<const BarColumns> combined(std::span<const SharedTickerData> series, BarSize bar_size,
                                             const Build& build);
  // The columns of one ticker's `data`: kept ones, else `build()`'s, kept.
  std::shared_ptr<const BarColumns> single(const SharedTickerData& data, const Build& build);
  // The alignment of `rows`: when they are rows this memo combined, the kept
  // alignment, else `build()`'s, kept; for any other rows `build()`'s alone.
  std::shared_ptr<const BarColumns> aligned(const std::shared_ptr<const BarColumns>& rows, const Build& build);

 private:
  struct Batch {
    std::vector<SharedTickerData> series;
    BarSize bar_size;
    std::shared_ptr<const BarColumns> rows;
    std::shared_ptr<const BarColumns> aligned;  // null until asked for
  };
  struct Single {
    SharedTickerData data;
    std::shared_ptr<const BarColumns> columns;
  };
  // What is kept, as the caller gets it.
  std::shared_ptr<const BarColumns> handed(const std::shared_ptr<const BarColumns>& kept) const;

  const bool lent_;
  std::mutex mutex_;
  std::vector<Batch> batches_;
  // Read without the lock (every combination of an optimisation looks its
  // ticker up here, on every worker at once); added to under it.
  quenlor::PublishedList<Single> singles_;
};

}  // namespace zir
