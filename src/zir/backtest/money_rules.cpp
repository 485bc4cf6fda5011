// The money rules of a bar: equity at the close and at the bar's worst
// prices, the maintenance margin check and its margin call, account ruin,
// and the daily loss limit's flattening.
//
// Every forced close prices all trades first, so that a price lookup that
// fails leaves the book untouched and closing one trade cannot change the
// price of another.
#include <algorithm>
#include <cmath>
#include <exception>

#include "zir/backtest/backtester.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace money_rules_detail {

bool usable(double price) { return std::isfinite(price) && price > 0; }

}  // namespace money_rules_detail

namespace mrd = money_rules_detail;

std::optional<double> Backtester::point_value_of(std::size_t ticker) const { return instruments[ticker].point_value; }

double Backtester::equity_term(const Trade& trade, std::size_t ticker, std::size_t bar, PriceField field) const {
  double price = price_at(ticker, bar, field);
  if (!has_data(ticker, bar) || !mrd::usable(price)) {
    price = price_at_or_last_valid_close(ticker, bar, PriceField::Close);
  }
  const Instrument& instrument = instruments[ticker];
  const double shares = static_cast<double>(trade.shares);
  if (instrument.stock_like()) {
    return (trade.is_long ? shares * price : -shares * price) - trade.margin_loan - trade.accrued_margin_interest;
  }
  if (instrument.is_futures()) {
    const std::optional<double> point_value = point_value_of(ticker);
    if (!point_value) throw InterpreterError::runtime("Point value not specified for futures contract");
    return *point_value * (trade.is_long ? price - trade.entry_price : trade.entry_price - price) * shares;
  }
  throw InterpreterError::runtime("Invalid ticker type");
}

double Backtester::calc_equity(std::size_t bar, bool at_worst) const {
  double equity = account.cash + account.collateral;
  for (const TradeKey key : book.open_trades) {
    const Trade& trade = book.trade(key);
    const PriceField field = !at_worst ? PriceField::Close : trade.is_long ? PriceField::Low : PriceField::High;
    equity += equity_term(trade, key.ticker, bar, field);
  }
  return equity;
}

Backtester::WorstAndClose Backtester::worst_and_close_equity(std::size_t bar) const {
  // calc_equity(bar, true) and calc_equity(bar, false) in one pass over the
  // book, each summed in the same order with the same terms. The worst
  // value's errors are thrown as the first pass would throw them; the close
  // value's first error waits for the caller, who would ask for it only
  // after the worst value.
  WorstAndClose out;
  out.worst = account.cash + account.collateral;
  out.close = out.worst;
  out.values_known = true;
  out.book_changes = book_changes_;
  out.open_trade_edits = open_trade_edits_;
  // Each position's close value is written in place (the list holds the
  // previous bar's, about as many): appended one by one, each would check
  // the room again and take a call. The list ends after the last written,
  // however the walk ends.
  std::vector<OpenValue>& close_values = scratch_close_values_;
  close_values.resize(book.open_trades.size());
  struct WrittenValues {
    std::vector<OpenValue>& list;
    OpenValue* next;
    ~WrittenValues() { list.resize(static_cast<std::size_t>(next - list.data())); }
  } written{close_values, close_values.data()};
  // The rows and facts every trade reads, taken once: the loop's own writes
  // would otherwise make the compiler read them again for every trade.
  const std::size_t tickers_with_rows = std::min({bars.price_low.size(), bars.price_high.size(),
                                                  bars.price_close.size(), bars.mask_cache.size(), instruments.size()});
  const BarRows<double>::Row* lows = tickers_with_rows > 0 ? &bars.price_low[0] : nullptr;
  const BarRows<double>::Row* highs = tickers_with_rows > 0 ? &bars.price_high[0] : nullptr;
  const BarRows<double>::Row* closes = tickers_with_rows > 0 ? &bars.price_close[0] : nullptr;
  const BarRows<std::uint8_t>::Row* flags = tickers_with_rows > 0 ? &bars.mask_cache[0] : nullptr;
  const Instrument* facts = instruments.data();
  for (const TradeKey key : book.open_trades) {
    const Trade& trade = book.trade(key);
    const std::size_t ticker = key.ticker;
    out.margin_used = add_margin_used(out.margin_used, key, trade, instruments);
    const PriceField worst_field = trade.is_long ? PriceField::Low : PriceField::High;
    // The usual position, a stock-like one whose ticker has the bar with
    // usable prices, in one go: the terms equity_term gives, without its
    // look-ups and fallbacks twice over.
    if (!out.close_failure && ticker < tickers_with_rows && facts[ticker].stock_like()) {
      const BarRows<double>::Row& worst_row = trade.is_long ? lows[ticker] : highs[ticker];
      const BarRows<double>::Row& close_row = closes[ticker];
      const BarRows<std::uint8_t>::Row& flag_row = flags[ticker];
      if (bar < flag_row.size() && flag_row[bar] != 0 && bar < worst_row.size() && bar < close_row.size()) {
        const double worst_price = worst_row[bar];
        const double close_price = close_row[bar];
        if (mrd::usable(worst_price) && mrd::usable(close_price)) {
          const double shares = static_cast<double>(trade.shares);
          out.worst += (trade.is_long ? shares * worst_price : -shares * worst_price) - trade.margin_loan -
                       trade.accrued_margin_interest;
          const double value = trade.is_long ? shares * close_price : -shares * close_price;
          const double net = value - trade.margin_loan - trade.accrued_margin_interest;
          out.close += net;
          *written.next++ = {ticker, key.trade, net, value, trade.accrued_margin_interest};
          continue;
        }
      }
    }
    out.values_known = false;
    out.worst += equity_term(trade, ticker, bar, worst_field);
    if (out.close_failure) continue;
    try {
      out.close += equity_term(trade, key.ticker, bar, PriceField::Close);
    } catch (...) {
      out.close_failure = std::current_exception();
    }
  }
  return out;
}

bool Backtester::entered_at_close_on(UtcDateTime bar_time) const {
  for (const TradeKey key : book.open_trades) {
    const Trade& trade = book.trade(key);
    const TickerSignals& set = ticker_signals[key.ticker];
    if (trade.is_long ? set.long_entry_at_open : set.short_entry_at_open) continue;
    // Fills are in time order, so this bar's fills are the last ones.
    for (auto fill = trade.trade_details.rbegin(); fill != trade.trade_details.rend() && fill->time >= bar_time;
         ++fill) {
      if (fill->time == bar_time && fill->units > 0) return true;
    }
  }
  return false;
}

double Backtester::maintenance_price(TradeKey key, std::size_t bar, bool entered_at_close) const {
  // A position entered at this bar's close never saw the bar's low or high;
  // while one exists, the whole book is valued at the close.
  if (entered_at_close) return price_at_or_last_valid_close(key.ticker, bar, PriceField::Close);
  const bool is_long = book.trade(key).is_long;
  return price_at_or_last_valid_close(key.ticker, bar, is_long ? PriceField::Low : PriceField::High);
}

double Backtester::maintenance_price(TradeKey key, std::size_t bar, UtcDateTime bar_time) const {
  return maintenance_price(key, bar, entered_at_close_on(bar_time));
}

double Backtester::margin_equity(std::size_t bar, bool entered_at_close) const {
  double equity = account.cash + account.collateral;
  for (const TradeKey key : book.open_trades) {
    const Trade& trade = book.trade(key);
    const double price = maintenance_price(key, bar, entered_at_close);
    const double shares = static_cast<double>(trade.shares);
    if (instruments[key.ticker].is_futures()) {
      const double point_value = point_value_of(key.ticker).value_or(1.0);
      equity += (trade.is_long ? price - trade.entry_price : trade.entry_price - price) * shares * point_value;
    } else {
      equity += (trade.is_long ? shares * price : -shares * price) - trade.margin_loan - trade.accrued_margin_interest;
    }
  }
  return equity;
}

double Backtester::margin_equity(std::size_t bar, UtcDateTime bar_time) const {
  return margin_equity(bar, entered_at_close_on(bar_time));
}

bool Backtester::enforce_maintenance_margin(std::size_t bar, UtcDateTime bar_time) {
  if (settings.long_maintenance_margin == 0 && settings.short_maintenance_margin == 0) return false;
  const bool entered_at_close = entered_at_close_on(bar_time);
  double requirement = 0;
  for (const TradeKey key : book.open_trades) {
    if (instruments[key.ticker].kind != InstrumentKind::Stock) continue;
    const Trade& trade = book.trade(key);
    const double price = maintenance_price(key, bar, entered_at_close);
    const double rate =
        trade.is_long ? settings.long_maintenance_margin : std::max(settings.short_maintenance_margin - 100, 0.0);
    requirement += rate * price * static_cast<double>(trade.shares) / 100;
  }
  const double equity = margin_equity(bar, entered_at_close);
  if (requirement == 0 || equity >= requirement) return false;

  record_worst_equity(bar, equity);
  std::vector<std::pair<TradeKey, double>> closes;
  closes.reserve(book.open_trades.size());
  for (const TradeKey key : book.open_trades) closes.emplace_back(key, maintenance_price(key, bar, entered_at_close));
  force_close(closes, bar, bar_time, ExitReason::MarginCall);
  return true;
}

void Backtester::record_worst_equity(std::size_t bar, double value) {
  SeriesValues& worst = series.equity_worst_array;
  if (worst.size() > bar + 1) {
    worst.back() = std::fmin(worst.back(), value);
  } else {
    worst.push_back(value);
  }
}

bool Backtester::is_ruined(double worst_equity) const {
  if (!(worst_equity <= 0)) return false;
  if (account.margin_loan > 0) return true;
  return std::any_of(book.open_trades.begin(), book.open_trades.end(), [&](TradeKey key) {
    return !book.trade(key).is_long || instruments[key.ticker].is_futures();
  });
}

void Backtester::handle_account_ruin(std::size_t bar) {
  const UtcDateTime time = bar_time_of(bar);
  // The bar's low (long) or high (short); when that is missing or unusable,
  // the last valid one before it, so that no exit is booked at NaN or 0.
  auto ruin_price = [&](TradeKey key) {
    const PriceField field = book.trade(key).is_long ? PriceField::Low : PriceField::High;
    for (std::size_t j = bar + 1; j-- > 0;) {
      if (!has_data(key.ticker, j)) continue;
      const double price = price_at(key.ticker, j, field);
      if (mrd::usable(price)) return price;
    }
    return price_at_or_last_valid_close(key.ticker, bar, PriceField::Close);
  };
  std::vector<std::pair<TradeKey, double>> exits;
  exits.reserve(book.open_trades.size());
  for (const TradeKey key : book.open_trades) exits.emplace_back(key, ruin_price(key));

  ++book_changes_;
  for (const auto& [key, price] : exits) {
    Trade& trade = book.trade(key);
    trade.trade_details.push_back(TradeFill{time, -static_cast<std::int64_t>(trade.shares), price, 0.0});
    trade.exit_datetime = time;
    trade.exit_price = price;
    trade.is_open = false;
    trade.exit_reason = ExitReason::Ruin;
    book.open_trades.erase(key);
    std::vector<std::size_t>& open = book.open_trades_by_ticker[key.ticker];
    if (const auto at = std::find(open.begin(), open.end(), key.trade); at != open.end()) open.erase(at);
    book.closed_trades.insert(key);
  }

  account.margin_loan = 0;
  account.collateral = 0;
  account.equity = 0;
  account.cash = 0;
  series.equity_array.push_back(0);
  if (outputs.account_series) {
    series.cash_array.push_back(0);
    series.collateral_array.push_back(0);
    series.borrowing_array.push_back(0);
  }
  if (outputs.ticker_series) {
    const std::size_t tickers = ticker_signals.size();
    if (series.per_ticker_market_value.size() < tickers) series.per_ticker_market_value.resize(tickers);
    if (series.per_ticker_equity.size() < tickers) series.per_ticker_equity.resize(tickers);
    if (series.per_ticker_market_value.size() == tickers && series.per_ticker_equity.size() == tickers) {
      series.per_ticker_market_value.append_zeros();
      series.per_ticker_equity.append_zeros();
    } else {
      for (std::size_t t = 0; t < tickers; ++t) {
        series.per_ticker_market_value[t].push_back(0);
        series.per_ticker_equity[t].push_back(0);
      }
    }
  }
  record_worst_equity(bar, 0);
}

void Backtester::flatten_for_daily_loss_limit(std::size_t bar, UtcDateTime bar_time) {
  std::vector<std::pair<TradeKey, double>> closes;
  closes.reserve(book.open_trades.size());
  for (const TradeKey key : book.open_trades) {
    closes.emplace_back(key, price_at_or_last_valid_close(key.ticker, bar, PriceField::Close));
  }
  force_close(closes, bar, bar_time, ExitReason::DailyLossLimit);
}

void Backtester::force_close(const std::vector<std::pair<TradeKey, double>>& closes, std::size_t bar,
                             UtcDateTime bar_time, ExitReason reason) {
  std::vector<std::size_t> tickers;
  for (const auto& [key, price] : closes) {
    close_trade_at_bar(key, bar, bar_time, std::nullopt, reason, price);
    if (std::find(tickers.begin(), tickers.end(), key.ticker) == tickers.end()) tickers.push_back(key.ticker);
  }
  reset_tickers_after_engine_exit(tickers, bar);
}

}  // namespace zir
