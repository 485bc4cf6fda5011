// The statistics tables of a finished run: the hand scenario, every
// statistic against a reference computed here from the recorded equity and
// trades, and the documented edge cases on hand-made books.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <functional>

#include "backtest_fixtures.h"
#include "zir/backtest/four_logs.h"

namespace zir::testing {
namespace statistics_test {

double value(const Stats& stats, const std::string& name) {
  const std::optional<double> found = stats.get_value(name);
  EXPECT_TRUE(found.has_value()) << name;
  return found.value_or(kNaN);
}

TEST(Statistics, HandScenario) {
  // 5 daily bars 100, 100, 110, 120, 120; Buy on bar 1, Sell on bar 3.
  struct Case {
    double commission;
    double net_profit;
    double trade_percent;
  };
  for (const Case c : {Case{0, 20000, 20}, Case{10, 19960, 19.97998}}) {
    Desk desk(1, 5);
    desk.closes(0, {100, 100, 110, 120, 120});
    desk.option("CommissionAmount", Value(c.commission));
    desk.from_raw(0, desk.raw(0).at("Buy", {1}).at("Sell", {3}));
    Backtester bt = desk.start();
    bt.backtest(desk.context);
    const Stats& stats = bt.stats;
    EXPECT_EQ(stats.type_id, 0);
    EXPECT_DOUBLE_EQ(value(stats, "NetProfit"), c.net_profit) << c.commission;
    // Four calendar days: the plain percent change, not annualised.
    EXPECT_NEAR(value(stats, "CAR"), c.net_profit / 1000, 1e-9);
    EXPECT_EQ(value(stats, "AllAvgBarsHeld"), 2);
    EXPECT_NEAR(value(stats, "AllAvgProfitLossPercent"), c.trade_percent, 5e-6);
    EXPECT_EQ(value(stats, "AllQty"), 1);
    EXPECT_EQ(value(stats, "WinnersQty"), 1);
    EXPECT_EQ(value(stats, "InitialCapital"), 100000);
    EXPECT_DOUBLE_EQ(value(stats, "EndingCapital"), 100000 + c.net_profit);
    if (c.commission == 0) {
      // Fully invested on bars 1 to 3 of 5.
      EXPECT_DOUBLE_EQ(value(stats, "ExposurePercent"), 60);
      EXPECT_NEAR(value(stats, "NetRAR"), 0.3333, 5e-5);
      EXPECT_DOUBLE_EQ(value(stats, "NetRAR"), 20.0 / 60);
    }
    // The long table holds the trade, the short one nothing.
    EXPECT_DOUBLE_EQ(value(bt.long_stats, "NetProfit"), c.net_profit);
    EXPECT_EQ(value(bt.short_stats, "NetProfit"), 0);
    EXPECT_EQ(value(bt.short_stats, "AllQty"), 0);
    EXPECT_EQ(bt.long_stats.type_id, 1);
    EXPECT_EQ(bt.short_stats.type_id, 2);
  }
}

// --- A reference computation over a recorded run ------------------------------------

struct Reference {
  std::map<std::string, double> values;
};

double log_ratio(double v, double base) { return std::log(v / base); }

// Every statistic, computed from the run's records in the plainest way.
Reference reference_of(const Backtester& bt, const std::vector<UtcDateTime>& dates, int type) {
  Reference out;
  auto& r = out.values;
  const SeriesValues& eq = bt.series.equity_array;
  const SeriesValues& worst = bt.series.equity_worst_array.size() == eq.size() ? bt.series.equity_worst_array : eq;
  const double initial = bt.account.initial_equity;
  const double final_equity = bt.account.equity;
  const double d = static_cast<double>(dates.size());

  struct Row {
    const Trade* trade;
    double net, percent;
    std::size_t ticker;
  };
  std::vector<Row> rows;
  for (const TradeKey key : bt.book.closed_trades) {
    const Trade& trade = bt.book.trade(key);
    if ((type == 1 && !trade.is_long) || (type == 2 && trade.is_long)) continue;
    double flows = 0, commissions = 0;
    for (const TradeFill& fill : trade.trade_details) {
      const double v = static_cast<double>(fill.units) * fill.price;
      flows += trade.is_long ? -v : v;
      commissions += fill.commission;
    }
    const double net = flows * trade.point_value - commissions;
    rows.push_back({&trade, net, net / (trade.entered_cost * trade.point_value) * 100, key.ticker});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.trade->exit_datetime < b.trade->exit_datetime; });
  const double n = static_cast<double>(rows.size());

  double wins = 0, win_total = 0, win_pct = 0, win_bars = 0, losses = 0, loss_total = 0, loss_pct = 0, loss_bars = 0;
  double largest_win = 0, largest_win_bars = 0, largest_loss = 0, largest_loss_bars = 0, pct_sum = 0, bars = 0;
  double run_w = 0, run_l = 0, best_w = 0, best_l = 0, interest = 0, net_sum = 0, trade_dd = 0, trade_dd_pct = 0;
  std::vector<double> exposure(dates.size(), 0.0);
  for (const Row& row : rows) {
    const Trade& t = *row.trade;
    const double held = static_cast<double>(t.bars_in_trade);
    if (row.net > 0) {
      wins++, win_total += row.net, win_pct += row.percent, win_bars += held, run_w++, run_l = 0;
      if (row.net > largest_win) largest_win = row.net, largest_win_bars = held;
    } else {
      losses++, loss_total -= row.net, loss_pct -= row.percent, loss_bars += held, run_l++, run_w = 0;
      if (-row.net > largest_loss) largest_loss = -row.net, largest_loss_bars = held;
    }
    best_w = std::max(best_w, run_w), best_l = std::max(best_l, run_l);
    pct_sum += row.percent, bars += held, interest += t.margin_interest_paid, net_sum += row.net;
    // Trades here never scale: the position is the entry's from its bar on.
    const std::size_t e = std::find(dates.begin(), dates.end(), t.entry_datetime) - dates.begin();
    const std::size_t x = std::find(dates.begin(), dates.end(), t.exit_datetime) - dates.begin();
    double dd = 0;
    for (std::size_t b = e; b <= x; ++b) {
      const double adverse = t.is_long ? t.entry_price - bt.bars.price_low[row.ticker][b]
                                       : bt.bars.price_high[row.ticker][b] - t.entry_price;
      dd = std::max(dd, static_cast<double>(t.shares) * adverse);
      exposure[b] += bt.bars.price_close[row.ticker][b] * static_cast<double>(t.shares) / eq[b + 1] * 100;
    }
    trade_dd = std::max(trade_dd, dd);
    trade_dd_pct = std::max(trade_dd_pct, dd / t.entered_cost * 100);
  }
  double mdd = 0, mdd_pct = 0, peak = initial;
  for (std::size_t i = 0; i < eq.size(); ++i) {
    peak = std::max(peak, eq[i]);
    mdd = std::max(mdd, peak - worst[i]);
    mdd_pct = std::max(mdd_pct, (peak - worst[i]) / peak * 100);
  }
  const double years = std::chrono::duration_cast<std::chrono::days>(dates.back() - dates.front()).count() / 365.25;
  const double car = (std::pow(final_equity / initial, 1 / years) - 1) * 100;
  const double net_profit = type == 0 ? final_equity - initial : net_sum - interest;
  double exposure_sum = 0;
  for (const double v : exposure) exposure_sum += v;
  double ulcer = 0;
  peak = initial;
  for (std::size_t i = 1; i < eq.size(); ++i) {
    peak = std::max(peak, eq[i]);
    ulcer += std::pow((peak - worst[i]) / peak * 100, 2);
  }
  ulcer = std::sqrt(ulcer / static_cast<double>(eq.size() - 1));

  // Least squares of log equity on time in years (a zero time before the
  // first bar) and on the bar number.
  auto fit = [&](const std::vector<double>& xs) {
    const std::size_t m = eq.size();
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < m; ++i) sx += xs[i], sy += log_ratio(eq[i], initial);
    const double mx = sx / m, my = sy / m;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < m; ++i)
      sxy += (xs[i] - mx) * (log_ratio(eq[i], initial) - my), sxx += (xs[i] - mx) * (xs[i] - mx);
    const double slope = sxy / sxx, intercept = my - slope * mx;
    double sse = 0;
    for (std::size_t i = 0; i < m; ++i) sse += std::pow(log_ratio(eq[i], initial) - intercept - slope * xs[i], 2);
    return std::tuple{slope, sse / (m - 2), sxx};
  };
  std::vector<double> t_years = {0};
  for (const UtcDateTime date : dates)
    t_years.push_back(std::chrono::duration_cast<std::chrono::days>(date - dates.front()).count() / 365.25);
  const auto [slope_t, s2_t, sxx_t] = fit(t_years);
  std::vector<double> t_bars;
  for (std::size_t i = 0; i < eq.size(); ++i) t_bars.push_back(static_cast<double>(i));
  const auto [slope_b, s2_b, sxx_b] = fit(t_bars);

  std::vector<double> trade_returns;
  double trade_bars = 0;
  for (const Row& row : rows) {
    const Trade& t = *row.trade;
    trade_returns.push_back((t.is_long ? t.exit_price - t.entry_price : t.entry_price - t.exit_price) / t.entry_price *
                            100);
    trade_bars += static_cast<double>(t.bars_in_trade);
  }
  auto mean_sd = [](const std::vector<double>& v) {
    double m = 0, s = 0;
    for (const double x : v) m += x;
    m /= v.size();
    for (const double x : v) s += (x - m) * (x - m);
    return std::pair{m, std::sqrt(s / (v.size() - 1))};
  };
  const auto [tm, tsd] = mean_sd(trade_returns);
  const double periods = 252 / (trade_bars / n);
  std::vector<double> daily;
  for (std::size_t i = 1; i < eq.size(); ++i) daily.push_back((eq[i] / eq[i - 1] - 1) * 100);
  const auto [dm, dsd] = mean_sd(daily);

  r["InitialCapital"] = initial;
  r["EndingCapital"] = final_equity;
  r["Insolvent"] = 0;
  r["MarginInterestPaid"] = interest;
  r["NetProfit"] = net_profit;
  r["NetProfitPercent"] = net_profit / initial * 100;
  r["ExposurePercent"] = exposure_sum / d;
  r["NetRAR"] = r["NetProfitPercent"] / r["ExposurePercent"];
  r["AllQty"] = n;
  r["AllPercent"] = r["NetProfitPercent"];
  auto avg = [](double sum, double count) { return count > 0 ? sum / count : 0.0; };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : kNaN; };
  r["AllAvgProfitLoss"] = (win_total - loss_total) / n;
  r["AllAvgProfitLossPercent"] = pct_sum / n;
  r["AllAvgBarsHeld"] = bars / n;
  r["WinnersQty"] = wins;
  r["WinnersPercent"] = wins / n * 100;
  r["WinnersTotalProfit"] = win_total;
  r["WinnersAvgProfit"] = avg(win_total, wins);
  r["WinnersAvgProfitPercent"] = avg(win_pct, wins);
  r["WinnersAvgBarsHeld"] = avg(win_bars, wins);
  r["WinnersMaxConsecutive"] = best_w;
  r["WinnersLargestWin"] = largest_win;
  r["WinnersLargestWinBars"] = largest_win_bars;
  r["LosersQty"] = losses;
  r["LosersPercent"] = losses / n * 100;
  r["LosersTotalLoss"] = loss_total;
  r["LosersAvgLoss"] = avg(loss_total, losses);
  r["LosersAvgLossPercent"] = avg(loss_pct, losses);
  r["LosersAvgBarsHeld"] = avg(loss_bars, losses);
  r["LosersMaxConsecutive"] = best_l;
  r["LosersLargestLoss"] = largest_loss;
  r["LosersLargestLossBars"] = largest_loss_bars;
  r["MaxTradeDrawdown"] = trade_dd;
  r["MaxTradeDrawdownPercent"] = trade_dd_pct;
  r["MaxSystemDrawdown"] = mdd;
  r["MaxSystemDrawdownPercent"] = mdd_pct;
  r["RecoveryFactor"] = (final_equity - initial) / mdd;
  r["CAR"] = car;
  r["CAR/MDD"] = car / mdd_pct;
  r["RAR"] = car / mdd_pct;
  r["RAR/MDD"] = car / (mdd_pct * mdd_pct);
  r["UlcerIndex"] = ulcer;
  r["UlcerPerformanceIndex"] = (car - 5.4) / ulcer;
  r["StandardError"] = std::sqrt(s2_t);
  r["RRR"] = slope_t / std::sqrt(s2_t);
  r["ProfitFactor"] = ratio(win_total, loss_total);
  r["PayoffRatio"] = ratio(avg(win_total, wins), avg(loss_total, losses));
  r["SharpeRatioOfTrades"] = (periods * tm - 5) / (std::sqrt(periods) * tsd);
  r["AnnualizedVolatility"] = dsd * std::sqrt(252.0);
  r["SharpeRatio"] = dm * 252 / r["AnnualizedVolatility"];
  r["KRatio"] = slope_b / std::sqrt(s2_b / sxx_b);
  return out;
}

// Two tickers over 45 daily bars (wavy prices, a 2-point range around each
// close); AAA traded long three times, BBB short twice, with commissions.
Desk portfolio_desk() {
  Desk desk(2, 45);
  for (std::size_t i = 0; i < 45; ++i) {
    const double a = 100 + 10 * std::sin(static_cast<double>(i) / 3);
    const double b = 50 + 6 * std::cos(static_cast<double>(i) / 4);
    desk.bar(0, i, a, a + 2, a - 2, a).bar(1, i, b, b + 1, b - 1, b);
  }
  desk.option("CommissionMode", Value(std::int64_t{2})).option("CommissionAmount", Value(5.0));
  auto close = [&](std::size_t t, std::size_t i) { return desk.bars.close[t][i]; };
  const std::vector<std::pair<std::size_t, std::size_t>> longs = {{2, 8}, {12, 20}, {30, 41}};
  for (const auto& [in, out] : longs) {
    desk.signal(0, sized_signal(SignalType::Buy, in, close(0, in), kSpsShares, 100));
    desk.signal(0, signal_of(SignalType::Sell, out, close(0, out)));
  }
  const std::vector<std::pair<std::size_t, std::size_t>> shorts = {{5, 15}, {25, 40}};
  for (const auto& [in, out] : shorts) {
    desk.signal(1, sized_signal(SignalType::Short, in, close(1, in), kSpsShares, 50, false));
    desk.signal(1, signal_of(SignalType::Cover, out, close(1, out), false));
  }
  return desk;
}

TEST(Statistics, EveryStatisticAgainstAReferenceComputation) {
  Desk desk = portfolio_desk();
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  ASSERT_TRUE(bt.failed_bars.empty());
  ASSERT_EQ(bt.book.closed_trades.size(), 5U);
  const std::vector<UtcDateTime> dates = bt.bars.dates();
  for (int type : {0, 1, 2}) {
    const Stats& stats = type == 0 ? bt.stats : type == 1 ? bt.long_stats : bt.short_stats;
    const Reference reference = reference_of(bt, dates, type);
    for (const std::string_view name : standard_statistic_names()) {
      if (name == "OpportunitySides") continue;
      const std::string key(name);
      const auto expected = reference.values.find(key);
      ASSERT_NE(expected, reference.values.end()) << key;
      const double actual = value(stats, key);
      if (std::isnan(expected->second)) {
        EXPECT_TRUE(std::isnan(actual)) << key << " of table " << type;
      } else {
        EXPECT_NEAR(actual, expected->second, 1e-9 * std::max(1.0, std::fabs(expected->second)))
            << key << " of table " << type;
      }
    }
  }
  // The run both wins and loses on both sides.
  EXPECT_GT(value(bt.long_stats, "WinnersQty"), 0);
  EXPECT_GT(value(bt.long_stats, "LosersQty"), 0);
  EXPECT_GT(value(bt.stats, "MaxSystemDrawdown"), 0);
  EXPECT_EQ(value(bt.stats, "OpportunitySides"), 3);
  EXPECT_EQ(value(bt.long_stats, "OpportunitySides"), 1);
  EXPECT_EQ(value(bt.short_stats, "OpportunitySides"), 2);
}

// --- Hand-made books -----------------------------------------------------------------

// A flat run of one ticker over `bars` daily bars; tests then state the
// book, the equity and the instruments they need and call calc_stats.
struct Book1 {
  Desk desk;
  Backtester bt;

  explicit Book1(std::size_t bars, double price = 100, std::vector<std::int64_t> stamps = {},
                 const std::function<void(PortfolioBars&)>& shape = {})
      : desk(shaped(Desk(1, bars, price), std::move(stamps), shape)), bt(desk.start()) {
    bt.backtest(desk.context);
  }
  static Desk shaped(Desk desk, std::vector<std::int64_t> stamps, const std::function<void(PortfolioBars&)>& shape) {
    if (!stamps.empty()) desk.bars.stamps = std::move(stamps);
    if (shape) shape(desk.bars);
    return desk;
  }
  // A closed trade of ticker 0 with one entry and one exit fill.
  Trade& add(bool is_long, std::size_t in, std::size_t out, double entry, double exit, std::uint64_t shares,
             double commission = 0, std::uint64_t bars_held = 0) {
    Trade trade;
    trade.ticker_id = 0;
    trade.is_long = is_long;
    trade.is_open = false;
    trade.entry_datetime = desk.bars.stamps.empty() ? day(in) : bt.bars.dates()[in];
    trade.exit_datetime = bt.bars.dates()[out];
    trade.entry_price = entry;
    trade.exit_price = exit;
    trade.shares = shares;
    trade.entered_shares = shares;
    trade.entered_cost = entry * static_cast<double>(shares);
    trade.commission = commission;
    trade.bars_in_trade = bars_held;
    const auto units = static_cast<std::int64_t>(shares);
    trade.trade_details = {{trade.entry_datetime, units, entry, 0}, {trade.exit_datetime, -units, exit, commission}};
    std::vector<Trade>& list = bt.book.trades[0];
    list.push_back(trade);
    bt.book.closed_trades.insert(TradeKey{0, list.size() - 1});
    return list.back();
  }
  void equity(std::vector<double> values) {
    bt.series.equity_array.assign(values.begin(), values.end());
    bt.series.equity_worst_array.assign(values.begin(), values.end());
    bt.account.equity = values.back();
  }
  Stats stats(std::uint8_t type = 0) const { return bt.calc_stats(desk.context, type); }
};

TEST(Statistics, NoTrades) {
  Book1 book(10);
  book.equity({100000, 100000, 98000, 99000, 99000, 99000, 99000, 99000, 99000, 99000, 99000});
  for (std::uint8_t type : {0, 1, 2}) {
    const Stats s = book.stats(type);
    for (const char* name : {"AllQty", "WinnersQty", "LosersQty", "AllAvgProfitLoss", "AllAvgBarsHeld",
                             "WinnersMaxConsecutive", "LosersAvgLoss", "MaxTradeDrawdown", "ExposurePercent"}) {
      EXPECT_EQ(value(s, name), 0) << name;
    }
    EXPECT_TRUE(std::isnan(value(s, "ProfitFactor")));
    EXPECT_TRUE(std::isnan(value(s, "PayoffRatio")));
    EXPECT_TRUE(std::isnan(value(s, "SharpeRatioOfTrades")));
    EXPECT_TRUE(std::isnan(value(s, "NetRAR")));  // no exposure
    EXPECT_EQ(value(s, "NetProfit"), type == 0 ? -1000 : 0);
    // The portfolio values come from the equity alike in all three tables.
    EXPECT_EQ(value(s, "MaxSystemDrawdown"), 2000);
    EXPECT_EQ(value(s, "MaxSystemDrawdownPercent"), 2);
    EXPECT_NEAR(value(s, "CAR"), -1, 1e-12);
  }
  // An empty date axis with no trades.
  book.desk.bars = PortfolioBars(1, 0);
  book.desk.bars.install(book.desk.context);
  EXPECT_EQ(error_text([&] { (void)book.stats(); }), "Runtime error: No dates available");
}

TEST(Statistics, WinnersLosersAndStreaks) {
  // In exit order: +, 0, -, +, + (the break-even trade is a loser); the two
  // last exit on the same bar and keep their closing order.
  Book1 book(12);
  book.add(true, 0, 1, 100, 110, 10, 0, 1);   // +100
  book.add(true, 1, 3, 100, 100, 10, 0, 2);   // 0: a loser, not a larger loss
  book.add(false, 3, 5, 100, 130, 10, 0, 2);  // -300
  book.add(true, 5, 8, 100, 105, 10, 0, 3);   // +50
  book.add(true, 6, 8, 100, 120, 10, 0, 2);   // +200
  book.equity(std::vector<double>(13, 100000));
  const Stats s = book.stats();
  EXPECT_EQ(value(s, "WinnersQty"), 3);
  EXPECT_EQ(value(s, "LosersQty"), 2);
  EXPECT_EQ(value(s, "WinnersMaxConsecutive"), 2);
  EXPECT_EQ(value(s, "LosersMaxConsecutive"), 2);
  EXPECT_EQ(value(s, "WinnersTotalProfit"), 350);
  EXPECT_EQ(value(s, "LosersTotalLoss"), 300);
  EXPECT_EQ(value(s, "WinnersLargestWin"), 200);
  EXPECT_EQ(value(s, "WinnersLargestWinBars"), 2);
  EXPECT_EQ(value(s, "LosersLargestLoss"), 300);
  EXPECT_EQ(value(s, "LosersLargestLossBars"), 2);
  EXPECT_EQ(value(s, "LosersAvgLoss"), 150);
  EXPECT_EQ(value(s, "LosersAvgLossPercent"), 15);  // |0 %| and |-30 %|
  EXPECT_DOUBLE_EQ(value(s, "WinnersAvgProfit"), 350.0 / 3);
  EXPECT_DOUBLE_EQ(value(s, "WinnersAvgProfitPercent"), (10.0 + 5 + 20) / 3);
  EXPECT_DOUBLE_EQ(value(s, "WinnersAvgBarsHeld"), 2);
  EXPECT_DOUBLE_EQ(value(s, "LosersAvgBarsHeld"), 2);
  EXPECT_DOUBLE_EQ(value(s, "AllAvgProfitLoss"), 10);
  EXPECT_DOUBLE_EQ(value(s, "AllAvgProfitLossPercent"), (10.0 + 0 - 30 + 5 + 20) / 5);
  EXPECT_DOUBLE_EQ(value(s, "WinnersPercent"), 60);
  EXPECT_DOUBLE_EQ(value(s, "LosersPercent"), 40);
  EXPECT_DOUBLE_EQ(value(s, "ProfitFactor"), 350.0 / 300);
  EXPECT_DOUBLE_EQ(value(s, "PayoffRatio"), (350.0 / 3) / 150);
  // The side tables: their own trades, and NetProfit from them.
  EXPECT_EQ(value(book.stats(1), "AllQty"), 4);
  EXPECT_EQ(value(book.stats(1), "NetProfit"), 350);
  EXPECT_EQ(value(book.stats(2), "NetProfit"), -300);
  EXPECT_EQ(value(book.stats(2), "LosersMaxConsecutive"), 1);

  // The same-bar pair the other way round: the streak order follows the
  // closing order, not the entry order.
  Book1 swapped(12);
  swapped.add(true, 0, 1, 100, 90, 10);
  swapped.add(true, 6, 8, 100, 90, 10);  // - , then + at the same exit
  swapped.add(true, 5, 8, 100, 105, 10);
  swapped.add(true, 8, 9, 100, 105, 10);
  swapped.equity(std::vector<double>(13, 100000));
  EXPECT_EQ(value(swapped.stats(), "LosersMaxConsecutive"), 2);
  EXPECT_EQ(value(swapped.stats(), "WinnersMaxConsecutive"), 2);
}

// The shares of winners and losers are the count over the trades, times
// 100, to the bit: 1 of 3 is 33.33333333333333, not 100 / 3.
TEST(Statistics, WinnersAndLosersPercentAreTheShareTimesAHundred) {
  for (const std::size_t trades : {3U, 6U, 7U}) {
    SCOPED_TRACE(trades);
    Book1 book(12);
    for (std::size_t i = 0; i < trades; ++i) book.add(true, i, i + 1, 100, i == 0 ? 110 : 90, 10, 0, 1);
    book.equity(std::vector<double>(13, 100000));
    const Stats s = book.stats();
    const double n = static_cast<double>(trades);
    EXPECT_EQ(value(s, "WinnersPercent"), 1.0 / n * 100);
    EXPECT_EQ(value(s, "LosersPercent"), (n - 1) / n * 100);
  }
}

TEST(Statistics, OnlyWinnersAndBreakEvenLosers) {
  Book1 winners(5);
  winners.add(true, 0, 2, 100, 110, 1);
  winners.equity({100000, 100000, 100005, 100010, 100010, 100010});
  Stats s = winners.stats();
  EXPECT_TRUE(std::isnan(value(s, "ProfitFactor")));
  EXPECT_TRUE(std::isnan(value(s, "PayoffRatio")));
  EXPECT_EQ(value(s, "LosersAvgLoss"), 0);

  Book1 flat(5);
  flat.add(true, 0, 2, 100, 100, 1);
  flat.add(true, 2, 3, 100, 110, 1);
  flat.equity(std::vector<double>(6, 100000));
  s = flat.stats();
  EXPECT_EQ(value(s, "LosersQty"), 1);
  EXPECT_EQ(value(s, "LosersTotalLoss"), 0);
  EXPECT_TRUE(std::isnan(value(s, "ProfitFactor")));
  EXPECT_TRUE(std::isnan(value(s, "PayoffRatio")));
}

TEST(Statistics, Insolvency) {
  Book1 book(5);
  for (const double final_equity : {0.0, -50.0}) {
    book.equity({100000, 90000, 50000, 10000, 1000, final_equity});
    const Stats s = book.stats();
    EXPECT_EQ(value(s, "Insolvent"), 1);
    EXPECT_EQ(value(s, "CAR"), -100);
    EXPECT_EQ(value(s, "EndingCapital"), final_equity);
  }
  book.equity({100000, 90000, 50000, 10000, 1000, kNaN});
  EXPECT_EQ(value(book.stats(), "Insolvent"), 0);
  EXPECT_EQ(value(book.stats(), "CAR"), -100);
}

// Bars at the given day numbers from 2024-01-01.
std::vector<std::int64_t> on_days(const std::vector<int>& days) {
  std::vector<std::int64_t> stamps;
  for (const int d : days) stamps.push_back(unix_seconds(day(0) + std::chrono::days(d)));
  return stamps;
}

TEST(Statistics, CompoundAnnualReturn) {
  // 730 calendar days from the first bar to the last: annualised.
  Book1 two_years(3, 100, on_days({0, 365, 730}));
  two_years.equity({100000, 100000, 110000, 121000});
  const double car = value(two_years.stats(), "CAR");
  EXPECT_DOUBLE_EQ(car, (std::pow(1.21, 365.25 / 730) - 1) * 100);
  EXPECT_NEAR(car, 10.0072, 5e-5);
  // 20 days: the plain percent change.
  Book1 short_run(3, 100, on_days({0, 10, 20}));
  short_run.equity({100000, 100000, 102000, 105000});
  EXPECT_NEAR(value(short_run.stats(), "CAR"), 5, 1e-9);
  // 30 days is annualised.
  Book1 month(2, 100, on_days({0, 30}));
  month.equity({100000, 100000, 101000});
  EXPECT_DOUBLE_EQ(value(month.stats(), "CAR"), (std::pow(1.01, 365.25 / 30) - 1) * 100);
}

TEST(Statistics, DrawdownsAndRiskRatios) {
  // Peak 100000 at the start, worst 90000 intrabar on bar 1, a new peak of
  // 120000 on bar 3 and a fall to 108000.
  Book1 book(4);
  book.equity({100000, 95000, 110000, 120000, 108000});
  book.bt.series.equity_worst_array = {100000, 90000, 105000, 118000, 108000};
  const Stats s = book.stats();
  EXPECT_EQ(value(s, "MaxSystemDrawdown"), 12000);
  EXPECT_EQ(value(s, "MaxSystemDrawdownPercent"), 10);
  const double car = value(s, "CAR");
  EXPECT_NEAR(car, 8, 1e-9);
  EXPECT_DOUBLE_EQ(value(s, "CAR/MDD"), car / 10);
  EXPECT_DOUBLE_EQ(value(s, "RAR"), value(s, "CAR/MDD"));
  EXPECT_DOUBLE_EQ(value(s, "RAR/MDD"), car / 10 / 10);
  EXPECT_DOUBLE_EQ(value(s, "RecoveryFactor"), 8000.0 / 12000);
  EXPECT_DOUBLE_EQ(value(s, "AllPercent"), value(s, "NetProfitPercent"));
  EXPECT_DOUBLE_EQ(value(s, "NetProfitPercent"), 8);
  // Ulcer over bars 1..4 at the worst values: 10 %, 4.54.. %, 1.66.. %, 10 %.
  const double mean = (100.0 + std::pow(5000.0 / 110000 * 100, 2) + std::pow(2000.0 / 120000 * 100, 2) + 100) / 4;
  EXPECT_DOUBLE_EQ(value(s, "UlcerIndex"), std::sqrt(mean));
  EXPECT_DOUBLE_EQ(value(s, "UlcerPerformanceIndex"), (car - 5.4) / std::sqrt(mean));

  // A worst series of another length is ignored: the close values count.
  book.bt.series.equity_worst_array = {100000};
  EXPECT_EQ(value(book.stats(), "MaxSystemDrawdown"), 12000);
  EXPECT_DOUBLE_EQ(value(book.stats(), "MaxSystemDrawdownPercent"), 10);
  // The value before the first bar counts for the drawdown, not the ulcer.
  Book1 start(1);
  start.equity({100000, 100000});
  start.bt.series.equity_worst_array = {90000, 100000};
  EXPECT_EQ(value(start.stats(), "MaxSystemDrawdown"), 10000);
  EXPECT_EQ(value(start.stats(), "UlcerIndex"), 0);
  EXPECT_TRUE(std::isnan(value(start.stats(), "UlcerPerformanceIndex")));
  EXPECT_EQ(value(start.stats(), "CAR/MDD"), 0);  // no gain over a 10 % drawdown
}

TEST(Statistics, ShortSeries) {
  // One value: no ulcer; two: the one bar's drawdown; under three: no
  // regression, no K-ratio, no Sharpe ratio.
  Book1 one(1);
  one.equity({100000});
  Stats s = one.stats();
  EXPECT_EQ(value(s, "UlcerIndex"), 0);
  EXPECT_TRUE(std::isnan(value(s, "UlcerPerformanceIndex")));
  Book1 two(1);
  two.equity({100000, 96000});
  s = two.stats();
  EXPECT_DOUBLE_EQ(value(s, "UlcerIndex"), 4);
  for (const char* name : {"StandardError", "RRR", "KRatio"}) EXPECT_EQ(value(s, name), 0) << name;
  EXPECT_TRUE(std::isnan(value(s, "SharpeRatio")));
  EXPECT_TRUE(std::isnan(value(s, "AnnualizedVolatility")));
}

TEST(Statistics, FlatEquityAndOneDayRuns) {
  Book1 flat(6);
  flat.equity(std::vector<double>(7, 100000));
  Stats s = flat.stats();
  EXPECT_TRUE(std::isnan(value(s, "SharpeRatio")));
  EXPECT_TRUE(std::isnan(value(s, "AnnualizedVolatility")));
  EXPECT_EQ(value(s, "KRatio"), 0);
  EXPECT_EQ(value(s, "UlcerIndex"), 0);
  EXPECT_TRUE(std::isnan(value(s, "UlcerPerformanceIndex")));

  // Every bar on one calendar day: time does not move, so no regression.
  std::vector<std::int64_t> hours;
  for (std::int64_t i = 0; i < 4; ++i) hours.push_back(unix_seconds(day(0)) + 3600 * i);
  Book1 intraday(4, 100, hours);
  intraday.equity({100000, 101000, 99000, 102000, 103000});
  s = intraday.stats();
  EXPECT_EQ(value(s, "StandardError"), 0);
  EXPECT_EQ(value(s, "RRR"), 0);
  EXPECT_NE(value(s, "KRatio"), 0);
}

// What a thread keeps of one run's axis for the next (the regression's times,
// the K-ratio's bar numbers) never leaks into a run over another axis, or
// over the same axis with another number of equity values.
TEST(Statistics, SeriesFiguresOfOneRunDoNotCarryIntoTheNext) {
  const std::vector<double> values = {100000, 100000, 103000, 101000, 106000};
  const auto figures = [](const Book1& book) {
    const Stats s = book.stats();
    return std::vector<double>{value(s, "StandardError"), value(s, "RRR"), value(s, "KRatio"),
                               value(s, "SharpeRatio")};
  };
  Book1 years(4, 100, on_days({0, 365, 730, 1095}));
  years.equity(values);
  const std::vector<double> alone = figures(years);
  Book1 weeks(4, 100, on_days({0, 7, 14, 21}));
  weeks.equity(values);
  Book1 longer(6, 100, on_days({0, 365, 730, 1095, 1460, 1825}));
  longer.equity({100000, 100000, 103000, 101000, 106000, 104000, 108000});
  Book1 fewer(4, 100, on_days({0, 365, 730, 1095}));
  fewer.equity({100000, 100000, 103000, 101000});
  const std::vector<double> weekly = figures(weeks);
  const std::vector<double> longer_run = figures(longer);
  const std::vector<double> fewer_values = figures(fewer);
  EXPECT_EQ(figures(years), alone);
  EXPECT_EQ(figures(fewer), fewer_values);  // right after the same axis with five values
  // Seven days a bar instead of a year: the same residuals, a steeper slope.
  EXPECT_EQ(weekly[0], alone[0]);
  EXPECT_GT(weekly[1], alone[1]);
  EXPECT_EQ(weekly[2], alone[2]);
  EXPECT_NE(longer_run[2], alone[2]);
  EXPECT_NE(fewer_values[0], alone[0]);
  EXPECT_EQ(figures(weeks), weekly);
}

// The equity series' figures by their plain formulas, one bar after another
// with every sum in bar order: the walks of the statistics (flat stretches
// taken a run at a time, sums split where they stop) must give these bit for
// bit.
std::map<std::string, double> plain_series_figures(const Backtester& bt) {
  const SeriesValues& eq = bt.series.equity_array;
  const SeriesValues& lows = bt.series.equity_worst_array.size() == eq.size() ? bt.series.equity_worst_array : eq;
  const std::vector<UtcDateTime>& dates = bt.bars.dates();
  const double initial = bt.account.initial_equity;
  const std::size_t n = eq.size();
  std::map<std::string, double> out;
  double peak = initial, mdd = 0, mdd_pct = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(eq[i]) && peak < eq[i]) peak = eq[i];
    if (std::isfinite(lows[i]) && peak > 0 && peak - lows[i] > 0) {
      const double drawdown = peak - lows[i];
      if (drawdown > mdd) mdd = drawdown;
      if (drawdown / peak * 100 > mdd_pct) mdd_pct = drawdown / peak * 100;
    }
  }
  out["MaxSystemDrawdown"] = mdd;
  out["MaxSystemDrawdownPercent"] = mdd_pct;
  double ulcer_peak = initial, ulcer_sum = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (std::isfinite(eq[i]) && ulcer_peak < eq[i]) ulcer_peak = eq[i];
    if (ulcer_peak > 0 && !(ulcer_peak - lows[i] <= 0)) {
      const double percent = std::max(ulcer_peak - lows[i], 0.0) / ulcer_peak * 100;
      ulcer_sum += percent * percent;
    }
  }
  out["UlcerIndex"] = n >= 2 ? std::sqrt(ulcer_sum / static_cast<double>(n - 1)) : 0.0;
  std::vector<double> returns;
  for (std::size_t i = 1; i < n; ++i) {
    if (std::isfinite(eq[i - 1]) && eq[i - 1] > 0 && std::isfinite(eq[i])) returns.push_back((eq[i] / eq[i - 1] - 1) * 100);
  }
  double standard_error = 0, rrr = 0, k_ratio = 0, sharpe = kNaN, volatility = kNaN;
  if (n >= 3) {
    std::vector<double> y, t = {0};
    double sum_y = 0, sum_t = 0;
    for (std::size_t i = 0; i < n; ++i) y.push_back(std::log(eq[i] / initial)), sum_y += y.back();
    const bool spans = (std::chrono::floor<std::chrono::days>(dates.back()) -
                        std::chrono::floor<std::chrono::days>(dates.front())).count() >= 1;
    for (const UtcDateTime date : dates) {
      const auto days = (std::chrono::floor<std::chrono::days>(date) - std::chrono::floor<std::chrono::days>(dates.front())).count();
      t.push_back(spans ? static_cast<double>(days) / 365.25 : 0.0);
      sum_t += t.back();
    }
    const std::size_t m = std::min(t.size(), n);
    const double mean_t = sum_t / static_cast<double>(n);
    const double mean_y = initial > 0 ? sum_y / static_cast<double>(n) : 0.0;
    double stt = 0, sty = 0;
    for (const double value : t) stt += (value - mean_t) * (value - mean_t);
    for (std::size_t i = 0; i < m; ++i) sty += (t[i] - mean_t) * ((initial > 0 ? y[i] : 0.0) - mean_y);
    if (stt > 0) {
      const double slope = sty / stt, intercept = mean_y - slope * mean_t;
      double sse = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const double residual = (initial > 0 ? y[i] : 0.0) - (intercept + slope * t[i]);
        sse += residual * residual;
      }
      const double s2 = sse / (static_cast<double>(n) - 2);
      standard_error = std::sqrt(s2);
      rrr = s2 > 0 ? slope / standard_error : 0.0;
    }
    double mean_x = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) mean_x += static_cast<double>(i);
    mean_x /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) sxx += (static_cast<double>(i) - mean_x) * (static_cast<double>(i) - mean_x);
    const double k_mean_y = sum_y / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) sxy += (static_cast<double>(i) - mean_x) * (y[i] - k_mean_y);
    if (sxx > 0) {
      const double slope = sxy / sxx, intercept = k_mean_y - mean_x * slope;
      double sse = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double residual = y[i] - (intercept + slope * static_cast<double>(i));
        sse += residual * residual;
      }
      const double error = sse / (static_cast<double>(n) - 2) / sxx;
      k_ratio = error > 0 ? slope / std::sqrt(error) : 0.0;
    }
    if (returns.size() >= 2) {
      double sum_r = 0, squares = 0;
      for (const double r : returns) sum_r += r;
      const double mean_r = sum_r / static_cast<double>(returns.size());
      for (const double r : returns) squares += (r - mean_r) * (r - mean_r);
      const double deviation = std::sqrt(squares / static_cast<double>(returns.size() - 1));
      if (std::isfinite(deviation) && !(std::fabs(deviation) < 1e-9)) {
        const double annual = deviation * std::sqrt(252.0);
        if (!std::isinf(annual) && !(annual < 1e-9)) {
          volatility = annual;
          sharpe = mean_r * 252 / annual;
        }
      }
    }
  }
  out["StandardError"] = standard_error;
  out["RRR"] = rrr;
  out["KRatio"] = k_ratio;
  out["SharpeRatio"] = sharpe;
  out["AnnualizedVolatility"] = volatility;
  return out;
}

// Runs `body` with the statistics' wider walks on (where the processor runs
// them) and off: both must give the same figures.
void with_and_without_wide_walks(const std::function<void()>& body) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide walks" : "two-lane walks");
    use_wide_statistics_walks(wide);
    body();
  }
  use_wide_statistics_walks(true);
}

// Equity series for the series figures: flat stretches, peaks, ruin,
// values that are not finite, initial equities that are not positive.
struct SeriesCase {
  const char* name;
  std::vector<double> equity;
  std::vector<double> worst;  // empty: the equity
  std::optional<double> initial = std::nullopt;  // the run's own when absent
};

std::vector<SeriesCase> series_cases() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> long_run;
  for (int i = 0; i < 90; ++i) {
    const int stretch = i / 9;
    long_run.push_back(stretch % 2 == 0 ? 100000 + 1000 * stretch : 100000 + 1000 * stretch + 37.25 * (i % 9) - 80 * (i % 4));
  }
  std::vector<double> long_worst = long_run;
  for (std::size_t i = 0; i < long_worst.size(); ++i) {
    if ((i / 9) % 2 == 1) long_worst[i] -= 55.5;
  }
  std::vector<double> ruined = long_run;
  ruined.insert(ruined.end(), {40000, 0, -3000, -3000, 1000});
  std::vector<double> infinite_worst = long_worst;
  infinite_worst[70] = -inf;
  // Moves between flat stretches of every length from 1 to 7 bars, rising
  // to new peaks and falling below them, the worst values below on some.
  std::vector<double> walk = {100000};
  std::vector<double> walk_worst = {100000};
  for (int i = 1; walk.size() < 301; ++i) {
    const double move = static_cast<double>((i * 37) % 23) * 41.5 - 430.25;
    for (int k = 0; k < 1 + i % 7 && walk.size() < 301; ++k) {
      walk.push_back(k == 0 ? walk.back() + move : walk.back());
      walk_worst.push_back(walk.back() - (i % 3 == 0 ? 17.75 * static_cast<double>(i % 5) : 0.0));
    }
  }
  std::vector<double> walk_above = walk;
  walk_above[0] = 100250;  // the value before the first bar above the initial equity
  std::vector<double> walk_ruined = walk;
  walk_ruined[297] = -1;
  std::vector<double> walk_nan_worst = walk_worst;
  walk_nan_worst[150] = kNaN;
  return {
      {"flat stretches between moves", long_run, {}},
      {"flat stretches with worst values below", long_run, long_worst},
      {"flat from the first bars", {100000, 100000, 100000, 100000, 101000, 99000, 99000, 99000}, {}},
      {"a flat stretch at the end", {100000, 98000, 97000, 101000, 101000, 101000, 101000, 101000}, {}},
      {"flat equity, moving worst values",
       {100000, 100000, 100000, 100000, 100000, 100000},
       {100000, 99000, 99000, 98000, 98000, 100000}},
      {"a flat stretch below the peak", {100000, 105000, 95000, 95000, 95000, 95000, 96000}, {}},
      {"NaN and infinite values inside flat stretches",
       {100000, 101000, kNaN, kNaN, kNaN, 102000, inf, inf, 99000, 99000}, {}},
      {"zero, negative zero and negative equity", {100000, 0, 0, -0.0, -0.0, -5000, -5000, 1000, 1000}, {}},
      {"flat worst values that are NaN", {100000, 99000, 99000, 99000, 99500}, {100000, kNaN, kNaN, kNaN, 99500}},
      {"worst values at and below zero", {100000, 101000, 100500, 102000, 99000}, {100000, -250, 0, 101500, -0.0}},
      {"ruin after a long run of finite values", ruined, {}},
      {"an infinite worst value after a long run", long_run, infinite_worst},
      {"a long walk with flat stretches of every length", walk, walk_worst},
      {"a long walk from above the initial equity", walk_above, walk_worst},
      {"a long walk ruined near its end", walk_ruined, walk_worst},
      {"a long walk with a NaN worst value", walk, walk_nan_worst},
      // Without a positive initial equity the regression's log equity is 0
      // and the K-ratio's the log of a negative quotient.
      {"a long walk from no initial equity", walk, walk_worst, 0.0},
      {"a long walk from a negative initial equity", walk, walk_worst, -100000.0},
  };
}

TEST(Statistics, SeriesFiguresBitForBitAsThePlainFormulas) {
  with_and_without_wide_walks([] {
    const std::vector<SeriesCase> cases = series_cases();
    for (const SeriesCase& c : cases) {
      SCOPED_TRACE(c.name);
      Book1 book(c.equity.size() - 1);
      book.equity(c.equity);
      if (!c.worst.empty()) book.bt.series.equity_worst_array.assign(c.worst.begin(), c.worst.end());
      if (c.initial) book.bt.account.initial_equity = *c.initial;
      const Stats stats = book.stats();
      for (const auto& [name, expected] : plain_series_figures(book.bt)) {
        const double actual = value(stats, name);
        EXPECT_TRUE(std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected) ||
                    (std::isnan(actual) && std::isnan(expected)))
            << name << ": " << actual << " against " << expected;
      }
    }
  });
}

// A plain walk of `n` values from the initial equity (100,000): moves of
// its own for each `seed`, flat stretches between them.
SeriesCase plain_walk(std::size_t n, int seed) {
  SeriesCase walk{"plain walk", {100000 - 250.0 * seed}, {}, 100000.0};
  for (int i = 1; walk.equity.size() < n; ++i) {
    const double move = static_cast<double>((i * (31 + 6 * seed)) % 29) * 53.25 - 700.5 + 40 * seed;
    for (int k = 0; k < 1 + (i + seed) % 5 && walk.equity.size() < n; ++k) {
      walk.equity.push_back(k == 0 ? walk.equity.back() + move : walk.equity.back());
    }
  }
  walk.worst = walk.equity;
  for (std::size_t i = 0; i < n; i += 3) walk.worst[i] -= 12.5 * static_cast<double>(seed + 1);
  return walk;
}

// Runs `lanes` side by side and each alone: every run's row is the one it
// makes alone, bit for bit, whether the walks took its series or not.
void expect_side_by_side_rows_as_alone(const std::vector<SeriesCase>& lanes) {
  const auto row_of = [](const SeriesCase& c, Book1& book) {
    book.equity(c.equity);
    if (!c.worst.empty()) book.bt.series.equity_worst_array.assign(c.worst.begin(), c.worst.end());
    if (c.initial) book.bt.account.initial_equity = *c.initial;
    book.bt.outputs.statistics_table = false;
  };
  const std::size_t n = lanes.front().equity.size();
  std::vector<std::unique_ptr<Book1>> side, alone;
  std::vector<Backtester*> backtesters;
  std::vector<ZirContext*> contexts;
  for (const SeriesCase& series : lanes) {
    for (auto* books : {&side, &alone}) {
      books->push_back(std::make_unique<Book1>(n - 1));
      row_of(series, *books->back());
    }
    backtesters.push_back(&side.back()->bt);
    contexts.push_back(&side.back()->desk.context);
  }
  const std::size_t given = Backtester::work_out_series_side_by_side(backtesters, contexts);
  if (zir::has_logs_of_four()) {
    EXPECT_GE(given, lanes.size() - 1);
  }
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
    side[lane]->bt.finish_closed_run(side[lane]->desk.context);
    alone[lane]->bt.finish_closed_run(alone[lane]->desk.context);
    const StatisticsRow& got = side[lane]->bt.row_statistics;
    const StatisticsRow& want = alone[lane]->bt.row_statistics;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got.name(k), want.name(k));
      EXPECT_TRUE(std::bit_cast<std::uint64_t>(got.value(k)) == std::bit_cast<std::uint64_t>(want.value(k)) ||
                  (std::isnan(got.value(k)) && std::isnan(want.value(k))))
          << "lane " << lane << " " << got.name(k) << ": " << got.value(k) << " against " << want.value(k);
    }
  }
}

TEST(Statistics, SeriesFiguresSideBySideAsEachRunAlone) {
  // Each series in each of the four lanes, the other lanes plain walks of
  // the same length (or fewer runs than lanes).
  for (const SeriesCase& c : series_cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.equity.size();
    for (std::size_t runs = 2; runs <= 4; ++runs) {
      for (std::size_t position = 0; position < runs; ++position) {
        SCOPED_TRACE(::testing::Message() << position << " of " << runs);
        std::vector<SeriesCase> lanes;
        for (std::size_t lane = 0; lane < runs; ++lane) {
          lanes.push_back(lane == position ? c : plain_walk(n, static_cast<int>(lane)));
        }
        expect_side_by_side_rows_as_alone(lanes);
      }
    }
  }
}

// Four runs that stand still together over most bars, as neighbouring
// combinations of an optimisation do while all their books are flat: those
// bars are walked without their divisions, and every figure must come out
// as each run makes it alone.
TEST(Statistics, SeriesFiguresSideBySideWhereTheRunsStandTogether) {
  constexpr std::size_t kBars = 203;  // not a whole number of fours
  const auto runs_with = [&](const std::function<void(std::size_t lane, std::size_t bar, SeriesCase&)>& edit) {
    std::vector<SeriesCase> lanes;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      SeriesCase run{"run", {100000.0}, {100000.0}, 100000.0};
      for (std::size_t bar = 1; bar < kBars; ++bar) {
        // Every run moves on the first bars of each 24 (a held position),
        // then stands (a flat book); the moves differ between the runs.
        const bool moving = bar % 24 < 7;
        const double move =
            moving ? static_cast<double>((bar * (13 + 4 * lane)) % 17) * 61.5 - 480.0 - 30.0 * lane : 0.0;
        run.equity.push_back(run.equity.back() + move);
        run.worst.push_back(run.equity.back() - (moving ? 35.0 * (lane + 1) : 0.0));
      }
      for (std::size_t bar = 0; bar < kBars; ++bar) edit(lane, bar, run);
      lanes.push_back(std::move(run));
    }
    return lanes;
  };
  const struct {
    const char* name;
    std::function<void(std::size_t, std::size_t, SeriesCase&)> edit;
  } cases[] = {
      {"standing in and out of drawdowns", [](std::size_t, std::size_t, SeriesCase&) {}},
      {"one run's worst value moving while all stand",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 2 && bar % 24 == 15) run.worst[bar] -= 100.0;
       }},
      {"standing at a new peak",
       [](std::size_t, std::size_t bar, SeriesCase& run) {
         if (bar >= 100 && bar < 130) run.equity[bar] = run.worst[bar] = 250000.0;
       }},
      {"standing on a NaN value in one run",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 1 && bar >= 40 && bar < 48) run.equity[bar] = run.worst[bar] = kNaN;
       }},
      {"standing at zero in one run",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 3 && bar >= 160) run.equity[bar] = run.worst[bar] = 0.0;
       }},
      // The walks take bar 0, then fours from bar 1 (the last whole four
      // ends at bar 200), then the bars after them; the fours that move are
      // worked out ahead of the others.
      {"one run standing throughout",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 0) run.equity[bar] = run.worst[bar] = 100000.0;
       }},
      {"one run moving in one four only",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 1)
           run.equity[bar] = run.worst[bar] =
               100000.0 - 40.0 * static_cast<double>(std::clamp<std::size_t>(bar, 4, 8) - 4);
       }},
      {"one run moving in its first and its last four only",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane != 2) return;
         const double first = 30.0 * static_cast<double>(std::min<std::size_t>(bar, 4));
         const double last = 25.0 * static_cast<double>(std::clamp<std::size_t>(bar, 196, 200) - 196);
         run.equity[bar] = run.worst[bar] = 100000.0 - first - last;
       }},
      {"one run moving only after its last four",
       [](std::size_t lane, std::size_t bar, SeriesCase& run) {
         if (lane == 3)
           run.equity[bar] = run.worst[bar] = 100000.0 - (bar > 200 ? 10.0 * static_cast<double>(bar) : 0.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_side_by_side_rows_as_alone(runs_with(c.edit));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the four-at-a-time logs leave the log of `quotient` to the
// library, having come to another value themselves.
__attribute__((target("avx2,fma"))) bool log_left_to_library_differs(double quotient) {
  int exact = 0;
  alignas(32) double logs[4];
  _mm256_store_pd(logs, logs_of_four(_mm256_set1_pd(quotient), exact));
  return (exact & 1) == 0 && std::bit_cast<std::uint64_t>(logs[0]) != std::bit_cast<std::uint64_t>(std::log(quotient));
}

// The first equity from `from` up, a cent at a time over a hundred
// thousand cents, whose log against 100,000 the four-at-a-time logs leave to
// the library, and get wrong (none, with a library that agrees with them
// throughout).
std::optional<double> equity_with_library_log(double from) {
  for (int cent = 0; cent < 100000; ++cent) {
    const double equity = from + 0.01 * cent;
    if (log_left_to_library_differs(equity / 100000.0)) return equity;
  }
  return std::nullopt;
}

// A bar whose log the walks leave to the library, then bars that stand on
// it: they must take the library's log too, whether they stand in the same
// four of bars as the bar that moved or in fours of their own.
TEST(Statistics, SeriesSideBySideStandOnALogLeftToTheLibrary) {
  if (!has_logs_of_four()) GTEST_SKIP() << "no AVX2 and FMA here";
  const std::optional<double> found = equity_with_library_log(100000.0);
  if (!found) GTEST_SKIP() << "no log here that the four-at-a-time logs get wrong";
  const double left = *found;
  // The walks take bar 0, then fours of bars from bar 1 on.
  const struct {
    const char* name;
    std::size_t moved;  // the bar that moves onto `left`
  } cases[] = {
      {"the last bar of a four, whole fours standing after it", 4},
      {"inside a four, its other bars and whole fours standing after it", 6},
      {"the last bar before the bars after the fours", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kBars = 23;
    SeriesCase run{"run", {100000.0}, {}, 100000.0};
    for (std::size_t bar = 1; bar < kBars; ++bar) {
      run.equity.push_back(bar < c.moved ? 100000.0 + 125.0 * static_cast<double>(bar) : left);
    }
    std::vector<SeriesCase> lanes{run};
    for (int seed = 0; seed < 3; ++seed) lanes.push_back(plain_walk(kBars, seed));
    expect_side_by_side_rows_as_alone(lanes);
  }
}
#endif

TEST(Statistics, SeriesSideBySideLeaveARunWithoutBarsToItsOwnFinish) {
  // A run whose context lost its bars is passed over (it meets the error
  // when it finishes); the others are still walked together.
  std::vector<std::unique_ptr<Book1>> books;
  std::vector<Backtester*> backtesters;
  std::vector<ZirContext*> contexts;
  for (int seed = 0; seed < 3; ++seed) {
    const SeriesCase walk = plain_walk(40, seed);
    books.push_back(std::make_unique<Book1>(39));
    books.back()->equity(walk.equity);
    books.back()->bt.series.equity_worst_array.assign(walk.worst.begin(), walk.worst.end());
    books.back()->bt.outputs.statistics_table = false;
    backtesters.push_back(&books.back()->bt);
    contexts.push_back(&books.back()->desk.context);
  }
  books[1]->desk.context.data().clear_current_data();
  std::size_t given = 0;
  EXPECT_NO_THROW(given = Backtester::work_out_series_side_by_side(backtesters, contexts));
  if (zir::has_logs_of_four()) {
    EXPECT_EQ(given, 2U);
  }
  EXPECT_THROW(books[1]->bt.finish_closed_run(books[1]->desk.context), InterpreterError);
}

TEST(Statistics, EquityCurveAndTradeSharpeRatios) {
  // Returns +10 % and -10 %: mean 0, sample deviation sqrt(200).
  const std::vector<double> curve = {100, 110, 99};
  const auto stats = Backtester::equity_curve_annualized_return_stats(curve);
  ASSERT_TRUE(stats);
  EXPECT_NEAR(stats->first, 0, 1e-9);
  EXPECT_DOUBLE_EQ(stats->second, std::sqrt(200.0) * std::sqrt(252.0));
  // A zero or non-finite previous value skips its pair.
  // (Counted, they would give a spread.)
  const std::vector<double> gaps = {0, 100, 110, kNaN, 200, 220};
  EXPECT_FALSE(Backtester::equity_curve_annualized_return_stats(gaps));  // 10 % twice: no spread
  const std::vector<double> pair = {100, 110};
  EXPECT_FALSE(Backtester::equity_curve_annualized_return_stats(pair));

  // Trades of +10 % and +20 % held 2 bars each: 126 periods a year.
  Book1 book(8);
  book.add(true, 0, 2, 100, 110, 1, 0, 2);
  book.add(false, 3, 5, 100, 80, 1, 0, 2);
  book.equity(std::vector<double>(9, 100000));
  const double deviation = std::sqrt(50.0);
  EXPECT_DOUBLE_EQ(value(book.stats(), "SharpeRatioOfTrades"), (126 * 15.0 - 5) / (std::sqrt(126.0) * deviation));
  // One trade: not a number.
  EXPECT_TRUE(std::isnan(value(book.stats(1), "SharpeRatioOfTrades")));
}

TEST(Statistics, PositionsFromFillsAndTradeDrawdown) {
  // Fills (bar 0, +100 at 10) and (bar 2, -40 at 12): the position is 100
  // at 10 on bars 0, 1 and 2 and 60 at 10 on bar 3; the low of bar 3 (4)
  // is 6 below the average, so 60 x 6 = 360 (not 600).
  const auto scaled_out = [](bool bar3_has_data) {
    Book1 book(5, 10, {}, [&](PortfolioBars& bars) {
      bars.low[0] = {10, 9, 8, 4, 10};
      if (!bar3_has_data) bars.mask[0][3] = 0;
    });
    Trade& trade = book.add(true, 0, 4, 10, 11, 60);
    trade.entered_cost = 1000;
    trade.trade_details = {{day(0), 100, 10, 0}, {day(2), -40, 12, 0}, {day(4), -60, 11, 0}};
    book.equity(std::vector<double>(6, 100000));
    return book.stats();
  };
  Stats s = scaled_out(true);
  EXPECT_EQ(value(s, "MaxTradeDrawdown"), 360);
  EXPECT_EQ(value(s, "MaxTradeDrawdownPercent"), 36);

  // A bar without data adds neither drawdown nor exposure.
  s = scaled_out(false);
  EXPECT_EQ(value(s, "MaxTradeDrawdown"), 200);  // bar 2: 100 x (10 - 8)
  // Exposure over bars 0..4 but 3: 60 shares at 10 of 100000 each.
  EXPECT_DOUBLE_EQ(value(s, "ExposurePercent"), 4 * (600.0 / 100000 * 100) / 5);
}

TEST(Statistics, InstrumentKinds) {
  // A long option position: 3 contracts from 2.00 to 2.50 make 1.50, no
  // contract multiplier.
  IbContract option;
  option.symbol = "AAPL 240119C00150000";
  option.security_type = "OPT";
  option.currency = "USD";
  Book1 book(4, 2);
  book.bt.instruments[0] = Instrument::resolve(Ticker(option), book.desk.facts);
  Trade& trade = book.add(true, 0, 2, 2.0, 2.5, 3);
  trade.point_value = 100;  // the percent result is on the point value; the gross is not
  book.equity(std::vector<double>(5, 100000));
  Stats s = book.stats();
  EXPECT_DOUBLE_EQ(value(s, "WinnersTotalProfit"), 1.5);
  EXPECT_DOUBLE_EQ(value(s, "AllAvgProfitLossPercent"), 1.5 / 600 * 100);

  // Futures: the multiplier applies to the result, the drawdown and the
  // exposure.
  book.desk.facts->point_values["ES=F"] = 50;
  book.bt.instruments[0] = Instrument::resolve(Ticker::symbol("ES=F"), book.desk.facts);
  trade.point_value = 50;
  s = book.stats();
  EXPECT_DOUBLE_EQ(value(s, "WinnersTotalProfit"), 50 * 1.5);
  EXPECT_DOUBLE_EQ(value(s, "ExposurePercent"), 3 * (2 * 3 * 50 / 100000.0 * 100) / 4);

  book.bt.instruments[0] = Instrument::resolve(Ticker::symbol("NQ=F"), book.desk.facts);
  EXPECT_EQ(error_text([&] { (void)book.stats(); }),
            "Runtime error: Point value not specified for futures contract: NQ=F");
  IbContract cash;
  cash.symbol = "EUR";
  cash.security_type = "CASH";
  book.bt.instruments[0] = Instrument::resolve(Ticker(cash), book.desk.facts);
  EXPECT_EQ(error_text([&] { (void)book.stats(); }), "Runtime error: Invalid ticker type");
}

TEST(Statistics, DatesOffTheAxis) {
  Book1 book(4);
  Trade& trade = book.add(true, 0, 2, 100, 101, 1);
  book.equity(std::vector<double>(5, 100000));
  trade.exit_datetime = day(2) + std::chrono::hours(1);
  EXPECT_EQ(error_text([&] { (void)book.stats(); }), "Runtime error: Exit date not found");
  trade.entry_datetime = day(9);
  EXPECT_EQ(error_text([&] { (void)book.stats(); }), "Runtime error: Entry date not found");
  ZirContext empty;
  EXPECT_EQ(error_text([&] { (void)book.bt.calc_stats(empty, 0); }), "Runtime error: No current ticker selected");
}

// A thread keeps the exposure per bar for its next table: a table that
// fails after its first trades added to it, or one over a longer axis,
// leaves nothing behind for the tables after it.
TEST(Statistics, ExposureOfOneTableDoesNotCarryIntoTheNext) {
  const auto held = [](std::size_t bars, std::size_t from, std::size_t to) {
    Book1 book(bars, 10);
    book.add(true, from, to, 10, 11, 60);
    book.equity(std::vector<double>(bars + 1, 100000));
    return value(book.stats(), "ExposurePercent");
  };
  const double alone = held(5, 1, 3);
  EXPECT_DOUBLE_EQ(alone, 3 * (600.0 / 100000 * 100) / 5);

  Book1 failing(8, 10);
  failing.add(true, 0, 6, 10, 11, 60);
  Trade& off_axis = failing.add(true, 7, 7, 10, 11, 60);
  off_axis.exit_datetime = day(7) + std::chrono::hours(1);
  failing.equity(std::vector<double>(9, 100000));
  EXPECT_EQ(error_text([&] { (void)failing.stats(); }), "Runtime error: Exit date not found");
  EXPECT_EQ(held(5, 1, 3), alone);

  EXPECT_DOUBLE_EQ(held(12, 0, 11), 60.0 / 100);
  EXPECT_EQ(held(5, 1, 3), alone);
  Book1 none(5, 10);
  none.equity(std::vector<double>(6, 100000));
  EXPECT_EQ(value(none.stats(), "ExposurePercent"), 0);
}

// The exposure of trades held one after another (sharing a bar or not),
// overlapping, or exiting in another order than they entered: bit for bit
// the sum over every bar of the bar's exposure, the bars in order.
TEST(Statistics, ExposureOfTradesHeldAfterOneAnotherOrTogether) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> trades;  // entry and exit bars, in closing order
  };
  const Case cases[] = {
      {"back to back on a shared bar", {{1, 4}, {4, 7}}},
      {"with a gap", {{1, 2}, {5, 8}}},
      {"one inside the other", {{2, 4}, {0, 6}}},
      {"overlapping, in exit order", {{1, 5}, {3, 8}}},
  };
  const std::vector<double> closes = {10.1, 10.7, 9.3, 11.9, 12.3, 10.9, 13.7, 12.1, 11.3, 10.3};
  std::vector<double> equity = {100000};
  for (std::size_t b = 0; b < closes.size(); ++b) equity.push_back(100000 + 997.3 * static_cast<double>(b % 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book1 book(closes.size(), 10, {}, [&](PortfolioBars& bars) { bars.close[0] = closes; });
    std::vector<double> per_bar(closes.size(), 0.0);
    for (const auto& [in, out] : c.trades) {
      book.add(true, in, out, 10, 11, 7);
      for (std::size_t b = in; b <= out; ++b) per_bar[b] += closes[b] * 7 / equity[b + 1] * 100;
    }
    book.equity(equity);
    double sum = 0;
    for (const double value : per_bar) sum += value;
    EXPECT_EQ(value(book.stats(), "ExposurePercent"), sum / static_cast<double>(closes.size()));

    // A run for a result row alone (trades held one after another take their
    // exposure as they are worked out): the row holds the table's entries.
    book.bt.post_process(book.desk.context);
    const Stats table = book.bt.stats;
    book.bt.outputs.statistics_table = false;
    book.bt.post_process(book.desk.context);
    ASSERT_EQ(book.bt.row_statistics.size(), table.values.size());
    for (const auto& [name, x] : book.bt.row_statistics) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(table.values.contains(name));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(table.values.at(name)));
    }
    std::vector<std::string> names;
    for (const auto& entry : book.bt.row_statistics) names.push_back(entry.first);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

// A row for a run whose trades were held one after another folds their
// exposure as it goes, bars with usable prices and equity two at a time: it
// holds the table's entries bit for bit, whatever the side, the instrument,
// the trades' lengths or the bars a trade holds without data, prices or
// positive equity.
TEST(Statistics, RowOfTradesHeldOneAfterAnotherAsTheTable) {
  with_and_without_wide_walks([] {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Trade1 {
      bool is_long;
      std::size_t in, out;
    };
    struct Case {
      const char* name;
      std::vector<Trade1> trades;
      std::function<void(PortfolioBars&)> shape;  // of the prices
      std::function<void(std::vector<double>&)> spoil;  // of the equity
      bool futures = false;
      std::size_t extra_bars = 0;  // bars held beyond the trade's own (a count that does not match its bars)
    };
    const std::vector<Trade1> mixed = {{true, 0, 6}, {false, 6, 9}, {true, 11, 18}, {false, 19, 19}, {true, 20, 27}};
    const Case cases[] = {
        {"longs and shorts, shared bars and gaps", mixed, {}, {}},
        {"futures", mixed, {}, {}, true},
        {"bar counts that do not match the trades' bars", mixed, {}, {}, false, 3},
        {"a bar without data", mixed, [](PortfolioBars& bars) { bars.mask[0][4] = 0; }, {}},
        {"a NaN close", mixed, [](PortfolioBars& bars) { bars.close[0][13] = kNaN; }, {}},
        {"an infinite low and a zero high", mixed,
         [](PortfolioBars& bars) {
           bars.low[0][3] = -inf;
           bars.high[0][7] = 0;
         },
         {}},
        {"non-positive and infinite equity", mixed, {},
         [](std::vector<double>& equity) {
           equity[16] = 0;
           equity[23] = -2500;
           equity[25] = inf;
         }},
        {"every bar of the last trade's pair but one usable", {{true, 1, 4}, {true, 4, 9}}, {},
         [](std::vector<double>& equity) { equity[9] = kNaN; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      constexpr std::size_t kBars = 30;
      Book1 book(kBars, 10, {}, [&](PortfolioBars& bars) {
        for (std::size_t b = 0; b < kBars; ++b) {
          const double wave = static_cast<double>((b * 7) % 11) - 5;
          bars.close[0][b] = 50 + wave * 1.37;
          bars.low[0][b] = bars.close[0][b] - 0.5 - 0.25 * static_cast<double>(b % 3);
          bars.high[0][b] = bars.close[0][b] + 0.75 + 0.125 * static_cast<double>(b % 4);
        }
        if (c.shape) c.shape(bars);
      });
      if (c.futures) {
        book.desk.facts->point_values["ES=F"] = 50;
        book.bt.instruments[0] = Instrument::resolve(Ticker::symbol("ES=F"), book.desk.facts);
      }
      for (const Trade1& t : c.trades) {
        Trade& trade = book.add(t.is_long, t.in, t.out, 50 + static_cast<double>(t.in % 5), 49.5 + static_cast<double>(t.out % 7),
                                3 + t.in, 1.25, t.out - t.in + 1 + c.extra_bars);
        if (c.futures) trade.point_value = 50;
      }
      std::vector<double> equity = {100000};
      for (std::size_t b = 0; b < kBars; ++b) equity.push_back(100000 + 313.7 * static_cast<double>((b * 5) % 9) - 999.1);
      if (c.spoil) c.spoil(equity);
      book.equity(equity);
      book.bt.outputs.statistics_table = true;
      book.bt.post_process(book.desk.context);
      const Stats table = book.bt.stats;
      book.bt.outputs.statistics_table = false;
      // Alone, then as a run of an optimisation, whose shared legs keep what
      // the prices allow (twice: working it out, then finding it kept).
      const auto shared = make_shared_opportunity_legs();
      for (const auto& legs : {std::shared_ptr<SharedOpportunityLegs>{}, shared, shared}) {
        SCOPED_TRACE(legs ? "shared legs" : "alone");
        book.bt.shared_legs = legs;
        book.bt.post_process(book.desk.context);
        ASSERT_EQ(book.bt.row_statistics.size(), table.values.size());
        for (const auto& [name, x] : book.bt.row_statistics) {
          SCOPED_TRACE(name);
          ASSERT_TRUE(table.values.contains(name));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(table.values.at(name)));
        }
      }
      book.bt.shared_legs = nullptr;
      EXPECT_GT(value(table, "ExposurePercent"), 0);
    }
  });
}

TEST(Statistics, OpportunityEntriesPerLevel) {
  Book1 book(4);
  book.equity(std::vector<double>(5, 100000));
  book.bt.settings.opportunity_levels = {2.5, 10};
  Capture long_capture{4, 1, 0.4, 0.1};
  Capture short_capture{2, 2, 0.2, 0.15};
  book.bt.opportunity_capture = {{long_capture, short_capture}, {Capture{}, Capture{}}};
  Stats s = book.stats(1);
  EXPECT_EQ(value(s, "OpportunitySides"), 1);
  EXPECT_EQ(value(s, "Opportunities2.5"), 4);
  EXPECT_EQ(value(s, "OpportunitiesCaught2.5"), 1);
  EXPECT_DOUBLE_EQ(value(s, "OpportunityCaptureRate2.5"), 25);
  EXPECT_DOUBLE_EQ(value(s, "OpportunityCaptureEfficiency2.5"), 25);
  EXPECT_EQ(value(s, "Opportunities10"), 0);
  EXPECT_TRUE(std::isnan(value(s, "OpportunityCaptureRate10")));
  EXPECT_TRUE(std::isnan(value(s, "OpportunityCaptureEfficiency10")));
  s = book.stats(2);
  EXPECT_EQ(value(s, "Opportunities2.5"), 2);
  EXPECT_DOUBLE_EQ(value(s, "OpportunityCaptureEfficiency2.5"), 75);
  // The levels' entries count as standard: GetValue finds them.
  EXPECT_TRUE(s.values.contains("OpportunityCaptureRate10"));
  EXPECT_FALSE(s.custom_metrics.contains("Opportunities10"));
}

TEST(Statistics, PostProcessingTablesAreThoseWorkedOutAlone) {
  // Post-processing works out each closed trade's figures once for its three
  // tables; a table asked for on its own works out its own trades'.
  Desk desk = portfolio_desk();
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  ASSERT_GT(value(bt.long_stats, "AllQty"), 0);
  ASSERT_GT(value(bt.short_stats, "AllQty"), 0);
  EXPECT_EQ(bt.calc_stats(desk.context, 0).export_json(), bt.stats.export_json());
  EXPECT_EQ(bt.calc_stats(desk.context, 1).export_json(), bt.long_stats.export_json());
  EXPECT_EQ(bt.calc_stats(desk.context, 2).export_json(), bt.short_stats.export_json());
}

TEST(Statistics, PostProcessingTakesTradesInExitOrderWhateverTheirClosingOrder) {
  // Trades booked out of exit order: the shared figures are put in exit
  // order, so the tables (streaks included) are those worked out alone.
  Book1 book(10);
  book.equity(std::vector<double>(11, 100000));
  book.add(true, 1, 6, 100, 110, 10);  // a win, closed first
  book.add(true, 2, 3, 100, 90, 10);   // a loss that exited before it
  book.add(true, 7, 8, 100, 105, 10);  // a win
  book.bt.post_process(book.desk.context);
  EXPECT_EQ(value(book.bt.stats, "WinnersMaxConsecutive"), 2);  // loss, win, win
  EXPECT_EQ(book.bt.calc_stats(book.desk.context, 0).export_json(), book.bt.stats.export_json());
  EXPECT_EQ(book.bt.calc_stats(book.desk.context, 1).export_json(), book.bt.long_stats.export_json());
}

TEST(Statistics, PostProcessingReplacesTheTables) {
  Desk desk(1, 5);
  desk.closes(0, {100, 100, 110, 120, 120});
  desk.from_raw(0, desk.raw(0).at("Buy", {1}).at("Sell", {3}));
  Backtester bt = desk.start();
  bt.stats.custom_metrics["Early"] = CustomMetric{1, 2};
  bt.backtest(desk.context);
  EXPECT_TRUE(bt.stats.custom_metrics.empty());
  // Copies (compared by their export: NaN entries are unequal to themselves).
  EXPECT_EQ(bt.get_performance_stats(1).export_json(), bt.long_stats.export_json());
  EXPECT_EQ(bt.get_performance_stats(1).type_id, 1);
  EXPECT_EQ(bt.get_performance_stats(2).export_json(), bt.short_stats.export_json());
  EXPECT_EQ(bt.get_performance_stats(7).export_json(), bt.stats.export_json());
  EXPECT_EQ(bt.get_performance_stats(0).type_id, 0);
}

}  // namespace statistics_test
}  // namespace zir::testing
