// The intraday session rules applied to a run's signals: no entries outside
// regular trading hours, and a forced exit before the close.
#include <cmath>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/context/data_side.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using context_detail::array_op;

// A per-bar mask over the dates, row by row: values and the row length.
struct BarMask {
  // Rows lie one after another: bar t of row j is at j * row_length + t.
  std::vector<double> values;
  std::size_t row_length = 0;
};

// Runs `per_row` (ticker, stamps) -> values over each row of the dates: row
// j of 2-D dates uses the j-th row ticker (the first beyond the list); other
// dates use the first ticker for every bar.
template <class PerRow>
BarMask mask_over_dates(const Array& dates, std::span<const Ticker> tickers, const char* no_row_ticker,
                        const char* no_ticker, PerRow&& per_row) {
  const std::span<const std::int64_t> stamps = array_op([&] { return dates.values<std::int64_t>(); });
  BarMask mask;
  if (dates.rank() == 2) {
    if (tickers.empty()) throw InterpreterError::runtime(no_row_ticker);
    const std::size_t rows = dates.dim(0);
    mask.row_length = dates.dim(1);
    mask.values.reserve(stamps.size());
    for (std::size_t j = 0; j < rows; ++j) {
      const Ticker& ticker = j < tickers.size() ? tickers[j] : tickers.front();
      // Each row is judged by its own ticker's hours and zone. With a row length of 3, row 1
      // receives stamps 3 to 5.
      const std::vector<double> row = per_row(ticker, stamps.subspan(j * mask.row_length, mask.row_length));
      mask.values.insert(mask.values.end(), row.begin(), row.end());
    }
    return mask;
  }
  if (tickers.empty()) throw InterpreterError::runtime(no_ticker);
  mask.values = per_row(tickers.front(), stamps);
  // Setting the row length to the number of stamps marks this as a one-row mask, which
  // replace_where may repeat over the rows of a batch.
  mask.row_length = stamps.size();
  return mask;
}

// The signal as f64 with every masked bar (value > 0.5 equal to `where`)
// replaced by `replacement`. A mask of one row applies to every row of a
// batch signal of the same bar count.
Array replace_where(const Array& signal, const BarMask& mask, bool where, double replacement) {
  return array_op([&] {
    // The cast makes the result f64 whatever the signal's element type was, so a rewritten column
    // can change its type.
    const Array values = signal.cast(DType::F64);
    const std::span<const double> in = values.values<double>();
    const bool same = in.size() == mask.values.size();
    // Two fits are accepted: equal element counts, or a one-row mask as long as the signal's last
    // dimension. A 2 x 3 signal takes a mask of 3 values; a 2 x 4 signal with that mask throws.
    if (!same && !(mask.values.size() == mask.row_length && values.shape().last_dim() == mask.row_length)) {
      throw ArrayError(ArrayErrorKind::ShapeMismatch, "signal of shape " + values.shape().to_string() +
                                                          " does not fit the session mask of " +
                                                          std::to_string(mask.values.size()) + " bars");
    }
    ArrayBuilder<double> out(values.shape());
    for (std::size_t i = 0; i < in.size(); ++i) {
      // A one-row mask is reused by position: with 3 bars, element 4 of the signal reads flag 1.
      // The zero check keeps the remainder from dividing by zero.
      const double flag = mask.values[same ? i : (mask.row_length == 0 ? 0 : i % mask.row_length)];
      // With where false, a flag of 1 keeps the bar and a flag of 0 replaces it; with where true
      // it is the other way round. A NaN flag compares as not set.
      out.data()[i] = (flag > 0.5) == where ? replacement : in[i];
    }
    return std::move(out).build();
  });
}

// The span points into the arguments, so it is valid only while the ticker members stay unchanged.
// A batch takes precedence over the single ticker, even an empty one, and mask_over_dates then
// throws.
std::span<const Ticker> row_tickers(const std::optional<std::vector<Ticker>>& batch,
                                    const std::optional<Ticker>& single) {
  if (batch) return *batch;
  if (single) return {&*single, 1};
  return {};
}

}  // namespace

// All four columns are overwritten, and an absent argument removes its column, so callers must
// pass on the ones they want to keep.
void DataSide::install_signal_columns(std::optional<Array> buy, std::optional<Array> sell,
                                        std::optional<Array> short_, std::optional<Array> cover) {
  // This may swap in a private copy of the bars, after which a reference taken from current_data_
  // earlier can be stale.
  BarColumns& data = writable_data();
  data.buy = std::move(buy);
  data.sell = std::move(sell);
  data.short_ = std::move(short_);
  data.cover = std::move(cover);
}

void DataSide::apply_intraday_force_rth() {
  if (const Value* option = get_option("IntradayForceRTH")) {
    // Only a Boolean false turns the rule off. An absent option or a value of another kind leaves
    // it on.
    if (const bool* on = option->get_if<bool>(); on != nullptr && !*on) return;
  }
  if (!current_data_ || !current_data_->bar_size.is_intraday()) return;
  if (!current_tickers_ && !current_ticker_) return;

  const std::optional<std::string> zone_name = active_segment_timezone();
  // The view points into zone_name, which therefore has to outlive the mask computation.
  const std::optional<std::string_view> preferred =
      zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;
  const BarColumns& data = *current_data_;
  const BarMask in_session = mask_over_dates(
      data.dates, row_tickers(current_tickers_, current_ticker_), "No ticker for RTH mask row", "No ticker for RTH mask",
      [&](const Ticker& ticker, std::span<const std::int64_t> stamps) {
        return rth_mask(stamps, infer_market_timezone(ticker, preferred), infer_market_open_time(ticker),
                        infer_market_close_time(ticker));
      });

  auto clear_outside = [&](const std::optional<Array>& signal) -> std::optional<Array> {
    if (!signal) return std::nullopt;
    return replace_where(*signal, in_session, false, 0.0);
  };
  // All four results are finished before the install, because they read from data, which the
  // install may replace.
  std::optional<Array> buy = clear_outside(data.buy);
  std::optional<Array> sell = clear_outside(data.sell);
  std::optional<Array> short_ = clear_outside(data.short_);
  std::optional<Array> cover = clear_outside(data.cover);
  install_signal_columns(std::move(buy), std::move(sell), std::move(short_), std::move(cover));
}

void DataSide::apply_intraday_force_exit() {
  const Value* enabled = get_option("IntradayForceExitAtClose");
  const bool* on = enabled == nullptr ? nullptr : enabled->get_if<bool>();
  // Unlike the regular-hours rule, this one is off by default and needs a Boolean true.
  if (on == nullptr || !*on) return;
  if (!current_data_ || !current_data_->bar_size.is_intraday()) return;

  double minutes = 0.0;
  // The lead is checked only once the rule is on and the bars are intraday, so a bad value goes
  // unreported on daily bars. Without the option the lead is 0.
  if (const Value* option = get_option("IntradayForceExitMinutesBefore")) {
    if (const std::int64_t* integer = option->get_if<std::int64_t>()) {
      minutes = static_cast<double>(*integer);
    } else if (const double* number = option->get_if<double>()) {
      minutes = *number;
    } else {
      throw InterpreterError::invalid_args("IntradayForceExitMinutesBefore", "Expected numeric option value");
    }
  }
  // NaN would pass both comparisons, hence the separate finiteness test. The range also keeps the
  // rounded lead between 0 and 86400 seconds.
  if (!std::isfinite(minutes) || minutes < 0.0 || minutes >= 1440.0) {
    throw InterpreterError::invalid_args("IntradayForceExitMinutesBefore", "Expected minutes in [0, 1440)");
  }
  // Fractions of a minute are allowed and rounded to whole seconds: 2.5 minutes give 150.
  const std::int64_t lead = std::llround(minutes * 60.0);
  const auto bar_seconds = static_cast<std::int64_t>(ta::bar_size_seconds(current_data_->bar_size));
  if (!current_tickers_ && !current_ticker_) return;

  const std::optional<std::string> zone_name = active_segment_timezone();
  const std::optional<std::string_view> preferred =
      zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;
  const BarColumns& data = *current_data_;
  const BarMask exit_bars = mask_over_dates(
      data.dates, row_tickers(current_tickers_, current_ticker_), "No ticker for force-exit row",
      "No ticker for force-exit", [&](const Ticker& ticker, std::span<const std::int64_t> stamps) {
        // The lead moves the closing time passed to the mask forward: 5 minutes put it 300 seconds
        // before the ticker's close. The bar length goes along because stamps alone do not tell
        // how long a bar lasts.
        return force_exit_mask(stamps, infer_market_timezone(ticker, preferred), bar_seconds,
                               infer_market_close_time(ticker) - lead);
      });

  // An exit column is 1 on exit bars where its entry exists; elsewhere it
  // keeps its own values (0 when the script set none).
  auto exit_column = [&](const std::optional<Array>& entry, const std::optional<Array>& exit) -> std::optional<Array> {
    // What counts is whether the entry column exists, not its values: a Buy column of zeros still
    // gets exits. Without an entry column the exit column passes through unchanged.
    if (!entry) return exit;
    const Array base = exit ? *exit : array_op([&] { return Array::zeros(entry->shape(), DType::F64); });
    return replace_where(base, exit_bars, true, 1.0);
  };
  auto no_entry = [&](const std::optional<Array>& entry) -> std::optional<Array> {
    if (!entry) return std::nullopt;
    return replace_where(*entry, exit_bars, true, 0.0);
  };
  // Exits are forced and entries cleared on the same bars. With Buy 1, 0, 1, no Sell and only the
  // last bar an exit bar, Sell becomes 0, 0, 1 and Buy becomes 1, 0, 0.
  std::optional<Array> sell = exit_column(data.buy, data.sell);
  std::optional<Array> cover = exit_column(data.short_, data.cover);
  std::optional<Array> buy = no_entry(data.buy);
  std::optional<Array> short_ = no_entry(data.short_);
  install_signal_columns(std::move(buy), std::move(sell), std::move(short_), std::move(cover));
}

}  // namespace zir
