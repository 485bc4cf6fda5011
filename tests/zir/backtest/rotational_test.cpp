// Rotational bars: ranks, the worst rank held, the freeze and exit-all
// scores, exits at the open before the ruin test and deferred ones after it,
// limits, the last bar kept open, and a margin call in this mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

// A rotational signal of 10 shares; a negative score is a short.
TradeSignal rotation(std::size_t bar, double score, double units = 10, double price = 100) {
  // A zero score makes a long signal here, yet it does not count as a ranked candidate, which the
  // tests use to force a sale.
  return sized_signal(SignalType::Rotational, bar, price, kSpsShares, units, score >= 0, score);
}

// Mode 5 selects rotational trading. Tests add their options and signals to the desk before
// start(), then drive the returned backtester over inclusive bar ranges with run().
Desk rotational_desk(std::size_t tickers, std::size_t bars) {
  Desk desk(tickers, bars);
  desk.option("__backtest_mode", Value(std::int64_t{5}));
  return desk;
}

// Sorted, so the expected lists do not depend on the order in which the book keeps its open
// trades.
std::vector<std::size_t> held(const Backtester& bt) {
  std::vector<std::size_t> out;
  for (const TradeKey key : bt.book.open_trades) out.push_back(key.ticker);
  std::sort(out.begin(), out.end());
  return out;
}

// Scores of 0 on bar 1 and no signals at all must have the same effect: nothing is ranked, so both
// holdings go, as regular exits.
TEST(Rotation, WithoutRankedCandidatesEverythingIsSold) {
  for (const bool zero_scores : {true, false}) {
    Desk desk = rotational_desk(2, 3);
    desk.signal(0, rotation(0, 5));
    desk.signal(1, rotation(0, 3));
    if (zero_scores) {
      desk.signal(0, rotation(1, 0));
      desk.signal(1, rotation(1, 0));
    }
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    EXPECT_EQ(held(bt), (std::vector<std::size_t>{0, 1}));
    desk.run(bt, 1, 1);
    EXPECT_TRUE(held(bt).empty()) << zero_scores;
    EXPECT_EQ(trades_of(bt, 0)[0].exit_reason, ExitReason::RegularExit);
  }
}

TEST(Rotation, WorstRankHeld) {
  // An empty worst_rank_held means that the option is not set at all, which differs from setting
  // it to 0 or to a Double.
  struct Case {
    const char* name;
    std::optional<Value> worst_rank_held;
    std::vector<std::size_t> held_after;
  };
  // Bar 1 ranks: 3, 4, 5, 0 (4th), 6, 1 (6th), 2 (7th). Three positions.
  const std::vector<Case> cases = {
      {"5 keeps the 4th", Value(std::int64_t{5}), {0, 3, 4}},
      {"2 acts as 3", Value(std::int64_t{2}), {3, 4, 5}},
      {"0 is ignored", Value(std::int64_t{0}), {3, 4, 5}},
      {"a Double is ignored", Value(5.0), {3, 4, 5}},
      {"absent", std::nullopt, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    Desk desk = rotational_desk(7, 2);
    desk.option("MaxOpenPositions", Value(std::int64_t{3}));
    if (c.worst_rank_held) desk.option("WorstRankHeld", *c.worst_rank_held);
    // Bar 0 fills the three positions with tickers 0, 1 and 2, the highest scores.
    const double first[] = {10, 9, 8, 1, 1, 1, 1};
    // With a limit of 5, ticker 0 at rank 4 stays while tickers 1 and 2, at ranks 6 and 7, are
    // sold. The two free positions go to 3 and 4, and ticker 5 finds none left. In the other cases
    // all three holdings are sold and the top three come in.
    const double second[] = {7, 6, 5, 10, 9, 8, 6.5};
    for (std::size_t t = 0; t < 7; ++t) {
      desk.signal(t, rotation(0, first[t]));
      desk.signal(t, rotation(1, second[t]));
    }
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    EXPECT_EQ(held(bt), (std::vector<std::size_t>{0, 1, 2})) << c.name;
    desk.run(bt, 1, 1);
    EXPECT_EQ(held(bt), c.held_after) << c.name;
  }
}

TEST(Rotation, FreezeAndExitAllScores) {
  struct Case {
    const char* name;
    std::vector<double> scores;  // bar 1, tickers 0..2 (ticker 0 is held)
    std::vector<std::size_t> held_after;
  };
  // The special scores act on the whole bar, whichever ticker carries them. Under a freeze ticker
  // 0 stays despite its score of 0 and ticker 2 is not bought; under exit-all ticker 0 goes
  // despite its 3 and nothing is bought. A double holds 1e12 + 1 exactly, so the two scores remain
  // distinct.
  const std::vector<Case> cases = {
      {"plain rotation", {0, 1, 5}, {1, 2}},
      {"1e12 freezes", {0, 1e12, 5}, {0}},
      {"1e12 + 1 sells all", {3, 1000000000001.0, 5}, {}},
      {"exit-all beats freeze", {3, 1000000000001.0, 1e12}, {}},
  };
  for (const Case& c : cases) {
    Desk desk = rotational_desk(3, 2);
    desk.signal(0, rotation(0, 5));
    for (std::size_t t = 0; t < 3; ++t) desk.signal(t, rotation(1, c.scores[t]));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(held(bt), c.held_after) << c.name;
  }
}

TEST(Rotation, SignsAndMissingSignalsSell) {
  {
    // No signal on bar 1: sold at that bar's close.
    Desk desk = rotational_desk(2, 3);
    // The close of 104 differs from the entry at 100, so the exit price shows where the sale was
    // priced.
    desk.closes(0, {100, 104, 104});
    desk.signal(0, rotation(0, 5));
    // Gives bar 1 a ranked candidate, so ticker 0 is sold for lack of its own signal and not
    // because the ranking is empty.
    desk.signal(1, rotation(1, 5));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_FALSE(trades_of(bt, 0)[0].is_open);
    EXPECT_EQ(trades_of(bt, 0)[0].exit_price, 104);
  }
  {
    // A short whose score turned positive is sold though it ranks first.
    Desk desk = rotational_desk(2, 2);
    desk.signal(0, rotation(0, -5));
    desk.signal(0, rotation(1, 9));
    desk.signal(1, rotation(1, 1));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    // Stops the test here if the short was never opened, since the next line indexes the first
    // trade.
    ASSERT_FALSE(trades_of(bt, 0).empty());
    EXPECT_FALSE(trades_of(bt, 0)[0].is_long);
    desk.run(bt, 1, 1);
    EXPECT_FALSE(trades_of(bt, 0)[0].is_open);
  }
}

TEST(Rotation, ExitsAtTheOpenComeBeforeTheRuinTest) {
  // 200 shares at 100 on 10000 of equity, half borrowed; on bar 1 the price
  // is 40 and the rotation sells: 200 x 40 - 10000 = -2000.
  for (const bool exit_at_open : {true, false}) {
    Desk desk = rotational_desk(1, 3);
    desk.option("InitialEquity", Value(10000)).option("AccountMargin", Value(50));
    desk.signal(0, rotation(0, 5, 200));
    // A score of 0 leaves the holding unranked, so the rotation wants to sell it at 40 on the same
    // bar on which the account is ruined.
    desk.signal(0, rotation(1, 0, 200, 40));
    desk.bar(0, 1, 40, 40, 40, 40);
    desk.sets[0]->long_entry_at_open = exit_at_open;  // a leveraged rotation fills in one phase
    desk.sets[0]->long_exit_at_open = exit_at_open;
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    const Trade& trade = trades_of(bt, 0)[0];
    // An exit at the open comes first and leaves the debt of 2000 in cash. A deferred exit is
    // overtaken by the ruin test, which closes the trade as Ruin and leaves cash at 0. The worst
    // equity is -2000 both ways; index 2 is bar 1, since the array starts with a value from before
    // bar 0.
    EXPECT_EQ(trade.exit_reason, exit_at_open ? ExitReason::RegularExit : ExitReason::Ruin);
    EXPECT_EQ(bt.account.cash, exit_at_open ? -2000 : 0);
    EXPECT_EQ(bt.series.equity_worst_array[2], -2000);
  }
}

TEST(Rotation, HeldCandidatesUseNoSlotAndSideLimitsApplyBySign) {
  {
    Desk desk = rotational_desk(3, 2);
    desk.option("MaxOpenPositions", Value(std::int64_t{3}));
    desk.signal(0, rotation(0, 5));
    desk.signal(1, rotation(1, 9));
    // Ticker 0 is already held and ranks second. Its open trade fills one of three positions; if
    // it also took a slot as a candidate, ticker 2 in third place would be left out. The single
    // trade recorded for it shows that it was not bought again.
    desk.signal(0, rotation(1, 8));
    desk.signal(2, rotation(1, 7));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(held(bt), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(trades_of(bt, 0).size(), 1U);
  }
  {
    Desk desk = rotational_desk(3, 2);
    // Ticker 0 uses up the single long position, so ticker 2 is refused although its score is
    // larger in size than ticker 1's. Ticker 1 is a short and is not held back by the long limit.
    desk.option("MaxOpenLong", Value(std::int64_t{1}));
    desk.signal(0, rotation(0, 5));
    desk.signal(0, rotation(1, 5));
    desk.signal(1, rotation(1, -3));
    desk.signal(2, rotation(1, 4));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(held(bt), (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(trades_of(bt, 1)[0].is_long);
  }
}

TEST(Rotation, TheLastBarCanKeepPositionsOpen) {
  // Ticker 0 has no signal on bar 1, the last bar. With the option set it stays open and ticker 1
  // is not bought; without it the rotation goes ahead as on other bars.
  for (const bool keep : {true, false}) {
    Desk desk = rotational_desk(2, 2);
    desk.option("__keep_open_positions", Value(keep));
    desk.signal(0, rotation(0, 5));
    desk.signal(1, rotation(1, 5));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(held(bt), keep ? std::vector<std::size_t>{0} : std::vector<std::size_t>{1}) << keep;
    EXPECT_EQ(trades_of(bt, 0)[0].bars_in_trade, 1U);
    // One starting value plus one for each of the two bars.
    EXPECT_EQ(bt.series.equity_array.size(), 3U);
  }
}

TEST(Rotation, NoDailyLossRule) {
  Desk desk = rotational_desk(1, 3);
  // The close halves from 100 to 50, far beyond a loss of 1 %, and the score stays at 5 so that
  // the rotation itself gives no reason to sell. Neither the halt flag nor the session key may be
  // set.
  desk.option("MaxDailyLossPercent", Value(1));
  desk.signal(0, rotation(0, 5, 1000));
  desk.signal(0, rotation(1, 5, 1000));
  desk.signal(0, rotation(2, 5, 1000));
  desk.closes(0, {100, 50, 50});
  Backtester bt = desk.start();
  desk.run(bt, 0, 2);
  EXPECT_TRUE(trades_of(bt, 0)[0].is_open);
  EXPECT_FALSE(bt.account.daily_loss_halted);
  EXPECT_FALSE(bt.account.daily_loss_session_key);
}

TEST(Rotation, AMarginCallClosesTheBookWithoutRegeneratingSignals) {
  // Rotational signal sets have no generator: the reset after the call has
  // nothing to do, and the call must not fail the bar.
  Desk desk = rotational_desk(1, 4);
  // 100 shares at 100 cost 10000, half of it borrowed. At 60 they are worth 6000 and equity is
  // 1000, about 16.7 % of the value and below the 25 % maintenance margin.
  desk.option("InitialEquity", Value(5000)).option("AccountMargin", Value(50));
  desk.option("LongMaintenanceMargin", Value(25));
  // Every bar keeps ticker 0 ranked, so the exit on bar 1 can come from the margin call alone and
  // not from the rotation.
  for (std::size_t b = 0; b < 4; ++b) desk.signal(0, rotation(b, 5, 100));
  desk.bar(0, 1, 60, 60, 60, 60);
  Backtester bt = desk.start();
  desk.run(bt, 0, 1);
  EXPECT_TRUE(bt.failed_bars.empty());
  const Trade& trade = trades_of(bt, 0)[0];
  EXPECT_EQ(trade.exit_reason, ExitReason::MarginCall);
  EXPECT_EQ(trade.exit_price, 60);
  EXPECT_EQ(bt.account.cash, 1000);  // 6000 - 5000 borrowed
  EXPECT_EQ(bt.series.equity_array.back(), 1000);
  // The bars after the call must still run and be recorded: four bars and the starting value make
  // five entries.
  desk.run(bt, 2, 3);
  EXPECT_TRUE(bt.failed_bars.empty());
  EXPECT_EQ(bt.series.equity_array.size(), 5U);
}

}  // namespace
}  // namespace zir::testing
