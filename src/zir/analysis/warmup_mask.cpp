#include "zir/analysis/warmup_mask.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// An array seen as rows of bars: the last dimension is the bar axis.
struct RowLayout {
  std::size_t rows = 0;
  std::size_t bars = 0;
};

RowLayout row_layout(const Array& array) {
  if (array.rank() == 0) return {1, 1};
  const std::size_t bars = array.dim(array.rank() - 1);
  if (bars == 0) return {0, 0};
  return {array.element_count() / bars, bars};
}

Array masked(const Array& signal, std::span<const std::int64_t> dates, RowLayout date_layout,
             std::int64_t warmup_end) {
  const Array values = signal.cast(DType::F64);
  const RowLayout layout = row_layout(values);
  ArrayBuilder<double> out(values.shape());
  const std::span<const double> in = values.values<double>();
  std::copy(in.begin(), in.end(), out.data());
  for (std::size_t row = 0; row < layout.rows; ++row) {
    if (date_layout.rows != 1 && row >= date_layout.rows) break;
    const std::size_t date_row = date_layout.rows == 1 ? 0 : row;
    const std::span<const std::int64_t> row_dates = dates.subspan(date_row * date_layout.bars, date_layout.bars);
    const std::size_t count = std::min(layout.bars, row_dates.size());
    double* row_values = out.data() + row * layout.bars;
    for (std::size_t i = 0; i < count; ++i) {
      if (row_dates[i] < warmup_end) row_values[i] = 0.0;
    }
  }
  return std::move(out).build();
}

}  // namespace

void mask_warmup_signals(NamedArrays& results, UtcDateTime warmup_end) {
  const auto date_entry = results.find("Date");
  if (date_entry == results.end()) throw InterpreterError::runtime("Missing signal dates");
  try {
    const Array dates = date_entry->second;  // shared: the buffer outlives the replacements below
    const std::span<const std::int64_t> date_values = dates.values<std::int64_t>();
    const RowLayout date_layout = row_layout(dates);
    // Whole-second bar times t are earlier than the end exactly when t is
    // below the end rounded up to a whole second.
    const std::int64_t end = std::chrono::ceil<std::chrono::seconds>(warmup_end).time_since_epoch().count();
    for (std::string_view name : {"Buy", "Sell", "Short", "Cover"}) {
      const auto entry = results.find(std::string(name));
      if (entry == results.end()) continue;
      entry->second = masked(entry->second, date_values, date_layout, end);
    }
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
}

}  // namespace zir
