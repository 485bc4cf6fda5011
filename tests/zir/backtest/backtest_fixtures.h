#pragma once
// Small builders shared by the backtester tests: raw signal maps, bars in a
// context, instrument facts stated by hand.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zir/backtest/backtest.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Daily bars from 2024-01-01.
inline UtcDateTime day(std::size_t i) { return make_utc(2024, 1, 1) + std::chrono::days(i); }

inline std::vector<std::int64_t> day_stamps(std::size_t n) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(unix_seconds(day(i)));
  return out;
}

inline Array f64s(std::vector<double> values) { return Array::from_vector(std::move(values)); }
inline Array i64s(std::vector<std::int64_t> values) { return Array::from_vector(std::move(values)); }
inline Array u8s(std::vector<std::uint8_t> values) { return Array::from_vector(std::move(values)); }

// A raw signal map of n daily bars whose open, high, low and close are all
// `price`; tests then change what they need.
struct RawBars {
  std::vector<double> open, high, low, close;
  bool with_open = true;
  RawSignalMap extra;
  std::vector<std::int64_t> stamps;  // bar times; daily from 2024-01-01 when empty

  explicit RawBars(std::size_t n, double price = 100)
      : open(n, price), high(n, price), low(n, price), close(n, price) {}

  // Sets every price of bar i.
  RawBars& bar(std::size_t i, double o, double h, double l, double c) {
    open[i] = o;
    high[i] = h;
    low[i] = l;
    close[i] = c;
    return *this;
  }
  // A per-bar f64 column with `value` at the listed bars and 0 elsewhere.
  RawBars& at(const std::string& name, std::vector<std::size_t> bars, double value = 1) {
    std::vector<double> column(close.size(), 0.0);
    if (auto found = extra.find(name); found != extra.end()) column = found->second.to_f64_vector();
    for (std::size_t b : bars) column[b] = value;
    extra.insert_or_assign(name, f64s(std::move(column)));
    return *this;
  }
  RawBars& column(const std::string& name, Array array) {
    extra.insert_or_assign(name, std::move(array));
    return *this;
  }
  RawBars& scalar(const std::string& name, std::int64_t value) {
    extra.insert_or_assign(name, Array::scalar<std::int64_t>(value));
    return *this;
  }
  RawSignalMap map() const {
    RawSignalMap out = extra;
    out.insert_or_assign("Date", i64s(stamps.empty() ? day_stamps(close.size()) : stamps));
    out.insert_or_assign("Close", f64s(close));
    out.insert_or_assign("High", f64s(high));
    out.insert_or_assign("Low", f64s(low));
    if (with_open) out.insert_or_assign("Open", f64s(open));
    return out;
  }
};

// A percent stop of `amount` (flat over n bars).
inline StopSettings stop(StopType type, StopMode mode, double amount, std::size_t n,
                         ExitAtStop exit = ExitAtStop::CheckOnlyTradeAndExitRegularTrade) {
  StopSettings s;
  s.stop_type = type;
  s.mode = mode;
  s.amount = f64s(std::vector<double>(n, amount));
  s.exit_at_stop = exit;
  s.valid_from = 0;
  s.valid_to = -1;
  return s;
}

inline TickerSignals build(const RawBars& bars, std::vector<StopSettings> stops = {},
                           BacktestMode mode = BacktestMode::Regular, bool same_bar_exit = false,
                           std::optional<std::vector<StopType>> precedence = std::nullopt) {
  return TickerSignals::from_raw_signals(Ticker::symbol("AAA"), bars.map(), stops, precedence, mode, same_bar_exit);
}

// "type@bar" of every signal of a map, in map order, with the bar as a day
// number from 2024-01-01.
inline std::vector<std::string> listing(const SignalMap& signals) {
  std::vector<std::string> out;
  for (const auto& [time, signal] : signals) {
    const auto days = std::chrono::duration_cast<std::chrono::days>(time - day(0)).count();
    out.push_back(std::string(to_string(signal.signal_type)) + "@" + std::to_string(days));
  }
  return out;
}

// Instrument facts stated by hand, by display text.
class FakeReference final : public InstrumentReference {
 public:
  std::map<std::string, double> point_values;
  std::map<std::string, std::uint64_t> lots;
  std::map<std::string, std::string> currencies;
  std::map<std::string, double> ticks;

  std::optional<double> point_value(const Ticker& ticker) const override {
    auto found = point_values.find(ticker.to_string());
    return found == point_values.end() ? std::nullopt : std::optional(found->second);
  }
  std::uint64_t lot_size(const Ticker& ticker) const override {
    auto found = lots.find(ticker.to_string());
    return found == lots.end() ? 1 : found->second;
  }
  std::optional<double> tick_size_at(const Ticker& ticker, double) const override {
    auto found = ticks.find(ticker.to_string());
    return found == ticks.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::string> currency(const Ticker& ticker) const override {
    auto found = currencies.find(ticker.to_string());
    return found == currencies.end() ? std::nullopt : std::optional(found->second);
  }
};

// Bars of several tickers aligned on one daily axis (rows = tickers).
struct PortfolioBars {
  std::size_t n;
  std::vector<std::vector<double>> open, high, low, close;
  std::vector<std::vector<std::uint8_t>> mask;
  BarSize bar_size = BarSize(BarSize::Kind::Daily);
  AdjustType adjust = AdjustType::None;
  std::vector<std::int64_t> stamps;  // bar times in Unix seconds; daily from 2024-01-01

  PortfolioBars(std::size_t tickers, std::size_t bars, double price = 100)
      : n(bars),
        open(tickers, std::vector<double>(bars, price)),
        high(open),
        low(open),
        close(open),
        mask(tickers, std::vector<std::uint8_t>(bars, 1)),
        stamps(day_stamps(bars)) {}

  std::shared_ptr<BarColumns> columns() const {
    auto stack = [&](const std::vector<std::vector<double>>& rows) {
      std::vector<double> flat;
      for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
      return Array::from_vector(std::move(flat), Shape{rows.size(), n});
    };
    auto data = std::make_shared<BarColumns>();
    data->open = stack(open);
    data->high = stack(high);
    data->low = stack(low);
    data->close = stack(close);
    data->volume = Array::zeros(Shape{open.size(), n}, DType::I64);
    data->dates = i64s(stamps);
    std::vector<std::uint8_t> flat_mask;
    for (const auto& row : mask) flat_mask.insert(flat_mask.end(), row.begin(), row.end());
    data->presence_mask = Array::from_vector(std::move(flat_mask), Shape{mask.size(), n});
    data->bar_size = bar_size;
    data->adjust_type = adjust;
    return data;
  }

  void install(ZirContext& context) const { context.data().install_current_data(columns(), std::nullopt); }
};

// An empty signal set of a ticker (no generator).
inline TickerSignals empty_set(Ticker ticker, std::size_t bars = 0) { return TickerSignals(std::move(ticker), bars); }

inline TradeSignal signal_of(SignalType type, std::size_t bar, double price, bool is_long = true, double score = 0) {
  TradeSignal s;
  s.date = day(bar);
  s.signal_type = type;
  s.price = price;
  s.is_long = is_long;
  s.position_score = score;
  return s;
}

// A portfolio run set up by hand: tickers "AAA", "BBB", ... (or others set
// before start), their bars, their signal sets (empty unless given), the
// options and the instrument facts. start() installs the bars, builds the
// backtester, hands the sets over and pre-processes.
struct Desk {
  ZirContext context;
  PortfolioBars bars;
  std::vector<Ticker> tickers;
  std::vector<std::optional<TickerSignals>> sets;
  std::shared_ptr<FakeReference> facts = std::make_shared<FakeReference>();
  BacktestMode mode = BacktestMode::Regular;

  Desk(std::size_t ticker_count, std::size_t bar_count, double price = 100)
      : bars(ticker_count, bar_count, price), sets(ticker_count) {
    for (std::size_t t = 0; t < ticker_count; ++t) tickers.push_back(Ticker::symbol(std::string(3, char('A' + t))));
  }

  Desk& option(const std::string& name, Value value) {
    context.set_option(name, std::move(value));
    return *this;
  }
  // Open, high, low and close of ticker t at every bar.
  Desk& closes(std::size_t t, const std::vector<double>& prices) {
    for (std::size_t i = 0; i < prices.size(); ++i) bar(t, i, prices[i], prices[i], prices[i], prices[i]);
    return *this;
  }
  Desk& bar(std::size_t t, std::size_t i, double o, double h, double l, double c) {
    bars.open[t][i] = o;
    bars.high[t][i] = h;
    bars.low[t][i] = l;
    bars.close[t][i] = c;
    return *this;
  }
  // A signal set of ticker t without generator, holding the signal.
  Desk& signal(std::size_t t, TradeSignal s) {
    if (!sets[t]) sets[t].emplace(tickers[t], bars.n);
    sets[t]->signals.insert(s.date, s);
    return *this;
  }
  // The raw bars of ticker t (its prices), for signals made by the state machine.
  RawBars raw(std::size_t t) const {
    RawBars out(bars.n);
    out.open = bars.open[t];
    out.high = bars.high[t];
    out.low = bars.low[t];
    out.close = bars.close[t];
    out.stamps = bars.stamps;
    return out;
  }
  Desk& from_raw(std::size_t t, const RawBars& raw_bars, std::vector<StopSettings> stops = {}) {
    sets[t] = TickerSignals::from_raw_signals(tickers[t], raw_bars.map(), stops, std::nullopt, mode, false);
    return *this;
  }

  Backtester start(BacktestOutputs outputs = {}) {
    context.data().install_current_data(bars.columns(), std::nullopt);
    Backtester backtester(context, facts, outputs);
    std::vector<TickerSignals> list;
    for (std::size_t t = 0; t < tickers.size(); ++t) {
      list.push_back(sets[t] ? *sets[t] : TickerSignals(tickers[t], bars.n));
    }
    backtester.set_ticker_signals(std::move(list));
    backtester.pre_process(context);
    return backtester;
  }
  // Processes bars first .. last (included) in order.
  void run(Backtester& backtester, std::size_t first, std::size_t last) {
    for (std::size_t b = first; b <= last; ++b) backtester.process_trade_signal(context, b);
  }
};

// A signal with its sizing.
inline TradeSignal sized_signal(SignalType type, std::size_t bar, double price, std::uint8_t method, double size,
                                bool is_long = true, double score = 0) {
  TradeSignal s = signal_of(type, bar, price, is_long, score);
  s.position_size_method = method;
  s.position_size = size;
  return s;
}

// The trades of ticker t in the backtester, in opening order.
// One bar's list of a signal table, as a list (empty beyond its bars).
inline std::vector<std::size_t> list_at(const SignalTables::Lists& lists, std::size_t bar) {
  const std::span<const std::size_t> list = lists.at_or_none(bar);
  return {list.begin(), list.end()};
}

inline const std::vector<Trade>& trades_of(const Backtester& bt, std::size_t t) {
  static const std::vector<Trade> none;
  const auto found = bt.book.trades.find(t);
  return found == bt.book.trades.end() ? none : found->second;
}

// A variable of the context as a list of doubles (rows after one another).
inline std::vector<double> stored(const ZirContext& context, const std::string& name) {
  const Value* value = context.get_variable(name);
  if (value == nullptr || value->get_if<Array>() == nullptr) return {};
  return value->get_if<Array>()->to_f64_vector();
}

template <class F>
std::string error_text(F&& action) {
  try {
    action();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "(no error)";
}

}  // namespace zir::testing
