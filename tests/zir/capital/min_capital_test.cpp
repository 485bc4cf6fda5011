// The minimum-capital estimate: sizing of one side, the totals over an
// instrument pool, and the verdict texts on an allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/codec/record.h"
#include "zir/capital/min_capital.h"
#include "zir/error/interpreter_error.h"

namespace zir::min_capital_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Test double for point values and lot sizes. An unlisted symbol has no point value but a lot size
// of 1, so tests that do not care about lots can leave the table empty.
class Facts final : public InstrumentReference {
 public:
  std::map<std::string, double> point_values;
  std::map<std::string, std::uint64_t> lots;
  std::optional<double> point_value(const Ticker& ticker) const override {
    auto found = point_values.find(ticker.to_string());
    return found == point_values.end() ? std::nullopt : std::optional(found->second);
  }
  std::uint64_t lot_size(const Ticker& ticker) const override {
    auto found = lots.find(ticker.to_string());
    return found == lots.end() ? 1 : found->second;
  }
};

// Builds a probe from the numeric sizing codes used throughout: 0 is spsNoChange, 1 spsValue, 2
// spsPercentOfEquity, 3 spsPercentOfPosition and 4 spsShares. Leaving both signal counts at 0 does
// not mean no trades: the estimate then sizes both sides.
InstrumentSizingProbe probe(const std::string& symbol, double price, std::optional<double> size,
                            std::optional<std::uint8_t> method, std::size_t buys = 0, std::size_t shorts = 0) {
  InstrumentSizingProbe out;
  out.ticker = Ticker::symbol(symbol);
  out.last_close = price;
  out.last_date = "2024-03-01T00:00:00Z";
  out.position_size = size;
  out.position_size_method = method;
  out.buy_bars = buys;
  out.short_bars = shorts;
  return out;
}

// Bundles the inputs of estimate_min_capital. Nothing is cached between calls, so a test can
// change a setting or a probe and call estimate() again on the same pool.
struct Pool {
  std::shared_ptr<Facts> facts = std::make_shared<Facts>();
  CapitalSizingSettings settings;
  FuturesCollateralPolicy policy;
  std::vector<InstrumentSizingProbe> probes;

  MinCapitalEstimate estimate(double headroom = 20) const {
    return estimate_min_capital(probes, settings, policy, "USD", headroom, facts);
  }
};

TEST(MinCapital, ShareSizedStockAtOneBoardLot) {
  // No signals seen: both sides are sized, neither observed.
  Pool pool;
  pool.facts->lots["AAA"] = 100;
  // The 150 shares asked for are rounded down to one lot of 100, which is why both sides below
  // have 100 units.
  pool.probes = {probe("AAA", 50, 150, 4)};
  const MinCapitalEstimate estimate = pool.estimate();
  ASSERT_EQ(estimate.instruments.size(), 1u);
  const InstrumentCapitalRequirement& row = estimate.instruments[0];
  EXPECT_EQ(row.asset_class, "stock");
  EXPECT_EQ(row.collateral_source, "cash_margin");
  EXPECT_EQ(row.position_size_method_name, "spsShares");
  EXPECT_EQ(row.lot_size, 100u);
  ASSERT_TRUE(row.long_side && row.short_side);
  // The values are side, units, collateral per unit, total collateral, commission, minimum equity
  // and whether a signal was seen. Here 100 units at 50 tie up 5000.
  EXPECT_EQ(*row.long_side, (SideCapitalRequirement{"long", 100, 50, 5000, 0, 5000, false}));
  // The short sale's proceeds offset its 200 % collateral: 100 x (100 - 50).
  EXPECT_EQ(*row.short_side, (SideCapitalRequirement{"short", 100, 100, 10000, 0, 5000, false}));
  EXPECT_EQ(row.min_capital, 5000);
  EXPECT_EQ(row.min_capital_both_sides, 5000);
  EXPECT_EQ(estimate.min_capital, 5000);
  EXPECT_EQ(estimate.concurrent_capital, 5000);
  // The default headroom of 20 % on 5000 gives 6000.
  EXPECT_EQ(estimate.recommended_capital, 6000);
  EXPECT_EQ(estimate.assumptions, min_capital_assumptions());
  EXPECT_EQ(estimate.assumptions.size(), 6u);
}

TEST(MinCapital, SidesFollowTheSignalsSeen) {
  Pool pool;
  // AAA has three buy bars and no short ones, BBB two short bars and no buys. Once any signal is
  // seen, only the side that has signals is sized, and it is marked as observed.
  pool.probes = {probe("AAA", 50, 10, 4, 3, 0), probe("BBB", 50, 10, 4, 0, 2)};
  const MinCapitalEstimate estimate = pool.estimate();
  EXPECT_TRUE(estimate.instruments[0].long_side && !estimate.instruments[0].short_side);
  EXPECT_TRUE(estimate.instruments[0].long_side->observed);
  EXPECT_TRUE(!estimate.instruments[1].long_side && estimate.instruments[1].short_side);
  EXPECT_TRUE(estimate.instruments[1].short_side->observed);
}

TEST(MinCapital, PercentOfEquityNeedsTheEquityThatBuysOneLot) {
  // 10 % of E buys one share at 20: E = 200; the one-lot check holds at E.
  Pool pool;
  pool.settings.commission_amount = 1;
  pool.probes = {probe("AAA", 20, 10, 2, 1)};
  // The row is copied, because the estimate it belongs to is a temporary that ends with this
  // statement.
  const InstrumentCapitalRequirement row = pool.estimate().instruments[0];
  ASSERT_TRUE(row.long_side);
  EXPECT_EQ(row.long_side->units, 1);
  EXPECT_EQ(row.long_side->commission, 1);
  // Percent sizing asks for 20 x 100 / 10 = 200, well above the 21 needed for price plus
  // commission, so the commission does not raise the result.
  EXPECT_EQ(row.long_side->min_equity, 200);
  // A negative size sizes the same (its magnitude), and a price that buys a
  // lot for next to nothing still needs the price plus commission.
  pool.probes = {probe("AAA", 20, -100, 2, 1)};
  EXPECT_EQ(pool.estimate().instruments[0].long_side->min_equity, 21);
}

TEST(MinCapital, PercentOfEquityRoundingRaisesTheEquity) {
  // 19 % of 10 x 100 / 19 comes out a hair short of one share in doubles:
  // the equity is raised just enough.
  Pool pool;
  pool.probes = {probe("AAA", 10, 19, 2, 1)};
  const double plain = 10.0 * 100 / 19;
  // Guards the premise: if the arithmetic did not fall short of one share here, the checks below
  // would pass without exercising the correction.
  ASSERT_LT(std::floor(19 * plain / 100 / 10), 1.0);
  const double equity = pool.estimate().instruments[0].long_side->min_equity;
  // The expected value repeats the correction exactly, a relative step plus a tiny absolute one,
  // and is compared without tolerance. The next check then confirms that the raised equity does
  // buy a whole share.
  EXPECT_EQ(equity, plain * 1.000000001 + 1e-9);
  EXPECT_GE(std::floor(19 * equity / 100 / 10), 1.0);
}

TEST(MinCapital, CommissionModes) {
  struct Case {
    std::uint64_t mode;
    double amount;
    double commission;
  };
  // 30 shares at 50.
  for (const Case c : {Case{1, 0.001, 1.5}, Case{2, 7, 7}, Case{3, 0.5, 15}, Case{0, 9, 0}, Case{5, 9, 0}}) {
    Pool pool;
    pool.settings.commission_mode = c.mode;
    pool.settings.commission_amount = c.amount;
    pool.probes = {probe("AAA", 50, 30, 4, 1)};
    const SideCapitalRequirement side = *pool.estimate().instruments[0].long_side;
    EXPECT_DOUBLE_EQ(side.commission, c.commission) << "mode " << c.mode;
    EXPECT_DOUBLE_EQ(side.min_equity, 1500 + c.commission) << "mode " << c.mode;
  }
}

// One contract is taken through the sources of collateral in rising priority: the default fraction
// of notional, then the script's margin deposit, then a full-notional decision in the policy.
TEST(MinCapital, FuturesCollateralAndCosts) {
  Pool pool;
  pool.facts->point_values["ES=F"] = 50;
  pool.settings.commission_mode = 3;
  pool.settings.commission_amount = 2.5;
  pool.probes = {probe("ES=F", 4000, 2, 4, 1)};
  InstrumentCapitalRequirement row = pool.estimate().instruments[0];
  EXPECT_EQ(row.asset_class, "futures");
  EXPECT_EQ(row.collateral_source, "default_margin_fraction");
  EXPECT_EQ(row.point_value, 50);
  // 10 % of 4000 x 50 per contract, two contracts, 2.5 per contract.
  EXPECT_EQ(*row.long_side, (SideCapitalRequirement{"long", 2, 20000, 40000, 5, 40005, true}));

  // spsValue buys contracts at their collateral: 50000 / 20000 -> 2.
  pool.probes = {probe("ES=F", 4000, 50000, 1, 1)};
  // The budget is divided by the 20000 collateral of a contract, giving 2.5 and so 2 whole
  // contracts. Dividing by the price of 4000 would give 12.
  EXPECT_EQ(pool.estimate().instruments[0].long_side->units, 2);

  // The deposit is an amount per contract and replaces the 10 % fraction, so the unit collateral
  // falls from 20000 to 12000.
  pool.settings.margin_deposit = 12000;
  pool.probes = {probe("ES=F", 4000, 1, 4, 1)};
  row = pool.estimate().instruments[0];
  EXPECT_EQ(row.collateral_source, "script_margin_deposit");
  EXPECT_EQ(row.long_side->unit_collateral, 12000);

  // The deposit is still set at this point, yet the policy's decision overrides it: 4000 x 50 =
  // 200000 per contract.
  pool.policy.set_full_notional(Ticker::symbol("ES=F"));
  row = pool.estimate().instruments[0];
  EXPECT_EQ(row.collateral_source, "full_notional");
  EXPECT_EQ(row.long_side->unit_collateral, 200000);
}

TEST(MinCapital, Blockers) {
  struct Case {
    const char* name;
    InstrumentSizingProbe probe;
    std::string blocker;
  };
  // All LOT rows use a lot of 100. The budget case buys 1000 / 12.345, about 81 units, which is
  // less than a lot, and its message shows the price rounded to two decimals. Methods 0 and 3 are
  // known but cannot open a position, so they get their own texts, apart from the unknown method
  // 9.
  const std::vector<Case> cases = {
      {"no price", probe("LOT", kNaN, 100, 4), "no valid close price in the probe window"},
      {"zero price", probe("LOT", 0, 100, 4), "no valid close price in the probe window"},
      {"no size", probe("LOT", 10, std::nullopt, std::nullopt),
       "script sets no position size (SetPositionSize/PositionSize); the engine opens nothing"},
      // Both sides give the same text: it is given once.
      {"below a lot", probe("LOT", 10, 50, 4),
       "SetPositionSize(50, spsShares) rounds below one lot of 100; raising capital cannot fix this"},
      {"budget below a lot", probe("LOT", 12.345, 1000, 1, 1),
       "SetPositionSize(1000, spsValue) buys less than one lot at 12.35 per unit; raise the budget in the script"},
      {"zero percent", probe("LOT", 10, 0, 2, 1), "SetPositionSize(0, spsPercentOfEquity) allocates nothing"},
      {"negative infinite percent", probe("LOT", 10, -INFINITY, 2, 1),
       "SetPositionSize(-inf, spsPercentOfEquity) allocates nothing"},
      {"no change", probe("LOT", 10, 5, 0, 1),
       "spsNoChange is not an entry sizing method; the script must size entries with spsShares, spsValue or "
       "spsPercentOfEquity"},
      {"percent of position", probe("LOT", 10, 5, 3, 1),
       "spsPercentOfPosition is not an entry sizing method; the script must size entries with spsShares, spsValue "
       "or spsPercentOfEquity"},
      {"unknown method", probe("LOT", 10, 5, 9, 1), "unknown position size method 9"},
      {"futures without point value", probe("NQ=F", 10, 5, 4, 1),
       "futures point value is unavailable for NQ=F; cannot estimate full-notional collateral or value-based "
       "commission"},
  };
  for (const Case& c : cases) {
    Pool pool;
    pool.facts->lots["LOT"] = 100;
    pool.settings.margin_deposit = 5000;  // a deposit does not excuse a missing point value
    pool.probes = {c.probe};
    const MinCapitalEstimate estimate = pool.estimate();
    const InstrumentCapitalRequirement& row = estimate.instruments[0];
    EXPECT_EQ(row.blocker, c.blocker) << c.name;
    EXPECT_FALSE(row.long_side || row.short_side || row.min_capital) << c.name;
    EXPECT_EQ(estimate.blocked_instruments, std::vector<std::string>{row.symbol}) << c.name;
    // With the only instrument blocked, the totals are absent rather than 0; a zero would read as
    // "any capital is enough".
    EXPECT_FALSE(estimate.min_capital || estimate.concurrent_capital || estimate.recommended_capital) << c.name;
  }
  // A missing method still gets a printable name, so the row can be shown although it has no code.
  Pool unset;
  unset.probes = {probe("AAA", 10, std::nullopt, std::nullopt)};
  EXPECT_EQ(unset.estimate().instruments[0].position_size_method_name, "unset");
}

// Settings that make the first entry's equity NaN or infinite (a margin or
// commission set from a Null value, a zero multiplier under percent sizing)
// leave the engine unable to ever pass its entry gate. Every comparison with
// NaN is false, so such an instrument used to come out sized and the
// allocation "sufficient".
TEST(MinCapital, EntriesNeedingNoFiniteEquityAreBlocked) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(CapitalSizingSettings&);
    InstrumentSizingProbe probe;
    std::string blocker;
  };
  // The message shows where the bad number entered. A NaN account margin turns up in the unit
  // collateral, a NaN commission only in the commission. With a multiplier of 0, both of those are
  // ordinary numbers, but 10 % times 0 allocates nothing at any equity, so the equity needed is
  // infinite.
  const std::vector<Case> cases = {
      {"account margin NaN", [](CapitalSizingSettings& s) { s.account_margin = kNaN; }, probe("AAA", 50, 100, 4, 1),
       "the first entry needs equity NaN (unit collateral NaN, commission 0); check AccountMargin, ShortMargin, "
       "CommissionAmount and PositionSizeMultiplier"},
      {"commission NaN", [](CapitalSizingSettings& s) { s.commission_amount = kNaN; }, probe("AAA", 50, 100, 4, 1),
       "the first entry needs equity NaN (unit collateral 50, commission NaN); check AccountMargin, ShortMargin, "
       "CommissionAmount and PositionSizeMultiplier"},
      {"short margin infinite", [](CapitalSizingSettings& s) { s.short_margin = INFINITY; },
       probe("AAA", 50, 100, 4, 0, 1),
       "the first entry needs equity inf (unit collateral inf, commission 0); check AccountMargin, ShortMargin, "
       "CommissionAmount and PositionSizeMultiplier"},
      {"zero multiplier, percent sizing", [](CapitalSizingSettings& s) { s.position_size_multiplier = 0; },
       probe("AAA", 50, 10, 2, 1),
       "the first entry needs equity inf (unit collateral 50, commission 0); check AccountMargin, ShortMargin, "
       "CommissionAmount and PositionSizeMultiplier"},
      {"NaN multiplier, percent sizing", [](CapitalSizingSettings& s) { s.position_size_multiplier = kNaN; },
       probe("AAA", 50, 10, 2, 1),
       "the first entry needs equity NaN (unit collateral 50, commission 0); check AccountMargin, ShortMargin, "
       "CommissionAmount and PositionSizeMultiplier"},
  };
  for (const Case& c : cases) {
    Pool pool;
    c.set(pool.settings);
    pool.probes = {c.probe};
    const MinCapitalEstimate estimate = pool.estimate();
    const InstrumentCapitalRequirement& row = estimate.instruments[0];
    EXPECT_EQ(row.blocker, c.blocker) << c.name;
    EXPECT_FALSE(row.long_side || row.short_side || row.min_capital) << c.name;
    EXPECT_FALSE(estimate.min_capital || estimate.recommended_capital) << c.name;
    // Even a very large allocation has to come out as unknown: with no usable minimum there is
    // nothing to compare it with.
    EXPECT_EQ(estimate.assess(1e6).verdict, CapitalVerdict::Unknown) << c.name;
  }
}

TEST(MinCapital, OneSideBlockedKeepsTheOther) {
  // A broker preview asks more of a short: a 20000 budget buys two long
  // contracts and no short one. The short side's blocker is dropped.
  Pool pool;
  FuturesMarginSnapshot snapshot;
  snapshot.long_initial = 10000;
  snapshot.short_initial = 30000;
  pool.policy.snapshots["ES=F"] = snapshot;
  pool.facts->point_values["ES=F"] = 50;
  // No signal counts are given, so both sides are tried. The budget buys 20000 / 10000 = 2
  // contracts long, but only two thirds of one short.
  pool.probes = {probe("ES=F", 4000, 20000, 1)};
  const InstrumentCapitalRequirement row = pool.estimate().instruments[0];
  ASSERT_TRUE(row.long_side);
  EXPECT_FALSE(row.short_side);
  EXPECT_FALSE(row.blocker);
  EXPECT_EQ(row.long_side->units, 2);
  EXPECT_EQ(row.min_capital, 20000);
  // The figure for both sides covers the sides that could be sized, so here it equals the long
  // side's need.
  EXPECT_EQ(row.min_capital_both_sides, 20000);
}

TEST(MinCapital, ValueCommissionNeedsAFuturesPointValue) {
  // A broker preview sizes a contract without point value, but a commission
  // on traded value cannot be worked out.
  Pool pool;
  FuturesMarginSnapshot snapshot;
  snapshot.long_initial = 15000;
  snapshot.short_initial = 15000;
  pool.policy.snapshots["NQ=F"] = snapshot;
  // NQ=F is missing from the point values. The preview states collateral per contract directly, so
  // no notional is needed and the estimate goes through at 15000.
  pool.probes = {probe("NQ=F", 18000, 1, 4, 1)};
  InstrumentCapitalRequirement row = pool.estimate().instruments[0];
  EXPECT_EQ(row.collateral_source, "broker_preview");
  ASSERT_TRUE(row.long_side);
  EXPECT_EQ(row.long_side->min_equity, 15000);
  // Changing the mode alone is enough to block the row: mode 1 charges on traded value, and that
  // needs the point value.
  pool.settings.commission_mode = 1;
  row = pool.estimate().instruments[0];
  EXPECT_EQ(row.blocker,
            "futures point value is unavailable for NQ=F; cannot estimate full-notional collateral or value-based "
            "commission");
}

// Two share-sized instruments needing 5000 and 8000 and a percent-of-equity
// one needing 9000.
Pool three_instruments() {
  Pool pool;
  pool.probes = {probe("AAA", 50, 100, 4, 1), probe("BBB", 80, 100, 4, 1), probe("CCC", 90, 1, 2, 1)};
  return pool;
}

TEST(MinCapital, ConcurrentAndRecommendedCapital) {
  Pool pool = three_instruments();
  MinCapitalEstimate estimate = pool.estimate(20);
  EXPECT_EQ(estimate.instruments[2].min_capital, 9000);
  EXPECT_EQ(estimate.min_capital, 5000);
  // This is the largest single need, the equity at which each instrument can enter on its own, not
  // the sum of the needs.
  EXPECT_EQ(estimate.min_capital_all_instruments, 9000);
  EXPECT_EQ(estimate.concurrent_positions, 3u);
  // Share-sized needs add up, 5000 + 8000 = 13000. A percent-of-equity need is a level of equity
  // rather than an amount spent, so it is compared with that sum and the larger is taken, here
  // 13000 against 9000.
  EXPECT_EQ(estimate.concurrent_capital, 13000);
  EXPECT_DOUBLE_EQ(*estimate.recommended_capital, 15600);

  // With one open position, only the largest share-sized need counts, which is 8000.
  pool.settings.max_open_positions = 1;
  estimate = pool.estimate(20);
  EXPECT_EQ(estimate.concurrent_positions, 1u);
  EXPECT_EQ(estimate.concurrent_capital, 9000);  // the percent-of-equity need beats the top 8000
  EXPECT_DOUBLE_EQ(*estimate.recommended_capital, 10800);

  // A blocked instrument takes no part in the totals.
  pool.settings.max_open_positions = 0;
  pool.probes.push_back(probe("DDD", kNaN, 100, 4, 1));
  estimate = pool.estimate(0);
  EXPECT_EQ(estimate.concurrent_positions, 3u);
  EXPECT_EQ(estimate.concurrent_capital, 13000);
  // Zero headroom makes the recommendation equal to the concurrent capital.
  EXPECT_EQ(estimate.recommended_capital, 13000);
  EXPECT_EQ(estimate.blocked_instruments, std::vector<std::string>{"DDD"});
}

TEST(MinCapital, HeadroomMustBeFiniteAndNonNegative) {
  const Pool pool = three_instruments();
  // NaN needs a check of its own, since a plain "less than 0" test is false for it. The cast is
  // there because INFINITY is a float and the list must hold a single type.
  for (const double bad : {-1.0, kNaN, static_cast<double>(INFINITY)}) {
    try {
      (void)pool.estimate(bad);
      ADD_FAILURE() << bad;
    } catch (const InterpreterError& error) {
      EXPECT_EQ(error.text(), "Runtime error: headroom_pct must be finite and nonnegative");
    }
  }
  // Negative zero is not below zero, so it is accepted and acts as no headroom.
  EXPECT_EQ(pool.estimate(-0.0).recommended_capital, 13000);
}

TEST(MinCapital, Verdicts) {
  const MinCapitalEstimate estimate = three_instruments().estimate(20);
  struct Case {
    double allocated;
    CapitalVerdict verdict;
    std::vector<std::string> untradable;
    std::string message;
  };
  // The rows walk up through the needs of 5000, 8000, 9000 and the recommended 15600. At 8500 the
  // allocation is below the recommendation as well, but an instrument that cannot enter takes
  // precedence, so the verdict is partial. At 10000 all three can enter, which leaves only the
  // recommendation unmet.
  const std::vector<Case> cases = {
      {4000, CapitalVerdict::Insufficient, {"AAA", "BBB", "CCC"},
       "Allocated USD 4000.00 is below the USD 5000.00 needed to open even one position (AAA); the strategy would "
       "never trade. Recommended: USD 15600.00."},
      // Exactly the minimum is not insufficient, and AAA is not untradable.
      {5000, CapitalVerdict::Partial, {"BBB", "CCC"},
       "2 of 3 instruments can never enter at USD 5000.00: BBB, CCC. Recommended: USD 15600.00."},
      {8500, CapitalVerdict::Partial, {"CCC"},
       "1 of 3 instruments can never enter at USD 8500.00: CCC. Recommended: USD 15600.00."},
      {10000, CapitalVerdict::BelowRecommended, {},
       "Allocated USD 10000.00 covers the first entry but is below the recommended USD 15600.00 (20% headroom for "
       "commissions, adverse moves and maintenance margin)."},
      {15600, CapitalVerdict::Sufficient, {},
       "Allocated USD 15600.00 covers every instrument's first entry and the recommended USD 15600.00."},
  };
  for (const Case& c : cases) {
    const CapitalAssessment assessment = estimate.assess(c.allocated);
    EXPECT_EQ(assessment.verdict, c.verdict) << c.allocated;
    EXPECT_EQ(assessment.untradable_instruments, c.untradable) << c.allocated;
    EXPECT_EQ(assessment.message, c.message) << c.allocated;
    EXPECT_EQ(assessment.currency, "USD");
    // The minimum and the recommendation belong to the estimate, so they stay the same whatever is
    // allocated.
    EXPECT_EQ(assessment.min_capital, 5000);
    EXPECT_DOUBLE_EQ(*assessment.recommended_capital, 15600);
  }

  // A fractional headroom is printed in its shortest form.
  EXPECT_EQ(three_instruments().estimate(12.5).assess(10000).message,
            "Allocated USD 10000.00 covers the first entry but is below the recommended USD 14625.00 (12.5% headroom "
            "for commissions, adverse moves and maintenance margin).");
  // Without headroom the recommendation is the concurrent capital.
  EXPECT_EQ(three_instruments().estimate(0).assess(13000).message,
            "Allocated USD 13000.00 covers every instrument's first entry and the recommended USD 13000.00.");
}

TEST(MinCapital, UnknownVerdicts) {
  Pool empty;
  // An empty pool is not an error: it gives an estimate with no totals and zero concurrent
  // positions.
  MinCapitalEstimate estimate = empty.estimate();
  EXPECT_EQ(estimate.concurrent_positions, 0u);
  EXPECT_FALSE(estimate.min_capital || estimate.min_capital_all_instruments || estimate.concurrent_capital ||
               estimate.recommended_capital);
  CapitalAssessment assessment = estimate.assess(1000);
  EXPECT_EQ(assessment.verdict, CapitalVerdict::Unknown);
  EXPECT_EQ(assessment.message, "No instrument could be sized, so the allocation cannot be checked.");

  Pool blocked;
  // Both instruments are blocked for different reasons, and the message lists each with its own.
  // This differs from the empty pool above, which has no reasons to give.
  blocked.probes = {probe("AAA", kNaN, 1, 4), probe("BBB", 10, 1, 0, 1)};
  assessment = blocked.estimate().assess(1000);
  EXPECT_EQ(assessment.verdict, CapitalVerdict::Unknown);
  EXPECT_EQ(assessment.message,
            "No instrument can be sized at any capital: AAA (no valid close price in the probe window); BBB "
            "(spsNoChange is not an entry sizing method; the script must size entries with spsShares, spsValue or "
            "spsPercentOfEquity).");
  EXPECT_FALSE(assessment.min_capital || assessment.recommended_capital);
}

TEST(MinCapital, ErrorsOfTheCollateralRuleEndTheEstimate) {
  // An Interactive Brokers contract of a kind the engine cannot trade.
  IbContract contract;
  contract.symbol = "EUR";
  contract.security_type = "CASH";
  contract.currency = "USD";
  Pool pool;
  // The first probe is valid, so the failure comes midway through the pool. Its result is not
  // returned: an unsupported contract type throws, unlike the blockers above, which are recorded
  // on the row while the estimate goes on.
  pool.probes = {probe("AAA", 10, 1, 4, 1), probe("AAA", 10, 1, 4, 1)};
  // Replaces the symbol ticker with the contract; the price and size stay valid, so the ticker's
  // type is the only cause left.
  pool.probes[1].ticker = Ticker(contract);
  try {
    (void)pool.estimate();
    ADD_FAILURE();
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Invalid ticker type");
  }
}

TEST(MinCapital, JsonForm) {
  Pool pool;
  pool.probes = {probe("AAA", 50, 10, 4, 1), probe("BBB", kNaN, 1, 4)};
  const MinCapitalEstimate estimate = pool.estimate(20);
  const std::string text = quenlor::codec::to_json_text(estimate.instruments[0]);
  // Only buys were seen, so there is no short key at all, and no blocker key either. Whole numbers
  // held as doubles are written with ".0", while the counts, the lot size and the method code are
  // not.
  EXPECT_EQ(text,
            R"({"symbol":"AAA","asset_class":"stock","price":50.0,"as_of":"2024-03-01T00:00:00Z","lot_size":1,)"
            R"("position_size":10.0,"position_size_method":4,"position_size_method_name":"spsShares",)"
            R"("collateral_source":"cash_margin","long":{"side":"long","units":10.0,"unit_collateral":50.0,)"
            R"("collateral":500.0,"commission":0.0,"min_equity":500.0,"observed":true},"min_capital":500.0,)"
            R"("min_capital_both_sides":500.0,"long_signals":1,"short_signals":0})");
  // The blocked instrument's price is not finite: null.
  EXPECT_NE(quenlor::codec::to_json_text(estimate.instruments[1]).find(R"("price":null)"), std::string::npos);
  const std::string whole = quenlor::codec::to_json_text(estimate);
  // Searching backwards from position 0 can match only at the start, so this tests how the text
  // begins without fixing the rest of the settings.
  EXPECT_EQ(whole.rfind(R"({"currency":"USD","settings":{"initial_equity":100000.0,)", 0), 0u);
  EXPECT_NE(whole.find(R"("headroom_pct":20.0,"concurrent_positions":1,"blocked_instruments":["BBB"],"assumptions":[)"),
            std::string::npos);
  EXPECT_EQ(quenlor::codec::to_json_text(estimate.assess(100)).rfind(R"({"verdict":"insufficient","allocated":100.0,)", 0),
            0u);
  // BBB is blocked and has no need to compare, so it does not hold back the verdict: 1e6 covers
  // the 500 that AAA needs and the recommended 600.
  EXPECT_EQ(quenlor::codec::to_json_text(estimate.assess(1e6)).rfind(R"({"verdict":"sufficient",)", 0), 0u);
}

}  // namespace zir::min_capital_test
