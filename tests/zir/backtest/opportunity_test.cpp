// Opportunity capture: legs of the closes, what the trades took of them,
// the capital a move is measured on, the sides a run trades, and the
// measurement after a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

std::vector<PricePoint> points_of(const std::vector<double>& closes) {
  std::vector<PricePoint> out;
  for (std::size_t i = 0; i < closes.size(); ++i) out.push_back({i, closes[i]});
  return out;
}

Instrument stock_instrument() { return Instrument::resolve(Ticker::symbol("AAA"), std::make_shared<FakeReference>()); }

// Seeded random closes from `start`: of every `kinds` steps one on average
// is flat, one a move of exactly 5 %, the others random.
std::vector<double> random_closes(std::mt19937_64& rng, double start, int length, double volatility, int kinds) {
  std::normal_distribution<double> step(0, volatility);
  std::uniform_int_distribution<int> kind_of(0, kinds - 1);
  std::vector<double> closes{start};
  for (int i = 0; i < length; ++i) {
    const int kind = kind_of(rng);
    closes.push_back(kind == 0 ? closes.back() : kind == 1 ? closes.back() * 1.05 : closes.back() * std::exp(step(rng)));
  }
  return closes;
}

// The points with a NaN after them: find_legs then takes its general walk,
// which skips the NaN.
std::vector<PricePoint> with_trailing_nan(std::vector<PricePoint> points) {
  points.push_back({points.size(), std::nan("")});
  return points;
}

TEST(OpportunityCapture, LevelTexts) {
  auto parsed = [](std::string_view text) { return parse_opportunity_levels(text); };
  EXPECT_EQ(std::get<std::vector<double>>(parsed(" 10%, 5 ,,5")), (std::vector<double>{5, 10}));
  EXPECT_EQ(std::get<std::string>(parsed("abc")), "OpportunityLevels: 'abc' is not a number");
  EXPECT_EQ(std::get<std::string>(parsed("1,2,3,4,5,6")),
            "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"");
  EXPECT_EQ(std::get<std::string>(parsed("")),
            "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"");
}

TEST(OpportunityCapture, LegsTurnAtTheLevel) {
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  // The rise of 4 from 100 starts nothing; 104 -> 96 falls 8 >= 5.2; 96 ->
  // 105 rises 9 >= 4.8 and is the last leg.
  EXPECT_EQ(find_legs(points_of({100, 104, 96, 105}), basis, 0.05),
            (std::vector<PriceLeg>{{1, 2, 104, 96, false}, {2, 3, 96, 105, true}}));
  EXPECT_EQ(find_legs(points_of({100, 104, 96, 105, 99}), basis, 0.05),
            (std::vector<PriceLeg>{{1, 2, 104, 96, false}, {2, 3, 96, 105, true}, {3, 4, 105, 99, false}}));
  EXPECT_TRUE(find_legs(points_of({100, 104, 96, 105}), basis, 0.10).empty());
  EXPECT_TRUE(find_legs(points_of({100}), basis, 0.05).empty());
  EXPECT_TRUE(find_legs(points_of({100, 200}), basis, 0).empty());
  // Exactly the level counts.
  EXPECT_EQ(find_legs(points_of({100, 105}), basis, 0.05), (std::vector<PriceLeg>{{0, 1, 100, 105, true}}));
}

TEST(OpportunityCapture, TheFastWalkOverFiniteClosesFindsTheSameLegs) {
  // A trailing NaN sends find_legs down its general walk, which skips the
  // NaN: both walks must find the same legs on seeded random closes, with
  // flat stretches and moves of exactly the level among them.
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  std::mt19937_64 rng(7);
  for (int run = 0; run < 200; ++run) {
    const std::vector<PricePoint> points = points_of(random_closes(rng, 100, 300, 0.03, 5));
    const std::vector<PricePoint> with_nan = with_trailing_nan(points);
    for (const double x : {0.01, 0.05, 0.2}) {
      ASSERT_EQ(find_legs(points, basis, x), find_legs(with_nan, basis, x)) << "run " << run << " level " << x;
    }
  }
}

TEST(OpportunityCapture, LevelsWalkedTogetherFindEachLevelsOwnLegs) {
  // Walked side by side, the levels must still find what each finds alone
  // through the general walk (sent there by a trailing NaN): with lanes that
  // decide late or never, levels of 0 and more levels than one pass takes.
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  std::mt19937_64 rng(11);
  const std::vector<std::vector<double>> level_sets = {
      {0.05, 0.1, 0.2}, {0.2, 0.05}, {0.01, 0, 0.5}, {0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1, 0.3}, {0.9}};
  for (int run = 0; run < 150; ++run) {
    const std::vector<PricePoint> points = points_of(random_closes(rng, 50, 2 + run * 3, 0.02, 6));
    const std::vector<PricePoint> with_nan = with_trailing_nan(points);
    for (const std::vector<double>& xs : level_sets) {
      const std::vector<std::vector<PriceLeg>> together = find_legs_at_levels(points, basis, xs);
      ASSERT_EQ(together.size(), xs.size());
      for (std::size_t i = 0; i < xs.size(); ++i) {
        ASSERT_EQ(together[i], find_legs(with_nan, basis, xs[i])) << "run " << run << " level " << xs[i];
      }
    }
  }
}

TEST(OpportunityCapture, TradesAreClippedToTheLegAndOverlapsDoNotAddUp) {
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  const std::vector<PriceLeg> legs = find_legs(points_of({100, 104, 96, 105, 99}), basis, 0.05);

  // A long from before the rise to after it rode the rise's own 9 on 96.
  const Capture clipped = measure(legs, {{1, 4, 104, 99}}, true, basis, 0.05);
  EXPECT_EQ(clipped.opportunities, 1U);
  EXPECT_EQ(clipped.caught, 1U);
  EXPECT_DOUBLE_EQ(clipped.offered_return, 9.0 / 96);
  EXPECT_DOUBLE_EQ(clipped.captured_return, 9.0 / 96);

  // Two longs within the rise: the better one counts, in either order.
  const TradeSpan better{2, 3, 96, 105};
  const TradeSpan worse{2, 3, 100, 104};
  for (const auto& spans : {std::vector<TradeSpan>{better, worse}, std::vector<TradeSpan>{worse, better}}) {
    const Capture both = measure(legs, spans, true, basis, 0.05);
    EXPECT_EQ(both.caught, 1U);
    EXPECT_DOUBLE_EQ(both.captured_return, 9.0 / 96);
  }
  // The worse one alone takes 4 on 100: below the level.
  const Capture alone = measure(legs, {worse}, true, basis, 0.05);
  EXPECT_EQ(alone.caught, 0U);
  EXPECT_DOUBLE_EQ(alone.captured_return, 4.0 / 96);

  // The short side: two falls offered, a short over the first one.
  const Capture shorts = measure(legs, {{1, 2, 104, 96}}, false, basis, 0.05);
  EXPECT_EQ(shorts.opportunities, 2U);
  EXPECT_EQ(shorts.caught, 1U);
  EXPECT_DOUBLE_EQ(shorts.offered_return, 8.0 / 104 + 6.0 / 105);
  EXPECT_DOUBLE_EQ(shorts.captured_return, 8.0 / 104);
}

TEST(OpportunityCapture, ATradeWhosePriceCannotBeMeasuredOnAddsNothing) {
  // The rise from 96 to 105 (bars 2 to 3): a long entered inside it at an
  // unusable price adds nothing, whatever else rides the leg; the one
  // entered at the leg's start still counts.
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  const std::vector<PriceLeg> legs = find_legs(points_of({100, 104, 96, 105, 99}), basis, 0.05);
  const double inf = std::numeric_limits<double>::infinity();
  for (const double price : {0.0, -0.0, -3.0, inf, -inf, std::nan("")}) {
    SCOPED_TRACE(price);
    const TradeSpan unusable{3, 3, price, 105};
    const TradeSpan good{2, 3, 96, 105};
    for (const auto& spans : {std::vector<TradeSpan>{unusable}, std::vector<TradeSpan>{good, unusable}}) {
      const Capture full = measure(legs, spans, true, basis, 0.05);
      const Capture reached = measure_sorted_from(offer_of(legs, true, basis), legs, spans, true, basis, 0.05);
      const bool with_good = spans.size() == 2;
      for (const Capture& capture : {full, reached}) {
        EXPECT_EQ(capture.caught, with_good ? 1U : 0U);
        EXPECT_EQ(capture.captured_return, with_good ? 9.0 / 96 : 0.0);
      }
    }
  }
}

TEST(OpportunityCapture, MeasuringFromTheOfferVisitsOnlyReachedLegsAndAgreesExactly) {
  // Given the side's offer, only the legs some trade reaches are visited:
  // every figure must equal the full walk's, bit for bit, on seeded random
  // closes and trades (long, nested, same-bar and overlapping ones), for
  // both sides; legs out of order and a level of 0 take the full walk.
  const Instrument stock = stock_instrument();
  const CapitalBasis basis(stock, CollateralTerms{});
  std::mt19937_64 rng(23);
  auto expect_same = [](const Capture& fast, const Capture& full, const std::string& where) {
    EXPECT_EQ(fast.opportunities, full.opportunities) << where;
    EXPECT_EQ(fast.caught, full.caught) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.offered_return), std::bit_cast<std::uint64_t>(full.offered_return))
        << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.captured_return), std::bit_cast<std::uint64_t>(full.captured_return))
        << where;
  };
  for (int run = 0; run < 200; ++run) {
    const std::vector<double> closes = random_closes(rng, 100, 40 + run, 0.03, 5);
    const std::size_t bars = closes.size();
    std::uniform_int_distribution<std::size_t> bar_of(0, bars - 1);
    std::uniform_int_distribution<int> span_count(0, 12);
    std::vector<TradeSpan> spans;
    for (int k = span_count(rng); k > 0; --k) {
      std::size_t entry = bar_of(rng);
      std::size_t exit = bar_of(rng);
      if (exit < entry) std::swap(entry, exit);
      spans.push_back({entry, exit, closes[entry], closes[exit]});
    }
    sort_spans(spans);
    for (const double x : {0.02, 0.05, 0.15, 0.0}) {
      std::vector<PriceLeg> legs = find_legs(points_of(closes), basis, x > 0 ? x : 0.05);
      if (run % 10 == 9) std::reverse(legs.begin(), legs.end());
      for (const bool is_long : {true, false}) {
        const std::string where = "run " + std::to_string(run) + " level " + std::to_string(x) +
                                  (is_long ? " long" : " short");
        const SideOffer offer = offer_of(legs, is_long, basis);
        expect_same(measure_sorted_from(offer, legs, spans, is_long, basis, x),
                    measure_sorted(legs, spans, is_long, basis, x), where);
      }
    }
  }
}

TEST(OpportunityCapture, CapitalOfStocksAndFutures) {
  auto facts = std::make_shared<FakeReference>();
  facts->point_values["ES=F"] = 50;
  const Instrument es = Instrument::resolve(Ticker::symbol("ES=F"), facts);
  const Instrument nq = Instrument::resolve(Ticker::symbol("NQ=F"), facts);
  CollateralTerms terms;
  terms.margin_deposit = 10000;
  // 10000 per contract of 50 a point: 200 of capital per point.
  EXPECT_EQ(CapitalBasis(es, terms).at(4000, true), 200);
  EXPECT_EQ(CapitalBasis(stock_instrument(), terms).at(42, false), 42);
  EXPECT_FALSE(CapitalBasis(stock_instrument(), terms).at(0, true));
  EXPECT_FALSE(CapitalBasis(stock_instrument(), terms).at(kNaN, true));
  // Without a multiplier there is no basis, so no legs and no opportunities.
  const CapitalBasis none(nq, terms);
  EXPECT_FALSE(none.at(4000, true));
  EXPECT_TRUE(find_legs(points_of({100, 150, 80, 160}), none, 0.05).empty());
}

TEST(OpportunityCapture, SidesOfTheRun) {
  struct Case {
    const char* name;
    bool long_signal;
    bool short_signal;
    bool closed_short_trade;
    bool closed_long_trade;
    std::pair<bool, bool> sides;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, false, false, {true, true}},
      {"long entries only", true, false, false, false, {true, false}},
      {"short entries only", false, true, false, false, {false, true}},
      {"both", true, true, false, false, {true, true}},
      {"long entries, a closed short", true, false, true, false, {true, true}},
      {"a closed long only", false, false, false, true, {true, false}},
      {"short entries, a closed long", false, true, false, true, {true, true}},
      {"a closed trade of each side", false, false, true, true, {true, true}},
  };
  for (const Case& c : cases) {
    Desk desk(2, 3);
    if (c.long_signal) desk.signal(0, signal_of(SignalType::Buy, 0, 100));
    if (c.short_signal) desk.signal(1, signal_of(SignalType::Short, 0, 100, false));
    Backtester bt = desk.start();
    if (c.closed_short_trade) {
      Trade trade;
      trade.is_long = false;
      bt.book.trades[1].push_back(trade);
      bt.book.closed_trades.insert({1, 0});
    }
    if (c.closed_long_trade) {
      Trade trade;
      trade.is_long = true;
      bt.book.trades[0].push_back(trade);
      bt.book.closed_trades.insert({0, 0});
    }
    EXPECT_EQ(bt.opportunity_sides(), c.sides) << c.name;
  }
}

TEST(OpportunityCapture, MeasuredAfterTheRun) {
  Desk desk(1, 5);
  desk.closes(0, {100, 104, 96, 105, 99});
  desk.option("OpportunityLevels", Value("5, 10"));
  desk.signal(0, sized_signal(SignalType::Buy, 2, 96, kSpsShares, 10));
  desk.signal(0, sized_signal(SignalType::Sell, 3, 105, kSpsShares, 10));
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  ASSERT_EQ(bt.opportunity_capture.size(), 2U);
  const auto& [long_side, short_side] = bt.opportunity_capture[0];
  EXPECT_EQ(long_side, (Capture{1, 1, 9.0 / 96, 9.0 / 96}));
  EXPECT_EQ(short_side.opportunities, 2U);
  EXPECT_EQ(short_side.caught, 0U);
  EXPECT_EQ(bt.opportunity_capture[1], (std::pair<Capture, Capture>{}));  // no 10 % legs
}

// A trade's bars come from its times: a bar count that does not match them
// (the count is only a guess at where the exit is) measures the same.
TEST(OpportunityCapture, TradeBarsComeFromTheTimesWhateverTheBarCount) {
  Desk desk(1, 8);
  desk.closes(0, {100, 104, 96, 105, 99, 108, 97, 110});
  desk.option("OpportunityLevels", Value("5"));
  desk.signal(0, sized_signal(SignalType::Buy, 2, 96, kSpsShares, 10));
  desk.signal(0, sized_signal(SignalType::Sell, 3, 105, kSpsShares, 10));
  desk.signal(0, sized_signal(SignalType::Buy, 4, 99, kSpsShares, 10));
  desk.signal(0, sized_signal(SignalType::Sell, 5, 108, kSpsShares, 10));
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  ASSERT_EQ(bt.book.closed_trades.size(), 2U);
  const auto measured = bt.opportunity_capture;
  ASSERT_EQ(measured.size(), 1U);
  EXPECT_EQ(measured[0].first.caught, 2U);
  for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{2}, std::uint64_t{5}, std::uint64_t{100}}) {
    SCOPED_TRACE(count);
    for (Trade& trade : bt.book.trades[0]) trade.bars_in_trade = count;
    bt.calc_opportunity_capture();
    EXPECT_EQ(bt.opportunity_capture, measured);
  }
}

// `bars` closes from `start`, each a random step (and `drift`) from the last.
std::vector<double> random_walk(std::mt19937& rng, std::size_t bars, double start, double drift = 0) {
  std::normal_distribution<double> step(0, 0.03);
  std::vector<double> closes(bars);
  double price = start;
  for (double& close : closes) close = price *= std::exp(step(rng) + drift);
  return closes;
}

TEST(OpportunityCapture, LegsWorkedOutWhileTheBarsRunMeasureAsAfterwards) {
  // Random closes, one ticker with a bar without data (its legs come from
  // its points, not its closes in place), trades in every ticker.
  Desk desk(3, 80);
  std::mt19937 rng(7);
  for (std::size_t t = 0; t < 3; ++t) {
    const std::vector<double> closes = random_walk(rng, 80, 50 + 20 * static_cast<double>(t));
    desk.closes(t, closes);
    desk.signal(t, sized_signal(SignalType::Buy, 5 + t, closes[5 + t], kSpsShares, 10));
    desk.signal(t, sized_signal(SignalType::Sell, 30 + t, closes[30 + t], kSpsShares, 10));
    desk.signal(t, sized_signal(SignalType::Buy, 40, closes[40], kSpsShares, 10));
    desk.signal(t, sized_signal(SignalType::Sell, 70, closes[70], kSpsShares, 10));
  }
  desk.bars.mask[1][12] = 0;
  desk.option("OpportunityLevels", Value("3, 8"));
  auto run_all_bars = [&](Backtester& bt) {
    bt.run_bars(desk.context, [&](ZirContext& context, std::size_t bar) { bt.process_trade_signal(context, bar); });
    bt.post_process(desk.context);
  };

  Backtester bt = desk.start();
  run_all_bars(bt);
  const std::vector<std::pair<Capture, Capture>> ahead = bt.opportunity_capture;
  ASSERT_EQ(ahead.size(), 2U);
  ASSERT_GT(ahead[0].first.opportunities, 0U);
  ASSERT_GT(ahead[0].first.caught + ahead[0].second.caught, 0U);

  // Measured again with nothing worked out ahead.
  bt.calc_opportunity_capture();
  EXPECT_EQ(bt.opportunity_capture, ahead);

  // Levels changed after pre-processing: the legs ahead are of the old ones.
  Backtester reordered = desk.start();
  reordered.settings.opportunity_levels = {8, 3};
  run_all_bars(reordered);
  ASSERT_EQ(reordered.opportunity_capture.size(), 2U);
  EXPECT_EQ(reordered.opportunity_capture[0], ahead[1]);
  EXPECT_EQ(reordered.opportunity_capture[1], ahead[0]);
}

// A run over two tickers of random closes, one trade in each.
struct SharingRun {
  const char* name;
  double drift;  // of the closes
  const char* levels;
  bool hole = false;  // a bar without data
};

// The run measured alone and through `share`: the same capture either way.
void expect_shared_measures_as_alone(const SharingRun& run, const std::shared_ptr<SharedOpportunityLegs>& share) {
  SCOPED_TRACE(run.name);
  Desk desk(2, 80);
  std::mt19937 rng(11);
  for (std::size_t t = 0; t < 2; ++t) {
    const std::vector<double> closes = random_walk(rng, 80, 60 + 10 * static_cast<double>(t), run.drift);
    desk.closes(t, closes);
    desk.signal(t, sized_signal(SignalType::Buy, 4 + t, closes[4 + t], kSpsShares, 10));
    desk.signal(t, sized_signal(SignalType::Sell, 50, closes[50], kSpsShares, 10));
  }
  if (run.hole) desk.bars.mask[0][20] = 0;
  desk.option("OpportunityLevels", Value(run.levels));
  Backtester alone = desk.start();
  alone.backtest(desk.context);
  Backtester sharing = desk.start();
  sharing.shared_legs = share;
  sharing.backtest(desk.context);
  ASSERT_GT(alone.opportunity_capture[0].first.opportunities, 0U);
  EXPECT_EQ(sharing.opportunity_capture, alone.opportunity_capture);
}

TEST(OpportunityCapture, SharedLegsServeOnlyRunsOverTheSameClosesAndLevels) {
  // Runs one after another through one share: each measures what it would
  // measure alone, whether it takes legs of an earlier run or not.
  const SharingRun runs[] = {
      {"first", 0.0, "3, 8"},
      {"the same bars", 0.0, "3, 8"},
      {"other closes", 0.01, "3, 8"},
      {"other levels", 0.0, "3, 9"},
      {"a bar without data", 0.0, "3, 8", true},
  };
  const std::shared_ptr<SharedOpportunityLegs> share = make_shared_opportunity_legs();
  for (const SharingRun& run : runs) expect_shared_measures_as_alone(run, share);
}

TEST(OpportunityCapture, LegsMadeAheadServeEveryRunWhoeverMakesThem) {
  // A share that has its legs made ahead keeps them unmade for the runs
  // that look for them, and hands their making on once per set of bars.
  // Whether that making comes before a run needs them (made at once) or
  // after (the run makes them itself, and the making then finds them made),
  // every run measures what it would measure alone.
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "made at once" : "made after the runs");
    std::vector<std::function<void()>> handed;
    std::size_t handed_count = 0;
    const std::shared_ptr<SharedOpportunityLegs> share =
        make_shared_opportunity_legs(false, [&](std::function<void()> work) {
          ++handed_count;
          if (at_once) {
            work();
          } else {
            handed.push_back(std::move(work));
          }
        });
    const SharingRun runs[] = {{"first", 0.0, "3, 8"},
                               {"the same bars", 0.0, "3, 8"},
                               {"other closes", 0.01, "3, 8"},
                               {"the first again", 0.0, "3, 8"}};
    for (const SharingRun& run : runs) expect_shared_measures_as_alone(run, share);
    // One making for the first closes (the runs after found them kept),
    // one for the other closes.
    EXPECT_EQ(handed_count, 2U);
    for (std::function<void()>& work : handed) work();
  }
}

}  // namespace
}  // namespace zir::testing
