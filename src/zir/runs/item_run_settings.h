#pragma once
// What a scan, an exploration or an optimisation runs over: the script, the
// tickers in order, the bar size, the date range and how many items
// (tickers, or combinations) may be in flight at once (at least 1; 0 is
// refused by the runs).
#include <cstddef>
#include <string>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

struct ItemRunSettings {
  std::string source;
  std::vector<Ticker> tickers;
  BarSize bar_size = BarSize::Kind::Daily;
  UtcDateTime start{};
  UtcDateTime end{};
  std::size_t max_workers = 8;
};

}  // namespace zir
