// The signal state machine: entries and exits by position state and mode,
// exits at the open, stops and their fills, regeneration.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

using Strings = std::vector<std::string>;

// The reference points into the set, so the set must outlive its use; a temporary set lasts to the
// end of the full expression, which is enough for at_day(build(...), 4).price. A missing signal
// throws, so the test fails with the day's number instead of dereferencing null.
const TradeSignal& at_day(const TickerSignals& set, std::size_t bar) {
  const TradeSignal* signal = set.signals.find(day(bar));
  if (signal == nullptr) throw std::runtime_error("no signal on day " + std::to_string(bar));
  return *signal;
}

TEST(StateMachine, EntriesAndExitsByState) {
  struct Case {
    const char* label;
    RawBars bars;
    BacktestMode mode;
    Strings expected;
  };
  // Builds twelve bars and marks the named code arrays on the given bars. An array that is not
  // named stays absent, and no case passes stops, so the outcome depends on the codes and the mode
  // alone.
  auto with = [](std::initializer_list<std::pair<const char*, std::vector<std::size_t>>> codes) {
    RawBars bars(12);
    for (const auto& [name, at] : codes) bars.at(name, at);
    return bars;
  };
  const std::vector<Case> cases = {
      {"Buy and Short on one flat bar: the long wins",
       with({{"Buy", {2}}, {"Short", {2}}, {"Sell", {5}}}),
       BacktestMode::Regular,
       {"Buy@2", "Sell@5"}},
      {"Sell and Buy while long: the Buy does not reopen; Short is ignored",
       with({{"Buy", {2, 5}}, {"Short", {3}}, {"Sell", {5}}}),
       BacktestMode::Regular,
       {"Buy@2", "Sell@5"}},
      {"a second Buy while long is dropped",
       with({{"Buy", {2, 4}}, {"Sell", {6}}}),
       BacktestMode::Regular,
       {"Buy@2", "Sell@6"}},
      {"a second Buy while long is kept in a Raw mode",
       with({{"Buy", {2, 4}}, {"Sell", {6}}}),
       BacktestMode::RegularRaw,
       {"Buy@2", "Buy@4", "Sell@6"}},
      {"exits while flat are kept in RegularRaw2, the Sell before the Cover",
       with({{"Sell", {3, 7}}, {"Cover", {5, 7}}}),
       BacktestMode::RegularRaw2,
       {"Sell@3", "Cover@5", "Sell@7"}},
      {"exits while flat are dropped in Regular", with({{"Sell", {3}}, {"Cover", {5}}}), BacktestMode::Regular, {}},
      {"a short opens and covers",
       with({{"Short", {1}}, {"Cover", {4}}, {"Buy", {3}}}),
       BacktestMode::Regular,
       {"Short@1", "Cover@4"}},
  };
  // The listing shows each signal as its type and bar, so one comparison checks which signals
  // exist, their order and that nothing extra was emitted.
  for (const Case& c : cases) {
    EXPECT_EQ(listing(build(c.bars, {}, c.mode).signals), c.expected) << c.label;
  }
}

TEST(StateMachine, ScaleInAndOutWhileLong) {
  RawBars bars(10);
  // The third argument is the code written into the Buy array: 4 asks for a scale-in and 2 for a
  // scale-out, while the plain Buy on bar 2 opens the position. Neither scaling code closes it, so
  // the Sell on bar 7 still has something to exit.
  bars.at("Buy", {2}).at("Buy", {4}, 4).at("Buy", {5}, 2).at("Sell", {7});
  EXPECT_EQ(listing(build(bars).signals), (Strings{"Buy@2", "ScaleIn@4", "ScaleOut@5", "Sell@7"}));
}

TEST(StateMachine, SameBarExitOnlyWhenAllowed) {
  RawBars bars(10);
  // The Sell array fires on the entry bar and again on bar 6. With same-bar exits off, the first
  // one is passed over and the position lives until bar 6.
  bars.at("Buy", {2}).at("Sell", {2, 6});
  const TickerSignals held = build(bars);
  EXPECT_EQ(listing(held.signals), (Strings{"Buy@2", "Sell@6"}));
  EXPECT_TRUE(held.same_bar_exits.empty());

  // The same-bar Sell goes into a list of its own, because signals holds one entry per bar and bar
  // 2 is taken by the Buy.
  const TickerSignals in_and_out = build(bars, {}, BacktestMode::Regular, true);
  EXPECT_EQ(listing(in_and_out.signals), (Strings{"Buy@2"}));  // flat again: the Sell on 6 finds nothing to close
  EXPECT_EQ(listing(in_and_out.same_bar_exits), (Strings{"Sell@2"}));
}

TEST(StateMachine, AStopBeatsARegularSellOnTheSameBar) {
  RawBars bars(10);
  // Bar 5 falls to a close of 90, below the 95 level of a 5 % loss stop on an entry at 100, and
  // carries a Sell as well. The default exit rule judges the close and fills there, hence 90 and
  // not 95.
  bars.at("Buy", {2}).at("Sell", {5}).bar(5, 100, 100, 90, 90);
  const TickerSignals set = build(bars, {stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10)});
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2", "StopSell@5"}));
  EXPECT_EQ(at_day(set, 5).price, 90);
  EXPECT_EQ(at_day(set, 5).from_stop, StopType::StopTypeLoss);
  EXPECT_TRUE(set.open_exits.empty());
}

TEST(StateMachine, AnExitAtTheOpenBeatsAStop) {
  RawBars bars(10);
  // These are the bars and the stop of the test above, plus the flag that makes a Sell trade at
  // the open. Such an exit comes before anything the stop could see later in the bar, so the Sell
  // is kept and bar 5 is recorded as an exit at the open.
  bars.at("Buy", {2}).at("Sell", {5}).bar(5, 100, 100, 90, 90).scalar("__SellAtOpen", 1);
  const TickerSignals set = build(bars, {stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10)});
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2", "Sell@5"}));
  EXPECT_TRUE(set.open_exits.contains(day(5)));
  EXPECT_TRUE(set.long_exit_at_open);
}

TEST(StateMachine, NearestStopWinsUnlessAPrecedenceSaysOtherwise) {
  // Entry at 100; one wide bar reaches both the 5 % loss level (95) and the
  // 8 % profit level (108).
  RawBars bars(10);
  bars.at("Buy", {2}).bar(4, 100, 110, 90, 100);
  const std::vector<StopSettings> stops = {
      stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10, ExitAtStop::CheckHLAndExitIntradayTrade),
      stop(StopType::StopTypeProfit, StopMode::StopModePercent, 8, 10, ExitAtStop::CheckHLAndExitIntradayTrade)};

  // Without a precedence list the stop whose level lies closest to the entry price wins: 95 is 5
  // away and 108 is 8 away, so the loss stop fires.
  const TickerSignals nearest = build(bars, stops);
  EXPECT_EQ(at_day(nearest, 4).from_stop, StopType::StopTypeLoss);
  EXPECT_EQ(at_day(nearest, 4).price, 95);

  // With a list, position in the list outranks distance, so the profit stop wins although its
  // level is farther away. It fills at 108, its own level, as the open of 100 had not yet reached
  // it.
  const TickerSignals profit_first = build(bars, stops, BacktestMode::Regular, false,
                                           std::vector<StopType>{StopType::StopTypeProfit, StopType::StopTypeLoss});
  EXPECT_EQ(at_day(profit_first, 4).from_stop, StopType::StopTypeProfit);
  EXPECT_EQ(at_day(profit_first, 4).price, 108);
}

TEST(StateMachine, StopsOfOneListedTypeKeepTheScriptsOrder) {
  RawBars bars(10);
  // The low of 90 reaches both levels: 95 for the 5 % stop, 97 for the 3-point stop. The open of
  // 100 is above both, so each would fill at its own level and the price tells which one won.
  bars.at("Buy", {2}).bar(4, 100, 100, 90, 90);
  const std::vector<StopSettings> stops = {
      stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10, ExitAtStop::CheckHLAndExitIntradayTrade),
      stop(StopType::StopTypeLoss, StopMode::StopModePoint, 3, 10, ExitAtStop::CheckHLAndExitIntradayTrade)};
  EXPECT_EQ(at_day(build(bars, stops), 4).price, 97);  // nearest: the 3-point stop
  EXPECT_EQ(
      at_day(build(bars, stops, BacktestMode::Regular, false, std::vector<StopType>{StopType::StopTypeLoss}), 4).price,
      95);  // listed: the first one applied
}

TEST(StateMachine, ANextBarStopExitsOnTheFollowingBar) {
  RawBars bars(20);
  // Bar 10 dips to 90 but closes at 98, so only a check of the low trips the 95 level. The exit
  // then fills on bar 11 at its close of 97. The Buy on bar 11 is dropped because that bar belongs
  // to the exit, and the Buy on bar 12 opens anew.
  bars.at("Buy", {2, 11, 12}).bar(10, 100, 100, 90, 98).bar(11, 97, 97, 97, 97);
  const std::vector<StopSettings> stops = {
      stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 20, ExitAtStop::CheckHLAndExitNextRegularTrade)};
  const TickerSignals set = build(bars, stops);
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2", "StopSell@11", "Buy@12"}));  // bar 11 opens nothing
  EXPECT_EQ(at_day(set, 11).price, 97);
  EXPECT_TRUE(set.open_exits.empty());

  RawBars at_open = bars;
  // The stop's exit lands on the next bar, so the flag for selling at the open applies to it and
  // bar 11 joins the open exits.
  at_open.scalar("__SellAtOpen", 1);
  EXPECT_TRUE(build(at_open, stops).open_exits.contains(day(11)));

  RawBars last_bar(20);
  // Here the level is reached on bar 19, the last of twenty. This exit rule needs a following bar,
  // so the stop stays silent and the position is left open.
  last_bar.at("Buy", {2}).bar(19, 100, 100, 90, 98);
  EXPECT_EQ(listing(build(last_bar, stops).signals), (Strings{"Buy@2"}));  // no bar to exit on
}

TEST(StateMachine, TrailingStopsStartWithTheBarAfterTheEntry) {
  RawBars bars(10);
  // The entry bar's high of 150 must not count. If it did, the level would be 135 and bar 3, flat
  // at 100, would already exit. Counting from bar 3 the level is 90 there, and the high of 120 on
  // bar 4 lifts it to 108, which the low of 105 reaches.
  bars.at("Buy", {2}).bar(2, 100, 150, 100, 100).bar(4, 112, 120, 105, 110);
  const TickerSignals set = build(bars, {stop(StopType::StopTypeTrailing, StopMode::StopModePercent, 10, 10,
                                              ExitAtStop::CheckHLAndExitIntradayTrade)});
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2", "StopSell@4"}));
  EXPECT_EQ(at_day(set, 4).price, 108);  // 10 % under the high of 120
  EXPECT_EQ(at_day(set, 4).from_stop, StopType::StopTypeTrailing);
}

TEST(StateMachine, VolatileLossLevelsOnlyTighten) {
  // Gives one percentage per bar. A volatile stop reads the amount of the current bar; the zeros
  // passed to stop() are placeholders that the array replaces.
  auto volatile_loss = [](std::vector<double> amounts) {
    StopSettings s = stop(StopType::StopTypeLoss, StopMode::StopModePercent, 0, 0);
    s.amount = f64s(std::move(amounts));
    s.volatile_ = true;
    return s;
  };
  RawBars widening(10);
  widening.at("Buy", {2}).bar(4, 93, 93, 93, 93);
  // 5 % (95) until bar 3, then 10 % (90): the level stays at 95, so 93 exits.
  EXPECT_EQ(listing(build(widening, {volatile_loss({5, 5, 5, 5, 10, 10, 10, 10, 10, 10})}).signals),
            (Strings{"Buy@2", "StopSell@4"}));

  RawBars narrowing(10);
  narrowing.at("Buy", {2}).bar(4, 97, 97, 97, 97);
  EXPECT_EQ(listing(build(narrowing, {volatile_loss({5, 5, 5, 5, 2, 2, 2, 2, 2, 2})}).signals),
            (Strings{"Buy@2", "StopSell@4"}));  // 2 % makes the level 98
  StopSettings fixed = volatile_loss({5, 5, 5, 5, 2, 2, 2, 2, 2, 2});
  // The same amounts without the volatile flag: the 5 % read on bar 2 keeps the level at 95, and
  // 97 does not reach it.
  fixed.volatile_ = false;  // the entry bar's 5 % holds
  EXPECT_EQ(listing(build(narrowing, {fixed}).signals), (Strings{"Buy@2"}));
}

TEST(StateMachine, NBarStopFiresAtTheCloseAfterItsBars) {
  RawBars bars(12);
  // Entry on bar 5 with a limit of 3 bars: bar 8 is the first on which 8 - 5 = 3 bars have been
  // held. The close of 104 differs from the other bars so that the fill price proves which bar was
  // used.
  bars.at("Buy", {5}).bar(8, 104, 104, 104, 104);
  const TickerSignals set = build(bars, {stop(StopType::StopTypeNBar, StopMode::StopModeBars, 3, 12)});
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@5", "StopSell@8"}));
  EXPECT_EQ(at_day(set, 8).price, 104);
  EXPECT_EQ(at_day(set, 8).from_stop, StopType::StopTypeNBar);
}

TEST(StateMachine, ValidityWindowOfAStop) {
  RawBars bars(10);
  // Both bars 3 and 4 lie below the 95 level, so the exit bar shows when the window opened. The
  // window counts bars since the entry: bar 3 is 1 and bar 4 is 2.
  bars.at("Buy", {2}).bar(3, 90, 90, 90, 90).bar(4, 90, 90, 90, 90);
  StopSettings late = stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10);
  late.valid_from = 2;  // silent on the first bar after the entry
  EXPECT_EQ(listing(build(bars, {late}).signals), (Strings{"Buy@2", "StopSell@4"}));
  StopSettings early = stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10);
  early.valid_to = 0;  // over before the first bar after the entry
  EXPECT_EQ(listing(build(bars, {early}).signals), (Strings{"Buy@2"}));
}

TEST(StateMachine, NoStopsInTheMultiModes) {
  RawBars bars(10);
  bars.at("Buy", {2}).bar(4, 90, 90, 90, 90);
  const std::vector<StopSettings> stops = {stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10)};
  // The two Multi modes skip stops altogether, while the plain Raw mode below runs the same stop
  // on the same bars and exits on bar 4.
  EXPECT_EQ(listing(build(bars, stops, BacktestMode::RegularRawMulti).signals), (Strings{"Buy@2"}));
  EXPECT_EQ(listing(build(bars, stops, BacktestMode::RegularRaw2Multi).signals), (Strings{"Buy@2"}));
  EXPECT_EQ(listing(build(bars, stops, BacktestMode::RegularRaw).signals), (Strings{"Buy@2", "StopSell@4"}));
}

TEST(StateMachine, AGapThroughALongLossLevelFillsAtTheOpen) {
  RawBars bars(10);
  // The bar opens at 90, already under the 95 level, so a fill at 95 would be a price the bar
  // never offered; the open is used.
  bars.at("Buy", {2}).bar(4, 90, 92, 88, 91);
  const std::vector<StopSettings> stops = {
      stop(StopType::StopTypeLoss, StopMode::StopModePercent, 5, 10, ExitAtStop::CheckHLAndExitIntradayTrade)};
  EXPECT_EQ(at_day(build(bars, stops), 4).price, 90);
  // Without an open array the gap cannot be detected, and the fill falls back to the level.
  bars.with_open = false;
  EXPECT_EQ(at_day(build(bars, stops), 4).price, 95);
}

TEST(StateMachine, ShortStopsMirrorTheLongOnes) {
  RawBars bars(10);
  // For a short the loss level lies above the entry, 100 + 5 = 105, and it is the high of 106 that
  // reaches it. The open of 100 is below the level, so the fill is the level itself.
  bars.at("Short", {2}).bar(4, 100, 106, 100, 103);
  const TickerSignals set = build(
      bars, {stop(StopType::StopTypeLoss, StopMode::StopModePoint, 5, 10, ExitAtStop::CheckHLAndExitIntradayTrade)});
  EXPECT_EQ(listing(set.signals), (Strings{"Short@2", "StopCover@4"}));
  EXPECT_EQ(at_day(set, 4).price, 105);
  EXPECT_FALSE(at_day(set, 4).is_long);
}

// Where every array is read in place, the walk reads only the signals that
// decide a bar and skips the checks of a position without stops; codes held
// in another element type make it read everything. Both walks give the same
// signals, exits within the bar and exits at the open, over random codes
// (scale-ins and -outs among them), every mode, exits within the bar, exits
// at the open, and with and without a stop.
// The walks that read in place (codes as f64 series or u8 flags, every
// price and payload column in place) against the full walk, which reads
// the same codes as f32 or u32 elements: the same signals, field for field,
// in every mode, with delays, prices, payloads, exits at the open, stops,
// same-bar exits and regeneration from a later bar.
TEST(StateMachine, TheWalkThatReadsOnlyWhatDecidesGivesWhatTheFullWalkGives) {
  // A fixed seed, so a failing round number can be run again with the same data.
  std::mt19937 random(29);
  // The zeros keep most bars quiet so that positions last. The odd values test how a code is read:
  // 1.4, 2.2 and 3.7 round to 1, 2 and 4, 300 is capped at 255, -2 becomes 1, and NAN counts as no
  // code. Rounding also makes the f32 copies agree with the f64 ones.
  const std::vector<double> code_draw = {0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 1.4, 2.2, 3.7, 300, -2, NAN};
  // Whole numbers from 0 to 7, because these values are converted to unsigned integers, where NAN
  // or -2 would have no valid conversion. Codes 3 and 7 name no signal.
  const std::vector<double> flag_draw = {0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 3, 7};
  std::uniform_real_distribution<double> move(-3, 3);
  const std::size_t n = 60;
  // The features are switched by remainders of the round number with different divisors, so that
  // over 96 rounds they meet in many combinations instead of appearing one at a time.
  for (int round = 0; round < 96; ++round) {
    const bool flags = round % 2 == 1;  // u8 flags in place, u32 in the full walk
    const std::vector<double>& draw = flags ? flag_draw : code_draw;
    std::uniform_int_distribution<std::size_t> pick(0, draw.size() - 1);
    RawBars in_place(n);
    double price = 100;
    for (std::size_t i = 0; i < n; ++i) {
      price += move(random);
      in_place.bar(i, price, price + 2, price - 2, price + move(random) / 3);
    }
    if (round % 3 == 0) {
      std::vector<double> score(n), size(n);
      std::vector<std::uint8_t> method(n);
      for (std::size_t i = 0; i < n; ++i) {
        score[i] = move(random);
        size[i] = 10 + move(random);
        method[i] = static_cast<std::uint8_t>(1 + i % 4);
      }
      in_place.column("PositionScore", f64s(score)).column("PositionSize", f64s(size));
      in_place.column("PositionSizeMethod", u8s(method));
    }
    // The trade prices differ from the close, +0.5 for a Buy and -0.25 for a Sell, so a walk that
    // took the close by mistake would show up in the comparison.
    if (round % 4 == 2) {
      std::vector<double> buy_price(n), sell_price(n);
      for (std::size_t i = 0; i < n; ++i) {
        buy_price[i] = in_place.close[i] + 0.5;
        sell_price[i] = in_place.close[i] - 0.25;
      }
      in_place.column("BuyPrice", f64s(buy_price)).column("SellPrice", f64s(sell_price));
    }
    if (round % 8 == 1) in_place.scalar("__SellAtOpen", 1);
    if (round % 8 == 2) in_place.scalar("__CoverAtOpen", 1).scalar("__BuyDelay", 2);
    if (round % 8 == 5) in_place.scalar("__SellDelay", 1).scalar("__CausalTradePayload", 1);
    if (round % 8 == 6) in_place.scalar("__ShortDelay", 3).scalar("__CoverDelay", 3);
    // Copied before the code arrays are added, so both inputs have the same bars, prices, payloads
    // and flags and differ just in the element type of the codes.
    RawBars checked = in_place;
    // Two, three or all four code arrays.
    std::size_t names = std::array<std::size_t, 3>{2, 3, 4}[static_cast<std::size_t>(round / 2) % 3];
    // The counter ends the loop once the chosen number of arrays is filled: 2 leaves Short and
    // Cover absent from both inputs, 3 leaves out Cover. An absent array is a case of its own for
    // the walks.
    for (const char* name : std::vector<const char*>{"Buy", "Sell", "Short", "Cover"}) {
      if (names-- == 0) break;
      std::vector<double> codes(n);
      for (std::size_t i = 0; i < n; ++i) codes[i] = draw[pick(random)];
      if (flags) {
        std::vector<std::uint8_t> bytes(codes.begin(), codes.end());
        in_place.column(name, u8s(bytes));
        checked.column(name, Array::from_vector(std::vector<std::uint32_t>(codes.begin(), codes.end())));
      } else {
        in_place.column(name, f64s(codes));
        checked.column(name, Array::from_vector(std::vector<float>(codes.begin(), codes.end())));
      }
    }
    const BacktestMode mode =
        std::array{BacktestMode::Regular, BacktestMode::RegularRaw, BacktestMode::RegularRaw2,
                   BacktestMode::RegularRawMulti, BacktestMode::RegularRaw2Multi}[static_cast<std::size_t>(round) % 5];
    const bool same_bar_exit = round % 3 != 1;
    std::vector<StopSettings> stops;
    if (round % 7 == 3) stops.push_back(stop(StopType::StopTypeLoss, StopMode::StopModePercent, 2, n));
    SCOPED_TRACE(round);
    TickerSignals read_in_place = build(in_place, stops, mode, same_bar_exit);
    TickerSignals read_checked = build(checked, stops, mode, same_bar_exit);
    // Comparing the diagnostic text covers every field it prints, not just the type and bar that
    // listing() shows.
    EXPECT_EQ(read_in_place.debug_string(), read_checked.debug_string());
    // Starting bars run from 0 to 59, so regeneration begins at many different points, some of
    // them in the middle of a held position.
    read_in_place.regenerate_from(static_cast<std::size_t>(round) % n);
    read_checked.regenerate_from(static_cast<std::size_t>(round) % n);
    EXPECT_EQ(read_in_place.debug_string(), read_checked.debug_string());
  }
}

// A read that can fail is still made where the full walk makes it, even
// when its result decides nothing: a Short's price on a bar the Buy wins, a
// Sell's price when it closes, a Sell past the end of its array.
TEST(StateMachine, AReadThatCanFailIsMadeWhereverTheFullWalkMakesIt) {
  struct Case {
    const char* label;
    RawBars bars;
  };
  RawBars base(10);
  // On their own these codes build without an error; each case below copies them and adds a single
  // array that cannot be read.
  base.at("Buy", {2}).at("Sell", {5});
  std::vector<Case> cases;
  cases.push_back({"a Short on the bar the Buy wins, its price in i64", base});
  // The Buy on bar 2 wins over this Short, so its price has no effect on the signals. Reading it
  // must still fail, as prices held in i64 are refused.
  cases.back().bars.at("Short", {2}).column("ShortPrice", i64s(std::vector<std::int64_t>(10, 100)));
  cases.push_back({"the Sell's price in i64", base});
  cases.back().bars.column("SellPrice", i64s(std::vector<std::int64_t>(10, 100)));
  cases.push_back({"a Sell array that ends before the bars do", base});
  // Four elements for ten bars. The codes present are all zero, so the failure comes from reading
  // beyond the array and not from a signal.
  cases.back().bars.column("Sell", f64s({0, 0, 0, 0}));
  for (const Case& c : cases) {
    try {
      build(c.bars);
      // Reached when build() returns normally. The failure is recorded without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.label << ": no error";
    } catch (const InterpreterError& error) {
      EXPECT_EQ(error.kind(), InterpreterError::Kind::TensorError) << c.label;
    }
  }
}

TEST(StateMachine, RegenerationStartsFlat) {
  RawBars bars(12);
  bars.at("Buy", {2}).at("Sell", {10});
  TickerSignals set = build(bars);
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2", "Sell@10"}));
  // Signals before bar 5 are kept and the walk restarts there with no position, although the Buy
  // on bar 2 had opened one. Callers must not expect a position to be carried across the starting
  // bar.
  set.regenerate_from(5);
  EXPECT_EQ(listing(set.signals), (Strings{"Buy@2"}));  // the Sell on 10 finds the ticker flat

  TickerSignals unchanged = build(bars);
  // Twelve is the number of bars, one past the last index. It is accepted and leaves nothing to
  // walk, so the set stays as it was.
  unchanged.regenerate_from(12);
  EXPECT_EQ(listing(unchanged.signals), (Strings{"Buy@2", "Sell@10"}));
}

TEST(StateMachine, SetsWithoutInputsCannotRun) {
  // A set made directly, without raw signals, has no inputs to walk over. Both entry points must
  // refuse it, each with its own message.
  TickerSignals set = empty_set(Ticker::symbol("AAA"), 3);
  EXPECT_EQ(error_text([&] { set.run_state_machine(0); }), "Runtime error: ticker signals carry no generator inputs");
  EXPECT_EQ(error_text([&] { set.regenerate_from(0); }),
            "Runtime error: ticker signals carry no generator inputs; cannot regenerate");
}

TEST(SignalSets, BarTimesMustIncrease) {
  RawBars bars(4);
  RawSignalMap raw = bars.map();
  // Bars 1 and 2 share a date. Equal times are refused like decreasing ones, and the message names
  // the first offending pair.
  raw.insert_or_assign("Date",
                       i64s({unix_seconds(day(0)), unix_seconds(day(2)), unix_seconds(day(2)), unix_seconds(day(3))}));
  EXPECT_EQ(error_text([&] {
              TickerSignals::from_raw_signals(Ticker::symbol("AAA"), raw, {}, std::nullopt, BacktestMode::Regular,
                                              false);
            }),
            "Runtime error: Bar times must be strictly increasing: bar 2 (2024-01-03T00:00:00Z) does not come after "
            "bar 1 (2024-01-03T00:00:00Z)");
}

TEST(SignalSets, RequiredArraysAreNamedWhenMissing) {
  RawSignalMap raw = RawBars(3).map();
  raw.erase("High");
  EXPECT_EQ(error_text([&] {
              TickerSignals::from_raw_signals(Ticker::symbol("AAA"), raw, {}, std::nullopt, BacktestMode::Regular,
                                              false);
            }),
            "Runtime error: Raw signals of AAA lack the \"High\" array");
}

TEST(SignalSets, NoSignalArraysNoSignals) {
  for (const BacktestMode mode : {BacktestMode::Regular, BacktestMode::RegularRaw, BacktestMode::RegularRawMulti,
                                  BacktestMode::RegularRaw2, BacktestMode::RegularRaw2Multi}) {
    // The stop is set to one bar, the shortest limit used here, to show that a stop without an
    // open position produces nothing.
    EXPECT_TRUE(build(RawBars(4), {stop(StopType::StopTypeNBar, StopMode::StopModeBars, 1, 4)}, mode).signals.empty())
        << to_string(mode);
  }
}

TEST(SignalSets, CopiesBarsAndFlags) {
  RawBars bars(3);
  bars.close = {1, 2, 3};
  // A flag scalar of 0 must read as false, the same as an absent one; that is why __CoverAtOpen is
  // given and not left out.
  bars.scalar("__BuyAtOpen", 1).scalar("__CoverAtOpen", 0);
  const TickerSignals set = build(bars);
  EXPECT_EQ(set.close_prices, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(set.bar_dates, (std::vector<UtcDateTime>{day(0), day(1), day(2)}));
  // The lists are the generator's bars, held in common until one changes.
  EXPECT_EQ(set.close_prices.values().data(), set.generator->bars->close_prices.data());
  // The copy shares the list until push_back changes it. The change must reach neither the
  // original set nor the generator's bars, which regeneration reads again.
  TickerSignals changed = set;
  changed.close_prices.push_back(4);
  EXPECT_EQ(changed.close_prices, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(set.close_prices, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(set.generator->bars->close_prices, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(set.long_entry_at_open);
  EXPECT_FALSE(set.short_exit_at_open);
  EXPECT_TRUE(set.signals.empty());
  ASSERT_TRUE(set.generator);
}

TEST(SignalSets, SharedBarsServeOnlyMapsOfTheSameArrays) {
  // A stop reads the highs and lows: bars taken from the wrong arrays would
  // fire it elsewhere.
  RawBars bars(6);
  bars.close = {10, 11, 12, 13, 12, 11};
  // Entry on bar 1 at 11 puts the 10 % loss level at 9.9. The low of 9 on bar 2 reaches it here;
  // with the replaced lows below, bar 2 stays at 12 and the 8 on bar 3 is the first to reach it.
  bars.low = {10, 11, 9, 13, 12, 11};
  bars.at("Buy", {1}).at("Sell", {5});
  const std::vector<StopSettings> stops{
      stop(StopType::StopTypeLoss, StopMode::StopModePercent, 10, 6, ExitAtStop::CheckHLAndExitIntradayTrade)};
  const RawSignalMap map = bars.map();
  RawSignalMap lower = map;
  lower.insert_or_assign("Low", f64s({10, 11, 12, 8, 12, 11}));
  RawSignalMap copied = map;
  copied.insert_or_assign("Close", f64s(bars.close));  // the same values in another buffer

  SharedGeneratorBars share;
  // A null share makes the set build bars of its own. Those results serve as the reference for the
  // shared ones.
  auto from = [&](const RawSignalMap& raw, SharedGeneratorBars* with) {
    return TickerSignals::from_raw_signals(Ticker::symbol("AAA"), raw, stops, std::nullopt, BacktestMode::Regular,
                                           false, with);
  };
  const TickerSignals first = from(map, &share);
  const TickerSignals again = from(map, &share);
  // The pointers are compared, not the values: a second build from the same arrays must reuse the
  // very same bars object.
  EXPECT_EQ(again.generator->bars, first.generator->bars);
  EXPECT_EQ(listing(again.signals), listing(from(map, nullptr).signals));
  // Neither map may reuse the first bars: one has different lows, the other equal closes in a new
  // buffer. Sharing goes by the identity of the arrays, so equal contents are not enough, and the
  // signals must match an unshared build in both cases.
  for (const RawSignalMap* other : {&lower, &copied}) {
    const TickerSignals shared = from(*other, &share);
    EXPECT_NE(shared.generator->bars, first.generator->bars);
    EXPECT_EQ(listing(shared.signals), listing(from(*other, nullptr).signals));
  }
  // Proves the check above has force: with the wrong lows the stop would exit on another bar, so
  // stale bars could not go unnoticed.
  EXPECT_NE(listing(from(lower, &share).signals), listing(first.signals));
}

TEST(SignalSets, DiagnosticForm) {
  RawBars bars(3);
  bars.at("Buy", {1});
  const std::string text = build(bars).debug_string();
  // 91 is the length of the expected prefix; the two have to be changed together.
  EXPECT_EQ(text.substr(0, 91),
            "TickerSignals { ticker: Symbol(\"AAA\"), signals: {\"2024-01-02T00:00:00Z\": TradeSignal { date");
  EXPECT_NE(text.find("generator: Some(SignalGeneratorInputs {"), std::string::npos) << text;
  EXPECT_NE(text.find("mode: Regular"), std::string::npos);
  EXPECT_NE(build(bars, {}, BacktestMode::Rotational).debug_string().find("generator: None"), std::string::npos);
}

TEST(RotationalSignals, EveryBarGetsOne) {
  RawBars bars(3);
  bars.close = {10, 11, 12};
  // Without payload arrays each bar gets the defaults: score 0, size 100, method 2, and the bar's
  // close as price. A score of 0 counts as long.
  const TickerSignals set = build(bars, {}, BacktestMode::Rotational);
  EXPECT_FALSE(set.generator);
  ASSERT_EQ(set.signals.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const TradeSignal& s = set.signals.at_position(i).second;
    EXPECT_EQ(s.signal_type, SignalType::Rotational);
    EXPECT_EQ(s.position_score, 0);
    EXPECT_EQ(s.position_size, 100);
    EXPECT_EQ(s.position_size_method, 2);
    EXPECT_EQ(s.price, 10 + static_cast<double>(i));
    EXPECT_TRUE(s.is_long);
  }
  TickerSignals rotational = build(bars, {}, BacktestMode::Rotational);
  EXPECT_EQ(error_text([&] { rotational.regenerate_from(0); }),
            "Runtime error: ticker signals carry no generator inputs; cannot regenerate");
}

TEST(RotationalSignals, ScoreFromTheDelayedBarSizingFromTheBarItself) {
  const std::size_t n = 12;
  RawBars bars(n);
  std::vector<double> scores(n), sizes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Every bar has its own score and size, score -(i + 1) and size 10 * i, so a value identifies
    // the bar it was read from.
    scores[i] = -static_cast<double>(i) - 1;  // negative: short
    sizes[i] = 10.0 * static_cast<double>(i);
  }
  bars.column("PositionScore", f64s(scores)).column("PositionSize", f64s(sizes));
  bars.column("PositionSizeMethod", u8s(std::vector<std::uint8_t>(n, 1))).scalar("__BuyDelay", 3);
  const TickerSignals set = build(bars, {}, BacktestMode::Rotational);
  // Bar 1 lies before the delay of 3 has passed, so there is no earlier bar to take a score from
  // and it falls back to 0, which makes the signal long. The size still comes from bar 1 itself.
  const TradeSignal& early = *set.signals.find(day(1));
  EXPECT_EQ(early.position_score, 0);
  EXPECT_TRUE(early.is_long);
  EXPECT_EQ(early.position_size, 10);
  const TradeSignal& later = *set.signals.find(day(10));
  EXPECT_EQ(later.position_score, -8);  // bar 7's
  EXPECT_FALSE(later.is_long);
  EXPECT_EQ(later.position_size, 100);  // bar 10's

  // The causal flag moves the sizing to the delayed bar too: bar 10 - 3 = 7 gives 70 where it gave
  // 100.
  bars.scalar("__CausalTradePayload", 1);
  EXPECT_EQ(build(bars, {}, BacktestMode::Rotational).signals.find(day(10))->position_size, 70);

  // A negative delay is treated as none, so bar 10 reads its own score of -11 and not one from a
  // later bar.
  bars.scalar("__BuyDelay", -3).extra.erase("__CausalTradePayload");
  EXPECT_EQ(build(bars, {}, BacktestMode::Rotational).signals.find(day(10))->position_score, -11);
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// A plain walk over the bars, written from the rules with no shortcut of
// any kind: every code read on every bar, every stop evaluated on every held
// bar. The builder's walks must give what it gives, signal for signal.
struct PlainInputs {
  std::size_t n = 0;
  std::vector<double> open, high, low, close;
  bool with_open = true;
  // The four-element arrays are indexed in the order Buy, Sell, Short, Cover. An empty optional
  // means that the array is absent from the raw signals, which is not the same as an array of
  // zeros.
  std::optional<std::vector<double>> codes[4];
  std::optional<std::vector<double>> prices[4];
  // In bars. Values below 0 are read as 0 by the walk.
  std::int64_t delays[4] = {0, 0, 0, 0};
  bool at_open[4] = {false, false, false, false};
  // When set, score and size are taken from the bar the code came from, not from the bar on which
  // it takes effect.
  bool causal = false;
  std::optional<std::vector<double>> score, size;
  std::optional<std::vector<std::uint8_t>> method;
  struct Stop {
    StopType type;
    StopMode mode;
    // One amount per bar. A volatile stop uses the current bar's, any other the entry bar's.
    std::vector<double> amount;
    ExitAtStop exit;
    bool volatile_;
    // Limits on the bars held since the entry, both inclusive. A negative valid_to sets no upper
    // limit, because it is compared as an unsigned number.
    std::int64_t valid_from, valid_to;
  };
  std::vector<Stop> stops;
  // Absent means the nearest level wins. Stop types that are not in the list rank behind the
  // listed ones and are sorted by distance among themselves.
  std::optional<std::vector<StopType>> precedence;
  BacktestMode mode = BacktestMode::Regular;
  bool same_bar_exit = false;
};

struct PlainOutput {
  // Keyed by bar, with each signal as text, so that a failed comparison prints readable signals.
  std::map<std::size_t, std::string> signals;
  std::map<std::size_t, std::string> same_bar_exits;
  std::set<std::size_t> open_exits;
};

std::string describe(const TradeSignal& s) {
  char text[320];
  // Seventeen significant digits tell any two different doubles apart, so equal text means equal
  // prices and sizes. Text also lets a NAN price match another NAN, which a comparison of the
  // numbers would reject. A signal that no stop caused prints stop=-1.
  std::snprintf(text, sizeof text, "%s price=%.17g stop=%d long=%d score=%.17g size=%.17g method=%d shares=%lld",
                std::string(to_string(s.signal_type)).c_str(), s.price,
                s.from_stop ? static_cast<int>(*s.from_stop) : -1, s.is_long ? 1 : 0, s.position_score, s.position_size,
                s.position_size_method, static_cast<long long>(s.shares));
  return text;
}

std::size_t day_number(UtcDateTime time) {
  // Turns a time back into a bar index; this works because the fixture bars are one day apart,
  // starting at day(0).
  return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::days>(time - day(0)).count());
}

PlainOutput output_of(const TickerSignals& set) {
  PlainOutput out;
  for (const auto& [time, s] : set.signals) out.signals[day_number(time)] = describe(s);
  for (const auto& [time, s] : set.same_bar_exits) out.same_bar_exits[day_number(time)] = describe(s);
  for (const UtcDateTime time : set.open_exits) out.open_exits.insert(day_number(time));
  return out;
}

// Starts flat at first_bar and returns nothing for earlier bars. The order of the steps within a
// bar is the rule being checked: exit at the open, then stops, then the codes; the first two end
// the bar when they fire.
PlainOutput plain_walk(const PlainInputs& in, std::size_t first_bar) {
  enum { kBuy, kSell, kShort, kCover };
  const SignalType base[4] = {SignalType::Buy, SignalType::Sell, SignalType::Short, SignalType::Cover};
  const std::size_t n = in.n;
  // Any finite value other than zero is a code, rounded and held within 1 to 255: 0.3 and -2 both
  // give 1, and 300 gives 255. With a delay of 2, bar 5 reads the code of bar 3, and bars 0 and 1
  // have none.
  const auto code = [&](int name, std::size_t bar) -> int {
    const std::uint64_t d = static_cast<std::uint64_t>(std::max<std::int64_t>(in.delays[name], 0));
    if (!in.codes[name] || bar < d) return 0;
    const double x = (*in.codes[name])[bar - d];
    if (x == 0 || !std::isfinite(x)) return 0;
    const double r = std::round(x);
    return r < 1 ? 1 : r > 255 ? 255 : static_cast<int>(r);
  };
  // A trade price is read on the bar where the signal takes effect, whatever the delay, and the
  // fallback is used when there is no price array.
  const auto price = [&](int name, std::size_t bar, double fallback) {
    return in.prices[name] ? (*in.prices[name])[bar] : fallback;
  };
  // Code 1 gives the array's own signal. Codes 2 and 4 scale out and in, but just in the Buy and
  // Short arrays; in Sell or Cover they mean nothing, as do all other codes.
  const auto signal = [&](int name, std::size_t bar) -> std::optional<TradeSignal> {
    const int c = code(name, bar);
    std::optional<SignalType> type;
    if (c == 1) type = base[name];
    if ((name == kBuy || name == kShort) && c == 2) type = SignalType::ScaleOut;
    if ((name == kBuy || name == kShort) && c == 4) type = SignalType::ScaleIn;
    if (!type) return std::nullopt;
    TradeSignal s;
    s.date = day(bar);
    s.signal_type = *type;
    s.is_long = name == kBuy || name == kSell;
    s.price = price(name, bar, in.close[bar]);
    const std::size_t d = static_cast<std::size_t>(std::max<std::int64_t>(in.delays[name], 0));
    // The subtraction cannot go below zero: code() returns 0 for bars before the delay, so the
    // function has already returned for them.
    const std::size_t payload_bar = in.causal ? bar - d : bar;
    s.position_score = in.score ? (*in.score)[payload_bar] : 0.0;
    // Size and method are taken together or not at all; a size without a method leaves the
    // signal's defaults in place.
    if (in.size && in.method) {
      s.position_size = (*in.size)[payload_bar];
      s.position_size_method = (*in.method)[payload_bar];
    }
    return s;
  };
  PlainOutput out;
  std::map<std::size_t, TradeSignal> signals;
  int state = 0;  // 0 flat, 1 long, -1 short
  std::size_t entry_bar = 0;
  TradeSignal entry;
  // The tightest level reached so far for each stop, by the stop's index. Only loss and trailing
  // stops store one, and it lasts as long as the position.
  std::vector<std::optional<double>> levels(in.stops.size());
  double highest = -INFINITY, lowest = INFINITY;
  std::optional<std::size_t> skip;
  // Levels and extremes belong to one position. If they outlived it, the next trade would inherit
  // a trailing high it never saw.
  const auto go_flat = [&] {
    state = 0;
    for (auto& level : levels) level.reset();
    highest = -INFINITY;
    lowest = INFINITY;
  };
  for (std::size_t i = first_bar; i < n; ++i) {
    // A stop that exits on the following bar has already written that bar's signal, so the bar is
    // passed over whole and cannot open a new position.
    if (skip && *skip == i) continue;
    if (state != 0) {
      const bool is_long = state == 1;
      const int exit_name = is_long ? kSell : kCover;
      // The open comes first in the bar, so this exit is taken before highs, lows and stops are
      // looked at. It also ends the bar, which keeps a Buy on the same bar from reopening.
      if (in.at_open[exit_name]) {
        if (auto exit = signal(exit_name, i)) {
          signals[i] = *exit;
          out.open_exits.insert(i);
          go_flat();
          continue;
        }
      }
      if (in.mode != BacktestMode::RegularRawMulti && in.mode != BacktestMode::RegularRaw2Multi) {
        const double close = in.close[i];
        const double next_close = i + 1 < n ? in.close[i + 1] : close;
        // The fill for a stop that exits one bar later: that bar's Sell or Cover price, or its
        // close without a price array. On the last bar it is a mere filler, since such stops are
        // skipped there.
        const double next_price = i + 1 < n ? price(exit_name, i + 1, next_close) : close;
        // The bar's own high and low count before its stops are checked, so a high of 120 and a
        // low of 105 in one bar can trip a 10 % trailing stop at 108. The entry bar is left out
        // because the position opens further down in the loop. NAN prices are ignored.
        if (!std::isnan(in.high[i])) highest = std::max(highest, in.high[i]);
        if (!std::isnan(in.low[i])) lowest = std::min(lowest, in.low[i]);
        // At least 1, since a position opened on one bar reaches this point on the next at the
        // earliest.
        const std::size_t held = i - entry_bar;
        struct Fired {
          StopType type;
          double fill;
          bool next;
          double distance;
        };
        std::vector<Fired> fired;
        for (std::size_t k = 0; k < in.stops.size(); ++k) {
          const PlainInputs::Stop& stop = in.stops[k];
          const bool next_rule = stop.exit == ExitAtStop::CheckHLAndExitNextRegularTrade;
          if (i == n - 1 && next_rule) continue;
          if (static_cast<std::int64_t>(held) < stop.valid_from) continue;
          // As an unsigned number -1 becomes the largest value, so no holding time exceeds it and
          // the window has no end.
          if (static_cast<std::uint64_t>(held) > static_cast<std::uint64_t>(stop.valid_to)) continue;
          const double amount = stop.amount[stop.volatile_ ? i : entry_bar];
          if (stop.type == StopType::StopTypeNBar) {
            // Written as a negation so that a NAN amount does not fire. An amount of 3 fires once
            // three bars have been held and on later bars too, should another condition have
            // delayed it.
            if (stop.mode != StopMode::StopModeBars || !(amount <= static_cast<double>(held))) continue;
            // There is no price level, so the fill is a close or the next bar's price, and the
            // distance used for ranking is how far the close lies from the entry.
            fired.push_back({stop.type, next_rule ? next_price : close, next_rule, std::fabs(close - entry.price)});
            continue;
          }
          if (stop.mode != StopMode::StopModePercent && stop.mode != StopMode::StopModePoint) continue;
          const bool percent = stop.mode == StopMode::StopModePercent;
          double level;
          bool falling;
          if (stop.type == StopType::StopTypeLoss || stop.type == StopType::StopTypeTrailing) {
            // A loss stop measures from the entry price, a trailing stop from the best price since
            // the entry. That extreme is still infinite when all highs or lows so far were NAN,
            // and the check below then skips the stop.
            const double b = stop.type == StopType::StopTypeLoss ? entry.price : (is_long ? highest : lowest);
            if (!std::isfinite(b) || !std::isfinite(amount)) continue;
            level = is_long ? (percent ? b * (1 - amount / 100) : b - amount)
                            : (percent ? b * (1 + amount / 100) : b + amount);
            // The level can move just towards the price: up for a long, down for a short. With an
            // entry at 100, an amount that goes from 5 % to 10 % keeps the level at 95. A bar
            // skipped for a NAN amount leaves the stored level as it was.
            if (levels[k]) level = is_long ? std::max(*levels[k], level) : std::min(*levels[k], level);
            levels[k] = level;
            falling = is_long;
          } else {
            // A profit level is worked out afresh on each bar and is not held, so a volatile
            // amount may move it either way.
            const double b = entry.price;
            if (!std::isfinite(b) || !std::isfinite(amount)) continue;
            level = is_long ? (percent ? b * (1 + amount / 100) : b + amount)
                            : (percent ? b * (1 - amount / 100) : b - amount);
            // Says from which side the price must arrive. A long's loss and a short's profit are
            // reached by falling prices and are tested against the low, the other two against the
            // high.
            falling = !is_long;
          }
          // Comparisons with NAN are false, so a bar whose low, high or close is missing does not
          // reach the level.
          const auto reached = [&](double p) { return falling ? p <= level : p >= level; };
          const double distance = std::fabs(level - entry.price);
          switch (stop.exit) {
            case ExitAtStop::CheckOnlyTradeAndExitRegularTrade:
              if (reached(close)) fired.push_back({stop.type, close, false, distance});
              break;
            case ExitAtStop::CheckHLAndExitIntradayTrade:
              if (reached(falling ? in.low[i] : in.high[i])) {
                // If the open is already beyond the level, the level was not traded on the way:
                // with a level of 95 and an open of 90 the fill is 90.
                const bool gap = in.with_open && reached(in.open[i]);
                fired.push_back({stop.type, gap ? in.open[i] : level, false, distance});
              }
              break;
            case ExitAtStop::CheckHLAndExitNextRegularTrade:
              if (reached(falling ? in.low[i] : in.high[i])) fired.push_back({stop.type, next_price, true, distance});
              break;
          }
        }
        if (!fired.empty()) {
          // A NAN distance sorts last. Left as NAN it would break the strict ordering that the
          // sort relies on.
          const auto key = [](const Fired& f) { return std::isnan(f.distance) ? INFINITY : f.distance; };
          // The place of the type's first mention in the list, or the list's length when it is not
          // mentioned.
          const auto rank = [&](const Fired& f) -> std::size_t {
            if (!in.precedence) return 0;
            return static_cast<std::size_t>(std::find(in.precedence->begin(), in.precedence->end(), f.type) -
                                            in.precedence->begin());
          };
          // The sort has to be stable: stops that tie keep the order in which they were given,
          // which decides between two stops of one listed type. An empty precedence list lists
          // nothing and so comes down to distance alone.
          std::stable_sort(fired.begin(), fired.end(), [&](const Fired& a, const Fired& b) {
            if (!in.precedence) return key(a) < key(b);
            const std::size_t listed = in.precedence->size();
            if ((rank(a) < listed) != (rank(b) < listed)) return rank(a) < listed;
            if (rank(a) < listed) return rank(a) < rank(b);
            return key(a) < key(b);
          });
          // The exit starts as a copy of the entry signal, so it carries the entry's score, size
          // and other payload, not those of the exit bar.
          TradeSignal exit = entry;
          exit.signal_type = is_long ? SignalType::StopSell : SignalType::StopCover;
          exit.from_stop = fired.front().type;
          exit.is_long = is_long;
          exit.price = fired.front().fill;
          std::size_t at = i;
          // Bar i + 1 exists, because stops with this rule were skipped on the last bar.
          if (fired.front().next) {
            at = i + 1;
            skip = at;
            // Recorded here because the pass at the end marks plain Sell and Cover signals and
            // does not look at stop exits.
            if (in.at_open[exit_name]) out.open_exits.insert(at);
          }
          exit.date = day(at);
          signals[at] = exit;
          go_flat();
          // The bar ends with the stop, so its codes are not used: a Sell adds nothing and a Buy
          // does not reopen.
          continue;
        }
      }
    }
    const auto buy = signal(kBuy, i);
    const auto sell = signal(kSell, i);
    const auto short_ = signal(kShort, i);
    const auto cover = signal(kCover, i);
    const auto is = [](const std::optional<TradeSignal>& s, SignalType t) { return s && s->signal_type == t; };
    const bool raw = in.mode != BacktestMode::Regular;
    const bool raw2 = in.mode == BacktestMode::RegularRaw2 || in.mode == BacktestMode::RegularRaw2Multi;
    // An allowed exit on the entry bar records both signals and returns before the state changes,
    // so the walk stays flat and later exits find no position.
    const auto enter = [&](const TradeSignal& s, int side, const std::optional<TradeSignal>& exit, SignalType t) {
      signals[i] = s;
      if (in.same_bar_exit && is(exit, t)) {
        out.same_bar_exits[i] = describe(*exit);
        return;
      }
      state = side;
      entry_bar = i;
      entry = s;
      for (auto& level : levels) level.reset();
    };
    if (state == 0) {
      // The order of these branches is the priority on a flat bar: Buy before Short, then, in the
      // two modes that keep exits while flat, Sell before Cover.
      if (is(buy, SignalType::Buy)) {
        enter(*buy, 1, sell, SignalType::Sell);
      } else if (is(short_, SignalType::Short)) {
        enter(*short_, -1, cover, SignalType::Cover);
      } else if (raw2 && is(sell, SignalType::Sell)) {
        signals[i] = *sell;
      } else if (raw2 && is(cover, SignalType::Cover)) {
        signals[i] = *cover;
      }
    } else if (state == 1) {
      // The exit is tested first, so a scale or a repeated Buy on the same bar is lost.
      if (is(sell, SignalType::Sell)) {
        signals[i] = *sell;
        go_flat();
      } else if (is(buy, SignalType::ScaleOut) || is(buy, SignalType::ScaleIn) || (raw && is(buy, SignalType::Buy))) {
        // A repeated Buy in a Raw mode is recorded but leaves the entry and its bar alone, so
        // stops go on measuring from the first entry.
        signals[i] = *buy;
      }
    } else {
      if (is(cover, SignalType::Cover)) {
        signals[i] = *cover;
        go_flat();
      } else if (is(short_, SignalType::ScaleOut) || is(short_, SignalType::ScaleIn) ||
                 (raw && is(short_, SignalType::Short))) {
        signals[i] = *short_;
      }
    }
  }
  for (const auto& [bar, s] : signals) {
    // Marks the exits found through the codes, including those kept while flat, which did not pass
    // through the branch for exits at the open. Same-bar exits are held apart and are not marked.
    if ((s.signal_type == SignalType::Sell && in.at_open[kSell]) ||
        (s.signal_type == SignalType::Cover && in.at_open[kCover])) {
      out.open_exits.insert(bar);
    }
    out.signals[bar] = describe(s);
  }
  return out;
}

// How the builder's input holds the codes: f64 and u8 are read in place,
// the others through the checked reads (u8 and u32 only for whole codes
// from 0 up, i64 for whole codes).
enum class CodeType { F64, U8, F32, I64, U32 };

// The builder's input for the same plain inputs.
RawBars raw_of(const PlainInputs& in, CodeType code_type) {
  RawBars bars(in.n);
  bars.open = in.open;
  bars.high = in.high;
  bars.low = in.low;
  bars.close = in.close;
  bars.with_open = in.with_open;
  const char* names[4] = {"Buy", "Sell", "Short", "Cover"};
  const char* price_names[4] = {"BuyPrice", "SellPrice", "ShortPrice", "CoverPrice"};
  const char* delay_names[4] = {"__BuyDelay", "__SellDelay", "__ShortDelay", "__CoverDelay"};
  const char* open_names[4] = {"__BuyAtOpen", "__SellAtOpen", "__ShortAtOpen", "__CoverAtOpen"};
  for (int k = 0; k < 4; ++k) {
    if (in.codes[k]) {
      const std::vector<double>& codes = *in.codes[k];
      // The conversions to integers are valid just for whole numbers within the type's range,
      // which the caller must ensure when it draws the codes.
      switch (code_type) {
        case CodeType::F64:
          bars.column(names[k], f64s(codes));
          break;
        case CodeType::U8:
          bars.column(names[k], u8s(std::vector<std::uint8_t>(codes.begin(), codes.end())));
          break;
        case CodeType::F32:
          bars.column(names[k], Array::from_vector(std::vector<float>(codes.begin(), codes.end())));
          break;
        case CodeType::I64:
          bars.column(names[k], i64s(std::vector<std::int64_t>(codes.begin(), codes.end())));
          break;
        case CodeType::U32:
          bars.column(names[k], Array::from_vector(std::vector<std::uint32_t>(codes.begin(), codes.end())));
          break;
      }
    }
    if (in.prices[k]) bars.column(price_names[k], f64s(*in.prices[k]));
    // Zero delays and unset flags are left out, so the builder's own defaults are exercised as
    // well.
    if (in.delays[k] != 0) bars.scalar(delay_names[k], in.delays[k]);
    if (in.at_open[k]) bars.scalar(open_names[k], 1);
  }
  if (in.causal) bars.scalar("__CausalTradePayload", 1);
  if (in.score) bars.column("PositionScore", f64s(*in.score));
  if (in.size) bars.column("PositionSize", f64s(*in.size));
  if (in.method) bars.column("PositionSizeMethod", u8s(*in.method));
  return bars;
}

std::vector<StopSettings> stops_of(const PlainInputs& in) {
  std::vector<StopSettings> out;
  for (const PlainInputs::Stop& s : in.stops) {
    StopSettings settings;
    settings.stop_type = s.type;
    settings.mode = s.mode;
    settings.amount = f64s(s.amount);
    settings.exit_at_stop = s.exit;
    settings.volatile_ = s.volatile_;
    settings.valid_from = s.valid_from;
    settings.valid_to = s.valid_to;
    out.push_back(settings);
  }
  return out;
}

// Random bars (gaps, NaN prices among them) and random codes, delays, exits
// at the open, trade prices, payloads and stops of every type, mode and exit
// rule, in every standard mode, codes of every element type: the builder,
// from bar 0 and regenerated from a later bar, gives exactly what the plain
// walk gives.
TEST(StateMachine, EveryWalkGivesWhatThePlainWalkGives) {
  // The seed is fixed and the round number is traced, so a failure can be repeated.
  std::mt19937_64 random(1234);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };
  // Mostly zeros, so positions last long enough for stops to act. Code 3 names no signal, while
  // 1.4 and -2 both end up as 1.
  const std::vector<double> code_draw = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 4, 3, 1.4, -2, NAN};
  const StopType types[4] = {StopType::StopTypeLoss, StopType::StopTypeProfit, StopType::StopTypeTrailing,
                             StopType::StopTypeNBar};
  const StopMode modes[4] = {StopMode::StopModePercent, StopMode::StopModePoint, StopMode::StopModeBars,
                             StopMode::StopModeDisable};
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PlainInputs in;
    // From 5 to 54 bars; short series make stops on the last bar common.
    in.n = 5 + pick(50);
    const std::size_t n = in.n;
    double level = 100;
    for (std::size_t i = 0; i < n; ++i) {
      level *= std::exp(uniform(-0.06, 0.06));
      // The open strays up to about 4 % from the close, enough to jump over stop levels, which
      // start at half a percent.
      const double o = level * std::exp(uniform(-0.04, 0.04));  // gaps
      const double c = level;
      in.open.push_back(o);
      in.close.push_back(c);
      // Taken from both open and close before the NAN values are put in, so a missing close does
      // not spread into the high and low.
      in.high.push_back(std::max(o, c) * (1 + uniform(0, 0.03)));
      in.low.push_back(std::min(o, c) * (1 - uniform(0, 0.03)));
      if (chance(0.03)) in.close.back() = NAN;
      if (chance(0.03)) in.high.back() = NAN;
      if (chance(0.03)) in.low.back() = NAN;
    }
    in.with_open = chance(0.8);
    const CodeType code_type = static_cast<CodeType>(pick(5));
    // Integer types cannot hold 1.4 or NAN, and the unsigned ones cannot hold -2. Such draws are
    // replaced by 1 before the plain walk sees them, so both sides work on the same codes.
    const bool whole = code_type != CodeType::F64 && code_type != CodeType::F32;
    const bool from_zero = code_type == CodeType::U8 || code_type == CodeType::U32;
    for (int k = 0; k < 4; ++k) {
      if (chance(0.15)) continue;
      std::vector<double> codes(n);
      for (double& c : codes) {
        c = code_draw[pick(code_draw.size())];
        if (whole && (std::isnan(c) || c != std::floor(c))) c = 1;
        if (from_zero && c < 0) c = 1;
      }
      in.codes[k] = codes;
      if (chance(0.25)) in.delays[k] = static_cast<std::int64_t>(pick(3));
      if (chance(0.25)) {
        std::vector<double> prices(n);
        for (std::size_t i = 0; i < n; ++i) prices[i] = in.close[i] * uniform(0.98, 1.02);
        in.prices[k] = prices;
      }
      // Indexes 1 and 3 are Sell and Cover; the walk consults the open flag for exits and for
      // nothing else.
      if ((k == 1 || k == 3) && chance(0.25)) in.at_open[k] = true;
    }
    in.causal = chance(0.3);
    if (chance(0.5)) {
      in.score.emplace(n);
      for (double& s : *in.score) s = uniform(-5, 5);
    }
    if (chance(0.5)) {
      in.size.emplace(n);
      for (double& s : *in.size) s = uniform(1, 100);
      // In about one case in five a size comes without its method, and the walk must then ignore
      // the size.
      if (chance(0.8)) {
        in.method.emplace(n);
        for (auto& m : *in.method) m = static_cast<std::uint8_t>(pick(5));
      }
    }
    const std::size_t stop_count = pick(4);
    for (std::size_t s = 0; s < stop_count; ++s) {
      PlainInputs::Stop stop;
      stop.type = types[pick(4)];
      // Mostly a mode that suits the type. One stop in ten draws from all four modes, among them
      // pairs that must stay silent, such as a loss stop counted in bars.
      stop.mode = stop.type == StopType::StopTypeNBar ? (chance(0.9) ? StopMode::StopModeBars : modes[pick(4)])
                                                      : (chance(0.9) ? modes[pick(2)] : modes[pick(4)]);
      stop.exit = static_cast<ExitAtStop>(pick(3));
      stop.volatile_ = chance(0.3);
      const double typical = stop.type == StopType::StopTypeNBar    ? static_cast<double>(1 + pick(6))
                             : stop.mode == StopMode::StopModePoint ? uniform(0.5, 8)
                                                                    : uniform(0.5, 8);
      for (std::size_t i = 0; i < n; ++i) {
        stop.amount.push_back(stop.volatile_ ? typical * uniform(0.5, 1.5) : typical);
        // A NAN amount silences the stop on that bar; for a fixed stop it matters on the entry bar
        // alone and then lasts for the whole position.
        if (chance(0.02)) stop.amount.back() = NAN;
      }
      stop.valid_from = chance(0.8) ? 0 : static_cast<std::int64_t>(pick(3));
      // -1 leaves the window open; otherwise it closes after 1 to 6 bars.
      stop.valid_to = chance(0.8) ? -1 : static_cast<std::int64_t>(1 + pick(6));
      in.stops.push_back(stop);
    }
    if (chance(0.3)) {
      in.precedence.emplace();
      // Zero to two types, repeats allowed, so an empty list and a type listed twice both occur.
      for (std::size_t k = pick(3); k > 0; --k) in.precedence->push_back(types[pick(4)]);
    }
    // Draws the enumerators with values 0 to 4. The plain walk has no branch for rotational
    // signals, so these five must stay the modes of the state machine.
    in.mode = static_cast<BacktestMode>(pick(5));
    in.same_bar_exit = chance(0.4);

    TickerSignals set = build(raw_of(in, code_type), stops_of(in), in.mode, in.same_bar_exit, in.precedence);
    const PlainOutput expected = plain_walk(in, 0);
    const PlainOutput got = output_of(set);
    // The assertions stop at the first round that differs, as later rounds would add noise and not
    // information.
    ASSERT_EQ(got.signals, expected.signals);
    ASSERT_EQ(got.same_bar_exits, expected.same_bar_exits);
    ASSERT_EQ(got.open_exits, expected.open_exits);

    const std::size_t from = pick(n);
    set.regenerate_from(from);
    // The expected result is put together from two walks: bars before the starting point come from
    // the full walk, the rest from a walk that begins flat there. A stop that fired on the bar
    // before but exits on the starting bar therefore disappears with its position.
    PlainOutput regenerated = plain_walk(in, from);
    for (const auto& [bar, text] : expected.signals) {
      if (bar < from) regenerated.signals.emplace(bar, text);
    }
    for (const auto& [bar, text] : expected.same_bar_exits) {
      if (bar < from) regenerated.same_bar_exits.emplace(bar, text);
    }
    for (const std::size_t bar : expected.open_exits) {
      if (bar < from) regenerated.open_exits.insert(bar);
    }
    // Read from the same set object, so leftovers of the first walk at or after the starting bar
    // would show up here as extra signals.
    const PlainOutput again = output_of(set);
    ASSERT_EQ(again.signals, regenerated.signals) << "regenerated from " << from;
    ASSERT_EQ(again.same_bar_exits, regenerated.same_bar_exits) << "regenerated from " << from;
    ASSERT_EQ(again.open_exits, regenerated.open_exits) << "regenerated from " << from;
  }
}

}  // namespace
}  // namespace zir::testing
