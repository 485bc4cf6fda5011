#pragma once
// The groupings of live bars: one bar per ticker, buckets of such maps by bar
// time, and one session's bars by time. None carries a lock; a holder that
// shares one across tasks guards it itself.

#include <map>
#include <unordered_map>

#include "zir/market/bar.h"
#include "zir/market/ticker.h"

namespace zir {

// At most one bar per ticker; inserting a second replaces the first. No
// iteration order: sort by the ticker text key where order matters.
using TickerBarMap = std::unordered_map<Ticker, Bar>;

// Bar time to the bars of that time, earliest first.
using TimeBuckets = std::map<UtcDateTime, TickerBarMap>;

// Bar time to one bar, earliest first.
using TimeBarSeries = std::map<UtcDateTime, Bar>;

// A map with exactly the one entry.
TickerBarMap single_bar_slice_map(const Ticker& ticker, const Bar& bar);

// A new map whose tickers are replaced by their aliases where the alias map
// holds them; bars are copied unchanged. When two tickers land on one alias,
// one of their bars is kept.
TickerBarMap rekey_through_aliases(const TickerBarMap& bars, const std::unordered_map<Ticker, Ticker>& aliases);

inline bool has_bar_for(const TickerBarMap& bars, const Ticker& ticker) { return bars.contains(ticker); }

}  // namespace zir
