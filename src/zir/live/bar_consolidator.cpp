#include "zir/live/bar_consolidator.h"

#include <bit>
#include <cmath>
#include <limits>

#include "zir/error/interpreter_error.h"
#include "zir/live/live_math.h"

namespace zir {
namespace {

UtcDateTime bucket_instant(std::int64_t seconds) {
  const std::optional<UtcDateTime> instant = utc_from_unix_seconds(seconds);
  if (!instant) throw InterpreterError::runtime("UTC timestamp bucket should be representable");
  return *instant;
}

constexpr std::int64_t kNanHigh = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNanLow = std::numeric_limits<std::int64_t>::max();

// A double's bits and the integer that orders as the double does (the
// negative ones' magnitude bits flipped), either way.
std::int64_t ordered_bits(std::int64_t bits) noexcept {
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

// Whether an instant can hold the period start: a garbled input time at the
// edge of the span of instants may lie in a period that starts outside it.
bool holdable(std::int64_t start) noexcept { return utc_from_unix_seconds(start).has_value(); }

// Folds a later bar of the same period into `into`.
void fold_into(Bar& into, const Bar& later) noexcept {
  into.h = live_math::fold_high(into.h, later.h);
  into.l = live_math::fold_low(into.l, later.l);
  into.c = later.c;
  into.v = live_math::saturating_add(into.v, later.v);
}

std::int64_t floor_to(std::int64_t seconds, std::int64_t period) noexcept {
  std::int64_t remainder = seconds % period;
  if (remainder < 0) remainder += period;
  return seconds - remainder;
}

}  // namespace

std::int64_t bar_period_seconds(BarSize size) noexcept {
  const auto at_least_one = [](std::uint8_t count) -> std::int64_t { return count == 0 ? 1 : count; };
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return 60;
    case BarSize::Kind::Minute5: return 300;
    case BarSize::Kind::Minute15: return 900;
    case BarSize::Kind::Minute30: return 1800;
    case BarSize::Kind::Minutes: return 60 * at_least_one(size.count());
    case BarSize::Kind::Hour1: return 3600;
    case BarSize::Kind::Hour4: return 14400;
    case BarSize::Kind::Hours: return 3600 * at_least_one(size.count());
    case BarSize::Kind::Daily: return 86400;
    case BarSize::Kind::Weekly: return 604800;
    case BarSize::Kind::Monthly: return 2592000;
  }
  return 86400;
}

BarConsolidator::BarConsolidator(BarSize size) : period_secs_(bar_period_seconds(size)) {}

std::int64_t BarConsolidator::bucket_seconds(UtcDateTime t) const noexcept {
  return floor_to(unix_seconds(t), period_secs_);
}

UtcDateTime BarConsolidator::boundary_start(UtcDateTime t) const { return bucket_instant(bucket_seconds(t)); }

std::optional<Bar> BarConsolidator::working() const {
  if (!working_) return std::nullopt;
  Bar bar = forming();
  bar.t = bucket_instant(working_start_);
  return bar;
}

Bar BarConsolidator::forming() const {
  Bar bar = *working_;
  if (high_key_ != kNanHigh) bar.h = std::bit_cast<double>(ordered_bits(high_key_));
  if (low_key_ != kNanLow) bar.l = std::bit_cast<double>(ordered_bits(low_key_));
  return bar;
}

void BarConsolidator::set_high(double high) noexcept {
  working_->h = high;
  high_key_ = high == high ? ordered_bits(std::bit_cast<std::int64_t>(high)) : kNanHigh;
}

void BarConsolidator::set_low(double low) noexcept {
  working_->l = low;
  low_key_ = low == low ? ordered_bits(std::bit_cast<std::int64_t>(low)) : kNanLow;
}

void BarConsolidator::fold_prices(double high, double low) noexcept {
  const Bar bar = forming();
  set_high(live_math::fold_high(bar.h, high));
  set_low(live_math::fold_low(bar.l, low));
}

std::optional<Bar> BarConsolidator::close(std::int64_t start, const Bar& bar) {
  last_closed_start_ = last_closed_start_ ? std::max(*last_closed_start_, start) : start;
  if (suppress_start_ && *suppress_start_ == start) {
    suppress_start_.reset();
    return std::nullopt;
  }
  Bar closed = bar;
  closed.t = bucket_instant(start);
  return closed;
}

std::optional<Bar> BarConsolidator::update_bar(const Bar& bar) {
  const std::int64_t start = bucket_seconds(bar.t);
  // No bar could be stamped with that period: dropped like late input.
  if (!holdable(start)) return std::nullopt;
  // Late input: its period was closed already, or lies before the forming
  // one. Taking it would emit the working bar early and an old period twice.
  if (last_closed_start_ && start <= *last_closed_start_) return std::nullopt;
  if (working_ && start < working_start_) return std::nullopt;
  if (!working_) {
    start_bars(start, bar);
    return std::nullopt;
  }
  if (start != working_start_) {
    const Bar old = forming();
    const std::int64_t old_start = working_start_;
    start_bars(start, bar);
    return close(old_start, old);
  }
  if (parts_.empty()) {  // a period that ticks opened: everything adds
    fold_part(bar);
    return std::nullopt;
  }
  // Older than every bar still kept one by one: whether it is one of them
  // again is no longer known, so it is dropped like late input.
  if (settled_through_ && bar.t <= *settled_through_) return std::nullopt;
  const UtcDateTime latest = parts_.rbegin()->first;
  if (bar.t > latest) {  // the usual case: the next bar of the period
    before_latest_ = forming();
    parts_.emplace_hint(parts_.end(), bar.t, bar);
    fold_part(bar);
  } else if (bar.t == latest) {  // the latest bar again, grown or revised
    parts_.rbegin()->second = bar;
    if (before_latest_) {
      set_values(*before_latest_);
      fold_part(bar);
    } else {
      set_values(bar);
    }
  } else {  // an earlier bar again, or one that came out of order
    parts_.insert_or_assign(bar.t, bar);
    refold();
  }
  // A long period of short bars (a week of five-second bars) keeps only its
  // latest bars one by one; the earlier ones are folded into one.
  if (parts_.size() > kKeptParts) {
    const auto earliest = parts_.begin();
    if (settled_) {
      fold_into(*settled_, earliest->second);
    } else {
      settled_ = earliest->second;
    }
    settled_through_ = earliest->first;
    parts_.erase(earliest);
  }
  return std::nullopt;
}

void BarConsolidator::start_bars(std::int64_t start, const Bar& bar) {
  start_working(start, bar);
  parts_.emplace(bar.t, bar);
}

void BarConsolidator::set_values(const Bar& bar) noexcept {
  working_ = bar;
  set_high(bar.h);
  set_low(bar.l);
}

void BarConsolidator::fold_part(const Bar& bar) noexcept {
  fold_prices(bar.h, bar.l);
  working_->c = bar.c;
  working_->v = live_math::saturating_add(working_->v, bar.v);
}

void BarConsolidator::refold() noexcept {
  auto part = parts_.begin();
  before_latest_.reset();
  if (settled_) {
    set_values(*settled_);
  } else {
    set_values(part->second);
    ++part;
  }
  for (; part != parts_.end(); ++part) {
    before_latest_ = forming();
    fold_part(part->second);
  }
}

std::optional<Bar> BarConsolidator::update_at(std::int64_t start, const Bar& bar) {
  // Late input: its period was closed already, or lies before the forming
  // one. Taking it would emit the working bar early and an old period twice.
  if (last_closed_start_ && start <= *last_closed_start_) return std::nullopt;
  if (working_ && start < working_start_) return std::nullopt;
  if (!working_) {
    start_working(start, bar);
    return std::nullopt;
  }
  if (start == working_start_) {
    fold_part(bar);
    return std::nullopt;
  }
  const Bar old = forming();
  const std::int64_t old_start = working_start_;
  start_working(start, bar);
  return close(old_start, old);
}

void BarConsolidator::start_working(std::int64_t start, const Bar& bar) {
  set_values(bar);
  parts_.clear();
  before_latest_.reset();
  settled_.reset();
  settled_through_.reset();
  working_start_ = start;
  working_from_ = bucket_instant(start);
  const std::optional<UtcDateTime> until = utc_from_unix_seconds(live_math::saturating_add(start, period_secs_));
  working_span_ = static_cast<std::uint64_t>((until ? *until : UtcDateTime::max()).time_since_epoch().count()) -
                  static_cast<std::uint64_t>(working_from_.time_since_epoch().count());
}

std::optional<Bar> BarConsolidator::update_tick_new_period(const TradeTick& trade) {
  Bar bar;
  bar.o = bar.h = bar.l = bar.c = trade.price;
  bar.v = trade.size;
  // The bar's own time is its period's start; a closed bar is stamped from
  // the start, so the tick's bucket is worked out once.
  const std::int64_t start = bucket_seconds(trade.time);
  if (!holdable(start)) return std::nullopt;
  return update_at(start, bar);
}

std::optional<Bar> BarConsolidator::update_sub_bar(const Bar& bar, std::int64_t length_secs) {
  if (length_secs > 0) {
    const std::int64_t start = bucket_seconds(bar.t);
    if (!holdable(start)) return std::nullopt;
    if (last_closed_start_ && *last_closed_start_ >= start) return std::nullopt;
    if (!realtime_bar_seen_) {
      realtime_bar_seen_ = true;
      // Joined part-way through a period: that period's bar would be partial.
      if (bar.t != bucket_instant(start)) suppress_start_ = start;
    }
  }
  std::optional<Bar> closed = update_bar(bar);
  if (length_secs < 1 || closed) return closed;
  if (working_ && live_math::saturating_add(unix_seconds(bar.t), length_secs) >=
                      live_math::saturating_add(working_start_, period_secs_)) {
    return close_working();
  }
  return std::nullopt;
}

std::optional<Bar> BarConsolidator::scan(UtcDateTime now) {
  if (working_ && unix_seconds(now) >= live_math::saturating_add(working_start_, period_secs_)) {
    return close_working();
  }
  return std::nullopt;
}

bool BarConsolidator::is_closed(UtcDateTime t) const {
  return last_closed_start_ && *last_closed_start_ >= bucket_seconds(t);
}

std::optional<Bar> BarConsolidator::close_working() {
  if (!working_) return std::nullopt;
  const Bar bar = forming();
  working_.reset();
  working_span_ = 0;
  parts_.clear();
  before_latest_.reset();
  settled_.reset();
  settled_through_.reset();
  return close(working_start_, bar);
}

}  // namespace zir
