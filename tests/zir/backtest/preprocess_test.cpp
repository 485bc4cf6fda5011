// Pre-processing: currency and instrument checks, the date axis, per-bar
// candidate tables and their ranking, prices, inferred splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "backtest_fixtures.h"
#include "common/codec/record.h"

namespace zir::testing {
namespace {

// Holds everything one pre-processing run reads: options in the context, reference data, one
// signal set per ticker and the bars. A test edits these members first, then calls make or error,
// which hand them to a new Backtester. Edits after make are not meant to reach the Backtester it
// returned.
struct PortfolioRun {
  ZirContext context;
  std::shared_ptr<FakeReference> reference = std::make_shared<FakeReference>();
  std::vector<TickerSignals> sets;
  // The sizes here are placeholders: the constructor's initializer replaces them with the real
  // ticker and bar counts.
  PortfolioBars bars{0, 6};

  // tickers.size() is read in the member initializer, which runs before the body moves the tickers
  // out into their signal sets. Ticker t therefore has index t in both sets and the rows of bars.
  explicit PortfolioRun(std::vector<Ticker> tickers, std::size_t n = 6) : bars(tickers.size(), n) {
    for (Ticker& t : tickers) sets.push_back(empty_set(std::move(t), n));
  }
  // The bars go into the context before the Backtester is built on it, so changes a test made to
  // run.bars count up to this call.
  Backtester make() {
    bars.install(context);
    Backtester bt(context, reference);
    bt.set_ticker_signals(sets);
    return bt;
  }
  // Builds a fresh Backtester per call, so one run can be checked repeatedly with an option
  // changed in between. Gives the message of what pre_process threw, or "(no error)" when it
  // finished.
  std::string error() {
    Backtester bt = make();
    return error_text([&] { bt.pre_process(context); });
  }
};

// The order of the texts fixes the ticker indexes the tests use later: the first is 0, the second
// 1.
std::vector<Ticker> symbols(std::initializer_list<const char*> texts) {
  std::vector<Ticker> out;
  for (const char* text : texts) out.push_back(Ticker::symbol(text));
  return out;
}

// Only the ticker and the currency vary between tests; the margins are plausible fill-in figures
// that no expectation here reads.
FuturesMarginSnapshot snapshot(const std::string& ticker, const std::string& currency) {
  FuturesMarginSnapshot s;
  s.long_initial = 12000;
  s.short_initial = 13000;
  s.long_maintenance = 11000;
  s.short_maintenance = 12000;
  s.currency = currency;
  s.account = "DU1";
  s.requested_ticker = ticker;
  s.contract = "ES 202412";
  s.as_of = make_utc(2024, 1, 1);
  s.source = "what-if preview";
  return s;
}

// Goes through the policy's own apply_to_context, so the snapshots sit in the context in the form
// the policy gives them rather than one made up by the test.
void set_snapshots(ZirContext& context, const std::map<std::string, FuturesMarginSnapshot>& snapshots) {
  FuturesCollateralPolicy policy;
  policy.snapshots = snapshots;
  policy.apply_to_context(context);
}

// Candidates are ticker, score and side. Together, magnitudes 3, 5, 5, 1 put tickers 1 and 2 first
// in their given order, then 0 and 3. By side, the longs rank 2, 0, 3 and the shorts just 1;
// taking them in turn from the longs gives 2, 1, 0, 3.
TEST(Ranking, ByScoreMagnitudeTogetherOrBySide) {
  const std::vector<EntryCandidate> candidates = {{0, 3, true}, {1, -5, false}, {2, 5, true}, {3, 1, true}};
  EXPECT_EQ(rank_signal_candidates(candidates, false), (std::vector<std::size_t>{1, 2, 0, 3}));
  EXPECT_EQ(rank_signal_candidates(candidates, true), (std::vector<std::size_t>{2, 1, 0, 3}));
  // A NaN score ranks behind any number whatever its sign bit, and NaNs among themselves keep
  // their given order, hence 0 before 2 at the end.
  const std::vector<EntryCandidate> with_nan = {{0, std::nan(""), true}, {1, 1, true}, {2, -std::nan(""), true},
                                                {3, 2, true}};
  EXPECT_EQ(rank_signal_candidates(with_nan, false), (std::vector<std::size_t>{3, 1, 0, 2}));
  EXPECT_TRUE(rank_signal_candidates({}, true).empty());
}

TEST(Ranking, LongListsKeepTiesInTheirGivenOrder) {
  // Short lists and long ones are sorted apart: both must be stable and put
  // NaN last. Scores cycle through 0..4 (signs alternating), with a NaN every
  // seventh candidate.
  for (const std::size_t count : {std::size_t{5}, std::size_t{31}, std::size_t{33}, std::size_t{80}}) {
    std::vector<EntryCandidate> candidates;
    for (std::size_t i = 0; i < count; ++i) {
      // Candidate 3 scores -3 and candidate 8 scores 3, so they tie in magnitude with opposite
      // signs; candidate 6 is the first NaN.
      const double score = i % 7 == 6 ? std::nan("") : static_cast<double>(i % 5) * (i % 2 == 0 ? 1 : -1);
      // The ticker equals the position in the list, which lets the by-side check below look a
      // candidate up by its ticker. The side does not follow the sign of the score, so a ranking
      // that mixed the two up would show.
      candidates.push_back({i, score, i % 3 != 0});
    }
    std::vector<std::size_t> expected;
    // One pass per magnitude from 4 down to 0 gives a stable order without sorting. Comparing
    // doubles for equality is exact here because the scores are small whole numbers. For five
    // candidates scoring 0, -1, 2, -3, 4 the result is 4, 3, 2, 1, 0.
    for (int magnitude = 4; magnitude >= 0; --magnitude) {
      for (const EntryCandidate& c : candidates) {
        if (!std::isnan(c.score) && std::fabs(c.score) == magnitude) expected.push_back(c.ticker);
      }
    }
    // NaN equals no magnitude, so the passes above left these out; they follow in their given
    // order.
    for (const EntryCandidate& c : candidates) {
      if (std::isnan(c.score)) expected.push_back(c.ticker);
    }
    EXPECT_EQ(rank_signal_candidates(candidates, false), expected) << count;

    // By side: the sides' own rankings, taken alternately from the best long.
    std::vector<std::size_t> longs;
    std::vector<std::size_t> shorts;
    // Splitting the finished ranking keeps each side in ranked order. With five candidates the
    // longs are 4, 2, 1 and the shorts 3, 0.
    for (const std::size_t ticker : expected) (candidates[ticker].is_long ? longs : shorts).push_back(ticker);
    std::vector<std::size_t> alternating;
    // Runs to the longer side's length, so once one side is used up the rest of the other follows
    // on. The five candidates give 4, 3, 2, 0, 1.
    for (std::size_t i = 0; i < std::max(longs.size(), shorts.size()); ++i) {
      if (i < longs.size()) alternating.push_back(longs[i]);
      if (i < shorts.size()) alternating.push_back(shorts[i]);
    }
    EXPECT_EQ(rank_signal_candidates(candidates, true), alternating) << count;
  }
}

// The same run is checked with one option value after another. " usd " matches the stock's USD
// after cleaning; a number and a text that is no three-letter code are refused for their form; EUR
// is well formed but differs from the stock's currency, so it fails as a mixed book.
TEST(Currencies, CapitalCurrencyIsTrimmedAndUpperCased) {
  PortfolioRun run(symbols({"AAA"}));
  run.reference->currencies["AAA"] = "USD";
  run.context.set_option("CapitalCurrency", Value(" usd "));
  EXPECT_EQ(run.error(), "(no error)");
  run.context.set_option("CapitalCurrency", Value(std::int64_t{840}));
  EXPECT_EQ(run.error(), "Runtime error: CapitalCurrency must be an ISO currency code");
  run.context.set_option("CapitalCurrency", Value("US Dollar"));
  EXPECT_EQ(run.error(), "Runtime error: CapitalCurrency must be an ISO currency code");
  run.context.set_option("CapitalCurrency", Value("EUR"));
  EXPECT_EQ(run.error(),
            "Runtime error: Mixed-currency backtests require historical FX and are unsupported; run separate "
            "currency books");
}

TEST(Currencies, OneBookOneCurrency) {
  PortfolioRun mixed(symbols({"AAA", "BBB", "CCC"}));
  mixed.reference->currencies = {{"AAA", "USD"}, {"CCC", "EUR"}};  // BBB unknown: skipped
  EXPECT_EQ(mixed.error(),
            "Runtime error: Mixed-currency backtests require historical FX and are unsupported; run separate "
            "currency books");

  // Reference currencies are compared without regard to case, so usd and USD make one book.
  PortfolioRun lower_case(symbols({"AAA", "BBB"}));
  lower_case.reference->currencies = {{"AAA", "usd"}, {"BBB", "USD"}};
  EXPECT_EQ(lower_case.error(), "(no error)");

  // With CapitalCurrency set, a ticker of unknown currency is an error, since it cannot be shown
  // to match. Without the option it is passed over, as in the mixed book above.
  PortfolioRun unknown(symbols({"AAA", "BBB"}));
  unknown.reference->currencies = {{"AAA", "USD"}};
  unknown.context.set_option("CapitalCurrency", Value("USD"));
  EXPECT_EQ(unknown.error(), "Runtime error: Currency unknown for BBB; use a currency-qualified instrument");
}

// The run's currency comes from CapitalCurrency or, failing that, from the instruments. The margin
// snapshot is compared with whichever is known.
TEST(Currencies, MarginSnapshotsMustBeInTheRunsCurrency) {
  auto run_with = [](std::optional<std::string> capital, std::optional<std::string> stock_currency,
                     const std::string& margin_currency) {
    PortfolioRun run(symbols({"AAA", "ES=F"}));
    // The futures contract needs a point value, or the run would stop on that error instead of
    // reaching the currency comparison.
    run.reference->point_values["ES=F"] = 50;
    if (stock_currency) run.reference->currencies = {{"AAA", *stock_currency}, {"ES=F", *stock_currency}};
    if (capital) run.context.set_option("CapitalCurrency", Value(*capital));
    set_snapshots(run.context, {{"ES=F", snapshot("ES=F", margin_currency)}});
    return run.error();
  };
  const std::string differ = "Runtime error: Margin and strategy capital currencies differ";
  EXPECT_EQ(run_with("USD", "USD", "usd"), "(no error)");
  EXPECT_EQ(run_with("USD", "USD", "EUR"), differ);
  // No capital currency is given here, so the instruments' USD is what the EUR margin is held
  // against.
  EXPECT_EQ(run_with(std::nullopt, "USD", "EUR"), differ);
  // Neither source names a currency, so there is nothing for the snapshot to differ from and the
  // run passes.
  EXPECT_EQ(run_with(std::nullopt, std::nullopt, "EUR"), "(no error)");
}

// A point value that is absent and one that is zero give different messages, the second quoting
// the value. One futures contract among stocks is enough to refuse a multiplier of 2, and an
// AccountMargin of 0 falls outside its range, whose lower end is open.
TEST(Instruments, FuturesNeedAPointValueAndTheMultiplierNeedsStocks) {
  PortfolioRun missing(symbols({"ES=F"}));
  EXPECT_EQ(missing.error(), "Runtime error: Point value not specified for futures contract: ES=F");
  PortfolioRun zero(symbols({"ES=F"}));
  zero.reference->point_values["ES=F"] = 0;
  EXPECT_EQ(zero.error(), "Runtime error: Invalid point value for futures contract ES=F: 0");
  PortfolioRun multiplied(symbols({"AAA", "ES=F"}));
  multiplied.reference->point_values["ES=F"] = 50;
  multiplied.context.set_option("PositionSizeMultiplier", Value(2.0));
  EXPECT_EQ(multiplied.error(), "Runtime error: PositionSizeMultiplier is supported only for stocks and ETFs");
  PortfolioRun settings(symbols({"AAA"}));
  settings.context.set_option("AccountMargin", Value(0.0));
  EXPECT_EQ(settings.error(), "Runtime error: AccountMargin must be finite and in (0, 100]");
}

// Both runs have the same signals and the same split of phases; only AccountMargin differs. At 50
// the entries at the open and exits at the close are refused, while at 100 the run is unleveraged
// and the same split is allowed.
TEST(Instruments, LeveragedRotationNeedsOneExecutionPhase) {
  auto run_with = [](double account_margin) {
    PortfolioRun run(symbols({"AAA", "BBB"}));
    run.context.set_option("__backtest_mode", Value(std::int64_t{5}));
    run.context.set_option("AccountMargin", Value(account_margin));
    for (TickerSignals& set : run.sets) {
      set.long_entry_at_open = true;  // entries at the open, exits at the close
      // Each ticker needs a rotational signal on the axis, so the run has entries and exits whose
      // phases can be compared.
      set.signals.insert(day(1), signal_of(SignalType::Rotational, 1, 100, true, 2));
    }
    return run.error();
  };
  EXPECT_EQ(run_with(50),
            "Runtime error: Leveraged rotation requires a consistent open or close execution phase across entries "
            "and exits");
  EXPECT_EQ(run_with(100), "(no error)");
}

TEST(DateAxis, MustIncrease) {
  PortfolioRun run(symbols({"AAA"}), 3);
  auto data = run.bars.columns();
  // Swaps the first two dates, so bar 1 is the first to break the order and is the one named in
  // the message.
  data->dates = i64s({unix_seconds(day(1)), unix_seconds(day(0)), unix_seconds(day(2))});
  // Installs the edited columns directly: make would install from run.bars, which still has its
  // dates in order.
  run.context.data().install_current_data(data, std::nullopt);
  Backtester bt(run.context, run.reference);
  bt.set_ticker_signals(run.sets);
  EXPECT_EQ(error_text([&] { bt.pre_process(run.context); }),
            "Runtime error: Bar times must be strictly increasing: bar 1 (2024-01-01T00:00:00Z) does not come after "
            "bar 0 (2024-01-02T00:00:00Z)");

  // A context with no data at all fails on the missing ticker, before there is a date axis to
  // check.
  ZirContext empty;
  Backtester none(empty);
  EXPECT_EQ(error_text([&] { none.pre_process(empty); }), "Runtime error: No current ticker selected");
}

// On bar 3 the rotational signal of ticker 3 comes first, then the ranked entries 2 (score -4) and
// 1 (score 1), then the exit of ticker 0. That is the order 3, 2, 1, 0 in the list of all signals,
// whose middle and end reappear as the ranked and exit lists.
TEST(CandidateTables, OthersThenRankedEntriesThenExits) {
  PortfolioRun run(symbols({"AAA", "BBB", "CCC", "DDD"}));
  run.sets[0].signals.insert(day(3), signal_of(SignalType::Sell, 3, 100));
  run.sets[1].signals.insert(day(3), signal_of(SignalType::Buy, 3, 100, true, 1));
  run.sets[2].signals.insert(day(3), signal_of(SignalType::Short, 3, 100, false, -4));
  run.sets[3].signals.insert(day(3), signal_of(SignalType::Rotational, 3, 100));  // no place in a regular run
  run.sets[3].signals.insert(day(4), signal_of(SignalType::Buy, 4, 100));
  run.sets[3].same_bar_exits.insert(day(4), signal_of(SignalType::Sell, 4, 100));
  run.sets[0].signals.insert(day(9), signal_of(SignalType::Buy, 9, 100));  // not on the axis
  Backtester bt = run.make();
  bt.pre_process(run.context);
  EXPECT_EQ(list_at(bt.tables.all_signals_by_bar, 3), (std::vector<std::size_t>{3, 2, 1, 0}));
  EXPECT_EQ(list_at(bt.tables.ranked_signals_by_bar, 3), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(list_at(bt.tables.exits_signals_by_bar, 3), (std::vector<std::size_t>{0}));
  // Ticker 3 enters and leaves on bar 4, so it stands in the list twice: once as a candidate and
  // once for its same-bar exit.
  EXPECT_EQ(list_at(bt.tables.all_signals_by_bar, 4), (std::vector<std::size_t>{3, 3}));
  EXPECT_EQ(list_at(bt.tables.exits_signals_by_bar, 4), (std::vector<std::size_t>{3}));
  EXPECT_TRUE(list_at(bt.tables.all_signals_by_bar, 0).empty());
  // The by-date view holds just the bars that have signals, days 3 and 4. The signal on day 9 lies
  // beyond the six bars and leaves no entry.
  ASSERT_EQ(bt.tables.all_signals().size(), 2U);
  EXPECT_EQ(bt.tables.all_signals().at_position(0).first, day(3));
  EXPECT_EQ(bt.tables.ranked_signals().size(), 2U);
  EXPECT_EQ(*bt.tables.exits_signals().find(day(3)), (std::vector<std::size_t>{0}));

  // A copy taken before the second pre_process, so the comparison is with the first result and not
  // with the table as rebuilt.
  const SignalTables first = bt.tables;
  bt.pre_process(run.context);  // again: the same lists, not doubled ones
  EXPECT_EQ(bt.tables.all_signals_by_bar, first.all_signals_by_bar);
  EXPECT_EQ(bt.tables.all_signals(), first.all_signals());
}

TEST(CandidateTables, ARunWithoutSignalListsKeepsTheEntryAndExitTables) {
  // A run whose callers read no signal lists builds the tables its bars
  // step through as any run does, leaves the table of all signals empty,
  // and trades as a run with it: on a short axis with many signals a bar
  // and on a long one with few.
  struct Case {
    const char* name;
    std::size_t bars;
    std::size_t every;  // a ticker's entries and exits this many bars apart
  };
  const Case cases[] = {{"signals on most bars", 12, 2}, {"signals on few bars", 300, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortfolioRun run(symbols({"AAA", "BBB", "CCC"}), c.bars);
    for (std::size_t t = 0; t < run.sets.size(); ++t) {
      // Each ticker starts one bar after the one before it and alternates entry and exit. With 12
      // bars and a spacing of 2, ticker 0 buys on bars 0, 4 and 8 and sells on 2, 6 and 10. The
      // loop condition keeps the closing sell of each pair on the axis.
      for (std::size_t bar = t; bar + c.every < c.bars; bar += 2 * c.every) {
        run.sets[t].signals.insert(day(bar), signal_of(SignalType::Buy, bar, 100, true, static_cast<double>(t)));
        run.sets[t].signals.insert(day(bar + c.every), signal_of(SignalType::Sell, bar + c.every, 100));
      }
      // Falls on the ticker's first entry bar, so the exit table also gets a same-bar exit next to
      // the ordinary ones.
      run.sets[t].same_bar_exits.insert(day(t), signal_of(SignalType::Sell, t, 100));
    }
    run.bars.install(run.context);
    // Both Backtesters get the same context, reference data and signals and differ only in the
    // outputs asked for, so a difference in their tables or trades comes from that choice.
    auto backtest = [&](BacktestOutputs outputs) {
      auto bt = std::make_unique<Backtester>(run.context, run.reference, outputs);
      bt->set_ticker_signals(run.sets);
      bt->pre_process(run.context);
      return bt;
    };
    BacktestOutputs without_lists;
    without_lists.signal_lists = false;
    const std::unique_ptr<Backtester> full = backtest(BacktestOutputs{});
    const std::unique_ptr<Backtester> lean = backtest(without_lists);
    EXPECT_EQ(lean->tables.ranked_signals_by_bar, full->tables.ranked_signals_by_bar);
    EXPECT_EQ(lean->tables.exits_signals_by_bar, full->tables.exits_signals_by_bar);
    // The full run must have the table the lean one leaves out; otherwise an empty table in both
    // would pass unnoticed.
    EXPECT_GT(full->tables.all_signals_by_bar.bars(), 0U);
    EXPECT_EQ(lean->tables.all_signals_by_bar.bars(), 0U);
    full->backtest_pre_processed(run.context);
    lean->backtest_pre_processed(run.context);
    // Makes sure trades took place, so the equal counts and equity curves below compare something.
    EXPECT_GT(full->book.closed_trades.size(), 0U);
    EXPECT_EQ(lean->book.closed_trades.size(), full->book.closed_trades.size());
    EXPECT_EQ(lean->series.equity_array, full->series.equity_array);
  }
}

TEST(CandidateTables, SignalsFindTheirBarsWhateverTheGapsBetweenThem) {
  // Signals one bar apart, far apart, off the axis between bars, and out
  // of time order in the map each land on their own bar or on none.
  PortfolioRun run(symbols({"AAA"}), 200);
  // The steps between these bars range from 1 to 64, so both neighbouring and distant bars are
  // looked up. 0 and 199 are the two ends of the axis.
  const std::vector<std::size_t> on_axis = {0, 1, 2, 19, 20, 37, 101, 102, 199};
  for (const std::size_t bar : on_axis) run.sets[0].signals.insert(day(bar), signal_of(SignalType::Buy, bar, 100));
  run.sets[0].signals.insert(day(50) + std::chrono::hours(1), signal_of(SignalType::Buy, 50, 100));  // between bars
  // Bars 7 and 150 are not in on_axis, so these sells take no buy's place in the map and show up
  // in the exit table alone.
  run.sets[0].signals.insert(day(7), signal_of(SignalType::Sell, 7, 100));      // out of order
  run.sets[0].signals.insert(day(150), signal_of(SignalType::Sell, 150, 100));  // after a far jump back
  run.sets[0].signals.insert(day(260), signal_of(SignalType::Buy, 260, 100));   // beyond the axis
  Backtester bt = run.make();
  bt.pre_process(run.context);
  std::vector<std::size_t> candidate_bars;
  std::vector<std::size_t> exit_bars;
  // With one ticker, a bar's list is empty or holds that ticker, so noting the bars with non-empty
  // lists shows where each signal landed. Bar 50 must be missing from the candidates, as its
  // signal came an hour late.
  for (std::size_t j = 0; j < 200; ++j) {
    if (!list_at(bt.tables.ranked_signals_by_bar, j).empty()) candidate_bars.push_back(j);
    if (!list_at(bt.tables.exits_signals_by_bar, j).empty()) exit_bars.push_back(j);
  }
  EXPECT_EQ(candidate_bars, on_axis);
  EXPECT_EQ(exit_bars, (std::vector<std::size_t>{7, 150}));
}

TEST(CandidateTables, SignalsFindTheirBarsOnAnUnevenAxis) {
  // Weekends, a long holiday, a run of intraday bars and a gap back to
  // daily ones: a guess from the mean spacing lands before or after the
  // bar, and each signal still finds its own bar or none.
  PortfolioRun run(symbols({"AAA"}), 220);
  // A reference into the run's bars: the new times are in place when make installs them.
  std::vector<std::int64_t>& stamps = run.bars.stamps;
  std::int64_t t = stamps.front();
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    stamps[i] = t;
    const std::int64_t day = 86400;
    // The step after bar i leads to bar i + 1. Bars 120 to 159 are followed by 300 seconds, bar 60
    // by 45 days, each fifth bar elsewhere by 3 days and the others by one. So bars 0 to 4 fall on
    // days 0 to 4 and bar 5 on day 7.
    t += i >= 120 && i < 160 ? 300 : (i == 60 ? 45 * day : (i % 5 == 4 ? 3 * day : day));
  }
  // Signal times must come from the changed stamps, since day(bar) assumes even daily spacing and
  // would miss most of these bars.
  const auto at = [&](std::size_t bar) {
    return UtcDateTime(std::chrono::seconds(stamps[bar]));
  };
  // Chosen around the changes in spacing: 59 to 62 about the long gap, 119 to 122 where the
  // intraday bars begin, 159 to 161 where they end, and both ends of the axis.
  const std::vector<std::size_t> on_axis = {0, 3, 59, 60, 61, 62, 119, 121, 122, 159, 160, 161, 219};
  for (const std::size_t bar : on_axis) run.sets[0].signals.insert(at(bar), signal_of(SignalType::Buy, bar, 100));
  // The next bar is 300 seconds away, so one second past bar 130 matches no bar, however near it
  // is.
  run.sets[0].signals.insert(at(130) + std::chrono::seconds(1), signal_of(SignalType::Buy, 130, 100));  // between bars
  run.sets[0].signals.insert(at(40), signal_of(SignalType::Sell, 40, 100));    // out of order
  run.sets[0].signals.insert(at(200), signal_of(SignalType::Sell, 200, 100));  // after a jump back
  run.sets[0].signals.insert(at(219) + std::chrono::hours(24), signal_of(SignalType::Buy, 0, 100));  // beyond
  Backtester bt = run.make();
  bt.pre_process(run.context);
  std::vector<std::size_t> candidate_bars;
  std::vector<std::size_t> exit_bars;
  for (std::size_t j = 0; j < stamps.size(); ++j) {
    if (!list_at(bt.tables.ranked_signals_by_bar, j).empty()) candidate_bars.push_back(j);
    if (!list_at(bt.tables.exits_signals_by_bar, j).empty()) exit_bars.push_back(j);
  }
  EXPECT_EQ(candidate_bars, on_axis);
  EXPECT_EQ(exit_bars, (std::vector<std::size_t>{40, 200}));
}

TEST(CandidateTables, EveryBarOfALongRunListsItsSignalsInTickerOrder) {
  // Many tickers over bars enough for the tables to be built in several
  // parts: seeded random signals of every kind, some inserted out of time
  // order, with same-bar exits, must give each bar exactly the lists worked
  // out here bar by bar: its other signals, its ranked candidates and its
  // exits (a ticker's exit signal before its same-bar exit), tickers in
  // index order. Dense signals, and signals so few that most bars with any
  // have one alone.
  struct Density {
    std::size_t tickers;
    std::uint64_t signal_every;
    std::uint64_t same_bar_exit_every;
  };
  // The dense case averages about seven signals a bar (37 tickers, one bar in five). The sparse
  // one has about 21 signals over all 300 bars, so most bars have none.
  for (const Density density : {Density{37, 5, 23}, Density{5, 70, 600}}) {
    SCOPED_TRACE(density.tickers);
    const std::size_t kTickers = density.tickers;
    constexpr std::size_t kBars = 300;
    std::vector<Ticker> tickers;
    for (std::size_t t = 0; t < kTickers; ++t) tickers.push_back(Ticker::symbol("T" + std::to_string(t)));
    PortfolioRun run(tickers, kBars);
    // Seeded anew for each density, so a failure in one case comes back without depending on the
    // other.
    std::mt19937_64 rng(5);
    const SignalType kinds[] = {SignalType::Buy,  SignalType::Short,    SignalType::ScaleIn,    SignalType::Sell,
                                SignalType::Cover, SignalType::StopSell, SignalType::Rotational, SignalType::ScaleOut};
    // A plain grid by ticker and bar of what goes into the run. The expected lists are worked out
    // from it alone, never from the tables under test.
    std::vector<std::vector<std::optional<TradeSignal>>> signal_at(kTickers, std::vector<std::optional<TradeSignal>>(kBars));
    std::vector<std::vector<bool>> same_bar_exit_at(kTickers, std::vector<bool>(kBars, false));
    for (std::size_t t = 0; t < kTickers; ++t) {
      std::vector<std::size_t> bars;
      for (std::size_t j = 0; j < kBars; ++j) {
        if (rng() % density.signal_every == 0) bars.push_back(j);
        if (rng() % density.same_bar_exit_every == 0) {
          same_bar_exit_at[t][j] = true;
          run.sets[t].same_bar_exits.insert(day(j), signal_of(SignalType::Sell, j, 100));
        }
      }
      // These tickers insert their signals in shuffled time order, while the others go forward in
      // time. The grid is indexed by bar, so the expected lists do not change.
      if (t % 4 == 1) std::shuffle(bars.begin(), bars.end(), rng);
      for (const std::size_t j : bars) {
        // Scores run from -50 to 49.9 in steps of 0.1, so ties can occur. The side is drawn apart
        // from the kind of signal. Whatever order the draws happen in, the grid and the run get
        // the same finished signal.
        TradeSignal signal = signal_of(kinds[rng() % std::size(kinds)], j, 100, rng() % 3 != 0,
                                       static_cast<double>(rng() % 1000) / 10 - 50);
        signal_at[t][j] = signal;
        run.sets[t].signals.insert(day(j), signal);
      }
    }
    Backtester bt = run.make();
    bt.pre_process(run.context);

    for (std::size_t j = 0; j < kBars; ++j) {
      std::vector<std::size_t> others;
      std::vector<EntryCandidate> candidates;
      std::vector<std::size_t> exits;
      // Going through tickers in index order gives the candidates and exits the order the tables
      // promise; for candidates it also settles ties, as the ranking is stable.
      for (std::size_t t = 0; t < kTickers; ++t) {
        if (const std::optional<TradeSignal>& signal = signal_at[t][j]) {
          switch (signal->signal_type) {
            case SignalType::Buy:
            case SignalType::Short:
            case SignalType::ScaleIn: candidates.push_back({t, signal->position_score, signal->is_long}); break;
            case SignalType::Rotational: others.push_back(t); break;
            // Sell, Cover, StopSell and ScaleOut end up here: each of them reduces or closes a
            // position.
            default: exits.push_back(t); break;
          }
        }
        // Comes after the ticker's own signal and inside the ticker loop, so a ticker with both
        // kinds of exit is listed twice in a row, before the next ticker.
        if (same_bar_exit_at[t][j]) exits.push_back(t);
      }
      // Uses the ranking function itself: this test is about collecting the right candidates for
      // each bar, while the Ranking tests check the order it gives.
      const std::vector<std::size_t> ranked = rank_signal_candidates(candidates, false);
      std::vector<std::size_t> all = others;
      all.insert(all.end(), ranked.begin(), ranked.end());
      all.insert(all.end(), exits.begin(), exits.end());
      ASSERT_EQ(list_at(bt.tables.all_signals_by_bar, j), all) << "bar " << j;
      ASSERT_EQ(list_at(bt.tables.ranked_signals_by_bar, j), ranked) << "bar " << j;
      ASSERT_EQ(list_at(bt.tables.exits_signals_by_bar, j), exits) << "bar " << j;
    }
  }
}

// In a regular run rotational signals stand among the others and are not ranked. With this option
// they become the candidates: magnitude 2 puts ticker 1 before ticker 0, and no exits are listed.
TEST(CandidateTables, RotationalRunsRankEverySignal) {
  PortfolioRun run(symbols({"AAA", "BBB"}));
  run.context.set_option("__rotational_trading", Value(true));
  run.sets[0].signals.insert(day(2), signal_of(SignalType::Rotational, 2, 100, true, 1));
  run.sets[1].signals.insert(day(2), signal_of(SignalType::Rotational, 2, 100, false, -2));
  Backtester bt = run.make();
  bt.pre_process(run.context);
  EXPECT_EQ(list_at(bt.tables.ranked_signals_by_bar, 2), (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(list_at(bt.tables.exits_signals_by_bar, 2).empty());
}

TEST(Prices, EveryTickerOnTheAxis) {
  PortfolioRun run(symbols({"AAA", "BBB"}), 3);
  run.bars.open[1] = {1, 2, 3};
  run.bars.close[0] = {4, 5, 6};
  // A bar masked out keeps its price in the rows; the mask alone records that it has no data, so
  // the opens below are still 1, 2, 3.
  run.bars.mask[1] = {1, 0, 1};
  Backtester bt = run.make();
  bt.pre_process(run.context);
  EXPECT_EQ(bt.bars.price_open[1], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(bt.bars.price_close[0], (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(bt.bars.mask_cache[1], (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(bt.bars.dates(), (std::vector<UtcDateTime>{day(0), day(1), day(2)}));
  EXPECT_EQ(bt.series.scratch_per_ticker_equity, (std::vector<double>{0, 0}));
  // Without corporate actions there are no per-bar lists.
  EXPECT_TRUE(bt.bars.corporate_actions_by_bar.empty());
}

TEST(Prices, TheSameRowsWhetherReadInPlaceOrTickerByTicker) {
  // Prices of f64 and a mask of u8, one row per ticker, are read in place;
  // columns of other types are converted ticker by ticker. Either way each
  // ticker gets its own rows.
  struct Case {
    const char* name;
    // Edits the columns before they are installed. Lambdas without captures convert to this plain
    // function pointer.
    void (*change)(BarColumns&);
    std::size_t bars;  // on the date axis
  };
  const Case cases[] = {
      {"in place", [](BarColumns&) {}, 3},
      {"closes as f32", [](BarColumns& data) { data.close = data.close.cast(DType::F32); }, 3},
      {"mask as f64", [](BarColumns& data) { data.presence_mask = data.presence_mask->cast(DType::F64); }, 3},
      {"rows longer than the dates", [](BarColumns& data) { data.dates = data.dates.narrow(0, 0, 2); }, 2},
  };
  // Cuts an expected row to the length of the date axis; a row that already has that length comes
  // back unchanged.
  auto first = []<class T>(std::vector<T> row, std::size_t n) {
    row.resize(n);
    return row;
  };
  // Each row checked has values of its own, so a row read from the wrong ticker or at a wrong
  // offset would differ.
  for (const Case& c : cases) {
    PortfolioRun run(symbols({"AAA", "BBB", "CCC"}), 3);
    run.bars.open[1] = {1, 2, 3};
    run.bars.close[0] = {4, 5, 6};
    run.bars.close[2] = {7, 8, 9};
    run.bars.mask[1] = {1, 0, 1};
    const std::shared_ptr<BarColumns> data = run.bars.columns();
    c.change(*data);
    run.context.data().install_current_data(data, std::nullopt);
    Backtester bt(run.context, run.reference);
    bt.set_ticker_signals(run.sets);
    bt.pre_process(run.context);
    EXPECT_EQ(bt.bars.price_open[1], first(std::vector<double>{1, 2, 3}, c.bars)) << c.name;
    EXPECT_EQ(bt.bars.price_close[0], first(std::vector<double>{4, 5, 6}, c.bars)) << c.name;
    EXPECT_EQ(bt.bars.price_close[2], first(std::vector<double>{7, 8, 9}, c.bars)) << c.name;
    EXPECT_EQ(bt.bars.mask_cache[1], first(std::vector<std::uint8_t>{1, 0, 1}, c.bars)) << c.name;
  }
}

TEST(Prices, OneTickersOwnColumnsGiveTheRowsOfItsRowInAnArray) {
  // A run of one ticker whose columns are its own (rank 1) gets the rows a
  // one-row array gives: read in place when they have the types, converted
  // otherwise, cut to the date axis either way.
  struct Case {
    const char* name;
    bool own_columns;
    void (*change)(BarColumns&);
    std::size_t bars;  // on the date axis
    // Only the case that drops the mask changes this; it decides both whether a mask is set up and
    // which one is expected.
    bool masked = true;
  };
  const Case cases[] = {
      {"a row of an array", false, [](BarColumns&) {}, 3},
      {"its own columns", true, [](BarColumns&) {}, 3},
      {"its own columns, longer than the dates", true,
       [](BarColumns& data) { data.dates = data.dates.narrow(0, 0, 2); }, 2},
      {"its own closes as f32", true, [](BarColumns& data) { data.close = data.close.cast(DType::F32); }, 3},
      {"its own columns without a mask", true, [](BarColumns& data) { data.presence_mask.reset(); }, 3, false},
  };
  auto first = []<class T>(std::vector<T> row, std::size_t n) {
    row.resize(n);
    return row;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortfolioRun run(symbols({"AAA"}), 3);
    run.bars.open[0] = {1, 2, 3};
    run.bars.high[0] = {4, 5, 6};
    run.bars.low[0] = {0.5, 1.5, 2.5};
    run.bars.close[0] = {7, 8, 9};
    if (c.masked) run.bars.mask[0] = {1, 0, 1};
    const std::shared_ptr<BarColumns> data = run.bars.columns();
    // Done before the case's own change, so a cast or a shortened date axis applies to rank-1
    // columns. The mask is still present at this point, which the dereference in the list needs.
    if (c.own_columns) {
      for (Array* column : {&data->open, &data->high, &data->low, &data->close, &*data->presence_mask}) {
        *column = column->row(0);
      }
    }
    c.change(*data);
    run.context.data().install_current_data(data, std::nullopt);
    Backtester bt(run.context, run.reference);
    bt.set_ticker_signals(run.sets);
    bt.pre_process(run.context);
    EXPECT_EQ(bt.bars.price_open[0], first(std::vector<double>{1, 2, 3}, c.bars));
    EXPECT_EQ(bt.bars.price_high[0], first(std::vector<double>{4, 5, 6}, c.bars));
    EXPECT_EQ(bt.bars.price_low[0], first(std::vector<double>{0.5, 1.5, 2.5}, c.bars));
    EXPECT_EQ(bt.bars.price_close[0], first(std::vector<double>{7, 8, 9}, c.bars));
    // Without a mask each bar counts as present, so ones are expected.
    EXPECT_EQ(bt.bars.mask_cache[0],
              first(c.masked ? std::vector<std::uint8_t>{1, 0, 1} : std::vector<std::uint8_t>{1, 1, 1}, c.bars));
  }
}

TEST(Splits, InferredFromUnadjustedDailyGaps) {
  // Runs pre-processing on a stock and a futures contract with the same halving in price, and
  // returns each inferred action as bar:ticker:factor:source. An empty result means that nothing
  // was inferred.
  auto actions = [](BarSize size, AdjustType adjust, bool option, bool mask_gap_bar) {
    PortfolioRun run(symbols({"AAA", "ES=F"}), 5);
    run.reference->point_values["ES=F"] = 50;
    run.bars.bar_size = size;
    run.bars.adjust = adjust;
    // Both tickers get the same gap, so the futures contract's absence from the results is due to
    // its kind and not to its prices.
    for (std::size_t t = 0; t < 2; ++t) {
      // Closes at 100, then opens the next day at 50.
      run.bars.open[t] = {100, 100, 50, 50, 50};
      run.bars.close[t] = {100, 100, 50, 50, 50};
    }
    if (mask_gap_bar) run.bars.mask[0] = {1, 1, 0, 1, 1};
    if (option) run.context.set_option("InferSplitsFromPriceGaps", Value(std::int64_t{1}));
    Backtester bt = run.make();
    bt.pre_process(run.context);
    std::vector<std::string> out;
    for (std::size_t j = 0; j < bt.bars.corporate_actions_by_bar.size(); ++j) {
      for (const auto& [ticker, action] : bt.bars.corporate_actions_by_bar[j]) {
        out.push_back(std::to_string(j) + ":" + std::to_string(ticker) + ":" + quenlor::float_text(action.factor) +
                      ":" + action.source);
      }
    }
    return out;
  };
  using Strings = std::vector<std::string>;
  EXPECT_EQ(actions(BarSize::Kind::Daily, AdjustType::None, true, false),
            (Strings{"2:0:2.0:inferred_price_discontinuity"}));  // the stock only
  // With bar 2 masked for the stock, bar 3's open of 50 is compared with bar 1's close of 100, so
  // the factor is still 2 but lands on bar 3.
  EXPECT_EQ(actions(BarSize::Kind::Daily, AdjustType::None, true, true),
            (Strings{"3:0:2.0:inferred_price_discontinuity"}));  // bar 2 has no data: bar 1 is the previous one
  // Each of these three lifts one condition of the case that works: the option, unadjusted prices,
  // or daily bars. Any one missing is enough to infer nothing.
  EXPECT_TRUE(actions(BarSize::Kind::Daily, AdjustType::None, false, false).empty());
  EXPECT_TRUE(actions(BarSize::Kind::Daily, AdjustType::Split, true, false).empty());
  EXPECT_TRUE(actions(BarSize::hours(1), AdjustType::None, true, false).empty());
}

TEST(Splits, InferenceRules) {
  const Ticker stock = Ticker::symbol("AAA");
  // Gives the factor inferred between two consecutive days. The default close of 1 would suggest a
  // factor of 100 from a previous close of 100, so the results below show that a usable open takes
  // precedence.
  auto factor = [&](double previous_close, double open, double close = 1) -> std::optional<double> {
    const Bar before{previous_close, previous_close, previous_close, previous_close, 0, day(0)};
    const Bar now{open, open, close, close, 0, day(1)};
    auto action = infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, before, now, false);
    return action ? std::optional(action->factor) : std::nullopt;
  };
  EXPECT_EQ(factor(100, 50), 2);
  // 100 / 25.5 is about 3.92, within 5 % of 4, and the whole factor is returned instead of the raw
  // ratio.
  EXPECT_EQ(factor(100, 25.5), 4);
  // A price that triples is a reverse split, given as the fraction 1/3.
  EXPECT_EQ(factor(100, 300), 1.0 / 3.0);
  // 100 / 81 is about 1.23, which counts as an ordinary price move.
  EXPECT_EQ(factor(100, 81), std::nullopt);   // within [0.8, 1.25]
  EXPECT_EQ(factor(100, 37), std::nullopt);   // 2.70: more than 5 % from 3
  EXPECT_EQ(factor(100, std::nan(""), 10), 10);  // no usable open: the close
  const Bar bar{1, 1, 1, 1, 0, day(1)};
  // The first bar of a series has no previous close, so there is no gap to measure.
  EXPECT_FALSE(infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, std::nullopt, bar, false));
  EXPECT_FALSE(infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, bar, bar, true));
}

}  // namespace
}  // namespace zir::testing
