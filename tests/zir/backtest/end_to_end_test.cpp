// Whole runs: raw signals in a context -> signal sets -> backtest -> trades,
// equity and stored series; the bundled sample bars; and invariants over
// seeded random runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <random>

#include "backtest_fixtures.h"
#include "zir/history/csv_data_provider.h"

namespace zir::testing {
namespace {

// Rows of per-bar values as one tickers x bars array.
template <class T>
Array rows(const std::vector<std::vector<T>>& values) {
  // Lays the rows end to end, so the value of ticker t at bar b sits at index t * n + b, the
  // indexing the tests below use. The width is read from the first row alone: the rows must have
  // equal lengths, or the flat values no longer match the shape. No rows at all gives a 0 x 0
  // array.
  std::vector<T> flat;
  for (const auto& row : values) flat.insert(flat.end(), row.begin(), row.end());
  return Array::from_vector(std::move(flat), Shape{values.size(), values.empty() ? 0 : values[0].size()});
}

// What a closed trade made: its fills' cash flows (a long pays for what it
// buys, a short receives), times the point value, less its commissions.
double net_profit(const Trade& trade) {
  // Units are signed: positive on entry and negative on exit, for shorts as well. A long of 100
  // bought at 10 and sold at 11 sums to -1000 + 1100 = 100; a short of 50 opened at 10 and covered
  // at 9 sums to 500 - 450 = 50. The point value scales the flows but not the commissions, which
  // are already money.
  double flows = 0;
  double commissions = 0;
  for (const TradeFill& fill : trade.trade_details) {
    const double value = static_cast<double>(fill.units) * fill.price;
    flows += trade.is_long ? -value : value;
    commissions += fill.commission;
  }
  return flows * trade.point_value - commissions;
}

// The signal sets of every row of the context's bars.
std::vector<TickerSignals> signal_sets(const ZirContext& context, const std::vector<Ticker>& tickers,
                                       BacktestMode mode = BacktestMode::Regular) {
  std::vector<TickerSignals> sets;
  for (std::size_t t = 0; t < tickers.size(); ++t) {
    // The position in `tickers` doubles as the row of the installed bars, so the list must keep
    // the row order. Stop settings are read from the context here, so a test has to call
    // apply_stop before this helper; a later call would not reach the sets.
    RawSignals raw = context.get_raw_signals(t);
    sets.push_back(TickerSignals::from_raw_signals(tickers[t], std::move(raw.arrays), context.signals().stop_settings(),
                                                   std::nullopt, mode, false));
  }
  return sets;
}

// Follows two hand-computed trades from the raw arrays to the stored series. The sets are
// generated first, with delays and stops already turned into signals on their trading bars; the
// backtester then fills them, and save_backtest_logs puts the series in the context, where
// stored() reads them.
TEST(EndToEnd, RawSignalsOfAContextToTradesAndEquity) {
  // AAA is bought at the open of bar 1 (signal on bar 0, one bar of delay)
  // and sold at the close of bar 4. BBB is bought at the open of bar 3 and
  // stopped out on bar 4 at its 10 % loss level, 45.
  auto bars = std::make_shared<BarColumns>();
  bars->open = rows<double>({{10, 10, 11, 12, 12, 13}, {50, 50, 50, 50, 50, 46}});
  bars->high = rows<double>({{10, 11, 12, 12, 13, 13}, {50, 50, 50, 50, 50, 46}});
  // BBB opens bar 4 at 50, above its stop level of 45, and falls to 44 within the bar. The stop
  // therefore fills at the level, 45, while the bar's worst equity uses the low of 44.
  bars->low = rows<double>({{10, 10, 11, 12, 12, 13}, {50, 50, 50, 50, 44, 46}});
  bars->close = rows<double>({{10, 11, 12, 12, 13, 13}, {50, 50, 50, 50, 46, 46}});
  bars->volume = rows<std::int64_t>({{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}});
  bars->dates = i64s(day_stamps(6));
  bars->buy = rows<double>({{1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}});
  bars->sell = rows<double>({{0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}});
  // Size 40 with method 2 is taken as a percentage of equity, which gives the 4000 and 863 shares
  // checked below.
  bars->position_size = rows<double>({std::vector<double>(6, 40), std::vector<double>(6, 40)});
  bars->position_size_method = rows<std::uint8_t>({std::vector<std::uint8_t>(6, 2), std::vector<std::uint8_t>(6, 2)});
  ZirContext context;
  context.data().install_current_data(bars, std::nullopt);
  // One bar of delay moves AAA's buy from bar 0 to 1 and its sell from bar 3 to 4, and BBB's buy
  // from bar 2 to 3.
  context.signals().set_trade_delays({1, 1, 0, 0});
  context.signals().set_trade_price_fields({1, 0, 0, 0});  // buy at the open, sell at the close
  context.apply_stop(StopType::StopTypeLoss, StopMode::StopModePercent, Value(10.0),
                     ExitAtStop::CheckHLAndExitIntradayTrade, false, 0, 0, -1);
  context.set_option("CommissionMode", Value(std::int64_t{1}));
  // With mode 1 the amount is a fraction of the fill's value: 0.001 of 40000 is 40.
  context.set_option("CommissionAmount", Value(0.001));

  const std::vector<Ticker> tickers = {Ticker::symbol("AAA"), Ticker::symbol("BBB")};
  std::vector<TickerSignals> sets = signal_sets(context, tickers);
  // The listing gives the bar a signal trades on, after the delay. BBB's stop exit is already in
  // its set before the backtest starts: it comes from generating the signals, not from running the
  // bars.
  EXPECT_EQ(listing(sets[0].signals), (std::vector<std::string>{"Buy@1", "Sell@4"}));
  EXPECT_EQ(listing(sets[1].signals), (std::vector<std::string>{"Buy@3", "StopSell@4"}));

  Backtester bt(context, std::make_shared<FakeReference>());
  bt.set_ticker_signals(std::move(sets));
  bt.backtest(context);
  bt.save_backtest_logs(context);

  // AAA: 40 % of 100000 at 10 is 4000 shares for 40000 and 40 of commission.
  const Trade& aaa = trades_of(bt, 0).at(0);
  EXPECT_EQ(aaa.entered_shares, 4000U);
  EXPECT_EQ(aaa.entry_price, 10);
  EXPECT_EQ(aaa.exit_price, 13);
  // Entry 4000 x 10 x 0.001 = 40, exit 4000 x 13 x 0.001 = 52.
  EXPECT_NEAR(aaa.commission, 40 + 52, 1e-9);
  EXPECT_EQ(aaa.exit_reason, ExitReason::RegularExit);
  // BBB: 40 % of 107960 at 50 is 863 shares (43150 + 43.15, within the cash).
  const Trade& bbb = trades_of(bt, 1).at(0);
  // 40 % of 107960 is 43184, and 43184 / 50 = 863.68, rounded down to whole shares.
  EXPECT_EQ(bbb.entered_shares, 863U);
  EXPECT_EQ(bbb.entry_price, 50);
  EXPECT_EQ(bbb.exit_price, 45);
  EXPECT_EQ(bbb.exit_reason, ExitReason::MaxLoss);
  EXPECT_NEAR(bbb.commission, 43.15 + 38.835, 1e-9);

  // The first value is the starting equity, so bar b is at index b + 1. Bar 1: cash 59960 plus
  // 4000 x 11 = 103960. Bar 3: cash 16766.85 plus 48000 plus 43150 = 107916.85. Bar 4: both exits
  // are in cash, 16766.85 + 51948 + 38796.165 = 107511.015, and bar 5 repeats it.
  const std::vector<double> expected = {100000, 100000, 103960, 107960, 107916.85, 107511.015, 107511.015};
  ASSERT_EQ(bt.series.equity_array.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(bt.series.equity_array[i], expected[i], 1e-6) << i;
  // Index 5 is bar 4. Both positions count at their lows, 12 and 44, although both are closed on
  // that bar: the worst value is taken with the positions still held.
  EXPECT_NEAR(bt.series.equity_worst_array[5], 16766.85 + 48000 + 863 * 44, 1e-6);
  // AAA makes 12000 - 92 = 11908 and BBB loses 4315 + 81.985 = 4396.985; the difference is the
  // equity gained over the run.
  EXPECT_NEAR(net_profit(aaa) + net_profit(bbb), 7511.015, 1e-6);
  // AAA's six bars come first, then BBB's. Trades are signed fills on their bar, and positions are
  // what is left at the end of the bar, so an exit bar already shows 0.
  EXPECT_EQ(stored(context, "~~~Trades"), (std::vector<double>{0, 4000, 0, 0, -4000, 0, 0, 0, 0, 863, -863, 0}));
  EXPECT_EQ(stored(context, "~~~Positions"), (std::vector<double>{0, 4000, 4000, 4000, 0, 0, 0, 0, 0, 863, 0, 0}));
  // An error inside a bar is logged in failed_bars instead of being thrown, so a run with broken
  // bars would otherwise finish quietly.
  EXPECT_TRUE(bt.failed_bars.empty());
}

// Runs a moving-average strategy over bars read from disk. With no hand-computed trades to compare
// with, it checks relations that have to hold between the closed trades, the equity and the stored
// series.
TEST(EndToEnd, SampleBarsFromSignalsToStoredSeries) {
  auto provider = std::make_shared<CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
  ZirContext context(provider);
  const std::vector<Ticker> tickers = {Ticker::symbol("ACME"), Ticker::symbol("BOLT"), Ticker::symbol("CRUX"),
                                       Ticker::symbol("DYNA"), Ticker::symbol("ECHO")};
  context.data().set_current_tickers(tickers, make_utc(2022, 1, 1), make_utc(2023, 12, 31), BarSize::Kind::Daily);
  // The signals below are built with one bar count for the whole set of tickers, so the rows have
  // to share a calendar first.
  context.data().align_tickers_data();

  // A 10/30 moving-average cross per ticker, ranked by the distance above
  // the slow average, 30 % of equity a position, 5 basis points a fill.
  auto data = std::make_shared<BarColumns>(*context.data().current_data());
  // `data` is a separate copy of the current columns. The signal columns are added to the copy,
  // which is installed again further down, before the signal sets are generated.
  const std::size_t n = data->close.dim(1);
  const std::vector<double> closes = data->close.to_f64_vector();
  std::vector<std::vector<double>> buy(tickers.size(), std::vector<double>(n, 0));
  std::vector<std::vector<double>> sell = buy;
  std::vector<std::vector<double>> score = buy;
  for (std::size_t t = 0; t < tickers.size(); ++t) {
    auto average = [&](std::size_t bar, std::size_t length) {
      double sum = 0;
      // The window ends at `bar` and includes it. The indices are unsigned, so `bar` must be at
      // least length - 1; below that the start would wrap round to a huge number.
      for (std::size_t k = bar + 1 - length; k <= bar; ++k) sum += closes[t * n + k];
      return sum / static_cast<double>(length);
    };
    // Bar 30 is the first for which the bar before, 29, has the 30 closes (0 to 29) the slow
    // average needs. Earlier bars keep their zeros and give no signal.
    for (std::size_t bar = 30; bar < n; ++bar) {
      const double fast = average(bar, 10);
      const double slow = average(bar, 30);
      const double fast_before = average(bar - 1, 10);
      const double slow_before = average(bar - 1, 30);
      // Equal averages on the bar before count as not yet crossed, so a touch followed by a rise
      // is a buy. Today's comparison is strict, so a bar cannot be both a buy and a sell.
      buy[t][bar] = fast > slow && fast_before <= slow_before ? 1 : 0;
      sell[t][bar] = fast < slow && fast_before >= slow_before ? 1 : 0;
      // A close of 110 over a slow average of 100 scores 0.1; the score ranks entries that compete
      // for the three places.
      score[t][bar] = closes[t * n + bar] / slow - 1;
    }
  }
  data->buy = rows(buy);
  data->sell = rows(sell);
  data->position_score = rows(score);
  data->position_size = rows(std::vector<std::vector<double>>(tickers.size(), std::vector<double>(n, 30)));
  data->position_size_method =
      rows(std::vector<std::vector<std::uint8_t>>(tickers.size(), std::vector<std::uint8_t>(n, kSpsPercentOfEquity)));
  context.data().install_current_data(data, std::nullopt);
  context.signals().set_trade_delays({1, 1, 1, 1});
  context.signals().set_trade_price_fields({1, 1, 1, 1});
  context.apply_stop(StopType::StopTypeLoss, StopMode::StopModePercent, Value(8.0),
                     ExitAtStop::CheckHLAndExitIntradayTrade, false, 0, 0, -1);
  context.set_option("CommissionMode", Value(std::int64_t{1}));
  context.set_option("CommissionAmount", Value(0.0005));
  context.set_option("MaxOpenPositions", Value(std::int64_t{3}));

  Backtester bt(context);
  bt.set_ticker_signals(signal_sets(context, tickers));
  bt.backtest(context);
  bt.save_backtest_logs(context);

  EXPECT_TRUE(bt.failed_bars.empty());
  // Guards the checks below against passing on a run that hardly traded.
  EXPECT_GT(bt.book.closed_trades.size(), 10U);
  EXPECT_TRUE(bt.book.open_trades.empty());
  double net = 0;
  for (const auto& [ticker, list] : bt.book.trades) {
    for (const Trade& trade : list) net += net_profit(trade);
  }
  const std::vector<double> equity = stored(context, "~~~Equity");
  ASSERT_EQ(equity.size(), n);
  // Profit recomputed from the fills has to explain the whole change in equity from the 100000
  // start, so cash that moved without a fill or a commission would show up here.
  EXPECT_NEAR(equity.back() - 100000, net, 1e-6);
  // Compared exactly, not within a tolerance: once the last position is closed, equity is the cash
  // alone.
  EXPECT_EQ(stored(context, "~~~Cash").back(), equity.back());
  EXPECT_EQ(stored(context, "~~~Borrowing").back(), 0);
  const std::vector<double> traded = stored(context, "~~~Trades");
  const std::vector<double> held = stored(context, "~~~Positions");
  for (std::size_t t = 0; t < tickers.size(); ++t) {
    double running = 0;
    for (std::size_t bar = 0; bar < n; ++bar) {
      // A position is the running sum of the ticker's signed fills, started anew for each row.
      // Fills of 100, 0, -100 must be stored as positions of 100, 100, 0.
      running += traded[t * n + bar];
      ASSERT_EQ(held[t * n + bar], running) << t << " " << bar;
      ASSERT_LE(held[t * n + bar], 1e9);
    }
    EXPECT_EQ(running, 0) << t;
    EXPECT_EQ(stored(context, "~~~MarketValue:" + tickers[t].to_string()).back(), 0);
  }
  // At most three positions at once.
  for (std::size_t bar = 0; bar < n; ++bar) {
    // Counts what is held at the end of the bar, so a place freed and taken again within one bar
    // counts once.
    int open = 0;
    for (std::size_t t = 0; t < tickers.size(); ++t) open += held[t * n + bar] != 0 ? 1 : 0;
    ASSERT_LE(open, 3) << bar;
  }
}

// One random run: a few tickers on random walks (some bars missing), random
// raw signals, stops and settings.
struct RandomRun {
  // The engine is the only state behind the draws, so the seed and the order of the draws decide
  // the run. A draw added, removed or moved changes what follows it for every seed. Library
  // distributions and the order of draws within one argument list depend on the toolchain, so a
  // seed names the same run only within one build.
  std::mt19937_64 rng;
  explicit RandomRun(std::uint64_t seed) : rng(seed) {}
  // Each bar one full step, instead of the quiet bars moved in passes.
  bool stepped = false;
  // Draws, after the others, more settings: interest, margin and borrow
  // rates, lot sizes, other calendars, trade prices and stops of every kind.
  bool more = false;

  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  // Gives 0 to n - 1; n must be at least 1, as n - 1 wraps round for 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(double p) { return uniform(0, 1) < p; }

  // `room`: memory an earlier run left, taken by this one.
  Backtester run(ZirContext& context, BacktesterRoom* room = nullptr) {
    // Between 1 and 4 tickers over 5 to 60 bars: small enough for hundreds of runs, with very
    // short histories among them.
    const std::size_t tickers = 1 + pick(4);
    const std::size_t n = 5 + pick(56);
    const bool futures = chance(0.3);
    const bool rotational = chance(0.15);
    const BacktestMode mode = rotational ? BacktestMode::Rotational : static_cast<BacktestMode>(pick(5));
    // The mode goes to two places, this option and the generator call at the end of the loop over
    // tickers, and both must get the same value.
    context.set_option("__backtest_mode", Value(static_cast<std::int64_t>(mode)));
    // `&&` stops early, so a rotational run skips this draw as well as the setting. Margin
    // settings and stops are kept out of rotational runs throughout.
    if (!rotational && chance(0.5)) context.set_option("AccountMargin", Value(chance(0.5) ? 50.0 : 25.0));
    if (!rotational && chance(0.3)) context.set_option("ShortMargin", Value(150.0));
    if (!rotational && chance(0.3)) context.set_option("LongMaintenanceMargin", Value(30.0));
    if (!rotational && chance(0.3)) context.set_option("ShortMaintenanceMargin", Value(140.0));
    if (chance(0.3)) context.set_option("MaxDailyLossPercent", Value(uniform(1, 10)));
    if (chance(0.5)) context.set_option("MaxOpenPositions", Value(static_cast<std::int64_t>(1 + pick(3))));
    if (chance(0.3)) context.set_option("SameSymbolReentryDelayBars", Value(static_cast<std::int64_t>(pick(3))));
    const std::int64_t commission_mode = 1 + static_cast<std::int64_t>(pick(3));
    context.set_option("CommissionMode", Value(commission_mode));
    // The amount follows the mode: for mode 1 a fraction of the traded value, at most 0.2 %, for
    // the other two a figure of up to 5.
    context.set_option("CommissionAmount", Value(commission_mode == 1 ? uniform(0, 0.002) : uniform(0, 5)));
    if (futures) context.set_option("MarginDeposit", Value(chance(0.5) ? 0.0 : uniform(500, 5000)));
    // These draws come before the prices are drawn, so switching `more` on gives a seed other bars
    // and signals too, not the same market with extra settings. Only runs with the same `more` can
    // be compared.
    if (more) {
      if (chance(0.3)) context.set_option("InterestRate", Value(uniform(0, 8)));
      if (chance(0.3)) context.set_option("MarginRate", Value(uniform(0, 10)));
      if (chance(0.3)) context.set_option("ShortBorrowRate", Value(uniform(0, 10)));
      if (chance(0.3)) context.set_option("MaxOpenLong", Value(static_cast<std::int64_t>(1 + pick(2))));
      if (chance(0.3)) context.set_option("MaxOpenShort", Value(static_cast<std::int64_t>(1 + pick(2))));
      if (!futures && chance(0.3)) context.set_option("PositionSizeMultiplier", Value(uniform(0.2, 3)));
      if (chance(0.3)) context.set_option("UsePrevBarEquityForPosSizing", Value(true));
    }

    PortfolioBars bars(tickers, n);
    auto facts = std::make_shared<FakeReference>();
    std::vector<Ticker> names;
    for (std::size_t t = 0; t < tickers; ++t) {
      // Names are AAA, BBB and so on by row. In a futures run only the first ticker is a contract,
      // so contracts and shares meet in one portfolio when there are more tickers.
      names.push_back(Ticker::symbol(futures && t == 0 ? "ES=F" : std::string(3, char('A' + t))));
      double price = uniform(20, 200);
      for (std::size_t b = 0; b < n; ++b) {
        // Steps multiply the price by between exp(-0.08) and exp(0.08), so it stays positive
        // however long the walk.
        price *= std::exp(uniform(-0.08, 0.08));
        const double open = price * std::exp(uniform(-0.02, 0.02));
        const double close = price;
        bars.open[t][b] = open;
        bars.close[t][b] = close;
        // The high starts from the larger of open and close and the low from the smaller, which
        // keeps every drawn bar consistent: low <= open, close <= high.
        bars.high[t][b] = std::max(open, close) * (1 + uniform(0, 0.03));
        bars.low[t][b] = std::min(open, close) * (1 - uniform(0, 0.03));
        // Bar 0 is always kept, so a ticker has a price to start from. Mask and prices change
        // together, because a missing bar is marked by both. The walk goes on underneath, so the
        // next bar may jump.
        if (b > 0 && chance(0.05)) {
          bars.mask[t][b] = 0;
          bars.open[t][b] = bars.high[t][b] = bars.low[t][b] = bars.close[t][b] = kNaN;
        }
      }
    }
    if (more) {
      // Other calendars: whole runs of missing bars, weekends, lots.
      for (std::size_t t = 0; t < tickers; ++t) {
        if (chance(0.3)) {
          const std::size_t from = pick(n);
          // Blanks up to 8 bars and is cut at the end: with n = 20, from = 17 and a draw of 7,
          // bars 17 to 19 go. With from = 0 and a draw of 0, nothing does, since bar 0 is spared.
          const std::size_t to = std::min(n, from + 1 + pick(8));
          for (std::size_t b = std::max<std::size_t>(from, 1); b < to; ++b) {
            bars.mask[t][b] = 0;
            bars.open[t][b] = bars.high[t][b] = bars.low[t][b] = bars.close[t][b] = kNaN;
          }
        }
        if (chance(0.2)) facts->lots[names[t].to_string()] = 1 + pick(100);
      }
      if (chance(0.5)) {
        // Weekdays only.
        std::vector<std::int64_t> stamps;
        // Counts the stamps collected, not the days passed, so `d` runs beyond n until there are n
        // weekdays. Only the dates change; prices and masks stay at their bar index.
        for (std::size_t d = 0; stamps.size() < n; ++d) {
          const auto weekday = std::chrono::weekday(std::chrono::floor<std::chrono::days>(day(d)));
          if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday)
            stamps.push_back(unix_seconds(day(d)));
        }
        bars.stamps = stamps;
      }
    }
    // Set in every run, though only one holding ES=F looks it up: a move of one point on one
    // contract is worth 50.
    facts->point_values["ES=F"] = 50;
    // Installed once prices, masks and dates are final, so the context and the raw signals below
    // describe the same bars.
    context.data().install_current_data(bars.columns(), std::nullopt);

    // Unlike in the tests above, the stops go straight to the generator instead of through
    // apply_stop, and the run's tickers share one list.
    std::vector<StopSettings> stops;
    if (!rotational && chance(0.5)) {
      stops.push_back(stop(StopType::StopTypeLoss, StopMode::StopModePercent, uniform(2, 15), n,
                           static_cast<ExitAtStop>(pick(3))));
    }
    if (!rotational && chance(0.3)) stops.push_back(stop(StopType::StopTypeNBar, StopMode::StopModeBars, 3, n));
    if (more && !rotational) {
      if (chance(0.3)) {
        stops.push_back(stop(StopType::StopTypeProfit,
                             chance(0.5) ? StopMode::StopModePercent : StopMode::StopModePoint, uniform(2, 15), n,
                             static_cast<ExitAtStop>(pick(3))));
      }
      if (chance(0.3)) {
        stops.push_back(stop(StopType::StopTypeTrailing, StopMode::StopModePercent, uniform(2, 15), n,
                             static_cast<ExitAtStop>(pick(3))));
      }
    }

    std::vector<TickerSignals> sets;
    for (std::size_t t = 0; t < tickers; ++t) {
      RawBars raw(n);
      raw.open = bars.open[t];
      raw.high = bars.high[t];
      raw.low = bars.low[t];
      raw.close = bars.close[t];
      for (const char* name : {"Buy", "Sell", "Short", "Cover"}) {
        // Entry codes sometimes scale out (2) or in (4) instead.
        const bool entry = std::string(name) == "Buy" || std::string(name) == "Short";
        // The lists hold the bars for codes 1, 2 and 4 in that order.
        std::vector<std::size_t> marked[3];
        for (std::size_t b = 0; b < n; ++b) {
          if (!chance(0.15)) continue;
          // Exits always go to the first list, without a further draw. Of the entries, 70 % are
          // plain, 15 % get code 2 and 15 % code 4.
          marked[!entry || chance(0.7) ? 0 : chance(0.5) ? 1 : 2].push_back(b);
        }
        raw.at(name, marked[0], 1).at(name, marked[1], 2).at(name, marked[2], 4);
      }
      std::vector<double> scores(n);
      std::vector<double> sizes(n);
      for (std::size_t b = 0; b < n; ++b) {
        scores[b] = rotational ? uniform(-5, 5) : uniform(0, 5);
        sizes[b] = uniform(5, 250);  // beyond the equity: borrowed where the margin allows
      }
      // Drawn once per ticker, so one method holds for its whole row while other tickers may use
      // another.
      std::vector<std::uint8_t> methods(n, chance(0.5) ? kSpsPercentOfEquity : kSpsValue);
      if (chance(0.3)) {
        for (double& size : sizes) size = std::floor(size);
        methods.assign(n, kSpsShares);
      }
      // Comes after the possible switch to shares, so that share counts are not multiplied. A size
      // of 250 becomes 250000, the same scale as 250 % of a 100000 account.
      if (methods[0] == kSpsValue) {
        for (double& size : sizes) size *= 1000;
      }
      raw.column("PositionScore", f64s(scores)).column("PositionSize", f64s(sizes)).column("PositionSizeMethod",
                                                                                            u8s(methods));
      raw.scalar("__BuyDelay", static_cast<std::int64_t>(pick(2)));
      // The signal set must carry the calendar of the installed bars, weekdays only where that was
      // drawn.
      raw.stamps = bars.stamps;
      if (more) {
        if (!rotational && chance(0.3)) raw.scalar("__SellAtOpen", 1);
        if (!rotational && chance(0.3)) raw.scalar("__BuyAtOpen", 1);
        if (chance(0.3)) raw.scalar("__ShortDelay", static_cast<std::int64_t>(pick(3)));
        if (chance(0.3)) {
          std::vector<double> prices(n);
          // Besides the 5 % drawn here, bars missing from the market are NaN as well, as their
          // open already is.
          for (std::size_t b = 0; b < n; ++b) prices[b] = chance(0.05) ? kNaN : bars.open[t][b];
          raw.column("BuyPrice", f64s(prices));
        }
      }
      sets.push_back(TickerSignals::from_raw_signals(names[t], raw.map(), stops, std::nullopt, mode, false));
    }
    Backtester bt(context, facts);
    // The room is taken before the signals are set, and so before the run starts to fill its
    // tables and series.
    if (room != nullptr) bt.take_room(*room);
    bt.set_ticker_signals(std::move(sets));
    // Read only after the last draw, so runs that differ in this flag alone get identical inputs.
    // This branch drives the phases by hand and passes the full step as the work for each bar;
    // post_process is still needed to close what remains open.
    if (stepped) {
      bt.pre_process(context);
      bt.run_bars(context, [&](ZirContext& ctx, std::size_t bar) { bt.process_trade_signal(ctx, bar); });
      bt.post_process(context);
    } else {
      bt.backtest(context);
    }
    // Writes the "~~~" series into the caller's context, so that context must be kept as long as a
    // test reads them through stored().
    bt.save_backtest_logs(context);
    return bt;
  }
};

// Checks 300 seeded runs, without the further settings, against rules that hold whatever was
// drawn: the book ends flat, the recorded series have matching lengths, and equity and positions
// can be rebuilt from the fills.
TEST(EndToEnd, InvariantsOverRandomRuns) {
  std::size_t compared = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    ZirContext context;
    RandomRun random(seed);
    Backtester bt = random.run(context);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(bt.failed_bars.empty()) << bt.failed_bars.front().error;
    const std::size_t n = bt.bars.dates().size();
    const std::size_t tickers = bt.ticker_signals.size();
    // One value per bar, after the starting value.
    ASSERT_EQ(bt.series.equity_array.size(), n + 1);
    ASSERT_EQ(bt.series.cash_array.size(), n + 1);
    ASSERT_EQ(bt.series.equity_worst_array.size(), n + 1);

    // After post-processing: every trade closed, nothing held as collateral or borrowed.
    ASSERT_TRUE(bt.book.open_trades.empty());
    std::size_t trades = 0;
    std::size_t longs = 0;
    std::size_t shorts = 0;
    bool ruined = false;
    double net = 0;
    // Sums the gross value of the fills, so the tolerance grows with the money that passed
    // through: fills worth 1000000 allow about 0.001. Starting at 1 keeps it above zero for a run
    // without trades.
    double scale = 1;
    for (const auto& [ticker, list] : bt.book.trades) {
      for (const Trade& trade : list) {
        ++trades;
        longs += trade.is_long ? 1 : 0;
        shorts += trade.is_long ? 0 : 1;
        ruined = ruined || trade.exit_reason == ExitReason::Ruin;
        net += net_profit(trade);
        for (const TradeFill& fill : trade.trade_details) {
          scale += std::fabs(static_cast<double>(fill.units) * fill.price * trade.point_value);
        }
      }
    }
    // The book keeps trades by ticker and also in one list of closed trades; the two must agree in
    // number.
    EXPECT_EQ(bt.book.closed_trades.size(), trades);
    EXPECT_EQ(longs + shorts, bt.book.closed_trades.size());
    EXPECT_NEAR(bt.series.collateral_array.back(), 0, 1e-9 * scale);
    EXPECT_EQ(bt.series.borrowing_array.back(), 0);
    // A run with a ruin exit is left out of the profit comparison; `compared` counts the others.
    if (!ruined) {
      EXPECT_NEAR(bt.series.equity_array.back() - bt.account.initial_equity, net, 1e-9 * scale);
      ++compared;
    }

    // Rows of "~~~Trades" add up to "~~~Positions".
    const std::vector<double> traded = stored(context, "~~~Trades");
    const std::vector<double> held = stored(context, "~~~Positions");
    ASSERT_EQ(traded.size(), tickers * n);
    for (std::size_t t = 0; t < tickers; ++t) {
      double running = 0;
      for (std::size_t bar = 0; bar < n; ++bar) {
        running += traded[t * n + bar];
        ASSERT_EQ(held[t * n + bar], running);
      }
      EXPECT_EQ(running, 0);
    }
  }
  // Keeps the exemption for ruin honest: with most runs ruined, the profit check would pass
  // without testing much.
  EXPECT_GT(compared, 250U);
}

// The same bits, NaN included.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  // Compares bit patterns, since == calls NaN unequal to itself and 0.0 equal to -0.0. The sizes
  // are checked first, so the walk over `b` cannot run past its end.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
         });
}

// A run in the memory an earlier run left (as the combinations of an
// optimisation on one worker) gives what a fresh run gives, whatever the
// earlier run's tickers, bars, modes and trades (scale-ins, margin calls and
// rebuilt tables among them).
TEST(EndToEnd, RunsInAnEarlierRunsRoomAsFresh) {
  // Lives outside the loop, so each run gets the memory of the previous seed, which often had
  // other tickers, bars and settings.
  BacktesterRoom room;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Every other run with the further settings (rates, lots, calendars, stops).
    const auto random_run = [seed] {
      // A new generator for each call restarts the draws from the seed. Running one object twice
      // would carry its engine on and give the second run a different market.
      RandomRun random(seed);
      random.more = seed % 2 == 0;
      return random;
    };
    ZirContext fresh_context;
    const Backtester fresh = random_run().run(fresh_context);
    ZirContext context;
    Backtester again = random_run().run(context, &room);
    // Equal sizes together with the lookups in the loop show that both books hold the same
    // tickers.
    ASSERT_EQ(again.book.trades.size(), fresh.book.trades.size());
    for (const auto& [ticker, list] : fresh.book.trades) {
      ASSERT_TRUE(again.book.trades.contains(ticker));
      EXPECT_EQ(again.book.trades.at(ticker), list) << ticker;
    }
    EXPECT_EQ(again.book.closed_trades, fresh.book.closed_trades);
    // Pointers to members let one loop compare the same five series in both runs.
    const SeriesValues Series::*const lists[] = {&Series::cash_array, &Series::collateral_array,
                                                 &Series::borrowing_array, &Series::equity_array,
                                                 &Series::equity_worst_array};
    const auto values = [](const SeriesValues& list) { return std::vector<double>(list.begin(), list.end()); };
    for (const auto list : lists) EXPECT_TRUE(same_values(values(again.series.*list), values(fresh.series.*list)));
    for (const std::string name : {"~~~Equity", "~~~Cash", "~~~Trades", "~~~Positions"}) {
      EXPECT_TRUE(same_values(stored(context, name), stored(fresh_context, name))) << name;
    }
    EXPECT_EQ(again.stats.values.size(), fresh.stats.values.size());
    for (const auto& [name, value] : fresh.stats.values) {
      ASSERT_TRUE(again.stats.values.contains(name)) << name;
      // Wraps the single values in lists to reuse the bitwise comparison, so a statistic that is
      // NaN in both runs counts as equal.
      EXPECT_TRUE(same_values({again.stats.values.at(name)}, {value})) << name;
    }
    EXPECT_EQ(again.failed_bars, fresh.failed_bars);
    EXPECT_EQ(again.skipped_fills, fresh.skipped_fills);
    // Comes last, because the comparisons above still read the run whose memory is handed on here.
    again.leave_room(room);
  }
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// Random runs with every setting the bar step knows (rates, limits, lots,
// gaps in the calendars, weekends, stops of every kind, exits and entries
// at the open): the run that moves its quiet bars in passes and the run
// that takes each bar as one full step give the same trades, the same
// series to the bit and the same statistics.
TEST(EndToEnd, MovedAndSteppedRunsAgree) {
  // The two runs share seed and `more`, so their draws are identical and only the way the bars are
  // driven differs.
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ZirContext moved_context;
    RandomRun moved_run(seed);
    moved_run.more = true;
    const Backtester moved = moved_run.run(moved_context);
    ZirContext stepped_context;
    RandomRun stepped_run(seed);
    stepped_run.more = true;
    stepped_run.stepped = true;
    const Backtester stepped = stepped_run.run(stepped_context);
    ASSERT_EQ(moved.book.trades.size(), stepped.book.trades.size());
    for (const auto& [ticker, list] : stepped.book.trades) {
      ASSERT_TRUE(moved.book.trades.contains(ticker));
      EXPECT_EQ(moved.book.trades.at(ticker), list) << ticker;
    }
    EXPECT_EQ(moved.book.closed_trades, stepped.book.closed_trades);
    const SeriesValues Series::*const lists[] = {&Series::cash_array, &Series::collateral_array,
                                                 &Series::borrowing_array, &Series::equity_array,
                                                 &Series::equity_worst_array};
    const auto values = [](const SeriesValues& list) { return std::vector<double>(list.begin(), list.end()); };
    for (const auto list : lists) {
      EXPECT_TRUE(same_values(values(moved.series.*list), values(stepped.series.*list)));
    }
    for (const std::string name : {"~~~Equity", "~~~Cash", "~~~Trades", "~~~Positions"}) {
      EXPECT_TRUE(same_values(stored(moved_context, name), stored(stepped_context, name))) << name;
    }
    const auto rows = [](const PerTickerSeries& series) {
      std::vector<std::vector<double>> out = series.to_vectors();
      return out;
    };
    // Index 0 holds the market values and index 1 the equities, which is what "series" followed by
    // k means in a failure message.
    const std::vector<std::vector<double>> moved_rows[2] = {rows(moved.series.per_ticker_market_value),
                                                            rows(moved.series.per_ticker_equity)};
    const std::vector<std::vector<double>> stepped_rows[2] = {rows(stepped.series.per_ticker_market_value),
                                                              rows(stepped.series.per_ticker_equity)};
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(moved_rows[k].size(), stepped_rows[k].size());
      for (std::size_t t = 0; t < moved_rows[k].size(); ++t) {
        EXPECT_TRUE(same_values(moved_rows[k][t], stepped_rows[k][t])) << "ticker " << t << " series " << k;
      }
    }
    for (const auto& [name, value] : stepped.stats.values) {
      ASSERT_TRUE(moved.stats.values.contains(name)) << name;
      EXPECT_TRUE(same_values({moved.stats.values.at(name)}, {value})) << name;
    }
    EXPECT_EQ(moved.failed_bars, stepped.failed_bars);
    EXPECT_EQ(moved.skipped_fills, stepped.skipped_fills);
  }
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// The tables rebuilt for the later bars whenever the engine forced tickers
// flat (margin calls, the daily loss limit) are the tables a fresh build
// from the final signal sets gives: a rebuild changes only the bars after
// the forced exit, and so does the regeneration of the signals.
TEST(EndToEnd, RebuiltTablesAreTheFreshTablesOfTheFinalSignals) {
  // Counts trades closed by a margin call or the daily loss limit, the exits that force a rebuild
  // of the tables.
  std::size_t rebuilt = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ZirContext context;
    RandomRun random(seed);
    random.more = true;
    Backtester bt = random.run(context);
    const std::size_t n = bt.bars.dates().size();
    // Copies the three tables by bar as the run left them. The copy is needed because pre_process
    // below builds them again in place.
    std::vector<std::vector<std::size_t>> lists[3];
    for (std::size_t bar = 0; bar < n; ++bar) {
      lists[0].push_back(list_at(bt.tables.all_signals_by_bar, bar));
      lists[1].push_back(list_at(bt.tables.ranked_signals_by_bar, bar));
      lists[2].push_back(list_at(bt.tables.exits_signals_by_bar, bar));
    }
    for (const auto& [ticker, trades] : bt.book.trades) {
      for (const Trade& trade : trades) {
        // The comparison adds 1 or 0 to the count.
        rebuilt += trade.exit_reason == ExitReason::MarginCall || trade.exit_reason == ExitReason::DailyLossLimit;
      }
    }
    // Builds the tables afresh from the signal sets as they stand after the run, with the
    // regenerated ones among them.
    bt.pre_process(context);
    for (std::size_t bar = 0; bar < n; ++bar) {
      ASSERT_EQ(list_at(bt.tables.all_signals_by_bar, bar), lists[0][bar]) << "bar " << bar;
      ASSERT_EQ(list_at(bt.tables.ranked_signals_by_bar, bar), lists[1][bar]) << "bar " << bar;
      ASSERT_EQ(list_at(bt.tables.exits_signals_by_bar, bar), lists[2][bar]) << "bar " << bar;
    }
  }
  // Without enough forced exits the comparison would only set one fresh build against another.
  EXPECT_GT(rebuilt, 20U);
}

}  // namespace
}  // namespace zir::testing
