#pragma once
// The bars the context evaluates a script over: the price columns of the
// current ticker (1-D) or ticker batch (2-D, tickers x bars) and the signal
// columns a script writes into them. The context holds it shared and copies
// it before its first write, so other holders (a request cache, other
// contexts) never see a script's signals.
//
// Tests fill it by hand; the context fills it from fetched TickerData
// (from_ticker_data), sharing every array.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zir/array/array.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker_data.h"

namespace zir {

struct BarColumns {
  // Prices: f64. Volume: i64 when built from bars. Dates: i64 Unix seconds,
  // 0 where a ticker has no bar.
  Array open;
  Array high;
  Array low;
  Array close;
  Array volume;
  Array dates;
  std::optional<Array> open_interest;
  std::optional<Array> average;

  // Signal and trade columns, absent until a script sets them.
  std::optional<Array> buy;
  std::optional<Array> sell;
  std::optional<Array> short_;  // the Short signal
  std::optional<Array> cover;
  std::optional<Array> buy_price;
  std::optional<Array> sell_price;
  std::optional<Array> short_price;
  std::optional<Array> cover_price;
  std::optional<Array> filter;
  std::optional<Array> exclude;
  std::optional<Array> position_score;
  // Present only together: size per bar (f64) and method code per bar (u8:
  // 1 a size, 2 a percentage).
  std::optional<Array> position_size;
  std::optional<Array> position_size_method;
  // u8, tickers x bars after alignment: 1 where the ticker has a bar of its
  // own on that date, 0 where alignment filled it. Absent: every bar is real.
  std::optional<Array> presence_mask;

  // Instrument constants.
  std::optional<double> tick_size;
  std::optional<double> point_value;
  std::int64_t round_lot_size = 1;
  BarSize bar_size;  // Daily unless the bars say otherwise
  AdjustType adjust_type = AdjustType::None;

  // The same bars and arrays (shared, not copied). The bar count is always
  // read from the dates, whatever count the record states.
  static BarColumns from_ticker_data(const TickerData& data);

  // The length of the last dimension of the dates.
  std::size_t bar_count() const noexcept { return dates.shape().last_dim(); }
};

}  // namespace zir
