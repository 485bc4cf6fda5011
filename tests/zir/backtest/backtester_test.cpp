// The backtester's bar driving: failed bars carried over, bars in order,
// unit counts accepted; the report form of applied corporate actions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backtest_fixtures.h"
#include "common/codec/record.h"

namespace zir::testing {
namespace {


// Drives a Backtester bar by bar and checks what it records in its series, failed bars and skipped
// fills. The bar tests pass run_bars a callback that plays the part of the real bar step, or call
// enter_bar and carry_series_forward directly, so the account and series can be set by hand. One
// larger test runs the same Desk whole and stepped and compares the results. Account series start
// with the initial equity of 100000, so the value of bar b sits at index b + 1, while per-ticker
// series have no start value. run_bars needs bars installed in the context first.
Backtester two_tickers(ZirContext& context) {
  Backtester backtester(context);
  std::vector<TickerSignals> sets;
  sets.push_back(empty_set(Ticker::symbol("AAA")));
  sets.push_back(empty_set(Ticker::symbol("BBB")));
  backtester.set_ticker_signals(std::move(sets));
  return backtester;
}

// What the bar finalisation appends, by hand.
void finalise(Backtester& bt) {
  // Each list gets its own recognisable value, so a carried entry shows which list it came from.
  // The worst equity is kept 1 below the equity: bar 2 records 100002 and 100001, and 100001 is
  // what failed bar 3 must repeat.
  bt.series.equity_array.push_back(bt.account.equity);
  bt.series.cash_array.push_back(bt.account.cash);
  bt.series.collateral_array.push_back(bt.account.collateral);
  bt.series.borrowing_array.push_back(bt.account.margin_loan);
  bt.series.equity_worst_array.push_back(bt.account.equity - 1);
  bt.series.per_ticker_equity.resize(2);
  bt.series.per_ticker_market_value.resize(2);
  for (auto& list : bt.series.per_ticker_equity) list.push_back(7);
  for (auto& list : bt.series.per_ticker_market_value) list.push_back(8);
}

// Bar 3 throws before finalise. Each list must still gain exactly one entry for it, or the later
// bars would shift against the dates. Bar 4 then runs as usual.
TEST(BarDriving, AFailedBarIsCarriedOverAndTheRunGoesOn) {
  ZirContext context;
  PortfolioBars(2, 5).install(context);
  Backtester bt = two_tickers(context);
  std::vector<std::size_t> seen;
  bt.run_bars(context, [&](ZirContext&, std::size_t bar) {
    seen.push_back(bar);
    bt.account.equity = 100000 + static_cast<double>(bar);
    if (bar == 3) {
      bt.series.equity_array.push_back(555);  // appended before the failure: it stays
      bt.account.cash = kNaN;
      // A finite account value is taken as it stands at the failure, so 9 is recorded for bar 3,
      // unlike the NaN cash, which falls back to 1002 from bar 2.
      bt.account.collateral = 9;
      throw InterpreterError::runtime("boom");
    }
    bt.account.cash = 1000 + static_cast<double>(bar);
    finalise(bt);
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(bt.failed_bars, (std::vector<FailedBar>{{3, "Runtime error: boom"}}));
  // The 555 already fills the place of bar 3, so the 100003 held by the account at the failure is
  // not added as well.
  EXPECT_EQ(bt.series.equity_array, (std::vector<double>{100000, 100000, 100001, 100002, 555, 100004}));
  EXPECT_EQ(bt.series.cash_array[4], 1002);  // NaN cash repeats the last value
  EXPECT_EQ(bt.series.collateral_array[4], 9);
  EXPECT_EQ(bt.series.equity_worst_array[4], 100001);
  // Five entries for five bars: the failed bar repeats the 7 of the bar before it.
  EXPECT_EQ(bt.series.per_ticker_equity[1], (std::vector<double>{7, 7, 7, 7, 7}));
  EXPECT_EQ(bt.series.borrowing_array.size(), 6U);
}

// A whole run (which takes the bars between events in one pass) against the
// same bars stepped one by one: every record, trade and statistic the same.
TEST(BarDriving, BarsBetweenEventsAreRecordedAsSingleStepsRecordThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> options;
    bool hole = false;   // ticker AAA has no bar 12, inside its trade
    bool crash = false;  // BBB rockets while held short: the account is ruined
  };
  const Case cases[] = {
      {"longs and shorts", {}},
      {"a bar without data inside a trade", {}, true},
      {"a margin loan", {{"AccountMargin", Value(50.0)}}},
      {"ruin", {{"AccountMargin", Value(50.0)}}, false, true},
      {"interest on cash", {{"InterestRate", Value(5.0)}}},
      {"ticker series", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(2, 40);
    std::vector<double> a(40), b(40);
    for (std::size_t i = 0; i < 40; ++i) {
      a[i] = 100 + 7 * std::sin(static_cast<double>(i) / 3);
      // In the ruin case BBB jumps from about 53 on bar 23 to 60 * 24 = 1440 on bar 24, while the
      // short opened on bar 5 is still held.
      b[i] = c.crash && i >= 24 ? 60.0 * static_cast<double>(i) : 50 + 4 * std::cos(static_cast<double>(i) / 4);
    }
    desk.closes(0, a).closes(1, b);
    // closes() made all four prices equal. Spreading high and low makes the worst equity of a held
    // AAA position differ from its closing equity, so the two series are told apart.
    for (std::size_t i = 0; i < 40; ++i) desk.bar(0, i, a[i], a[i] + 1.5, a[i] - 2.5, a[i]);
    if (c.hole) desk.bars.mask[0][12] = 0;
    for (const auto& [name, value] : c.options) desk.option(name, value);
    // raw() copies the desk's prices, so this must follow the price set-up. AAA is held from bar 3
    // to 20 and again from 28 with no later Sell, which leaves a trade still open when the data
    // ends.
    desk.from_raw(0, desk.raw(0).at("Buy", {3, 28}).at("Sell", {20}));
    desk.from_raw(1, desk.raw(1).at("Short", {5}).at("Cover", {33}));

    // The name is a const char*, so it is wrapped in a string_view to compare the text and not the
    // pointers.
    const bool ticker_series = std::string_view(c.name) == "ticker series" || c.hole;
    Backtester whole = desk.start();
    whole.outputs.ticker_series = ticker_series;
    whole.backtest(desk.context);
    // Read now because both runs share desk.context, and the stepped run below moves its current
    // bar again.
    const std::size_t whole_bar = desk.context.current_backtest_bar();
    Backtester stepped = desk.start();
    stepped.outputs.ticker_series = ticker_series;
    // start() pre-processed before ticker_series was set, so it is repeated with the flag in
    // place.
    stepped.pre_process(desk.context);
    desk.run(stepped, 0, 39);
    stepped.post_process(desk.context);

    EXPECT_EQ(whole.series.equity_array, stepped.series.equity_array);
    EXPECT_EQ(whole.series.equity_worst_array, stepped.series.equity_worst_array);
    EXPECT_EQ(whole.series.cash_array, stepped.series.cash_array);
    EXPECT_EQ(whole.series.collateral_array, stepped.series.collateral_array);
    EXPECT_EQ(whole.series.borrowing_array, stepped.series.borrowing_array);
    EXPECT_EQ(whole.series.per_ticker_equity.to_vectors(), stepped.series.per_ticker_equity.to_vectors());
    EXPECT_EQ(whole.series.per_ticker_market_value.to_vectors(), stepped.series.per_ticker_market_value.to_vectors());
    for (std::size_t t = 0; t < 2; ++t) {
      // Must stop the test on a mismatch, since the loop below indexes both lists by the first
      // one's size.
      ASSERT_EQ(trades_of(whole, t).size(), trades_of(stepped, t).size()) << t;
      for (std::size_t k = 0; k < trades_of(whole, t).size(); ++k) {
        const Trade& x = trades_of(whole, t)[k];
        const Trade& y = trades_of(stepped, t)[k];
        EXPECT_EQ(x.bars_in_trade, y.bars_in_trade);
        EXPECT_EQ(x.exit_datetime, y.exit_datetime);
        EXPECT_EQ(x.exit_price, y.exit_price);
        EXPECT_EQ(x.exit_reason, y.exit_reason);
      }
    }
    // Compared as text, so a statistic that is NaN in both runs does not fail the check as NaN ==
    // NaN would.
    EXPECT_EQ(whole.stats.export_json(), stepped.stats.export_json());
    EXPECT_EQ(whole.last_bar_entered(), stepped.last_bar_entered());
    EXPECT_EQ(whole_bar, 39U);
    EXPECT_TRUE(whole.failed_bars.empty());
  }
}

// With no run before it, carrying bar 0 must yield the start value plus one entry. The NaN equity
// repeats 100000, and each ticker's market value, having nothing to repeat, becomes 0.
TEST(BarDriving, CarryForwardFromScratch) {
  ZirContext context;
  Backtester bt = two_tickers(context);
  bt.account.equity = kNaN;
  bt.carry_series_forward(0);
  EXPECT_EQ(bt.series.equity_array, (std::vector<double>{100000, 100000}));
  EXPECT_EQ(bt.series.per_ticker_market_value, (std::vector<std::vector<double>>{{0}, {0}}));
  bt.carry_series_forward(0);  // already complete: nothing more
  EXPECT_EQ(bt.series.equity_array.size(), 2U);
}

// Bars are installed but their date axis is empty, which is no error: the callback is not called
// and the series hold just their start value.
TEST(BarDriving, NoDatesNoBars) {
  ZirContext context;
  PortfolioBars(1, 0).install(context);
  Backtester bt(context);
  bt.run_bars(context, [](ZirContext&, std::size_t) { FAIL() << "a bar without dates"; });
  EXPECT_EQ(bt.series.equity_array, (std::vector<double>{100000}));
  EXPECT_EQ(bt.series.cash_array, (std::vector<double>{100000}));
}

TEST(BarDriving, NeedsBars) {
  ZirContext context;
  Backtester bt(context);
  EXPECT_EQ(error_text([&] { bt.run_bars(context, [](ZirContext&, std::size_t) {}); }),
            "Runtime error: No current ticker selected");
}

// Gaps are allowed, as from 1 to 5, but a repeated or earlier bar is refused. A refusal leaves the
// last bar at 5, as the second message and the final check show.
TEST(BarDriving, BarsComeInIncreasingOrder) {
  ZirContext context;
  Backtester bt(context);
  bt.enter_bar(0);
  bt.enter_bar(1);
  bt.enter_bar(5);
  EXPECT_EQ(error_text([&] { bt.enter_bar(5); }),
            "Runtime error: Bars must be processed in increasing order: bar 5 does not come after bar 5");
  EXPECT_EQ(error_text([&] { bt.enter_bar(3); }),
            "Runtime error: Bars must be processed in increasing order: bar 3 does not come after bar 5");
  EXPECT_EQ(bt.last_bar_entered(), 5U);
}

// Zero and negative counts are turned down silently, while non-finite counts and those above 2^53
// also leave a SkippedFill. The limit itself is accepted; 9007199254740994 is the next double
// after it.
TEST(UnitCounts, OnlyExactWholeCountsAreTraded) {
  ZirContext context;
  Backtester bt(context);
  struct Case {
    double count;
    std::optional<std::uint64_t> units;
    const char* reason;  // null: no record
  };
  const std::vector<Case> cases = {
      {5, 5, nullptr},
      {9007199254740992.0, 9007199254740992ULL, nullptr},
      {0, std::nullopt, nullptr},
      {-3, std::nullopt, nullptr},
      {kNaN, std::nullopt, "unit count NaN is not finite"},
      {std::numeric_limits<double>::infinity(), std::nullopt, "unit count inf is not finite"},
      {9007199254740994.0, std::nullopt, "unit count 9007199254740994 is above 2^53, beyond exact whole numbers"},
      {1e300, std::nullopt, nullptr},  // reason checked below by count
  };
  for (const Case& c : cases) {
    const std::size_t before = bt.skipped_fills.size();
    EXPECT_EQ(bt.accept_units(1, day(4), c.count), c.units) << c.count;
    if (c.reason != nullptr) {
      ASSERT_EQ(bt.skipped_fills.size(), before + 1);
      EXPECT_EQ(bt.skipped_fills.back(), (SkippedFill{1, day(4), c.reason}));
    }
  }
  // NaN, infinity, 2^53 + 2 and 1e300 make four. This total also proves that 0 and -3 left no
  // record, which the loop does not check for rows with a null reason.
  EXPECT_EQ(bt.skipped_fills.size(), 4U);
}

TEST(CorporateActionReport, JsonForm) {
  AppliedCorporateAction applied{
      CorporateAction{Ticker::symbol("AAPL"), make_utc(2024, 6, 10), 2.0, std::string(kInferredSplitSource), {}},
      1, 100, 200};
  EXPECT_EQ(quenlor::codec::to_json_text(AppliedCorporateActionReport::of(applied)),
            R"({"symbol":"AAPL","effectiveAt":"2024-06-10T00:00:00+00:00","factor":2.0,)"
            R"("source":"inferred_price_discontinuity","positionsAdjusted":1,"sharesBefore":100,"sharesAfter":200})");
  // JSON has no NaN, so the factor must come out as null. The half second must appear as .500,
  // though whole seconds print no fraction.
  applied.action.factor = kNaN;
  applied.action.effective_at = make_utc(2024, 6, 10, 9, 30, 0, 500000000);
  const std::string text = quenlor::codec::to_json_text(AppliedCorporateActionReport::of(applied));
  EXPECT_NE(text.find(R"("effectiveAt":"2024-06-10T09:30:00.500+00:00","factor":null)"), std::string::npos);
  // The action itself is written with other keys than its report: a nested ticker object and
  // effective_at in place of symbol and effectiveAt. The 58 characters compared end within the
  // time.
  EXPECT_EQ(quenlor::codec::to_json_text(applied.action).substr(0, 58),
            R"({"ticker":{"Symbol":"AAPL"},"effective_at":"2024-06-10T09:)");
}

// A script can read properties before any bars are installed, but calling Backtest then fails with
// the same error as run_bars.
TEST(ScriptObject, MembersWithoutBars) {
  ZirContext context;
  Backtester bt(context);
  EXPECT_EQ(error_text([&] { bt.call_method(context, "Backtest", {}); }), "Runtime error: No current ticker selected");
  EXPECT_EQ(bt.get_property("InitialEquity").debug_string(), "Double(100000.0)");
  EXPECT_EQ(bt.debug_string().substr(0, 12), "Backtester {");
}

}  // namespace
}  // namespace zir::testing
