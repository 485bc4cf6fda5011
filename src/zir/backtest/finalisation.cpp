// Closing each bar and the run: the bar's records, the close-out of what is
// still open at the end, the series stored for the script, and the
// excursions of a trade.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <exception>
#include <optional>
#include <span>
#include <unordered_map>

#include "common/parallel/parallel.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/release_on_pool.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"

namespace zir {
namespace finalisation_detail {

// The bar times of the context's current bars.
std::vector<UtcDateTime> context_dates(const ZirContext& context) {
  const std::shared_ptr<const BarColumns>& data = context.data().current_data();
  if (!data) throw InterpreterError::runtime("No current ticker selected");
  return tensor_to_utc_dates(data->dates);
}

// A series without its start value, as a 1-D f64 array.
Array without_start(std::span<const double> values) {
  std::vector<double> tail(values.size() > 1 ? values.begin() + 1 : values.end(), values.end());
  return Array::from_vector(std::move(tail));
}

}  // namespace finalisation_detail

namespace fd = finalisation_detail;

void Backtester::finalize_bar_state(std::size_t bar) { finalize_bar_state(bar, nullptr); }

void Backtester::finalize_bar_state(std::size_t bar, const WorstAndClose* known) {
  // Equity at the close (as calc_equity gives it) and the open trades'
  // values, in one pass over the book: what can fail fails before the
  // account or any series has the bar's value. While no trade that stays
  // open has been scaled since, each trade the bar valued before keeps that
  // value: the book has only lost trades and gained new ones at its end, so
  // the earlier values are met in book order. The sums take the same terms
  // in the same order as a walk that values every trade afresh.
  std::vector<OpenValue>& values = scratch_open_values_;
  values.clear();
  double equity = account.cash + account.collateral;
  double accrued = 0;
  const bool values_stand = known != nullptr && known->values_known && !known->close_failure &&
                            known->open_trade_edits == open_trade_edits_;
  const OpenValue* earlier = values_stand ? scratch_close_values_.data() : nullptr;
  const OpenValue* earlier_end = values_stand ? earlier + scratch_close_values_.size() : nullptr;
  for (const TradeKey key : book.open_trades) {
    while (earlier != earlier_end && (earlier->ticker != key.ticker || earlier->trade != key.trade)) ++earlier;
    if (earlier != earlier_end) {
      equity += earlier->equity;
      accrued += earlier->accrued;
      values.push_back(*earlier);
      ++earlier;
      continue;
    }
    const Trade& trade = book.trade(key);
    const std::size_t ticker = key.ticker;
    double price = price_at(ticker, bar, PriceField::Close);
    if (!has_data(ticker, bar) || !(std::isfinite(price) && price > 0)) {
      price = price_at_or_last_valid_close(ticker, bar, PriceField::Close);
    }
    const double shares = static_cast<double>(trade.shares);
    const Instrument& instrument = instruments[ticker];
    accrued += trade.accrued_margin_interest;
    if (instrument.stock_like()) {
      const double value = trade.is_long ? shares * price : -shares * price;
      const double net = value - trade.margin_loan - trade.accrued_margin_interest;
      equity += net;
      values.push_back({ticker, key.trade, net, value, trade.accrued_margin_interest});
    } else if (instrument.is_futures()) {
      if (!instrument.point_value) throw InterpreterError::runtime("Point value not specified for futures contract");
      const double value =
          *instrument.point_value * (trade.is_long ? price - trade.entry_price : trade.entry_price - price) * shares;
      equity += value;
      values.push_back({ticker, key.trade, value, value, trade.accrued_margin_interest});
    } else {
      throw InterpreterError::runtime("Invalid ticker type");
    }
  }
  account.equity = equity;

  if (outputs.ticker_series) record_ticker_values(values);
  series.equity_array.push_back(account.equity);
  if (!outputs.account_series) return;
  series.cash_array.push_back(account.cash);
  series.collateral_array.push_back(account.collateral);
  series.borrowing_array.push_back(account.margin_loan + accrued);
}

void Backtester::record_ticker_values(const std::vector<OpenValue>& values) {
  // Every ticker gets the bar's value: 0, plus its open trades'.
  const std::size_t tickers = ticker_signals.size();
  if (series.per_ticker_market_value.size() < tickers) series.per_ticker_market_value.resize(tickers);
  if (series.per_ticker_equity.size() < tickers) series.per_ticker_equity.resize(tickers);
  if (series.per_ticker_market_value.size() == tickers && series.per_ticker_equity.size() == tickers) {
    // The open trades' tickers take their sums; every other ticker a 0. The
    // series keep a bar's rows in ticker order: the tickers are marked in a
    // bit set and read back from it in order, which costs a few words a bar
    // where sorting them would cost a guess at every comparison.
    std::vector<double>& market = scratch_bar_market_;
    std::vector<double>& equity = scratch_bar_equity_;
    std::vector<std::size_t>& held = scratch_bar_tickers_;
    std::vector<std::uint64_t>& listed = scratch_bar_listed_;
    market.resize(tickers, 0.0);
    equity.resize(tickers, 0.0);
    listed.resize((tickers + 63) / 64, 0);
    for (const OpenValue& value : values) {
      listed[value.ticker / 64] |= std::uint64_t{1} << (value.ticker % 64);
      equity[value.ticker] += value.equity;
      market[value.ticker] += value.market;
    }
    held.clear();
    for (std::size_t word = 0; word < listed.size(); ++word) {
      for (std::uint64_t bits = listed[word]; bits != 0; bits &= bits - 1) {
        held.push_back(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      }
      listed[word] = 0;
    }
    series.per_ticker_market_value.append_bar(held, market.data());
    series.per_ticker_equity.append_bar(held, equity.data());
    for (const std::size_t t : held) {
      equity[t] = 0;
      market[t] = 0;
    }
  } else {
    for (std::size_t t = 0; t < tickers; ++t) {
      series.per_ticker_market_value[t].push_back(0.0);
      series.per_ticker_equity[t].push_back(0.0);
    }
    for (const OpenValue& value : values) {
      series.per_ticker_equity[value.ticker].back() += value.equity;
      series.per_ticker_market_value[value.ticker].back() += value.market;
    }
  }
}

void Backtester::post_process(ZirContext& context) {
  close_run(context);
  finish_closed_run(context);
}

void Backtester::close_run(ZirContext& context) {
  const std::shared_ptr<const std::vector<UtcDateTime>> axis = context_dates(context);
  const std::vector<UtcDateTime>& dates = *axis;
  context.set_current_backtest_bar(dates.empty() ? 0 : dates.size() - 1);
  if (dates.empty()) throw InterpreterError::runtime("No dates available");
  const std::size_t last = dates.size() - 1;

  const std::vector<TradeKey> open(book.open_trades.begin(), book.open_trades.end());
  for (const TradeKey key : open) {
    const double price = price_at_or_last_valid_close(key.ticker, last, PriceField::Close);
    close_trade_at_bar(key, last, dates[last], std::nullopt, ExitReason::RegularExit, price);
  }

  if (book.open_trades.empty()) {
    account.equity = account.cash;
    series.equity_array.back() = account.cash;
    if (outputs.account_series) {
      series.cash_array.back() = account.cash;
      series.collateral_array.back() = account.collateral;
      series.borrowing_array.back() = 0;
    }
    for (PerTickerSeries::Row& values : series.per_ticker_market_value) {
      if (!values.empty()) values.back() = 0;
    }
    series.equity_worst_array.back() = std::fmin(series.equity_worst_array.back(), account.equity);
  }
}

void Backtester::finish_closed_run(ZirContext& context) {
  const std::shared_ptr<const std::vector<UtcDateTime>> axis = context_dates(context);
  // The figures left for this finish serve it alone.
  struct GivenSeriesUsed {
    std::shared_ptr<const statistics_detail::SeriesFigures>& given;
    ~GivenSeriesUsed() { given = nullptr; }
  } used{given_series_};
  // Opportunity capture and the closed trades' own figures read the finished
  // run and nothing else: they are worked out side by side. The figures are
  // then shared by the three tables (without them, should working them out
  // fail, each table works out its own and meets the failure itself).
  std::shared_ptr<const ClosedTradeFigures> figures;
  quenlor::parallel::isolate([&] {
    quenlor::parallel::invoke([&] { calc_opportunity_capture(); },
                         [&] {
                           try {
                             figures = closed_trade_figures(context, axis);
                           } catch (...) {
                             figures = nullptr;
                           }
                         });
  });
  // A run whose caller reads only the result row gets the row alone.
  if (!outputs.statistics_table) {
    StatisticsRow row = calc_row_statistics(context, figures.get());
    release_on_pool(std::move(figures));
    row_statistics = std::move(row);
    return;
  }
  // The three tables read the finished run and nothing else: they are worked
  // out side by side, then stored in order, each up to the first that failed.
  std::optional<Stats> tables[3];
  std::exception_ptr failures[3];
  auto table = [&](std::uint8_t type) {
    try {
      tables[type] = calc_stats(context, type, figures.get());
    } catch (...) {
      failures[type] = std::current_exception();
    }
  };
  if (outputs.side_tables) {
    quenlor::parallel::isolate(
        [&] { quenlor::parallel::invoke([&] { table(0); }, [&] { table(1); }, [&] { table(2); }); });
  } else {
    table(0);
  }
  release_on_pool(std::move(figures));
  Stats* targets[3] = {&stats, &long_stats, &short_stats};
  for (std::size_t type = 0; type < (outputs.side_tables ? 3U : 1U); ++type) {
    if (failures[type]) std::rethrow_exception(failures[type]);
    *targets[type] = std::move(*tables[type]);
  }
}

void Backtester::save_backtest_logs(ZirContext& context) const {
  const std::vector<UtcDateTime> dates = fd::context_dates(context);
  std::unordered_map<UtcDateTime, std::size_t, BarTimeHash> position;
  position.reserve(dates.size());
  for (std::size_t j = 0; j < dates.size(); ++j) position.insert_or_assign(dates[j], j);

  const std::size_t tickers = ticker_signals.size();
  const std::size_t n = dates.size();
  std::vector<std::int64_t> traded(tickers * n, 0);
  for (const auto& [ticker, list] : book.trades) {
    if (ticker >= tickers) continue;
    for (const Trade& trade : list) {
      for (const TradeFill& fill : trade.trade_details) {
        const auto at = position.find(fill.time);
        if (at == position.end()) continue;
        traded[ticker * n + at->second] += trade.is_long ? fill.units : -fill.units;
      }
    }
  }
  std::vector<std::int64_t> held(traded);
  for (std::size_t t = 0; t < tickers; ++t) {
    for (std::size_t j = 1; j < n; ++j) held[t * n + j] += held[t * n + j - 1];
  }

  // The per-ticker series first: a ticker whose display text is a reserved
  // name ("Equity", "Cash", ...) must not hide the account's series.
  std::vector<std::vector<double>> equity_rows = series.per_ticker_equity.to_vectors();
  for (std::size_t t = 0; t < equity_rows.size() && t < tickers; ++t) {
    if (!book.trades.contains(t)) continue;
    context.set_variable("~~~" + instruments[t].symbol, Value(Array::from_vector(std::move(equity_rows[t]))));
  }
  std::vector<std::vector<double>> market_rows = series.per_ticker_market_value.to_vectors();
  for (std::size_t t = 0; t < market_rows.size() && t < tickers; ++t) {
    context.set_variable("~~~MarketValue:" + instruments[t].symbol,
                         Value(Array::from_vector(std::move(market_rows[t]))));
  }
  context.set_variable("~~~Positions", Value(Array::from_vector(std::move(held), Shape{tickers, n})));
  context.set_variable("~~~Trades", Value(Array::from_vector(std::move(traded), Shape{tickers, n})));
  context.set_variable("~~~Equity", Value(fd::without_start(series.equity_array)));
  context.set_variable("~~~Cash", Value(fd::without_start(series.cash_array)));
  context.set_variable("~~~Collateral", Value(fd::without_start(series.collateral_array)));
  context.set_variable("~~~Borrowing", Value(fd::without_start(series.borrowing_array)));
}

std::pair<double, double> Backtester::trade_mae_mfe(const ZirContext& context, std::size_t ticker,
                                                    const Trade& trade) const {
  return trade_mae_mfe(fd::context_dates(context), ticker, trade);
}

namespace finalisation_detail {

// The first bar at `time`: the bar axis is ascending, so a binary search
// finds it; a time it misses is looked for one by one.
std::vector<UtcDateTime>::const_iterator bar_at(const std::vector<UtcDateTime>& dates, UtcDateTime time) {
  const auto found = std::lower_bound(dates.begin(), dates.end(), time);
  if (found != dates.end() && *found == time) return found;
  return std::find(dates.begin(), dates.end(), time);
}

}  // namespace finalisation_detail

std::pair<double, double> Backtester::trade_mae_mfe(const std::vector<UtcDateTime>& dates, std::size_t ticker,
                                                    const Trade& trade) const {
  const auto entry = fd::bar_at(dates, trade.entry_datetime);
  if (entry == dates.end()) throw InterpreterError::runtime("Entry date not found");
  const auto exit = fd::bar_at(dates, trade.exit_datetime);
  if (exit == dates.end()) throw InterpreterError::runtime("Exit date not found");
  const std::size_t first = static_cast<std::size_t>(entry - dates.begin());
  const std::size_t last = static_cast<std::size_t>(exit - dates.begin());

  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  bool any = false;
  if (ticker < bars.mask_cache.size()) {
    // The bars with data, read straight from the columns. high and low are
    // never NaN, so fmax and fmin come down to one comparison each: a NaN
    // price is passed over, and of two equal prices (zeros of both signs)
    // the bar's own is kept, as fmax(high, price) and fmin(low, price) do.
    const std::span<const std::uint8_t> mask = bars.mask_cache[ticker];
    const std::span<const double> highs =
        ticker < bars.price_high.size() ? std::span<const double>(bars.price_high[ticker]) : std::span<const double>();
    const std::span<const double> lows =
        ticker < bars.price_low.size() ? std::span<const double>(bars.price_low[ticker]) : std::span<const double>();
    const std::size_t end = std::min(last + 1, mask.size());
    for (std::size_t j = first; j < end; ++j) {
      if (mask[j] == 0) continue;
      any = true;
      if (j < highs.size()) {
        const double price = highs[j];
        high = high > price || std::isnan(price) ? high : price;
      }
      if (j < lows.size()) {
        const double price = lows[j];
        low = low < price || std::isnan(price) ? low : price;
      }
    }
  }
  if (!any) return {0.0, 0.0};
  const double entry_price = trade.entry_price;
  double adverse = 0;
  double favourable = 0;
  if (trade.is_long) {
    adverse = std::isfinite(low) ? std::min(low - entry_price, 0.0) : 0.0;
    favourable = std::isfinite(high) ? std::max(high - entry_price, 0.0) : 0.0;
  } else {
    adverse = std::isfinite(high) ? std::min(entry_price - high, 0.0) : 0.0;
    favourable = std::isfinite(low) ? std::max(entry_price - low, 0.0) : 0.0;
  }
  return {adverse / entry_price * 100, favourable / entry_price * 100};
}

}  // namespace zir
