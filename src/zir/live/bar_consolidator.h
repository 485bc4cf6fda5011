#pragma once
// BarConsolidator: folds one ticker's live input (trade ticks, short
// real-time sub-bars, or bars of a smaller size) into bars of the strategy's
// bar size. It keeps one forming ("working") bar, closes it when its period
// is over, and returns each closed bar exactly once, stamped with the start
// of its period.
//
// Periods are fixed-length buckets counted from the Unix epoch in UTC (floor
// division, also before 1970): Minute1 60 s, Minute5 300 s, Minute15 900 s,
// Minute30 1800 s, Minutes(n) 60n s, Hour1 3600 s, Hour4 14400 s, Hours(n)
// 3600n s (a count of 0 counts as 1), Daily 86400 s, Weekly 604800 s (weeks
// begin on Thursdays, the weekday of 1970-01-01), Monthly 2592000 s (30
// days, not a calendar month). Sub-second parts of input times are ignored.
//
// Late input is dropped, never emitted: a bar, tick or sub-bar of a period
// at or before the latest period ever closed, or of a period before the
// working bar's. A period that the first real-time sub-bar joins part-way
// is never emitted (its bar would be partial).
//
// The bars (and sub-bars) of the forming period are kept by their instants:
// a bar stamped with the instant of one already folded is a new version of
// that bar, not more trading. A source that pushes its forming bar again
// each time it grows (cumulative volume), delivers a bar twice, or resends
// its recent bars after a resubscription would otherwise count the volume
// again. The new version takes the place of the earlier one, and a bar that
// comes out of order takes its place in time (the open is the earliest
// bar's, the close the latest's). The latest 64 bars of a period are kept
// one by one; a bar older than those is dropped like late input. Trade
// ticks always add, whatever their times; a consolidator is fed either
// ticks or bars.
//
// Volumes add with saturation at the 64-bit limits; a NaN high or low on
// either side yields the other value. Input whose period would start outside
// the span of instants (a garbled time at its edge) is dropped: no bar could
// be stamped with it. Only boundary_start of such a time throws
// InterpreterError (Runtime, "UTC timestamp bucket should be representable").

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "zir/live/live_math.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"

namespace zir {

// One trade print as the consolidator reads it.
struct TradeTick {
  double price = 0;
  std::int64_t size = 0;
  UtcDateTime time{};
};

// Seconds in one bar of `size`.
std::int64_t bar_period_seconds(BarSize size) noexcept;

class BarConsolidator {
 public:
  explicit BarConsolidator(BarSize size);

  // The start of the period that holds `t`.
  UtcDateTime boundary_start(UtcDateTime t) const;

  // Adds a bar; returns the bar that closed, if one did.
  std::optional<Bar> update_bar(const Bar& bar);
  // Adds a trade as a one-price bar of its size at its period's start.
  std::optional<Bar> update_tick(const TradeTick& trade) {
    // Most ticks fall in the forming bar's period: they are folded here,
    // inline, without working out their bucket. A working bar's period is
    // always after the last closed one, so no lateness check is needed, and
    // without a working bar the period is empty, so no tick falls in it.
    // One unsigned comparison tests both ends (a time before the period
    // wraps to a large offset).
    const std::uint64_t offset = static_cast<std::uint64_t>(trade.time.time_since_epoch().count()) -
                                 static_cast<std::uint64_t>(working_from_.time_since_epoch().count());
    if (offset < working_span_) [[likely]] {
      // The forming bar lives in memory between calls, so each tick's high
      // and low wait for the store of the one before: compared as ordered
      // integers, that wait is a compare and a move, not the longer
      // floating-point max and min. A positive price's bits are its key and
      // compare as the price does with any other; a zero, negative or NaN
      // price takes the floating-point folds.
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(trade.price);
      if (bits - 1 < kInfinityBits) [[likely]] {
        const auto key = static_cast<std::int64_t>(bits);
        high_key_ = high_key_ > key ? high_key_ : key;
        low_key_ = low_key_ < key ? low_key_ : key;
      } else {
        fold_prices(trade.price, trade.price);
      }
      working_->c = trade.price;
      working_->v = live_math::saturating_add(working_->v, trade.size);
      return std::nullopt;
    }
    return update_tick_new_period(trade);
  }
  // Adds a real-time sub-bar `length_secs` long; returns the closed bar,
  // also when this sub-bar was the last one of its period.
  std::optional<Bar> update_sub_bar(const Bar& bar, std::int64_t length_secs);
  // Closes the working bar once `now` has reached its period's end.
  std::optional<Bar> scan(UtcDateTime now);
  // Whether the period holding `t` is at or before the latest closed one.
  bool is_closed(UtcDateTime t) const;
  // Closes the working bar now, whatever the time.
  std::optional<Bar> close_working();

  std::int64_t period_secs() const noexcept { return period_secs_; }
  // The forming bar, stamped with its period's start.
  std::optional<Bar> working() const;
  std::optional<std::int64_t> last_closed_start() const noexcept { return last_closed_start_; }

 private:
  std::int64_t bucket_seconds(UtcDateTime t) const noexcept;
  std::optional<Bar> update_at(std::int64_t start, const Bar& bar);
  std::optional<Bar> close(std::int64_t start, const Bar& bar);
  void start_working(std::int64_t start, const Bar& bar);
  // start_working, keeping the bar as the period's first part.
  void start_bars(std::int64_t start, const Bar& bar);
  // The forming bar's values become the bar's.
  void set_values(const Bar& bar) noexcept;
  // Folds one more bar of the period into the forming bar.
  void fold_part(const Bar& bar) noexcept;
  // The forming bar folded afresh from the period's parts, in time order.
  void refold() noexcept;
  std::optional<Bar> update_tick_new_period(const TradeTick& trade);
  // The forming bar with its high and low.
  Bar forming() const;
  // Folds a high and a low into the forming bar's (a NaN on either side
  // yields the other value).
  void fold_prices(double high, double low) noexcept;
  void set_high(double high) noexcept;
  void set_low(double low) noexcept;

  static constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000;

  std::int64_t period_secs_;
  // The working bar's values (its `t` unused) and its period start.
  std::optional<Bar> working_;
  std::int64_t working_start_ = 0;
  // The working bar's high and low as integers that order as they do
  // (negative zero just below positive zero); a NaN high is the least and a
  // NaN low the greatest, which no price has, so that any price replaces
  // them, and the NaN itself stays in the working bar.
  std::int64_t high_key_ = 0;
  std::int64_t low_key_ = 0;
  // The working period as its first instant and its length in
  // nanoseconds (0 without a working bar): the fast path of ticks.
  UtcDateTime working_from_{};
  std::uint64_t working_span_ = 0;
  std::optional<std::int64_t> last_closed_start_;
  std::optional<std::int64_t> suppress_start_;
  // The bars folded into the working period by their instants (empty when
  // ticks opened it), and the working bar folded from all but the latest of
  // them (absent when there is one), so that the latest's new versions are
  // folded without going over the others again.
  std::map<UtcDateTime, Bar> parts_;
  std::optional<Bar> before_latest_;
  // How many of the period's bars are kept one by one; the earlier ones are
  // folded into `settled_`, which covers the bars up to `settled_through_`.
  static constexpr std::size_t kKeptParts = 64;
  std::optional<Bar> settled_;
  std::optional<UtcDateTime> settled_through_;
  bool realtime_bar_seen_ = false;
};

}  // namespace zir
