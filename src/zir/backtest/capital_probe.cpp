/*
 * Gathers what the raw signals at index 0 of the context say about one instrument's sizing. The
 * closes come first, because the bar they settle is then the index for the date and for both parts
 * of the position size. Without a usable close the probe throws, whereas an unreadable date or
 * absent sizing leaves those fields as constructed. Entries are counted over the whole window, not
 * just up to that bar.
 */
#include "zir/backtest/capital_probe.h"

#include <cmath>

#include "zir/context/column_ops.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

std::vector<double> entry_values(const RawSignals& signals, std::string_view name) {
  const Array* array = signals.find(name);
  return array == nullptr ? std::vector<double>{} : tensor_f64(*array);
}

std::size_t count_signals(const std::vector<double>& values) {
  std::size_t count = 0;
  for (const double value : values) {
    // Negative values count too: {NaN, 0, 1, -1} gives 2.
    if (std::isfinite(value) && value != 0.0) ++count;
  }
  return count;
}

// The value at the reference bar when finite, else the last finite value.
std::optional<double> value_at_or_last(const std::vector<double>& values, std::size_t bar) {
  // A size held in a single element still applies: with values {0.5} and bar 3 the lookup falls
  // through to 0.5.
  if (bar < values.size() && std::isfinite(values[bar])) return values[bar];
  for (std::size_t i = values.size(); i > 0; --i) {
    if (std::isfinite(values[i - 1])) return values[i - 1];
  }
  return std::nullopt;
}

std::vector<double> tuple_element(const Tuple& pair, std::size_t index) {
  const Array* array = pair[index].get_if<Array>();
  return array == nullptr ? std::vector<double>{} : tensor_f64(*array);
}

}  // namespace

std::vector<double> tensor_f64(const Array& array) {
  return context_detail::array_op([&] { return array.flatten().cast(DType::F64).to_f64_vector(); });
}

InstrumentSizingProbe probe_current_instrument(const ZirContext& context, const Ticker& ticker) {
  const RawSignals signals = context.get_raw_signals(0);
  const std::vector<double> closes = entry_values(signals, "Close");
  std::optional<std::size_t> reference;
  for (std::size_t i = closes.size(); i > 0; --i) {
    if (std::isfinite(closes[i - 1]) && closes[i - 1] > 0.0) {
      reference = i - 1;
      break;
    }
  }
  if (!reference) {
    throw InterpreterError::runtime("No valid close price for " + ticker.to_string() + " in the probe window");
  }
  const std::size_t bar = *reference;

  InstrumentSizingProbe probe;
  probe.ticker = ticker;
  probe.last_close = closes[bar];
  // Bars without a usable close are included: closes {10, 12, NaN, 0} give bar 1, last_close 12
  // and bar_count 4.
  probe.bar_count = closes.size();

  if (const Array* dates = signals.find("Date")) {
    try {
      const std::vector<UtcDateTime> times = tensor_to_utc_dates(*dates);
      if (bar < times.size()) probe.last_date = format_rfc3339_utc(times[bar]);
    } catch (const InterpreterError&) {
      // An unreadable date leaves the date unknown.
    }
  }

  std::optional<Value> sizing;
  try {
    sizing = context.get_reserved_variable(ReservedVariable::PositionSize);
  } catch (const InterpreterError&) {
    // Never set: the script does not size its positions.
  }
  if (sizing) {
    if (const Tuple* pair = sizing->get_if<Tuple>(); pair != nullptr && pair->size() == 2) {
      const std::optional<double> size = value_at_or_last(tuple_element(*pair, 0), bar);
      const std::optional<double> method = value_at_or_last(tuple_element(*pair, 1), bar);
      // The range is checked before the cast, since converting a double that does not fit the
      // integer type is undefined. The cast drops a fraction, so 2.7 becomes method 2, while 4.5
      // is rejected.
      if (size && method && *method >= 0.0 && *method <= 4.0) {
        probe.position_size = *size;
        probe.position_size_method = static_cast<std::uint8_t>(*method);
      }
    }
  }

  probe.buy_bars = count_signals(entry_values(signals, "Buy"));
  probe.short_bars = count_signals(entry_values(signals, "Short"));
  return probe;
}

}  // namespace zir
