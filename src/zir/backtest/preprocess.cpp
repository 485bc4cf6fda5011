// Pre-processing: the checks and tables a backtest needs before its first
// bar.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "common/parallel/parallel.h"
#include "zir/backtest/backtester.h"
#include "zir/capital/option_reading.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/value_text.h"

namespace zir {
namespace preprocess_detail {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// "CapitalCurrency": a three-letter code, trimmed and upper-cased.
std::optional<std::string> capital_currency(const ZirContext& context) {
  const Value* value = context.get_option("CapitalCurrency");
  if (value == nullptr) return std::nullopt;
  const std::string* text = value->get_if<std::string>();
  std::string_view code = text != nullptr ? std::string_view(*text) : std::string_view();
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!code.empty() && space(code.front())) code.remove_prefix(1);
  while (!code.empty() && space(code.back())) code.remove_suffix(1);
  const bool letters = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                       });
  if (text == nullptr || !letters) throw InterpreterError::runtime("CapitalCurrency must be an ISO currency code");
  return upper(code);
}

// A Boolean true, or a non-zero number.
bool option_is_true(const ZirContext& context, std::string_view name) {
  const Value* value = context.get_option(name);
  if (value == nullptr) return false;
  if (const bool* flag = value->get_if<bool>()) return *flag;
  if (const double* number = value->get_if<double>()) return *number != 0;
  if (const std::int64_t* integer = value->get_if<std::int64_t>()) return *integer != 0;
  return false;
}

// One field of ticker `t` on the date axis as row t of `rows`: the
// context's own values where they already have the type and cover the axis,
// else a converted copy in which bars the context does not cover read `pad`.
template <class T>
void load_row(const ZirContext& context, std::size_t t, const char* field, DType dtype, T pad, std::size_t n,
              BarRows<T>& rows) {
  const Array column = context.data().get_ticker_tensor(t, field);
  try {
    Array typed = column.cast(dtype);
    const std::span<const T> values = typed.values<T>();
    if (values.size() >= n) {
      rows.share(t, std::move(typed), values);
      return;
    }
    std::vector<T> out(values.begin(), values.end());
    out.resize(n, pad);
    rows.own(t, std::move(out));
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
}

// A row of `n` data flags all set, in an array kept on the thread for the
// next run of as many bars or fewer (the flags never change; one over a
// bound is not kept).
std::pair<Array, std::span<const std::uint8_t>> every_bar_flags(std::size_t n) {
  constexpr std::size_t kKeptFlags = std::size_t{1} << 24;
  thread_local Array kept;
  // A thread's first array is an empty row of reals, which a run of no
  // bars would otherwise take for its flags.
  const bool fits = kept.dtype() == DType::U8 && kept.rank() == 1 && kept.dim(0) >= n;
  Array ones = fits ? kept : Array::full(Shape::vector(n), 1.0, DType::U8);
  if (!fits && n <= kKeptFlags) kept = ones;
  const std::span<const std::uint8_t> flags = ones.values<std::uint8_t>().first(n);
  return {std::move(ones), flags};
}

}  // namespace preprocess_detail

void Backtester::pre_process(const ZirContext& context) {
  namespace pd = preprocess_detail;
  legs_ahead_.drop();  // it reads the prices about to be replaced
  settings.validate();
  commission_ = make_commission_model(settings.commission_mode, settings.commission_amount);

  // Currencies: one book, one currency.
  const std::optional<std::string> capital = pd::capital_currency(context);
  std::optional<std::string> currency = capital;
  for (const Instrument& instrument : instruments) {
    if (!instrument.currency) {
      if (capital) {
        throw InterpreterError::runtime("Currency unknown for " + instrument.symbol +
                                        "; use a currency-qualified instrument");
      }
      continue;
    }
    const std::string code = pd::upper(*instrument.currency);
    if (currency && *currency != code) {
      throw InterpreterError::runtime(
          "Mixed-currency backtests require historical FX and are unsupported; run separate currency books");
    }
    currency = code;
  }

  futures_collateral = FuturesCollateralPolicy::from_context(context);
  if (currency) {
    for (const auto& [symbol, snapshot] : futures_collateral.snapshots) {
      if (!pd::same_ignoring_case(snapshot.currency, *currency)) {
        throw InterpreterError::runtime("Margin and strategy capital currencies differ");
      }
    }
  }

  // Per ticker.
  const bool leveraged_rotation =
      settings.mode == BacktestMode::Rotational &&
      (settings.account_margin != 100 || settings.short_margin != 200 || settings.long_maintenance_margin != 0 ||
       settings.position_size_multiplier != 1 || settings.short_maintenance_margin != 0);
  std::optional<bool> phase;  // whether the rotation fills at the open
  for (std::size_t t = 0; t < ticker_signals.size(); ++t) {
    const TickerSignals& set = ticker_signals[t];
    const Instrument& instrument = instruments[t];
    if (leveraged_rotation) {
      for (const auto& [time, signal] : set.signals) {
        if (signal.signal_type != SignalType::Rotational) continue;
        const bool entry_at_open = signal.is_long ? set.long_entry_at_open : set.short_entry_at_open;
        const bool exit_at_open = signal.is_long ? set.long_exit_at_open : set.short_exit_at_open;
        if (entry_at_open != exit_at_open || (phase && *phase != entry_at_open)) {
          throw InterpreterError::runtime(
              "Leveraged rotation requires a consistent open or close execution phase across entries and exits");
        }
        phase = entry_at_open;
      }
    }
    if (settings.position_size_multiplier != 1 && !instrument.ticker.is_stock()) {
      throw InterpreterError::runtime("PositionSizeMultiplier is supported only for stocks and ETFs");
    }
    if (instrument.is_futures()) {
      if (!instrument.point_value) {
        throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
      }
      if (!std::isfinite(*instrument.point_value) || *instrument.point_value <= 0) {
        throw InterpreterError::runtime("Invalid point value for futures contract " + instrument.symbol + ": " +
                                        plain_float_text(*instrument.point_value));
      }
    }
  }

  // The tables start over (their lists keep their memory for the new layout).
  for (SignalTables::Lists* lists :
       {&tables.all_signals_by_bar, &tables.ranked_signals_by_bar, &tables.exits_signals_by_bar}) {
    lists->clear();
  }
  // One empty list per thread: the workers of an optimisation would
  // otherwise all count on the same one.
  thread_local const std::shared_ptr<const std::vector<UtcDateTime>> no_bar_times =
      std::make_shared<const std::vector<UtcDateTime>>();
  tables.bar_times = no_bar_times;
  series.per_ticker_equity.clear();
  series.per_ticker_market_value.clear();

  // The date axis.
  const std::shared_ptr<const std::vector<UtcDateTime>> dates = context_dates(context);
  require_increasing_bar_times(dates);
  bars.dates_cache = dates;
  const std::size_t n = dates->size();
  const std::size_t tickers = ticker_signals.size();

  // The candidate tables on the compute pool, then the prices and masks (side
  // by side the two would contend for the same workers, and the tables, the
  // longer part, would finish later). Prices in the usual layout are read in
  // place below; any other layout ticker by ticker on the pool, each
  // ticker's columns on their own, the failure of the first ticker in order
  // being the one reported.
  // (In the memory of rows an earlier run left, when there are any.)
  BarRows<double> open(std::move(spare_prices_[0])), high(std::move(spare_prices_[1])),
      low(std::move(spare_prices_[2])), close(std::move(spare_prices_[3]));
  BarRows<std::uint8_t> mask(std::move(spare_flags_));
  for (BarRows<double>* rows : {&open, &high, &low, &close}) rows->reset(tickers);
  mask.reset(tickers);
  std::vector<std::exception_ptr> failures(tickers);
  // Without a presence mask every ticker has a bar at every date: one row
  // of ones serves them all.
  const std::shared_ptr<const BarColumns>& data = context.data().current_data();
  std::optional<Array> every_bar;
  std::span<const std::uint8_t> every_bar_flags;
  if (data && !data->presence_mask && data->dates.rank() == 1 && data->dates.dim(0) >= n) {
    try {
      auto [ones, flags] = pd::every_bar_flags(data->dates.dim(0));
      every_bar = std::move(ones);
      every_bar_flags = flags;
    } catch (ArrayError& error) {
      throw InterpreterError(std::move(error));
    }
  }
  auto load_prices = [&](std::size_t t) {
    const double nan = std::nan("");
    try {
      pd::load_row(context, t, "O", DType::F64, nan, n, open);
      pd::load_row(context, t, "H", DType::F64, nan, n, high);
      pd::load_row(context, t, "L", DType::F64, nan, n, low);
      pd::load_row(context, t, "C", DType::F64, nan, n, close);
      if (every_bar) {
        mask.share(t, *every_bar, every_bar_flags);
      } else {
        pd::load_row(context, t, "M", DType::U8, std::uint8_t{0}, n, mask);
      }
    } catch (...) {
      failures[t] = std::current_exception();
    }
  };
  // The usual layout: every price one tickers x bars array of f64 on a date
  // axis of one row that covers the run, the presence mask (when there is
  // one) such an array of u8; for a run of one ticker, the ticker's own
  // column of bars may stand for that array. Each ticker's rows are then
  // read in place straight off those arrays, on this thread, as load_row
  // would share them: views made ticker by ticker on the pool would have
  // every thread update the arrays' shared counts, the same few words, for
  // each one (and the column view load_row asks for takes several such
  // updates of its own: arrays that concurrent runs share, whose counts
  // every update takes away from the other runs' cores).
  auto read_in_place = [&]() -> bool {
    if (!data || data->dates.rank() != 1 || data->dates.dim(0) < n) return false;
    const std::size_t bars_per_row = data->dates.dim(0);
    auto fits = [&](const Array& column, DType dtype) {
      if (column.dtype() != dtype) return false;
      if (column.rank() == 1) return tickers == 1 && column.dim(0) >= bars_per_row;
      return column.rank() == 2 && column.dim(0) >= tickers && column.dim(1) >= bars_per_row;
    };
    // The distance between two tickers' rows (none for one ticker's column).
    auto stride_of = [](const Array& column) { return column.rank() == 2 ? column.dim(1) : std::size_t{0}; };
    const Array* const prices[] = {&data->open, &data->high, &data->low, &data->close};
    BarRows<double>* const rows[] = {&open, &high, &low, &close};
    const auto fits_prices = [&](const Array* column) { return fits(*column, DType::F64); };
    if (!std::all_of(std::begin(prices), std::end(prices), fits_prices)) return false;
    if (data->presence_mask ? !fits(*data->presence_mask, DType::U8) : !every_bar) return false;
    for (std::size_t f = 0; f < std::size(prices); ++f) {
      const std::span<const double> values = prices[f]->values<double>();
      const std::size_t stride = stride_of(*prices[f]);
      for (std::size_t t = 0; t < tickers; ++t) rows[f]->share(t, *prices[f], values.subspan(t * stride, bars_per_row));
    }
    if (data->presence_mask) {
      const std::span<const std::uint8_t> flags = data->presence_mask->values<std::uint8_t>();
      const std::size_t stride = stride_of(*data->presence_mask);
      for (std::size_t t = 0; t < tickers; ++t) {
        mask.share(t, *data->presence_mask, flags.subspan(t * stride, bars_per_row));
      }
    } else {
      for (std::size_t t = 0; t < tickers; ++t) mask.share(t, *every_bar, every_bar_flags);
    }
    return true;
  };
  quenlor::parallel::isolate([&] {
    build_signal_tables(0);
    if (!read_in_place()) quenlor::parallel::for_each_index(0, tickers, load_prices);
  });
  bars.price_open = std::move(open);
  bars.price_high = std::move(high);
  bars.price_low = std::move(low);
  bars.price_close = std::move(close);
  bars.mask_cache = std::move(mask);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  bars.last_valid_closes.reset(tickers);
  note_candidates_with_data(0);

  // Corporate actions: splits inferred from gaps between unadjusted daily bars.
  applied_corporate_actions.clear();
  bars.corporate_actions_by_bar.clear();
  const bool infer_splits = pd::option_is_true(context, "InferSplitsFromPriceGaps") && tickers > 0 && data &&
                            data->bar_size.kind() == BarSize::Kind::Daily && data->adjust_type == AdjustType::None;
  if (infer_splits) {
    for (std::size_t t = 0; t < tickers; ++t) {
      if (!instruments[t].ticker.is_stock()) continue;
      std::optional<Bar> previous;
      for (std::size_t j = 0; j < n; ++j) {
        if (bars.mask_cache[t][j] == 0) continue;
        const Bar bar{
            bars.price_open[t][j], bars.price_high[t][j], bars.price_low[t][j], bars.price_close[t][j], 0, (*dates)[j]};
        if (std::optional<CorporateAction> action = infer_split_from_daily_discontinuity(
                instruments[t].ticker, BarSize(BarSize::Kind::Daily), previous, bar, false)) {
          if (bars.corporate_actions_by_bar.empty()) bars.corporate_actions_by_bar.resize(n);
          bars.corporate_actions_by_bar[j].emplace_back(t, std::move(*action));
        }
        previous = bar;
      }
    }
  }

  series.scratch_per_ticker_equity.assign(tickers, 0.0);

  // Room for one record per bar, so that the bars never move the series.
  // A ticker's row holds a value only while it has open trades: with a limit
  // on open positions, no bar has more rows with values than the limit.
  if (outputs.ticker_series) {
    series.per_ticker_equity.resize(tickers);
    series.per_ticker_market_value.resize(tickers);
  }
  if (outputs.ticker_series && settings.max_positions > 0) {
    const std::size_t rows_per_bar = static_cast<std::size_t>(std::min<std::uint64_t>(settings.max_positions, tickers));
    series.per_ticker_equity.reserve_bars(n, rows_per_bar);
    series.per_ticker_market_value.reserve_bars(n, rows_per_bar);
  }
  series.equity_array.reserve(n + 1);
  series.equity_worst_array.reserve(n + 1);
  if (outputs.account_series) {
    for (SeriesValues* list : {&series.cash_array, &series.collateral_array, &series.borrowing_array}) {
      list->reserve(n + 1);
    }
  }
  // Room for the trades the entry signals may open, set up once: each
  // ticker's list and the closed set, within a bound (a run with many
  // tickers, most of whose entries the limits refuse, grows its lists as
  // they fill instead).
  if (settings.mode != BacktestMode::Rotational) {
    constexpr std::size_t kMostTradesSetUp = 256;
    std::size_t set_up = 0;
    for (std::size_t t = 0; t < tickers && set_up < kMostTradesSetUp; ++t) {
      std::size_t entries = 0;
      for (const auto& entry : ticker_signals[t].signals) {
        const SignalType type = entry.second.signal_type;
        entries += type == SignalType::Buy || type == SignalType::Short ? 1 : 0;
      }
      entries = std::min(entries, kMostTradesSetUp - set_up);
      if (entries > 0) book.expect_trades(t, entries);
      set_up += entries;
    }
    book.closed_trades.reserve(book.closed_trades.size() + set_up);
  }
  start_opportunity_legs();
}

}  // namespace zir
