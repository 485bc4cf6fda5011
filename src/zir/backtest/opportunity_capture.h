#pragma once
// Opportunity capture: how much of the market's large moves the trades rode.
//
// A ticker's closes are cut into alternating rising and falling legs, each
// at least a level's percentage long; a closed long trade rides the rising
// legs it overlaps, a short the falling ones. A leg is caught when the trades
// riding it took at least the level on their own capital within the leg;
// overlapping trades do not add up, the better one counts. Returns are
// fractions of the capital a position ties up: the price for stocks, the
// margin per contract (per price point) for futures.
//
// Nothing here fails: a price or basis that cannot be used removes its leg
// or trade from the counts.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "zir/backtest/margin.h"
#include "zir/backtest/statistics_table.h"
#include "zir/capital/instrument.h"

namespace zir {

// A bar of a ticker with data and a finite close above 0.
struct PricePoint {
  std::size_t bar = 0;
  double price = 0;
};

struct PriceLeg {
  std::size_t start_bar = 0;
  std::size_t end_bar = 0;
  double start_price = 0;
  double end_price = 0;
  bool rising = true;  // long side
  bool operator==(const PriceLeg&) const = default;
};

// A closed trade on the bar axis.
struct TradeSpan {
  std::size_t entry_bar = 0;
  std::size_t exit_bar = 0;
  double entry_price = 0;
  double exit_price = 0;
};

// The capital per price unit against which a move is measured: the price
// for anything but futures; for a futures contract its collateral per
// contract (under the run's terms) divided by its point value.
class CapitalBasis {
 public:
  CapitalBasis(const Instrument& instrument, CollateralTerms terms);
  // The basis of anything but futures, which needs no instrument.
  static CapitalBasis of_price() { return CapitalBasis(); }
  // Nothing for a price not above 0, a futures contract without a usable
  // point value, or collateral that cannot be worked out.
  std::optional<double> at(double price, bool is_long) const {
    if (!(price > 0)) return std::nullopt;
    if (!futures_) return price;
    return futures_at(price, is_long);
  }
  // Whether the basis is the price itself (anything but futures).
  bool is_price() const noexcept { return !futures_; }
  // at() when it is finite and above 0.
  std::optional<double> usable_at(double price, bool is_long) const {
    if (!futures_) {
      if (price > 0 && price <= std::numeric_limits<double>::max()) return price;
      return std::nullopt;
    }
    const std::optional<double> basis = at(price, is_long);
    if (!basis || !(*basis > 0 && *basis <= std::numeric_limits<double>::max())) return std::nullopt;
    return basis;
  }

 private:
  CapitalBasis() = default;
  std::optional<double> futures_at(double price, bool is_long) const;

  const Instrument* instrument_ = nullptr;
  CollateralTerms terms_;
  std::optional<double> point_value_;
  bool futures_ = false;
};

// The legs of a ticker's points at threshold fraction x (a level / 100), in
// time order; the last one may be shorter than the threshold.
std::vector<PriceLeg> find_legs(const std::vector<PricePoint>& points, const CapitalBasis& basis, double x);

// find_legs at each fraction of `xs`, worked out in one pass over the points.
std::vector<std::vector<PriceLeg>> find_legs_at_levels(const std::vector<PricePoint>& points,
                                                       const CapitalBasis& basis, const std::vector<double>& xs);

struct BarData;
class SharedOpportunityLegs;

// How many of a ticker's bars before each bar have no data or a low, high
// or close that is not finite and above 0 (a count per bar and one past the
// last of the `counted` bars), for rows read in place: prices do not change
// between the runs an optimisation's shared legs serve, so `shared` works
// them out once and keeps them for its life. Null for rows not read in place.
const std::uint32_t* usable_price_counts(SharedOpportunityLegs& shared, const BarData& bars, std::size_t ticker,
                                         std::size_t& counted);

// One side's capture of the legs of its direction by the spans.
Capture measure(const std::vector<PriceLeg>& legs, std::vector<TradeSpan> spans, bool is_long,
                const CapitalBasis& basis, double x);

// Spans in the order measure takes them: by entry bar, then exit bar; ties
// keep their order.
void sort_spans(std::vector<TradeSpan>& spans);
// measure() of spans already in that order.
Capture measure_sorted(const std::vector<PriceLeg>& legs, const std::vector<TradeSpan>& spans, bool is_long,
                       const CapitalBasis& basis, double x);

// What one side's legs offer whatever the trades: measure()'s opportunities
// and offered return, summed in the same order, and whether the legs run in
// order of both their start and end bars (as the walk makes them).
struct SideOffer {
  std::uint64_t opportunities = 0;
  double offered_return = 0;
  bool legs_in_order = true;
};
SideOffer offer_of(const std::vector<PriceLeg>& legs, bool is_long, const CapitalBasis& basis);
// measure_sorted() given the side's offer: when the legs are in order and
// the level is above 0, only the legs some span reaches are visited (a leg
// no span reaches adds nothing to what was caught or captured).
Capture measure_sorted_from(const SideOffer& offer, const std::vector<PriceLeg>& legs,
                            const std::vector<TradeSpan>& spans, bool is_long, const CapitalBasis& basis, double x);

}  // namespace zir
