#pragma once
// Backtests over a universe that changes from day to day: the plan (which
// tickers belong to the universe on which local dates, with the day's score
// and allowed side) and the mask that keeps a ticker's entries only on its
// days and closes its positions at the end of each of them.
//
// The mask, per ticker of the signal list, in order:
//   - a ticker without a day set (or with an empty one) leaves the run;
//   - entries (Buy, Short, ScaleIn) on a local date outside the ticker's set
//     are removed; with the option "IntradayForceDirection" true, so are
//     entries against the day's side (long or short; none allows both);
//   - exits stay; Rotational signals stay;
//   - a kept signal with a position score of 0 (within the smallest double
//     step) takes the day's in-play score when there is one;
//   - a position still open at the last bar of an allowed day is closed
//     there by a synthetic exit at that bar's close.
// Local dates are counted in the ticker's session zone (its contract's zone,
// else UTC). With the environment variable ZIR_DEBUG_DYNAMIC_MASK present,
// one line per ticker goes to standard error with what was kept and dropped.
// A ticker that leaves the run leaves the context's ticker batch too.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "zir/backtest/ticker_signals.h"
#include "zir/context/zir_context.h"
#include "zir/market/ticker.h"

namespace zir {

enum class InplayDirection : std::uint8_t { Long = 0, Short = 1, None = 2 };

struct DynamicInplayMeta {
  std::optional<double> in_play_score;
  InplayDirection direction = InplayDirection::None;
};

struct DynamicBacktestPlan {
  std::vector<Ticker> tickers;  // every ticker of the universe on some day; evaluation order
  std::unordered_map<Ticker, std::set<std::chrono::year_month_day>> day_sets;
  std::unordered_map<Ticker, std::map<std::chrono::year_month_day, DynamicInplayMeta>> inplay_meta;
};

// Masks the signal list and, when the context's ticker batch holds the
// list's tickers row by row, cuts the batch down to the tickers that stay
// (DataSide::keep_ticker_rows), so that bars read by position in the list
// are each ticker's own. Throws the cut's errors.
void apply_day_universe_mask(ZirContext& context, std::vector<TickerSignals>& signals, const DynamicBacktestPlan& plan);

}  // namespace zir
