#include "zir/backtest/opportunity_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include "common/borrowed.h"
#include "common/parallel/parallel.h"
#include "common/published_list.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/release_on_pool.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace opportunity_capture_detail {

// Levels are compared a hair below their value, so that a move of exactly
// the level counts despite rounding.
constexpr double kReversalSlack = 0.999999999999;
constexpr double kCaughtSlack = 0.999999999;

bool usable(double value) { return std::isfinite(value) && value > 0; }

// The reversal threshold of a move from `price` when the basis is the price.
inline double price_threshold(double price, double k) {
  return price > 0 && price <= std::numeric_limits<double>::max() ? k * price
                                                                  : std::numeric_limits<double>::infinity();
}

inline double threshold(const CapitalBasis& basis, double price, bool is_long, double x) {
  if (basis.is_price()) {
    return price > 0 && price <= std::numeric_limits<double>::max() ? x * price * kReversalSlack
                                                                    : std::numeric_limits<double>::infinity();
  }
  const std::optional<double> capital = basis.usable_at(price, is_long);
  return capital ? x * *capital * kReversalSlack : std::numeric_limits<double>::infinity();
}

Capture& operator+=(Capture& total, const Capture& part) {
  total.opportunities += part.opportunities;
  total.caught += part.caught;
  total.offered_return += part.offered_return;
  total.captured_return += part.captured_return;
  return total;
}

}  // namespace opportunity_capture_detail

namespace ocd = opportunity_capture_detail;

CapitalBasis::CapitalBasis(const Instrument& instrument, CollateralTerms terms)
    : instrument_(&instrument), terms_(terms), futures_(instrument.is_futures()) {
  if (futures_ && instrument.point_value && ocd::usable(*instrument.point_value)) {
    point_value_ = instrument.point_value;
  }
}

std::optional<double> CapitalBasis::futures_at(double price, bool is_long) const {
  if (!point_value_) return std::nullopt;
  try {
    return terms_.per_unit(*instrument_, is_long, price) / *point_value_;
  } catch (const InterpreterError&) {
    return std::nullopt;
  }
}

namespace opportunity_capture_detail {

// Whether price_threshold(price, k) is k * price.
inline bool usable_extreme(double price) { return price > 0 && price <= std::numeric_limits<double>::max(); }

// `when ? a : b` without a jump: the compiler makes a jump of the plain form,
// and in a price walk the question is a coin toss.
template <class P>
inline const P* pick(bool when, const P* a, const P* b) {
  const std::uintptr_t mask = std::uintptr_t{0} - static_cast<std::uintptr_t>(when);
  return reinterpret_cast<const P*>((reinterpret_cast<std::uintptr_t>(a) & mask) |
                                    (reinterpret_cast<std::uintptr_t>(b) & ~mask));
}

// The walk reads points either as PricePoints or, for a ticker with a usable
// close at every bar, straight from its closes (the point at i is bar i).
inline double price_of(const PricePoint& point) { return point.price; }
inline double price_of(const double& price) { return price; }
inline PricePoint point_at(const PricePoint* point, const PricePoint*) { return *point; }
inline PricePoint point_at(const double* price, const double* first) {
  return {static_cast<std::size_t>(price - first), *price};
}

// find_legs when the basis is the price itself and every price is finite,
// for several levels in one pass over the points. It is the hot loop of the
// measurement (every level of every ticker's bars).
//
// Each level is a lane. A lane first finds its first move of the level on
// its own (the undecided stretch, a few bars as a rule); from the point all
// lanes have got there, they step through the points together. A trending
// lane keeps its extreme signed (+price while rising, -price while falling),
// so that one step serves both directions with the same arithmetic as the
// plain rules: the extreme is a max, the turn a drop of k times the extreme
// from it. New extremes come at random within a leg, so the step takes the
// extreme without a jump (a max of the price, a masked choice of its point);
// only the rare turn is one. Lanes stepping together run side by side in the
// processor instead of one level's walk after another's. The legs replace
// what each output held (its room is kept for the next walk). Needs at least
// one point.
template <class P>
struct LegLane {
  double k = 0;
  std::vector<PriceLeg>* legs = nullptr;
  double sign = 1;  // +1 rising, -1 falling
  double extreme = 0;  // signed
  const P* extreme_at = nullptr;
  PricePoint start{};
  const P* next = nullptr;  // the lane's next point while it walks on its own

  // Walks the undecided stretch; false when the points end first.
  bool decide(const P* first, const P* end) {
    PricePoint low = point_at(first, first);
    PricePoint high = low;
    for (const P* p = first + 1; p != end; ++p) {
      const double price = price_of(*p);
      if (price - low.price >= price_threshold(low.price, k)) {
        begin_trend(low, p, 1);
        return true;
      }
      if (high.price - price >= price_threshold(high.price, k)) {
        begin_trend(high, p, -1);
        return true;
      }
      if (price < low.price) low = point_at(p, first);
      if (price > high.price) high = point_at(p, first);
    }
    return false;
  }

  void begin_trend(PricePoint from, const P* at, double direction) {
    start = from;
    sign = direction;
    extreme_at = at;
    extreme = direction * price_of(*at);
    next = at + 1;
  }

  // One point of a trend.
  void step(const P* p, const P* first) {
    const double signed_price = sign * price_of(*p);
    const bool further = signed_price > extreme;
    extreme = further ? signed_price : extreme;
    extreme_at = pick(further, p, extreme_at);
    if (extreme - signed_price >= k * (sign * extreme)) [[unlikely]] {
      // No turn from an extreme that is not a usable price (its threshold is
      // infinite), nor at a new extreme whose threshold underflowed to 0.
      if (!usable_extreme(sign * extreme) || further) return;
      const PricePoint top = point_at(extreme_at, first);
      legs->push_back({start.bar, top.bar, start.price, top.price, sign > 0});
      begin_trend(top, p, -sign);
    }
  }

  void finish(const P* first) {
    const PricePoint top = point_at(extreme_at, first);
    legs->push_back({start.bar, top.bar, start.price, top.price, sign > 0});
  }
};

// The lanes one after another, when one of them never decides (the points
// end first): that lane has no legs, and the others have no common point
// from which to step together.
template <class P>
void walk_lanes_apart(const P* first, const P* end, LegLane<P>* lanes, std::size_t count) {
  for (std::size_t l = 0; l < count; ++l) {
    LegLane<P>& lane = lanes[l];
    lane.legs->clear();
    if (!lane.decide(first, end)) continue;
    for (const P* p = lane.next; p != end; ++p) lane.step(p, first);
    lane.finish(first);
  }
}

template <class P, std::size_t N>
void walk_lanes(const P* first, const P* end, LegLane<P>* lanes) {
  // Each lane decides on its own and walks on its own up to where the last
  // one decided; from there all step together.
  const P* together = first + 1;
  for (std::size_t l = 0; l < N; ++l) {
    lanes[l].legs->clear();
    if (!lanes[l].decide(first, end)) return walk_lanes_apart(first, end, lanes, N);
    together = std::max(together, lanes[l].next);
  }
  for (std::size_t l = 0; l < N; ++l) {
    for (const P* p = lanes[l].next; p < together; ++p) lanes[l].step(p, first);
  }
  for (const P* p = together; p != end; ++p) {
    for (std::size_t l = 0; l < N; ++l) lanes[l].step(p, first);
  }
  for (std::size_t l = 0; l < N; ++l) lanes[l].finish(first);
}

// The legs at each fraction of `xs` into the matching output, up to four
// levels a pass; a level not above 0 has none.
template <class P>
void walk_legs_on_price(const P* first, const P* end, std::span<const double> xs,
                        std::span<std::vector<PriceLeg>* const> legs) {
  constexpr std::size_t kLanes = 4;
  LegLane<P> lanes[kLanes];
  std::size_t count = 0;
  auto walk = [&] {
    switch (count) {
      case 1: walk_lanes<P, 1>(first, end, lanes); break;
      case 2: walk_lanes<P, 2>(first, end, lanes); break;
      case 3: walk_lanes<P, 3>(first, end, lanes); break;
      default: walk_lanes<P, 4>(first, end, lanes); break;
    }
    count = 0;
  };
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!(xs[i] > 0)) {
      legs[i]->clear();
      continue;
    }
    lanes[count] = LegLane<P>{};
    lanes[count].k = xs[i] * kReversalSlack;
    lanes[count].legs = legs[i];
    if (++count == kLanes) walk();
  }
  if (count != 0) walk();
}

void find_legs_on_price(const std::vector<PricePoint>& points, double x, std::vector<PriceLeg>& legs) {
  std::vector<PriceLeg>* out[1] = {&legs};
  walk_legs_on_price(points.data(), points.data() + points.size(), std::span<const double>(&x, 1),
                     std::span<std::vector<PriceLeg>* const>(out));
}

}  // namespace opportunity_capture_detail

std::vector<PriceLeg> find_legs(const std::vector<PricePoint>& points, const CapitalBasis& basis, double x) {
  std::vector<PriceLeg> legs;
  if (points.size() < 2 || !(x > 0)) return legs;
  if (basis.is_price() && std::all_of(points.begin(), points.end(),
                                      [](const PricePoint& point) { return std::isfinite(point.price); })) {
    ocd::find_legs_on_price(points, x, legs);
    return legs;
  }
  enum class Trend : std::uint8_t { Undecided, Rising, Falling };
  Trend trend = Trend::Undecided;
  PricePoint low = points.front();
  PricePoint high = points.front();
  PricePoint start;
  PricePoint extreme;
  auto finish = [&](bool rising) {
    legs.push_back({start.bar, extreme.bar, start.price, extreme.price, rising});
  };
  for (std::size_t i = 1; i < points.size(); ++i) {
    const PricePoint point = points[i];
    const double p = point.price;
    if (!std::isfinite(p)) continue;
    switch (trend) {
      case Trend::Undecided:
        if (p - low.price >= ocd::threshold(basis, low.price, true, x)) {
          trend = Trend::Rising;
          start = low;
          extreme = point;
        } else if (high.price - p >= ocd::threshold(basis, high.price, false, x)) {
          trend = Trend::Falling;
          start = high;
          extreme = point;
        } else {
          if (p < low.price) low = point;
          if (p > high.price) high = point;
        }
        break;
      case Trend::Rising:
        if (p > extreme.price) {
          extreme = point;
        } else if (extreme.price - p >= ocd::threshold(basis, extreme.price, false, x)) {
          finish(true);
          trend = Trend::Falling;
          start = extreme;
          extreme = point;
        }
        break;
      case Trend::Falling:
        if (p < extreme.price) {
          extreme = point;
        } else if (p - extreme.price >= ocd::threshold(basis, extreme.price, true, x)) {
          finish(false);
          trend = Trend::Rising;
          start = extreme;
          extreme = point;
        }
        break;
    }
  }
  if (trend != Trend::Undecided) finish(trend == Trend::Rising);
  return legs;
}

void sort_spans(std::vector<TradeSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const TradeSpan& a, const TradeSpan& b) {
    return a.entry_bar != b.entry_bar ? a.entry_bar < b.entry_bar : a.exit_bar < b.exit_bar;
  });
}

Capture measure(const std::vector<PriceLeg>& legs, std::vector<TradeSpan> spans, bool is_long,
                const CapitalBasis& basis, double x) {
  sort_spans(spans);
  return measure_sorted(legs, spans, is_long, basis, x);
}

namespace opportunity_capture_detail {

// std::partition_point over [begin, end), for a point near `begin` as a
// rule: steps of 1, 2, 4, ... from it, then a bisection of the last step.
template <class It, class Pred>
It gallop(It begin, It end, Pred pred) {
  std::ptrdiff_t step = 1;
  It low = begin;  // pred holds before it
  while (end - low > step && pred(*(low + step - 1))) {
    low += step;
    step *= 2;
  }
  return std::partition_point(low, end - low > step ? low + step : end, pred);
}

// What the spans took of one leg of their side: the union of their own
// returns over it (covered) and the same in the leg's terms (taken). Spans
// from `from` on are read; those before it must all end by the leg's start.
struct LegTake {
  double covered = 0;
  double taken = 0;
};
// The capital a span ties up per unit at price `in`, when usable (finite
// and above 0); kPrice: the basis is the price itself.
template <bool kPrice>
inline bool own_basis_of(const CapitalBasis& basis, double in, bool is_long, double& out) {
  if constexpr (kPrice) {
    out = in;
    return in > 0 && in <= std::numeric_limits<double>::max();
  } else {
    const std::optional<double> found = basis.usable_at(in, is_long);
    if (!found) return false;
    out = *found;
    return true;
  }
}

template <bool kPrice>
__attribute__((always_inline)) inline LegTake take_of_leg(const PriceLeg& leg, double leg_basis,
                                                          const std::vector<TradeSpan>& spans, std::size_t from,
                                                          bool is_long, const CapitalBasis& basis) {
  const double side = is_long ? 1.0 : -1.0;
  const auto before_end = [&](const TradeSpan& span) { return span.entry_bar < leg.end_bar; };
  // The spans are in entry order: when the one before `from` enters before
  // the leg ends, so do all before it, and the end is found stepping over
  // the spans the loop below reads anyway.
  std::size_t end = std::min(from, spans.size());
  if (from == 0 || (from <= spans.size() && before_end(spans[from - 1]))) {
    while (end < spans.size() && before_end(spans[end])) ++end;
  } else {
    end = static_cast<std::size_t>(std::partition_point(spans.begin(), spans.end(), before_end) - spans.begin());
  }

  LegTake take;
  bool counted = false;
  std::size_t counted_end = 0;
  double previous_own = 0;
  double previous_relative = 0;
  for (std::size_t i = from; i < end; ++i) {
    const TradeSpan& span = spans[i];
    if (span.exit_bar <= leg.start_bar) continue;
    const double in = span.entry_bar >= leg.start_bar ? span.entry_price : leg.start_price;
    const double out = span.exit_bar <= leg.end_bar ? span.exit_price : leg.end_price;
    double own_basis = 0;
    const bool usable_basis = own_basis_of<kPrice>(basis, in, is_long, own_basis);
    const double move = side * (out - in);
    if (!usable_basis || !std::isfinite(move)) continue;
    const double own = move / own_basis;
    const double relative = move / leg_basis;
    const std::size_t overlap_start = std::max(span.entry_bar, leg.start_bar);
    const std::size_t overlap_end = std::min(span.exit_bar, leg.end_bar);
    if (counted && overlap_start < counted_end) {
      if (own > previous_own) {
        take.covered += own - previous_own;
        take.taken += relative - previous_relative;
        counted_end = std::max(counted_end, overlap_end);
        previous_own = own;
        previous_relative = relative;
      }
    } else {
      take.covered += own;
      take.taken += relative;
      counted_end = overlap_end;
      counted = true;
      previous_own = own;
      previous_relative = relative;
    }
  }
  return take;
}

}  // namespace opportunity_capture_detail

Capture measure_sorted(const std::vector<PriceLeg>& legs, const std::vector<TradeSpan>& spans, bool is_long,
                       const CapitalBasis& basis, double x) {
  const double side = is_long ? 1.0 : -1.0;
  Capture capture;
  std::size_t cursor = 0;
  for (const PriceLeg& leg : legs) {
    if (leg.rising != is_long) continue;
    const std::optional<double> leg_basis = basis.usable_at(leg.start_price, is_long);
    if (!leg_basis) continue;
    ++capture.opportunities;
    capture.offered_return += side * (leg.end_price - leg.start_price) / *leg_basis;

    while (cursor < spans.size() && spans[cursor].exit_bar <= leg.start_bar) ++cursor;
    const ocd::LegTake take = basis.is_price()
                                  ? ocd::take_of_leg<true>(leg, *leg_basis, spans, cursor, is_long, basis)
                                  : ocd::take_of_leg<false>(leg, *leg_basis, spans, cursor, is_long, basis);
    capture.captured_return += take.taken;
    if (take.covered >= x * ocd::kCaughtSlack) ++capture.caught;
  }
  return capture;
}

SideOffer offer_of(const std::vector<PriceLeg>& legs, bool is_long, const CapitalBasis& basis) {
  const double side = is_long ? 1.0 : -1.0;
  SideOffer offer;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const PriceLeg& leg = legs[i];
    if (i > 0 && (leg.start_bar < legs[i - 1].start_bar || leg.end_bar < legs[i - 1].end_bar)) {
      offer.legs_in_order = false;
    }
    if (leg.rising != is_long) continue;
    const std::optional<double> leg_basis = basis.usable_at(leg.start_price, is_long);
    if (!leg_basis) continue;
    ++offer.opportunities;
    offer.offered_return += side * (leg.end_price - leg.start_price) / *leg_basis;
  }
  return offer;
}

namespace opportunity_capture_detail {

// measure_sorted_from with the legs in order and a level above 0; kPrice:
// the basis is the price itself.
template <bool kPrice>
Capture measure_reached(const SideOffer& offer, const std::vector<PriceLeg>& legs, const std::vector<TradeSpan>& spans,
                        bool is_long, const CapitalBasis& basis, double x) {
  Capture capture;
  capture.opportunities = offer.opportunities;
  capture.offered_return = offer.offered_return;
  // A span reaches the legs that end after its entry and start before its
  // exit: with the legs in order of both, a run found by search forward.
  // The spans come by entry, so the runs' starts only grow; the legs are
  // taken once each, in order, as the runs go.
  std::size_t next_leg = 0;
  std::size_t cursor = 0;
  for (const TradeSpan& span : spans) {
    const auto ends_by_entry = [&](const PriceLeg& leg) { return leg.end_bar <= span.entry_bar; };
    // The next span's run starts a few legs on, as a rule: stepped to, and
    // searched for past those.
    auto first = legs.begin() + static_cast<std::ptrdiff_t>(next_leg);
    for (int step = 0; step < 8 && first != legs.end() && ends_by_entry(*first); ++step) ++first;
    if (first != legs.end() && ends_by_entry(*first)) first = gallop(first, legs.end(), ends_by_entry);
    // The run is read leg by leg below: its end is found stepping.
    auto last = first;
    while (last != legs.end() && last->start_bar < span.exit_bar) ++last;
    for (auto leg = first; leg != last; ++leg) {
      if (leg->rising != is_long) continue;
      double leg_basis = 0;
      if (!own_basis_of<kPrice>(basis, leg->start_price, is_long, leg_basis)) continue;
      while (cursor < spans.size() && spans[cursor].exit_bar <= leg->start_bar) ++cursor;
      const LegTake take = take_of_leg<kPrice>(*leg, leg_basis, spans, cursor, is_long, basis);
      capture.captured_return += take.taken;
      if (take.covered >= x * kCaughtSlack) ++capture.caught;
    }
    next_leg = std::max(next_leg, static_cast<std::size_t>(last - legs.begin()));
  }
  return capture;
}

}  // namespace opportunity_capture_detail

Capture measure_sorted_from(const SideOffer& offer, const std::vector<PriceLeg>& legs,
                            const std::vector<TradeSpan>& spans, bool is_long, const CapitalBasis& basis, double x) {
  // A leg no span reaches is caught only at a level not above 0.
  if (!offer.legs_in_order || !(x * ocd::kCaughtSlack > 0)) return measure_sorted(legs, spans, is_long, basis, x);
  return basis.is_price() ? ocd::measure_reached<true>(offer, legs, spans, is_long, basis, x)
                          : ocd::measure_reached<false>(offer, legs, spans, is_long, basis, x);
}

namespace opportunity_capture_detail {

// A ticker's usable closes: with one at every bar and the price as basis the
// walk reads the closes in place (dense); otherwise `points` holds them.
struct TickerPoints {
  bool dense = false;
  std::size_t count = 0;
};

TickerPoints gather_points(std::span<const double> closes, std::span<const std::uint8_t> mask, bool price_basis,
                           std::vector<PricePoint>& points) {
  const std::size_t bar_count = std::min(mask.size(), closes.size());
  // Every bar a point: the price walk reads the closes themselves.
  bool every_bar = true;
  for (std::size_t j = 0; j < bar_count; ++j) {
    const double close = closes[j];
    every_bar &= mask[j] != 0 && close > 0 && close <= std::numeric_limits<double>::max();
  }
  const bool dense = every_bar && price_basis;
  if (dense) return {true, bar_count};
  points.resize(bar_count);
  std::size_t count = 0;
  for (std::size_t j = 0; j < bar_count; ++j) {
    const double close = closes[j];
    points[count] = {j, close};
    count += mask[j] != 0 && close > 0 && close <= std::numeric_limits<double>::max() ? 1 : 0;
  }
  points.resize(count);
  return {false, count};
}

// The legs of a ticker with at least two points at each fraction of `xs`,
// into the matching output of `legs`; a null basis is the price.
void legs_at(std::span<const double> xs, const TickerPoints& found, const double* closes,
             const std::vector<PricePoint>& points, const CapitalBasis* basis,
             std::span<std::vector<PriceLeg>* const> legs) {
  if (basis != nullptr && !basis->is_price()) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (xs[i] > 0) {
        *legs[i] = find_legs(points, *basis, xs[i]);
      } else {
        legs[i]->clear();
      }
    }
    return;
  }
  // The points are finite: the price basis takes the direct walk.
  if (found.dense) {
    walk_legs_on_price(closes, closes + found.count, xs, legs);
  } else {
    walk_legs_on_price(points.data(), points.data() + points.size(), xs, legs);
  }
}

// The levels (percents) as fractions.
std::vector<double> fractions_of(const std::vector<double>& levels) {
  std::vector<double> xs(levels.size());
  for (std::size_t level = 0; level < levels.size(); ++level) xs[level] = levels[level] / 100;
  return xs;
}

}  // namespace opportunity_capture_detail

std::vector<std::vector<PriceLeg>> find_legs_at_levels(const std::vector<PricePoint>& points,
                                                       const CapitalBasis& basis, const std::vector<double>& xs) {
  std::vector<std::vector<PriceLeg>> out(xs.size());
  const bool finite = std::all_of(points.begin(), points.end(),
                                  [](const PricePoint& point) { return std::isfinite(point.price); });
  if (points.size() < 2 || !basis.is_price() || !finite) {
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = find_legs(points, basis, xs[i]);
    return out;
  }
  std::vector<std::vector<PriceLeg>*> outputs;
  for (std::vector<PriceLeg>& legs : out) outputs.push_back(&legs);
  ocd::legs_at(xs, ocd::TickerPoints{false, points.size()}, nullptr, points, &basis, outputs);
  return out;
}

// The legs of the tickers whose basis is the price, per level, worked out
// away from the bars. The work is queued on the compute pool and done once, by
// whoever claims it first: a pool thread that picks it up, or the thread
// that needs the legs (or drops them) before any did, which then works them
// out itself or marks them dropped. Whoever finds it claimed waits for the
// claimer to finish. Nobody ever waits for a queued task to be picked up, so
// nothing hangs when the pool has no thread to spare, and the queued task
// holds the work alive without reading anything once the work is claimed.
struct Backtester::LegsAhead::Work {
  enum State : std::uint8_t { NotDone = 0, Unmeasured = 1, Ready = 2 };
  // One ticker's rows (their values stay put until something changes the
  // prices, which drops the work first) and whether its basis is the price.
  struct Source {
    std::span<const double> closes;
    std::span<const std::uint8_t> mask;
    bool usable = false;
    // The arrays the rows read in place, if they do (arrays never change).
    Array closes_owner;
    Array mask_owner;
  };
  std::vector<double> levels;
  std::size_t tickers = 0;
  std::vector<Source> sources;
  std::vector<std::uint8_t> state;          // per ticker
  std::vector<std::vector<PriceLeg>> legs;  // ticker * levels + level
  std::vector<SideOffer> offers;            // (ticker * levels + level) * 2, + 1 for the short side
  // Kept in a store for other runs: a run that no longer needs it lets go
  // of it without cancelling it for them (its sources are held there).
  bool shared = false;

  // Runs the work unless someone claimed it before.
  void run_if_unclaimed() {
    if (claimed_.exchange(true)) return;
    try {
      work_out();
    } catch (...) {  // out of memory: the tickers not done are worked out afresh
    }
    settle();
  }
  // The legs, worked out here when nobody has started on them.
  void finish() {
    if (settled()) return;
    if (!claimed_.exchange(true)) {
      try {
        work_out();
      } catch (...) {
      }
      settle();
      return;
    }
    wait();
  }
  // No legs: they never start, or the one working them out is waited for.
  void cancel() {
    if (settled()) return;
    if (!claimed_.exchange(true)) {
      settle();
      return;
    }
    wait();
  }

 private:
  void work_out() {
    const std::size_t level_count = levels.size();
    const std::vector<double> xs = ocd::fractions_of(levels);
    const CapitalBasis price_basis = CapitalBasis::of_price();
    quenlor::parallel::isolate([&] {
      quenlor::parallel::for_ranges(0, tickers, [&](quenlor::parallel::IndexRange range) {
        // The walk grows its legs in lists kept for the range; each ticker's
        // are then kept in lists of their own size.
        std::vector<PricePoint> points;
        std::vector<std::vector<PriceLeg>> walked(level_count);
        std::vector<std::vector<PriceLeg>*> outputs(level_count);
        for (std::size_t level = 0; level < level_count; ++level) outputs[level] = &walked[level];
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
          const Source& source = sources[t];
          if (!source.usable) continue;
          try {
            const ocd::TickerPoints found = ocd::gather_points(source.closes, source.mask, true, points);
            if (found.count < 2) {
              state[t] = Unmeasured;
              continue;
            }
            ocd::legs_at(xs, found, source.closes.data(), points, nullptr, outputs);
            for (std::size_t level = 0; level < level_count; ++level) {
              const std::size_t slot = t * level_count + level;
              legs[slot].assign(walked[level].begin(), walked[level].end());
              offers[slot * 2] = offer_of(legs[slot], true, price_basis);
              offers[slot * 2 + 1] = offer_of(legs[slot], false, price_basis);
            }
            state[t] = Ready;
          } catch (...) {
            state[t] = NotDone;
          }
        }
      });
    });
  }
  // Settled work is read by every run that shares it, on every worker at
  // once: they only read the flag, which leaves its cache line in every
  // core's cache, instead of each claiming and locking it in turn.
  bool settled() const noexcept { return done_.load(std::memory_order_acquire); }
  void settle() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_.store(true, std::memory_order_release);
    }
    settled_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [&] { return done_.load(std::memory_order_relaxed); });
  }

  std::atomic<bool> claimed_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  std::atomic<bool> done_{false};
};

// Finished legs with copies of what they were made of. Few are kept: the
// runs that share them read the same bars. Every run of an optimisation
// looks here, on every worker at once: a look-up takes no lock and writes
// nothing shared (with `lent`, the legs found are handed out without a
// count, for runs that all end before the store does).
class SharedOpportunityLegs {
 public:
  using Work = Backtester::LegsAhead::Work;

  SharedOpportunityLegs(bool lent, LegsAheadRunner ahead) : lent_(lent), ahead_(std::move(ahead)) {}

  std::shared_ptr<Work> find(const Work& wanted) const {
    const Entry* entry = entries_.find([&](const Entry& kept) {
      return kept.work->levels == wanted.levels && kept.work->tickers == wanted.tickers && made_of(kept, wanted);
    });
    if (entry == nullptr) return nullptr;
    return lent_ ? quenlor::borrowed(entry->work) : entry->work;
  }
  // `work` is done: nothing reads its sources any more, which are let go.
  void offer(const std::shared_ptr<Work>& work) {
    Entry entry = entry_of(work, true);
    work->sources.clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < kMostKept) {
      work->shared = true;
      entries_.add(std::move(entry));
    }
  }

  bool makes_ahead() const noexcept { return static_cast<bool>(ahead_); }
  // `work`, not made yet, kept and its making handed ahead; or the same
  // legs, kept meanwhile by another run. Null when the store keeps no more.
  std::shared_ptr<Work> keep_ahead(const std::shared_ptr<Work>& work) {
    // Its sources stay with it: the making reads them.
    Entry entry = entry_of(work, false);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (std::shared_ptr<Work> kept = find(*work)) return kept;
      if (entries_.size() >= kMostKept) return nullptr;
      work->shared = true;
      entries_.add(std::move(entry));
    }
    ahead_([work]() noexcept { work->run_if_unclaimed(); });
    return lent_ ? quenlor::borrowed(work) : work;
  }

 private:
  // Where the offering run read a ticker's rows, with the arrays that hold
  // them when it read them in place: held here, their buffers stay put and
  // unchanged, so a run reading the same addresses reads the same bytes.
  struct View {
    const double* closes = nullptr;
    const std::uint8_t* mask = nullptr;
    Array closes_owner;
    Array mask_owner;
  };
  struct Entry {
    std::shared_ptr<Work> work;
    std::vector<std::vector<double>> closes;
    std::vector<std::vector<std::uint8_t>> masks;
    std::vector<bool> usable;
    std::vector<View> views;
  };
  static constexpr std::size_t kMostKept = 4;

  // What `work` is made of, copied (its arrays moved, with `take`).
  static Entry entry_of(const std::shared_ptr<Work>& work, bool take) {
    Entry entry{work, {}, {}, {}, {}};
    for (Work::Source& source : work->sources) {
      entry.closes.emplace_back(source.closes.begin(), source.closes.end());
      entry.masks.emplace_back(source.mask.begin(), source.mask.end());
      entry.usable.push_back(source.usable);
      entry.views.push_back({source.closes.data(), source.mask.data(),
                             take ? std::move(source.closes_owner) : source.closes_owner,
                             take ? std::move(source.mask_owner) : source.mask_owner});
    }
    return entry;
  }

  // The same bytes, ticker by ticker: the same held buffer, else compared.
  static bool made_of(const Entry& entry, const Work& wanted) {
    if (entry.closes.size() != wanted.sources.size()) return false;
    for (std::size_t t = 0; t < wanted.sources.size(); ++t) {
      const Work::Source& source = wanted.sources[t];
      const std::vector<double>& closes = entry.closes[t];
      const std::vector<std::uint8_t>& mask = entry.masks[t];
      if (entry.usable[t] != source.usable || closes.size() != source.closes.size() ||
          mask.size() != source.mask.size()) {
        return false;
      }
      const View& view = entry.views[t];
      const bool same_closes = view.closes_owner.element_count() != 0 && view.closes == source.closes.data();
      const bool same_mask = view.mask_owner.element_count() != 0 && view.mask == source.mask.data();
      if (!same_closes && !closes.empty() &&
          std::memcmp(closes.data(), source.closes.data(), closes.size() * sizeof(double)) != 0) {
        return false;
      }
      if (!same_mask && !mask.empty() && std::memcmp(mask.data(), source.mask.data(), mask.size()) != 0) return false;
    }
    return true;
  }

  std::mutex mutex_;                       // adds
  quenlor::PublishedList<Entry> entries_;  // never changed once offered
  bool lent_;
  LegsAheadRunner ahead_;

 public:
  // usable_price_counts: the counts of the rows at these addresses, made
  // once. The arrays the rows read are held with their counts: their
  // buffers stay put and unchanged, so rows at the same addresses hold the
  // same bytes.
  const std::uint32_t* usable_price_counts(const BarData& bars, std::size_t ticker, std::size_t& counted) {
    if (ticker >= bars.price_low.size() || ticker >= bars.price_high.size() || ticker >= bars.price_close.size() ||
        ticker >= bars.mask_cache.size()) {
      return nullptr;
    }
    const Array* owners[4] = {&bars.price_low.owner(ticker), &bars.price_high.owner(ticker),
                              &bars.price_close.owner(ticker), &bars.mask_cache.owner(ticker)};
    for (const Array* owner : owners) {
      if (owner->element_count() == 0) return nullptr;
    }
    const void* data[4] = {bars.price_low[ticker].data(), bars.price_high[ticker].data(),
                           bars.price_close[ticker].data(), bars.mask_cache[ticker].data()};
    const std::size_t sizes[4] = {bars.price_low[ticker].size(), bars.price_high[ticker].size(),
                                  bars.price_close[ticker].size(), bars.mask_cache[ticker].size()};
    const auto made_of = [&](const PriceCounts& counts) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (counts.data[k] != data[k] || counts.sizes[k] != sizes[k]) return false;
      }
      return true;
    };
    if (const PriceCounts* counts = counts_.find(made_of)) {
      counted = counts->unusable_before.size() - 1;
      return counts->unusable_before.data();
    }
    constexpr std::size_t kMostKept = 256;
    PriceCounts made;
    const std::size_t bar_count = std::min({sizes[0], sizes[1], sizes[2], sizes[3]});
    const auto usable = [](double x) { return x > 0 && x <= std::numeric_limits<double>::max(); };
    const double* lows = bars.price_low[ticker].data();
    const double* highs = bars.price_high[ticker].data();
    const double* closes = bars.price_close[ticker].data();
    const std::uint8_t* mask = bars.mask_cache[ticker].data();
    made.unusable_before.resize(bar_count + 1);
    std::uint32_t unusable = 0;
    for (std::size_t b = 0; b < bar_count; ++b) {
      made.unusable_before[b] = unusable;
      unusable += mask[b] == 0 || !usable(lows[b]) || !usable(highs[b]) || !usable(closes[b]) ? 1 : 0;
    }
    made.unusable_before[bar_count] = unusable;
    for (std::size_t k = 0; k < 4; ++k) {
      made.owners[k] = *owners[k];
      made.data[k] = data[k];
      made.sizes[k] = sizes[k];
    }
    const std::lock_guard<std::mutex> lock(counts_mutex_);
    // Another run may have made the same counts meanwhile: either serves.
    if (counts_.size() >= kMostKept) return nullptr;
    counted = bar_count;
    return counts_.add(std::move(made)).unusable_before.data();
  }

 private:
  struct PriceCounts {
    Array owners[4];  // low, high, close, data flags
    const void* data[4] = {};
    std::size_t sizes[4] = {};
    std::vector<std::uint32_t> unusable_before;
  };
  std::mutex counts_mutex_;                     // adds
  quenlor::PublishedList<PriceCounts> counts_;  // never changed once made, read without the lock
};

const std::uint32_t* usable_price_counts(SharedOpportunityLegs& shared, const BarData& bars, std::size_t ticker,
                                         std::size_t& counted) {
  return shared.usable_price_counts(bars, ticker, counted);
}

std::shared_ptr<SharedOpportunityLegs> make_shared_opportunity_legs(bool lent, LegsAheadRunner ahead) {
  return std::make_shared<SharedOpportunityLegs>(lent, std::move(ahead));
}

Backtester::LegsAhead::LegsAhead() = default;
Backtester::LegsAhead::~LegsAhead() { drop(); }
Backtester::LegsAhead::LegsAhead(const LegsAhead&) {}
Backtester::LegsAhead& Backtester::LegsAhead::operator=(const LegsAhead& other) {
  if (this != &other) drop();
  return *this;
}
Backtester::LegsAhead::LegsAhead(LegsAhead&& other) noexcept { other.drop(); }
Backtester::LegsAhead& Backtester::LegsAhead::operator=(LegsAhead&& other) noexcept {
  if (this != &other) {
    drop();
    other.drop();
  }
  return *this;
}

void Backtester::LegsAhead::drop() noexcept {
  if (!work) return;
  if (!work->shared) work->cancel();
  work.reset();
}

void Backtester::start_opportunity_legs() {
  legs_ahead_.drop();
  // A corporate action due in the run changes the closes the legs are
  // made of: post-processing works them out then.
  for (const auto& actions : bars.corporate_actions_by_bar) {
    if (!actions.empty()) return;
  }
  const std::size_t tickers = ticker_signals.size();
  const std::vector<double>& levels = settings.opportunity_levels;
  if (tickers == 0 || levels.empty()) return;

  auto work = std::make_shared<LegsAhead::Work>();
  work->levels = levels;
  work->tickers = tickers;
  work->sources.resize(tickers);
  for (std::size_t t = 0; t < tickers; ++t) {
    if (t >= bars.price_close.size() || t >= bars.mask_cache.size() || t >= instruments.size()) continue;
    work->sources[t] = {bars.price_close[t], bars.mask_cache[t], !instruments[t].is_futures(),
                        bars.price_close.owner(t), bars.mask_cache.owner(t)};
  }
  // Legs shared already are found by their sources alone.
  if (shared_legs) {
    if (std::shared_ptr<LegsAhead::Work> found = shared_legs->find(*work)) {
      legs_ahead_.work = std::move(found);
      return;
    }
  }
  work->state.assign(tickers, LegsAhead::Work::NotDone);
  work->legs.resize(tickers * levels.size());
  work->offers.resize(tickers * levels.size() * 2);
  if (shared_legs) {
    // Made ahead where the store can have them made: the runs that need the
    // same legs meanwhile (every worker's first, at once) find them kept and
    // wait for them only if they come to them before they are made.
    if (shared_legs->makes_ahead()) {
      if (std::shared_ptr<LegsAhead::Work> kept = shared_legs->keep_ahead(work)) {
        legs_ahead_.work = std::move(kept);
        return;
      }
    }
    work->run_if_unclaimed();
    shared_legs->offer(work);
    legs_ahead_.work = std::move(work);
    return;
  }
  quenlor::parallel::enqueue([work]() noexcept { work->run_if_unclaimed(); });
  legs_ahead_.work = std::move(work);
}

void Backtester::calc_opportunity_capture() {
  const std::vector<double>& levels = settings.opportunity_levels;
  const std::vector<UtcDateTime>& dates = bars.dates();
  // The axis position of a time, searched forward from `hint` when the
  // time is not before the date there (a ticker's trades come in order).
  auto axis_position = [&](UtcDateTime time, std::size_t hint, std::size_t guess) -> std::size_t {
    if (dates.empty()) return 0;
    // The first date not before the time is at the guess, as a rule.
    if (guess < dates.size() && dates[guess] == time && (guess == 0 || dates[guess - 1] < time)) return guess;
    const bool ahead = hint < dates.size() && !(time < dates[hint]);
    const auto found = ahead ? ocd::gallop(dates.begin() + static_cast<std::ptrdiff_t>(hint), dates.end(),
                                           [&](UtcDateTime date) { return date < time; })
                             : std::lower_bound(dates.begin(), dates.end(), time);
    return std::min(static_cast<std::size_t>(found - dates.begin()), dates.size() - 1);
  };
  const CollateralTerms terms = collateral_terms();
  const std::size_t tickers = ticker_signals.size();
  const std::size_t level_count = levels.size();
  // The legs worked out while the bars ran, when they are of these levels
  // and tickers (nothing has changed the prices since: that drops them).
  const LegsAhead::Work* ahead = nullptr;
  if (legs_ahead_.work) {
    legs_ahead_.work->finish();
    if (legs_ahead_.work->levels == levels && legs_ahead_.work->tickers == tickers) ahead = legs_ahead_.work.get();
  }
  // Each ticker is measured on its own (on the compute pool: the walks read
  // only the prices and the closed trades); the totals then add the tickers
  // in index order, the same sums in the same order as one pass would make.
  std::vector<std::pair<Capture, Capture>> per_ticker(tickers * level_count);
  std::vector<std::uint8_t> measured(tickers, 0);
  const std::vector<double> xs = ocd::fractions_of(levels);
  auto measure_tickers = [&](quenlor::parallel::IndexRange range) {
    std::vector<PricePoint> points;
    std::vector<std::vector<PriceLeg>> legs(level_count);
    std::vector<std::vector<PriceLeg>*> outputs(level_count);
    for (std::size_t level = 0; level < level_count; ++level) outputs[level] = &legs[level];
    // The spans in room the thread keeps (nothing here runs pool work).
    thread_local std::vector<TradeSpan> longs;
    thread_local std::vector<TradeSpan> shorts;
    const auto in_order = [](const std::vector<TradeSpan>& spans) {
      return std::is_sorted(spans.begin(), spans.end(), [](const TradeSpan& a, const TradeSpan& b) {
        return a.entry_bar != b.entry_bar ? a.entry_bar < b.entry_bar : a.exit_bar < b.exit_bar;
      });
    };
    auto gather_spans = [&](std::size_t t) {
      longs.clear();
      shorts.clear();
      if (const auto list = book.trades.find(t); list != book.trades.end()) {
        std::size_t hint = 0;
        for (const Trade& trade : list->second) {
          if (trade.is_open) continue;
          const std::size_t entry = axis_position(trade.entry_datetime, hint, dates.size());
          // The exit, as a rule, the bars held after the entry.
          const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(trade.bars_in_trade, dates.size()));
          const std::size_t exit = axis_position(trade.exit_datetime, entry, entry + held);
          hint = exit;
          (trade.is_long ? longs : shorts).push_back({entry, exit, trade.entry_price, trade.exit_price});
        }
      }
      // Already in order, as a rule: a stable sort would keep it as it is.
      if (!in_order(longs)) sort_spans(longs);
      if (!in_order(shorts)) sort_spans(shorts);
    };
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      if (t >= bars.price_close.size() || t >= bars.mask_cache.size()) continue;
      const CapitalBasis basis(instruments[t], terms);
      if (ahead != nullptr && ahead->state[t] != LegsAhead::Work::NotDone && basis.is_price()) {
        if (ahead->state[t] == LegsAhead::Work::Unmeasured) continue;
        gather_spans(t);
        for (std::size_t level = 0; level < level_count; ++level) {
          const double x = xs[level];
          const std::size_t slot = t * level_count + level;
          const std::vector<PriceLeg>& ready = ahead->legs[slot];
          per_ticker[slot] = {measure_sorted_from(ahead->offers[slot * 2], ready, longs, true, basis, x),
                              measure_sorted_from(ahead->offers[slot * 2 + 1], ready, shorts, false, basis, x)};
        }
        measured[t] = 1;
        continue;
      }
      const BarRows<double>::Row& closes = bars.price_close[t];
      const ocd::TickerPoints found = ocd::gather_points(closes, bars.mask_cache[t], basis.is_price(), points);
      if (found.count < 2) continue;
      gather_spans(t);
      ocd::legs_at(xs, found, closes.data(), points, &basis, outputs);
      for (std::size_t level = 0; level < level_count; ++level) {
        const double x = xs[level];
        per_ticker[t * level_count + level] = {measure_sorted(legs[level], longs, true, basis, x),
                                               measure_sorted(legs[level], shorts, false, basis, x)};
      }
      measured[t] = 1;
    }
    // Room past a bound is given back.
    constexpr std::size_t kKeptSpans = std::size_t{1} << 14;
    if (longs.capacity() > kKeptSpans) longs = {};
    if (shorts.capacity() > kKeptSpans) shorts = {};
  };
  quenlor::parallel::isolate([&] { quenlor::parallel::for_ranges(0, tickers, measure_tickers); });

  // The work is done: nothing waits on it.
  release_on_pool(std::move(legs_ahead_.work));

  std::vector<std::pair<Capture, Capture>> result(level_count);
  for (std::size_t t = 0; t < tickers; ++t) {
    if (measured[t] == 0) continue;
    for (std::size_t level = 0; level < level_count; ++level) {
      ocd::operator+=(result[level].first, per_ticker[t * level_count + level].first);
      ocd::operator+=(result[level].second, per_ticker[t * level_count + level].second);
    }
  }
  opportunity_capture = std::move(result);
}

std::pair<bool, bool> Backtester::opportunity_sides() const {
  // The trades decide first: when they hold both sides, no signal is read.
  bool traded_long = false;
  bool traded_short = false;
  for (const TradeKey key : book.closed_trades) (book.trade(key).is_long ? traded_long : traded_short) = true;
  if (traded_long && traded_short) return {true, true};

  // Every ticker's entries otherwise, on the compute pool (the sets are only
  // read); a side found anywhere is found, so the order does not matter.
  std::atomic<bool> long_side{false};
  std::atomic<bool> short_side{false};
  auto scan = [&](quenlor::parallel::IndexRange range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      if (long_side.load(std::memory_order_relaxed) && short_side.load(std::memory_order_relaxed)) return;
      bool has_long = false;
      bool has_short = false;
      for (const auto& [time, signal] : ticker_signals[t].signals) {
        const SignalType type = signal.signal_type;
        if (type != SignalType::Buy && type != SignalType::Short && type != SignalType::ScaleIn &&
            type != SignalType::Rotational) {
          continue;
        }
        (signal.is_long ? has_long : has_short) = true;
        if (has_long && has_short) break;
      }
      if (has_long) long_side.store(true, std::memory_order_relaxed);
      if (has_short) short_side.store(true, std::memory_order_relaxed);
    }
  };
  quenlor::parallel::isolate([&] { quenlor::parallel::for_ranges(0, ticker_signals.size(), scan); });
  const bool signalled_long = long_side.load();
  const bool signalled_short = short_side.load();
  if (book.closed_trades.empty()) {
    return {!(signalled_short && !signalled_long), !(signalled_long && !signalled_short)};
  }
  return {signalled_long || traded_long, signalled_short || traded_short};
}

}  // namespace zir
