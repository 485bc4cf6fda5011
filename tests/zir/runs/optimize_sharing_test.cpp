// Shared combination runs against separate ones: every row of a grid, byte
// for byte, for scripts that touch what the sharing leaves out or reuses
// (portfolio statements, side tables, options and stops set per combination,
// statements that do and do not depend on the parameters, directly or through
// other statements, functions with effects or state, failures).
#include <gtest/gtest.h>

#include "run_fixtures.h"
#include "zir/backtest/script_objects.h"
#include "zir/runs/optimize_run.h"

namespace zir::testing {
namespace {

// One script to run as a grid, with the tickers and bars it runs over. kCases fills it in by
// position, so a field added anywhere but at the end shifts the initialisers that follow, and a
// case that needs weekly has to spell out tickers and staggered first.
struct SharingCase {
  // Shown in the failure trace, but also read by the test: a name that starts with "a failing
  // combination" lets the case answer with an error instead of rows. Renaming such a case, or
  // giving that start to a case that should succeed, changes what is checked.
  const char* name;
  // Optimize takes a name, a default, a lowest and a highest value and a step, and the grid is the
  // product of the calls. In the crossover case fast runs over 3, 5, 7, 9 and slow over 12, 16,
  // 20, 24, which makes 16 rows.
  const char* script;
  // The tickers the run trades, a subset of the three that grid_bytes gives bars to; a name
  // outside those three would have no bars there. Cases that read CCC through Foreign or
  // SetForeign mostly leave it out here, so that it is only a source of prices and not traded
  // itself.
  std::vector<const char*> tickers = {"AAA", "BBB", "CCC"};
  // The tickers' bars start on different days and run for different lengths.
  bool staggered = false;
  // Weekly bars beside the daily ones, for TimeFrameSet(inWeekly).
  bool weekly = false;
};

// Each case aims at one thing that sharing could get wrong: a value kept from one combination and
// reused in another where a parameter, an option, the selected bars or a reassigned variable has
// changed it. Grid sizes matter too: fast 2 to 11 by slow 15 to 45 in fives gives 10 x 7 = 70
// combinations, which is not a multiple of four and so leaves a short last group. Keep such counts
// in mind when changing a range, or the case may stop reaching the path it is there for.
const SharingCase kCases[] = {
    {"crossover",
     "fast = Optimize(\"fast\", 5, 3, 9, 2);\n"
     "slow = Optimize(\"slow\", 20, 12, 24, 4);\n"
     "Buy = Cross(MA(C, fast), MA(C, slow));\n"
     "Sell = Cross(MA(C, slow), MA(C, fast));\n"},
    {"single ticker, all in at the close",
     "fast = Optimize(\"fast\", 4, 2, 6, 1);\n"
     "slow = Optimize(\"slow\", 20, 10, 30, 10);\n"
     "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
     "SetPositionSize(100, spsPercentOfEquity);\n"
     "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n",
     {"AAA"}},
    {"stops, shorts, costs and a limit",
     "SetOption(\"CommissionMode\", 1); SetOption(\"CommissionAmount\", 0.001);\n"
     "SetOption(\"MaxOpenPositions\", 2); SetTradeDelays(1, 1, 1, 1);\n"
     "BuyPrice = Open; SellPrice = Open; ShortPrice = Open; CoverPrice = Open;\n"
     "period = Optimize(\"period\", 7, 5, 9, 2);\n"
     "level = Optimize(\"level\", 40.0, 30.0, 45.0, 7.5);\n"
     "r = RSI(period);\n"
     "Buy = r < level; Sell = r > 100 - level; Short = r > 100 - level; Cover = r < level;\n"
     "PositionScore = 100 - r;\n"
     "ApplyStop(stopTypeLoss, stopModePercent, 2);\n"
     "ApplyStop(stopTypeNBar, stopModeBars, period);\n"
     "SetPositionSize(40, spsPercentOfEquity);\n"},
    {"options and statements by combination",
     "n = Optimize(\"n\", 10, 5, 15, 5);\n"
     "x = Optimize(\"x\", 1, 1, 2, 1);\n"
     "trend = MA(C, 30);\n"
     "a = MA(C, n);\n"
     "a = a + x * 0.01;\n"
     "function lifted(v, k) { return v + k * 0.001; }\n"
     "b = lifted(a, x);\n"
     "total = 0;\n"
     "for (i = 0; i < n; i++) { total = total + i; }\n"
     "if (x == 2) { SetOption(\"MaxOpenPositions\", 1); SetOption(\"OpportunityLevels\", \"3,7\"); }\n"
     "SetTradeDelays(x - 1, x - 1, 0, 0);\n"
     "Buy = Cross(C, b) AND C > trend * 0 + total * 0; Sell = Cross(b, C);\n"
     "Plot(b, \"b\", colorRed, styleLine);\n"
     "AddColumn(b, \"b\");\n"
     "SetPositionSize(30, spsPercentOfEquity);\n"},
    {"opportunity levels repeated and changing by combination",
     "n = Optimize(\"n\", 6, 4, 12, 4);\n"
     "if (n == 8) { SetOption(\"OpportunityLevels\", \"10,2.5,10\"); }\n"
     "if (n == 12) { SetOption(\"OpportunityLevels\", \"4\"); }\n"
     "Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C); Short = Sell; Cover = Buy;\n"},
    {"a single ticker reversing from long to short on one bar",
     "n = Optimize(\"n\", 6, 4, 12, 2);\n"
     "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close; ShortPrice = Close; CoverPrice = Close;\n"
     "SetPositionSize(50, spsPercentOfEquity);\n"
     "Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C); Short = Sell; Cover = Buy;\n",
     {"AAA"}},
    {"one position at a time over three tickers",
     "n = Optimize(\"n\", 5, 5, 15, 5);\n"
     "SetOption(\"MaxOpenPositions\", 1); SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
     "SetPositionSize(90, spsPercentOfEquity);\n"
     "Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C);\n"},
    {"portfolio statements with the side tables",
     "fast = Optimize(\"fast\", 5, 5, 10, 5);\n"
     "Buy = Cross(MA(C, fast), MA(C, 20)); Sell = Cross(MA(C, 20), MA(C, fast));\n"
     "Short = Sell; Cover = Buy;\n"
     "if (Status(\"action\") == actionPortfolio) {\n"
     "  bt = new Backtester();\n"
     "  bt.Backtest();\n"
     "  longs = bt.GetPerformanceStats(1);\n"
     "  shorts = bt.GetPerformanceStats(2);\n"
     "  bt.AddCustomMetric(\"Long share\", longs.NetProfit / Max(Abs(shorts.NetProfit), 1), 3);\n"
     "}\n"},
    {"rotation",
     "SetBacktestMode(backtestRotational);\n"
     "SetOption(\"MaxOpenPositions\", 2); SetOption(\"WorstRankHeld\", 2);\n"
     "lookback = Optimize(\"lookback\", 10, 5, 15, 5);\n"
     "PositionScore = ROC(Close, lookback) + 100;\n"
     "SetPositionSize(50, spsPercentOfEquity);\n"},
    {"a foreign symbol",
     "n = Optimize(\"n\", 8, 4, 12, 4);\n"
     "ref = Foreign(\"CCC\", \"C\");\n"
     "rel = C / ref;\n"
     "Buy = Cross(rel, MA(rel, n)); Sell = Cross(MA(rel, n), rel);\n",
     {"AAA", "BBB"}},
    {"statements no parameter reaches, and a chain that one does",
     "n = Optimize(\"n\", 10, 6, 14, 4);\n"
     "level = Optimize(\"level\", 40, 30, 50, 10);\n"
     "r = RSI(C, 14);\n"
     "smooth = MA(r, 3);\n"
     "gate = smooth > 20 AND C > MA(C, 30);\n"
     "fast = MA(C, n);\n"
     "spread = (C - fast) / fast * 100;\n"
     "Buy = Cross(smooth, level) AND gate; Sell = Cross(level + 20, smooth) OR spread > 8;\n"},
    {"values carried by names, seeded random numbers and an effect of a parameter",
     "n = Optimize(\"n\", 5, 5, 15, 5);\n"
     "VarSet(\"hidden\", MA(C, n));\n"
     "seen = VarGet(\"hidden\");\n"
     "noise = Random(7) * 0.001;\n"
     "base = MA(C, 20) + noise;\n"
     "SetOption(\"MaxOpenPositions\", n / 5);\n"
     "later = MA(C, 10);\n"
     "Buy = Cross(seen, base) AND later > 0; Sell = Cross(base, seen);\n"},
    {"a branch that switches the bars in one combination",
     "n = Optimize(\"n\", 1, 1, 2, 1);\n"
     "if (n == 2) { SetForeign(\"CCC\"); }\n"
     "m = MA(C, 10);\n"
     "if (n == 2) { RestorePriceArrays(); }\n"
     "Buy = Cross(C, m); Sell = Cross(m, C);\n",
     {"AAA", "BBB"}},
    {"calls kept by their arguments while another parameter changes",
     "n = Optimize(\"n\", 6, 4, 8, 2);\n"
     "level = Optimize(\"level\", 30, 25, 35, 5);\n"
     "r = RSI(C, n);\n"
     "Buy = Cross(level, r) AND C > MA(C, 30); Sell = Cross(r, 100 - level) OR C < LLV(L, n);\n"},
    {"the same call and arguments over other bars in one combination (some read the bars themselves)",
     "n = Optimize(\"n\", 5, 5, 10, 5);\n"
     "k = Optimize(\"k\", 1, 1, 2, 1);\n"
     "if (k == 2) { SetForeign(\"CCC\"); }\n"
     "m = ATR(n) - ATR(7) + (RSI(n) - 50) * 0.01 + (C - LLV(L, n)) * 0.001;\n"
     "if (k == 2) { RestorePriceArrays(); }\n"
     "Buy = Cross(m, 0); Sell = Cross(0, m);\n",
     {"AAA", "BBB"}},
    {"options, delays, sizes, prices and variables set only in some combinations",
     "fast = Optimize(\"fast\", 2, 2, 12, 5);\n"
     "slow = Optimize(\"slow\", 20, 15, 25, 5);\n"
     "if (fast > 10) { SetOption(\"MaxOpenPositions\", 1); SetTradeDelays(1, 1, 1, 1); }\n"
     "if (fast > 10) { SetPositionSize(20, spsPercentOfEquity); }\n"
     "if (fast < 5) { BuyPrice = Open; SellPrice = Close; }\n"
     "if (slow == 20) { extra = MA(C, 3); }\n"
     "lift = 0;\n"
     "if (typeof(extra) != \"undefined\") { lift = 0.01; }\n"
     "base = MA(C, slow);\n"
     "Buy = Cross(MA(C, fast) + lift, base); Sell = Cross(base, MA(C, fast));\n"
     "if (fast > 5) { Short = Sell; Cover = Buy; }\n"},
    // Grids with enough combinations for a worker to take them four at a
    // time (their equity series walked side by side), the last group short.
    {"a single-ticker grid taken in groups",
     "fast = Optimize(\"fast\", 2, 2, 11, 1);\n"
     "slow = Optimize(\"slow\", 15, 15, 45, 5);\n"
     "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
     "SetPositionSize(100, spsPercentOfEquity);\n"
     "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n",
     {"AAA"}},
    {"a grid taken in groups, part of the equity held, some combinations never trading",
     "fast = Optimize(\"fast\", 2, 2, 9, 1);\n"
     "slow = Optimize(\"slow\", 12, 12, 54, 6);\n"
     "SetPositionSize(45, spsPercentOfEquity); Short = Cross(MA(C, slow), MA(C, fast)) AND fast > 6;\n"
     "Cover = Cross(MA(C, fast), MA(C, slow));\n"
     "Buy = Cross(MA(C, fast), MA(C, slow)) AND slow < 50; Sell = Cross(MA(C, slow), MA(C, fast));\n",
     {"BBB"}},
    {"a failing combination inside a group",
     "fast = Optimize(\"fast\", 2, 2, 21, 1);\n"
     "slow = Optimize(\"slow\", 20, 20, 50, 10);\n"
     "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n"
     "if (fast == 10 AND slow == 30) { x = NoSuchFunction(1); }\n"
     "if (fast == 15) { y = NoSuchFunction(2); }\n",
     {"AAA"}},
    // The last combinations are taken one at a time: a failure among them,
    // after groups that all ran.
    {"a failing combination among the last, taken alone",
     "fast = Optimize(\"fast\", 2, 2, 21, 1);\n"
     "slow = Optimize(\"slow\", 20, 20, 50, 10);\n"
     "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n"
     "if (fast == 21 AND slow >= 40) { x = NoSuchFunction(1); }\n",
     {"AAA"}},
    // Cross(a, b) worked out with Cross(b, a), which takes it only when it is
    // given the very arrays, the other way round.
    {"a crossing pair written alike whose arguments change between its calls",
     "n = Optimize(\"n\", 6, 4, 12, 2);\n"
     "x = MA(C, n);\n"
     "Buy = Cross(x, MA(C, 20));\n"
     "x = MA(C, n + 3);\n"
     "Sell = Cross(MA(C, 20), x);\n"},
    {"two crossing pairs of the same arrays",
     "fast = Optimize(\"fast\", 3, 3, 7, 2);\n"
     "Buy = Cross(MA(C, fast), MA(C, 15)); Sell = Cross(MA(C, 15), MA(C, fast));\n"
     "Short = Cross(MA(C, 15), MA(C, fast)) AND fast > 3; Cover = Cross(MA(C, fast), MA(C, 15));\n"},
    // Calls kept by their arguments over other bars than the ticker's own
    // daily ones: another time frame, or the script's own prices.
    {"a time frame set around calls kept by their arguments",
     "n = Optimize(\"n\", 2, 2, 4, 1);\n"
     "k = Optimize(\"k\", 1, 1, 2, 1);\n"
     "TimeFrameSet(inWeekly);\n"
     "w = MA(C, 3) + ATR(3); wn = MA(C, n);\n"
     "up = Cross(w, wn); down = Cross(wn, w);\n"
     "TimeFrameRestore();\n"
     "if (k == 2) { TimeFrameSet(inWeekly); }\n"
     "m = MA(C, 3) + ATR(3) * 0.1 + (RSI(4) - 50) * 0.05 + n * 0;\n"
     "if (k == 2) { m = TimeFrameExpand(m, inWeekly); TimeFrameRestore(); }\n"
     "Buy = TimeFrameExpand(up, inWeekly) OR Cross(C, m); Sell = TimeFrameExpand(down, inWeekly) OR Cross(m, C);\n",
     {"AAA", "BBB", "CCC"},
     false,
     true},
    {"prices the script assigns in some combinations beside indicators that read the bars",
     "n = Optimize(\"n\", 1, 1, 2, 1);\n"
     "if (n == 2) { H = H * 2; C = C * 1.01; }\n"
     "a = ATR(5) + MA(C, 5) + HHV(H, 3) + RSI(4);\n"
     "Buy = Cross(C, a - 50); Sell = Cross(a - 50, C);\n"},
    // A parameter reaching a statement by ways other than reading it.
    {"a parameter reaching statements through a loop, a branch, an element, a global and static variables",
     "n = Optimize(\"n\", 1, 1, 3, 1);\n"
     "t = 0;\n"
     "for (i = 0; i < n; i++) { t = t + 1; }\n"
     "a = MA(C, 3 + t);\n"
     "if (n > 1) { u = 5; } else { u = 9; }\n"
     "b = MA(C, 3 + u);\n"
     "y = MA(C, 5);\n"
     "y[10] = y[10] + n * 100;\n"
     "lift = (Cum(Nz(y)) - Cum(Nz(MA(C, 5)))) * 0.005;\n"
     "g = 2;\n"
     "function setg() { global g; g = n; return 0; }\n"
     "z = setg();\n"
     "d = MA(C, 3 + g);\n"
     "StaticVarSet(\"s\", n);\n"
     "e = MA(C, 3 + StaticVarGet(\"s\"));\n"
     "m = (a + b + d + e) / 4 + lift;\n"
     "Buy = Cross(C, m); Sell = Cross(m, C);\n"},
    {"tickers over different dates, with statements no parameter reaches",
     "n = Optimize(\"n\", 3, 3, 9, 3);\n"
     "r = RSI(C, 14); t = MA(C, 30);\n"
     "SetForeign(\"CCC\"); f = MA(C, 5); RestorePriceArrays();\n"
     "Buy = Cross(MA(C, n), t) AND r > 20; Sell = Cross(t, MA(C, n)) OR Cross(f, C);\n",
     {"AAA", "BBB", "CCC"},
     true},
    {"a failing combination",
     "fast = Optimize(\"fast\", 5, 5, 15, 5);\n"
     "Buy = Cross(MA(C, fast), MA(C, 20)); Sell = Cross(MA(C, 20), MA(C, fast));\n"
     "if (fast == 10) { x = NoSuchFunction(1); }\n"},
};

// Runs one case's grid from nothing and returns its rows as JSON text, or the error's text. The
// bars depend only on the case, so two calls for the same case differ in nothing but the way the
// combinations are run and the number of workers, and any difference in the text comes from those.
std::string grid_bytes(const SharingCase& c, CombinationRuns runs, std::size_t workers) {
  // Provider and interpreter are made anew in each call, so a shared run cannot find bars or
  // script values left in them by the separate run it is compared with.
  auto provider = std::make_shared<RecordingProvider>();
  // Counts the tickers as 0, 1, 2 and drives all that sets them apart: the shape of the zig-zag,
  // the price level and, in staggered cases, the start day and the length.
  std::uint64_t seed = 0;
  // All three get bars whatever c.tickers says, because a script may read CCC while the run trades
  // only AAA and BBB.
  for (const char* name : {"AAA", "BBB", "CCC"}) {
    // Staggered lengths are 120, 190 and 260 bars for AAA, BBB and CCC; otherwise each has 240.
    const std::size_t count = c.staggered ? 120 + 70 * seed : 240;
    // Staggered starts are 1, 10 and 19 June 2023, otherwise 1 June for each. All of them lie
    // before the run's own start on 1 July. The day is 1 + 9 * seed, so a fourth ticker would
    // start on the 28th and a fifth would ask for a 37th of June.
    const UtcDateTime first = make_utc(2023, 6, c.staggered ? 1u + 9u * static_cast<unsigned>(seed) : 1u, 14, 30);
    // The base price is 40, 55 and 70 in turn, so that one ticker's bars taken for another's would
    // show in the rows.
    provider->add(name, zigzag_bars(count, 40 + 15 * static_cast<double>(seed), seed, first));
    // Needed by scripts that call TimeFrameSet(inWeekly); the other cases get daily bars alone.
    if (c.weekly) {
      // One weekly bar for every five daily ones, 240 / 5 = 48, spaced seven days apart from the
      // same first day. The seed is one higher than the daily one, so the weekly bars are a series
      // of their own and not the daily bars gathered into weeks; an indicator kept from the wrong
      // time frame would then give other values.
      provider->add_sized(
          name,
          zigzag_bars(count / 5, 40 + 15 * static_cast<double>(seed), seed + 1, first, std::chrono::hours(24 * 7)),
          BarSize::Kind::Weekly);
    }
    // Moves on only after both the daily and the weekly bars are added, since both are worked out
    // from the same seed.
    ++seed;
  }
  // Keeps the order the case lists its tickers in, the same for every way of running it.
  std::vector<Ticker> tickers;
  for (const char* name : c.tickers) tickers.push_back(Ticker::symbol(name));
  // Done before any script runs, because the portfolio case creates a Backtester object in its
  // script. It is repeated on every call, so it has to stand being called many times in one
  // process.
  install_backtester_factory();
  auto interpreter = interpreter_over(provider);
  // Dates, bar size and tickers are the same for every call on a case; only workers and runs vary.
  const auto result = run_optimize(
      *interpreter,
      ItemRunSettings{c.script, tickers, BarSize::Kind::Daily, make_utc(2023, 7, 1), make_utc(2024, 6, 30), workers},
      runs);
  // A failure becomes text as well, so failing cases are compared like the others: both ways must
  // report the same error, word for word. The prefix keeps an error from passing for a list of
  // rows.
  return result.ok() ? optimize_results_json(result.value()) : "error: " + result.error().text();
}

// Takes the separate run with one worker as the reference and holds the shared runs to it, so each
// case runs its grid three times.
TEST(OptimizeSharing, EveryRowAsInSeparateRuns) {
  for (const SharingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Worked out once, outside the loop over workers, so that both shared runs are measured
    // against the very same text.
    const std::string separate = grid_bytes(c, CombinationRuns::Separate, 1);
    // Guards against two runs agreeing on the wrong thing: if a script meant to succeed failed the
    // same way in both, the comparison below would still pass. Being an ASSERT, it ends the whole
    // test, and the cases after this one are not run.
    ASSERT_TRUE(separate.starts_with("[{\"parameters\"") ||
                std::string_view(c.name).starts_with("a failing combination"))
        << separate.substr(0, 300);
    // One worker shows whether sharing alone changes a row; four show whether dividing the
    // combinations among threads does.
    for (const std::size_t workers : {1, 4}) {
      SCOPED_TRACE(workers);
      // Compares the whole text, so the order of the rows and the last digit of each number count,
      // not just nearness. Being an EXPECT, it lets the other worker count and the later cases
      // still run after a mismatch.
      EXPECT_EQ(grid_bytes(c, CombinationRuns::Shared, workers), separate);
    }
  }
}

}  // namespace
}  // namespace zir::testing
