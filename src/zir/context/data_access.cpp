// Reading the current bars by ticker, field and date; aligning a batch onto
// one date axis; trimming before an accounting start; copying cache entries;
// merging the per-ticker signal columns of a batch.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/context/bar_batch_memo.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace {

using context_detail::array_op;
using context_detail::type_error;

// Serves reads from the current bars and replaces them with reshaped versions. Readers pick a
// column, narrow it to one ticker's row and then to a bar range; date ranges need a 1-D date axis,
// so a batch has to be aligned first. Writers copy the current BarColumns, rebuild the affected
// columns and only then call replace_current_data, so an error while rebuilding leaves the current
// bars in place. When the dates or rows change, refresh_ta_segment_layout follows the replacement.
constexpr const char* kNoTickerSelected = "No current ticker selected";

// Returns null for anything but one of the six known letters; get_ticker_tensor turns that into a
// type error. "M" is missing here because the mask may have to be made up on the spot rather than
// pointed to.
const Array* field_column(const BarColumns& data, std::string_view field) {
  if (field.size() != 1) return nullptr;
  switch (field[0]) {
    case 'O': return &data.open;
    case 'H': return &data.high;
    case 'L': return &data.low;
    case 'C': return &data.close;
    case 'V': return &data.volume;
    case 'D': return &data.dates;
    default: return nullptr;
  }
}

// The optional columns in the order alignment and trimming rebuild them.
using OptionalColumn = std::optional<Array> BarColumns::*;
// Rebuilding starts from a copy of the old bars, so an optional column missing from this list
// would keep its old shape beside the new ones. presence_mask, position_size and
// position_size_method are handled separately by each user of the list.
constexpr OptionalColumn kOptionalColumns[] = {
    &BarColumns::open_interest, &BarColumns::average,     &BarColumns::buy,         &BarColumns::sell,
    &BarColumns::short_,        &BarColumns::cover,       &BarColumns::buy_price,   &BarColumns::sell_price,
    &BarColumns::short_price,   &BarColumns::cover_price, &BarColumns::filter,      &BarColumns::exclude,
    &BarColumns::position_score};

// One ticker's gather indices onto the common axis: -1 where the ticker has
// no bar of its own on that date.
struct AlignmentIndices {
  // Row-major, ticker r and axis date u at r * length + u, as are the other two. The -1 entries
  // make gather write its fill value.
  std::vector<std::int64_t> exact;
  // Never -1: a date without a bar points at a neighbouring bar of the same ticker, which leaves
  // no gaps in the column gathered with it.
  std::vector<std::int64_t> carry;
  // 1 where the ticker has its own bar, else 0; it becomes the presence mask unchanged.
  std::vector<std::uint8_t> present;
};


// The same check, message and order as converting every date with
// tensor_to_utc_dates, without building the dates.
void check_bar_times(std::span<const std::int64_t> stamps) {
  for (const std::int64_t value : stamps) {
    // Zero is padding and not a date, so it passes without conversion.
    if (value != 0 && !utc_from_unix_seconds(value)) {
      throw InterpreterError::runtime("Bar time out of range: " + std::to_string(value));
    }
  }
}

// The dates (padding skipped) of the first row when every row has exactly
// the same strictly increasing dates; empty otherwise.
std::vector<std::int64_t> shared_row_dates(std::span<const std::int64_t> stamps, std::size_t rows, std::size_t width) {
  // For example, rows {10, 20, 0} and {10, 20, 0} give {10, 20}, while {10, 20, 0} and {10, 30, 0}
  // give an empty result. A first row with nothing but padding also gives an empty result, so the
  // caller cannot tell it from differing rows and takes the general path.
  std::vector<std::int64_t> first;
  first.reserve(width);
  for (std::size_t b = 0; b < width; ++b) {
    const std::int64_t stamp = stamps[b];
    if (stamp == 0) continue;
    if (!first.empty() && stamp <= first.back()) return {};
    first.push_back(stamp);
  }
  for (std::size_t r = 1; r < rows; ++r) {
    std::size_t next = 0;
    for (std::size_t b = 0; b < width; ++b) {
      const std::int64_t stamp = stamps[r * width + b];
      if (stamp == 0) continue;
      // The size test comes first: a row with more dates than the first row would otherwise read
      // past the end of first.
      if (next == first.size() || first[next] != stamp) return {};
      ++next;
    }
    // Catches a row that matches so far but stops early, such as {10, 0} against {10, 20}.
    if (next != first.size()) return {};
  }
  return first;
}

// The sorted union of the rows' dates: merged when every row is strictly
// increasing, sorted otherwise.
std::vector<std::int64_t> date_union(const std::vector<std::vector<std::int64_t>>& own) {
  // adjacent_find with greater_equal looks for a neighbour pair that is equal or falling; finding
  // none means the row is strictly increasing, which set_union below relies on for a sorted result
  // without repeats.
  const bool increasing = std::all_of(own.begin(), own.end(), [](const std::vector<std::int64_t>& dates) {
    return std::adjacent_find(dates.begin(), dates.end(), std::greater_equal<>()) == dates.end();
  });
  std::vector<std::int64_t> axis;
  if (increasing) {
    std::vector<std::int64_t> merged;
    for (const std::vector<std::int64_t>& dates : own) {
      // A row equal to the axis so far adds nothing, so tickers on the same calendar cost a
      // comparison and no merge.
      if (dates == axis) continue;
      merged.clear();
      merged.reserve(axis.size() + dates.size());
      // Dates in both inputs come out once: {1, 3} and {2, 3} give {1, 2, 3}.
      std::set_union(axis.begin(), axis.end(), dates.begin(), dates.end(), std::back_inserter(merged));
      axis.swap(merged);
    }
    return axis;
  }
  for (const std::vector<std::int64_t>& dates : own) axis.insert(axis.end(), dates.begin(), dates.end());
  std::sort(axis.begin(), axis.end());
  axis.erase(std::unique(axis.begin(), axis.end()), axis.end());
  return axis;
}

template <StoredElement T>
Array gather_typed(const Array& column, std::size_t rows, std::size_t axis_length,
                   const std::vector<std::int64_t>& indices, T fill) {
  // T has to match the column's dtype, which the switch in gather ensures. A 1-D column has one
  // row that serves every ticker, so its row offset stays 0; a 2-D column needs at least `rows`
  // rows.
  const std::span<const T> source = column.values<T>();
  const bool per_row = column.rank() == 2;
  const std::size_t row_length = column.shape().last_dim();
  if (per_row && column.dim(0) < rows) {
    throw ArrayError(ArrayErrorKind::OutOfRange, "column of shape " + column.shape().to_string() + " has fewer than " +
                                                     std::to_string(rows) + " rows");
  }
  ArrayBuilder<T> out(Shape{rows, axis_length});
  T* target = out.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const T* row = source.data() + (per_row ? r * row_length : 0);
    for (std::size_t u = 0; u < axis_length; ++u) {
      const std::int64_t index = indices[r * axis_length + u];
      if (index < 0) {
        // Tested before the cast below, since -1 turned into an unsigned index would look like a
        // huge bar number and throw instead of being filled.
        target[r * axis_length + u] = fill;
      } else if (static_cast<std::size_t>(index) >= row_length) {
        throw ArrayError(ArrayErrorKind::OutOfRange, "bar " + std::to_string(index) + " outside a row of " +
                                                         std::to_string(row_length) + " bars");
      } else {
        target[r * axis_length + u] = row[index];
      }
    }
  }
  return std::move(out).build();
}

// The column rebuilt as rows x axis bars from each ticker's row (or from the
// whole column when it is 1-D).
Array gather(const Array& column, std::size_t rows, std::size_t axis_length, const std::vector<std::int64_t>& indices) {
  if (column.rank() != 1 && column.rank() != 2) {
    throw InterpreterError(ArrayError(ArrayErrorKind::ShapeMismatch,
                                      "cannot align a column of shape " + column.shape().to_string()));
  }
  return array_op([&] {
    switch (column.dtype()) {
      case DType::F64:
        // Float columns mark a missing bar with NaN. The integer and byte columns cannot hold one
        // and use 0, so volume and byte flags read as zero there.
        return gather_typed<double>(column, rows, axis_length, indices, std::numeric_limits<double>::quiet_NaN());
      case DType::I64: return gather_typed<std::int64_t>(column, rows, axis_length, indices, 0);
      case DType::U8: return gather_typed<std::uint8_t>(column, rows, axis_length, indices, 0);
      default: break;
    }
    throw type_error("Unsupported tensor dtype: " + context_detail::dtype_label(column.dtype()));
  });
}

// gather() with every row taking every bar of its own: a column already
// of that shape is its own answer (arrays never change); any other goes
// through gather() for its shape, type and range checks.
Array gather_all(const Array& column, std::size_t rows, std::size_t width) {
  // A 2 x 3 double column asked for as 2 x 3 is returned without copying bars. A 1-D column of 3
  // bars gets the indices 0, 1, 2 for each row and comes back as 2 x 3. The dtype test keeps an
  // unsupported type from slipping through the shortcut, so it fails here as it would in gather.
  const DType dtype = column.dtype();
  if (column.rank() == 2 && column.dim(0) == rows && column.dim(1) == width &&
      (dtype == DType::F64 || dtype == DType::I64 || dtype == DType::U8)) {
    return column;
  }
  std::vector<std::int64_t> indices(rows * width);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t b = 0; b < width; ++b) indices[r * width + b] = static_cast<std::int64_t>(b);
  }
  return gather(column, rows, width, indices);
}

}  // namespace

// The row length n comes from the dates whatever the field, and the chosen column is narrowed to
// it. For a 1-D column ticker_index has no effect on the row taken. Field "M" without a stored
// mask gives n ones, so callers need not handle a missing mask. With bar_index the result is that
// one bar instead of the row.
Array DataSide::get_ticker_tensor(std::size_t ticker_index, std::string_view field,
                                    std::optional<std::size_t> bar_index) const {
  const BarColumns& data = require_data("No current ticker data");
  const std::size_t n =
      array_op([&] { return data.dates.rank() == 1 ? data.dates.dim(0) : data.dates.row(ticker_index).dim(0); });
  Array column;
  if (field == "M") {
    if (!data.presence_mask) {
      column = array_op([&] { return Array::full(Shape::vector(n), 1.0, DType::U8); });
    } else {
      column = *data.presence_mask;
    }
  } else if (const Array* chosen = field_column(data, field)) {
    column = *chosen;
  } else {
    throw type_error("Invalid field");
  }
  return array_op([&] {
    Array row = column.rank() >= 2 ? column.row(ticker_index) : column;
    row = row.narrow(0, 0, n);
    return bar_index ? row.row(*bar_index) : row;
  });
}

// Returns a half-open bar range whose end date is inclusive. With bars on days 1, 2, 3 and 5,
// start 2 and end 3 give first bar 1 and end bar 3, which covers days 2 and 3. No end date leaves
// the second value empty. A range that falls in a gap, such as 4 to 4, holds no bar and throws.
std::pair<std::size_t, std::optional<std::size_t>> DataSide::date_range_to_bar_range(
    UtcDateTime start, std::optional<UtcDateTime> end) const {
  const BarColumns& data = require_data("No current ticker data available");
  if (data.dates.rank() >= 2) {
    throw InterpreterError::runtime(
        "Cannot convert date range to bar range for batched data. Please align data first.");
  }
  const std::vector<UtcDateTime> dates = tensor_to_utc_dates(data.dates);
  const auto first = std::find_if(dates.begin(), dates.end(), [&](UtcDateTime date) { return date >= start; });
  if (first == dates.end()) throw InterpreterError::runtime("Start date is after all available dates");
  const auto first_bar = static_cast<std::size_t>(first - dates.begin());
  if (!end) return {first_bar, std::nullopt};
  const auto after = std::find_if(dates.begin(), dates.end(), [&](UtcDateTime date) { return date > *end; });
  const auto end_bar = static_cast<std::size_t>(after - dates.begin());
  if (first_bar >= end_bar) throw InterpreterError::runtime("End date must be after start date");
  return {first_bar, end_bar};
}

Array DataSide::get_ticker_range_tensor(std::size_t ticker_index, std::string_view field, UtcDateTime start,
                                          std::optional<UtcDateTime> end, std::optional<std::size_t> end_bar) const {
  // Named copies rather than a structured binding: clang 14 (the fuzzing
  // build) cannot capture bindings in a lambda.
  const auto range = date_range_to_bar_range(start, end);
  const std::size_t first_bar = range.first;
  const std::optional<std::size_t> end_of_range = range.second;
  const Array column = get_ticker_tensor(ticker_index, field);
  return array_op([&] {
    // An explicit end_bar wins over the end date, though the date has already been checked by
    // then. With neither, the slice runs to the end of the column.
    const std::size_t stop = end_bar ? *end_bar : end_of_range ? *end_of_range : column.dim(0);
    // Both values are unsigned, so without this test the subtraction below would wrap to a huge
    // length. Equal values pass and ask for zero bars.
    if (stop < first_bar) {
      throw ArrayError(ArrayErrorKind::OutOfRange,
                       "end bar " + std::to_string(stop) + " before first bar " + std::to_string(first_bar));
    }
    return column.narrow(0, first_bar, stop - first_bar);
  });
}

std::vector<UtcDateTime> DataSide::get_dates() const {
  return tensor_to_utc_dates(require_data(kNoTickerSelected).dates);
}

// Scans each row backwards past its zero padding: {10, 20, 0} and {10, 0, 0} give 20 and 10. A row
// of padding alone gives 0. An aligned batch has one shared 1-D axis, so it gives one date and not
// one per ticker.
std::vector<UtcDateTime> DataSide::get_last_dates() const {
  const BarColumns& data = require_data(kNoTickerSelected);
  const std::span<const std::int64_t> seconds = array_op([&] { return data.dates.values<std::int64_t>(); });
  const std::size_t row_length = data.dates.shape().last_dim();
  std::vector<std::int64_t> last;
  for (std::size_t begin = 0; row_length > 0 && begin < seconds.size(); begin += row_length) {
    std::int64_t found = 0;
    for (std::size_t i = begin + row_length; i > begin; --i) {
      if (seconds[i - 1] != 0) {
        found = seconds[i - 1];
        break;
      }
    }
    last.push_back(found);
  }
  return tensor_to_utc_dates(Array::from_vector(std::move(last)));
}

namespace {

// The rows of a batch (two or more) on one date axis: every date any ticker
// has, each ticker's bars at its own dates and its close carried over the
// others, a presence mask of the bars it has.
std::shared_ptr<const BarColumns> align_rows(const BarColumns& data) {
  const std::span<const std::int64_t> stamps = array_op([&] { return data.dates.values<std::int64_t>(); });
  const std::size_t rows = data.dates.dim(0);
  const std::size_t width = data.dates.shape().last_dim();

  // Most batches share one calendar: the axis is then the first row's
  // dates, found with one comparison pass per row.
  std::vector<std::int64_t> axis = shared_row_dates(stamps, rows, width);
  // Every date must be one the calendar can name; on one calendar the first
  // row holds every date in the order the rows do.
  check_bar_times(axis.empty() ? stamps : std::span<const std::int64_t>(axis));
  // An axis as long as the rows means no slot was padding: the first row filled all of them and
  // the others matched it date for date. Bar b is then the same date in every row, and no index
  // tables are needed.
  if (!axis.empty() && axis.size() == width) {
    // Every ticker has a bar on every date: each column is its own
    // alignment.
    auto aligned = std::make_shared<BarColumns>(data);
    aligned->open = gather_all(data.open, rows, width);
    aligned->high = gather_all(data.high, rows, width);
    aligned->low = gather_all(data.low, rows, width);
    aligned->close = gather_all(data.close, rows, width);
    aligned->volume = gather_all(data.volume, rows, width);
    for (const OptionalColumn column : kOptionalColumns) {
      if (data.*column) (*aligned).*column = gather_all(*(data.*column), rows, width);
    }
    if (data.position_size && data.position_size_method) {
      aligned->position_size = gather_all(*data.position_size, rows, width);
      aligned->position_size_method = gather_all(*data.position_size_method, rows, width);
    }
    // The dates turn from tickers x bars into a single 1-D axis. That is what lets
    // align_tickers_data recognise the result and return at once on a second call.
    aligned->dates = Array::from_vector(std::move(axis));
    aligned->presence_mask = array_op(
        [&] { return Array::from_vector(std::vector<std::uint8_t>(rows * width, 1), Shape{rows, width}); });
    return aligned;
  }

  // Each ticker's own dates (padding skipped) and the union of all of them.
  std::vector<std::vector<std::int64_t>> own(rows);
  // Positions in own[r] are later used as bar positions in the ticker's row, so padding has to sit
  // after the last bar, where pad_end puts it.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t b = 0; b < width; ++b) {
      const std::int64_t stamp = stamps[r * width + b];
      if (stamp != 0) own[r].push_back(stamp);
    }
  }
  // The axis is already set when all rows share a calendar but carry padding, for example 3 dates
  // in rows of width 4; the union would only find the same 3 dates again.
  if (axis.empty()) axis = date_union(own);
  const std::size_t length = axis.size();

  // One forward merge per ticker over its own dates and the axis.
  AlignmentIndices indices;
  indices.exact.resize(rows * length);
  indices.carry.resize(rows * length);
  indices.present.resize(rows * length);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<std::int64_t>& dates = own[r];
    // p only moves forward, so one pass covers the row. For own dates {1, 3} on the axis {1, 2,
    // 3}, exact becomes {0, -1, 1}, carry {0, 0, 1} and present {1, 0, 1}.
    std::size_t p = 0;
    for (std::size_t u = 0; u < length; ++u) {
      while (p < dates.size() && dates[p] < axis[u]) ++p;
      const std::size_t at = r * length + u;
      if (p < dates.size() && dates[p] == axis[u]) {
        indices.exact[at] = static_cast<std::int64_t>(p);
        indices.carry[at] = static_cast<std::int64_t>(p);
        indices.present[at] = 1;
      } else {
        // No bar of its own: the last bar before the date (the first bar for
        // a date before the ticker's first bar).
        indices.exact[at] = -1;
        indices.carry[at] = p == 0 ? 0 : static_cast<std::int64_t>(p - 1);
        indices.present[at] = 0;
      }
    }
  }

  auto aligned = std::make_shared<BarColumns>(data);
  aligned->open = gather(data.open, rows, length, indices.exact);
  aligned->high = gather(data.high, rows, length, indices.exact);
  aligned->low = gather(data.low, rows, length, indices.exact);
  // Close alone uses the carry indices: closes 10 and 12 in the example above become 10, 10, 12.
  // Open and high have NaN on the middle date, so a price there does not mean a bar exists; the
  // presence mask tells.
  aligned->close = gather(data.close, rows, length, indices.carry);
  aligned->volume = gather(data.volume, rows, length, indices.exact);
  for (const OptionalColumn column : kOptionalColumns) {
    if (data.*column) (*aligned).*column = gather(*(data.*column), rows, length, indices.exact);
  }
  if (data.position_size && data.position_size_method) {
    aligned->position_size = gather(*data.position_size, rows, length, indices.exact);
    aligned->position_size_method = gather(*data.position_size_method, rows, length, indices.exact);
  }
  aligned->dates = Array::from_vector(std::move(axis));
  aligned->presence_mask = array_op([&] { return Array::from_vector(std::move(indices.present), Shape{rows, length}); });
  return aligned;
}

}  // namespace

void DataSide::align_tickers_data() {
  const BarColumns& data = require_data("No current ticker data available for alignment");
  // Bars with 1-D dates are one ticker's or already aligned. A batch of one row returns here too
  // and keeps its 2-D shape.
  if (data.dates.rank() < 2 || data.dates.dim(0) == 1) return;
  std::shared_ptr<const BarColumns> aligned =
      batch_memo_ ? batch_memo_->aligned(current_data_, [&] { return align_rows(data); }) : align_rows(data);
  // data refers to the bars being replaced, so it must not be used from here on.
  replace_current_data(std::move(aligned));
  refresh_ta_segment_layout();
}

std::optional<Array> stack_per_ticker_optional(std::span<const std::shared_ptr<const BarColumns>> items,
                                               std::size_t bar_count, Device, const ColumnGetter& getter) {
  // The first item that has the column sets the dtype for the whole stack, and later rows are cast
  // to it. If no item has it, the result is empty and not a block of zeros.
  std::optional<DType> dtype;
  for (const auto& item : items) {
    if (item == nullptr) continue;
    if (const Array* array = getter(*item)) {
      dtype = array->dtype();
      break;
    }
  }
  if (!dtype) return std::nullopt;

  std::vector<Array> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    const Array* array = item == nullptr ? nullptr : getter(*item);
    if (array == nullptr) {
      rows.push_back(array_op([&] { return Array::zeros(Shape::vector(bar_count), *dtype); }));
      continue;
    }
    // An item's 2-D array counts by its first row only. Shorter rows are filled with zeros at the
    // end: 3 values for 5 bars become those 3 and two zeros. Longer ones throw, which also keeps
    // the unsigned fill count below from wrapping.
    Array flat = array_op([&] { return (array->rank() >= 2 ? array->row(0) : *array).flatten().cast(*dtype); });
    if (flat.element_count() > bar_count) {
      throw InterpreterError::runtime("Per-ticker signal length " + std::to_string(flat.element_count()) +
                                      " exceeds portfolio length " + std::to_string(bar_count));
    }
    rows.push_back(array_op([&] { return context_detail::append_fill(flat, bar_count - flat.element_count(), 0.0); }));
  }
  return array_op([&] { return Array::stack(rows); });
}

Array DataSide::TrimBefore::cut(const Array& array) const {
  // A rank of 0 would make rank() - 1 wrap.
  if (array.rank() == 0) throw InterpreterError::runtime("Expected a date-shaped accounting array");
  // Cutting the last dimension fits both a 1-D series and a tickers x bars array. With count 5 and
  // dropped 2, bars 2 to 4 remain.
  return array_op([&] { return array.narrow(array.rank() - 1, dropped, count - dropped); });
}

// Changes nothing itself: it returns the trimmed bars with the cut that made them, for apply_trim
// to install. The binary search needs ascending dates. A bar on the cutoff stays: dates 1, 2, 3, 5
// with cutoff 3 drop two bars. No result means there is nothing to drop.
std::optional<DataSide::TrimBefore> DataSide::plan_trim_before(UtcDateTime cutoff) const {
  const BarColumns& data = require_data(kNoTickerSelected);
  const std::shared_ptr<const std::vector<UtcDateTime>> converted =
      dates_memo_ ? dates_memo_->of(data.dates)
                  : std::make_shared<const std::vector<UtcDateTime>>(tensor_to_utc_dates(data.dates));
  const std::vector<UtcDateTime>& dates = *converted;
  const auto k = static_cast<std::size_t>(
      std::partition_point(dates.begin(), dates.end(), [&](UtcDateTime date) { return date < cutoff; }) -
      dates.begin());
  if (dates.empty() || k == 0) return std::nullopt;
  TrimBefore trim;
  trim.dropped = k;
  trim.count = dates.size();

  auto trimmed = std::make_shared<BarColumns>(data);
  for (Array* column : {&trimmed->open, &trimmed->high, &trimmed->low, &trimmed->close, &trimmed->volume,
                        &trimmed->dates}) {
    *column = trim.cut(*column);
  }
  for (const OptionalColumn column : kOptionalColumns) {
    if ((*trimmed).*column) (*trimmed).*column = trim.cut(*((*trimmed).*column));
  }
  if (trimmed->presence_mask) trimmed->presence_mask = trim.cut(*trimmed->presence_mask);
  if (trimmed->position_size) trimmed->position_size = trim.cut(*trimmed->position_size);
  if (trimmed->position_size_method) trimmed->position_size_method = trim.cut(*trimmed->position_size_method);
  trim.bars = std::move(trimmed);
  return trim;
}

// The plan must come from the bars that are current now, since its columns replace them whole. The
// request's start moves to the cutoff so that it agrees with the bars left.
void DataSide::apply_trim(TrimBefore trim, UtcDateTime cutoff) {
  replace_current_data(std::move(trim.bars));
  if (current_request_) current_request_->start_date = cutoff;
  refresh_ta_segment_layout();
}

// An empty row list leaves the batch alone; it does not remove every ticker. The new state is
// built in locals first, so a bad row number or a failed cut leaves bars, tickers and request as
// they were.
void DataSide::keep_ticker_rows(std::span<const std::size_t> rows) {
  if (!current_data_ || !current_tickers_ || rows.empty()) return;
  const std::vector<Ticker>& tickers = *current_tickers_;
  const std::size_t count = tickers.size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Strictly increasing rows rule out repeats and keep the batch order. They also make the size
    // test below sufficient: as many rows as tickers can only be all of them.
    if (rows[k] >= count || (k > 0 && rows[k] <= rows[k - 1])) {
      throw InterpreterError::runtime("Ticker rows to keep must be increasing rows of the batch");
    }
  }
  // Every row kept: the bars stay exactly as they are.
  if (rows.size() == count) return;

  // Only tickers x bars arrays lose rows; a shared date axis stays.
  const auto cut = [&](const Array& column) -> Array {
    if (column.rank() < 2 || column.dim(0) != count) return column;
    return array_op([&] {
      std::vector<Array> kept;
      kept.reserve(rows.size());
      for (const std::size_t row : rows) kept.push_back(column.row(row));
      return Array::stack(kept);
    });
  };
  auto narrowed = std::make_shared<BarColumns>(*current_data_);
  for (Array* column :
       {&narrowed->open, &narrowed->high, &narrowed->low, &narrowed->close, &narrowed->volume, &narrowed->dates}) {
    *column = cut(*column);
  }
  for (const OptionalColumn column : kOptionalColumns) {
    if ((*narrowed).*column) (*narrowed).*column = cut(*((*narrowed).*column));
  }
  for (std::optional<Array>* column :
       {&narrowed->presence_mask, &narrowed->position_size, &narrowed->position_size_method}) {
    if (*column) *column = cut(**column);
  }
  // Shadow arrays with a row per ticker must lose the same rows as the bars, or their rows would
  // no longer line up. Values that are not arrays stay as they are.
  std::vector<std::pair<ReservedVariable, Value>> shadows = price_shadows_;
  for (auto& [variable, value] : shadows) {
    if (const Array* array = value.get_if<Array>()) value = Value(cut(*array));
  }
  std::vector<Ticker> kept_tickers;
  kept_tickers.reserve(rows.size());
  for (const std::size_t row : rows) kept_tickers.push_back(tickers[row]);
  std::optional<DataRequest> request = current_request_;
  // The request of a batch is its last ticker's.
  if (request && !(kept_tickers.back() == tickers.back())) {
    // Keeping A and B out of A, B, C makes B the last ticker, so the request has to name B. Only
    // ticker and timezone are taken from the fresh request; the other settings of the batch
    // request stay.
    const DataRequest own =
        single_ticker_request(kept_tickers.back(), request->start_date, request->end_date, request->bar_size);
    request->ticker = own.ticker;
    request->timezone = own.timezone;
  }

  replace_current_data(std::move(narrowed));
  // Set after replace_current_data, so the narrowed shadows are what remains whatever that call
  // does to them.
  price_shadows_ = std::move(shadows);
  // The identity follows the first ticker kept, whereas the request follows the last.
  set_ticker_identity(kept_tickers.front());
  current_request_ = std::move(request);
  current_tickers_ = std::move(kept_tickers);
  refresh_ta_segment_layout();
}

// Touches only the cache, not the current ticker. A later request found there needs no provider
// call.
void DataSide::seed_ticker_cache(std::span<const std::pair<DataRequest, SharedTickerData>> entries) {
  for (const auto& [request, data] : entries) request_cache_.put(request, data);
}

// Expects one item per ticker, in row order; a null item becomes a row of zeros in each merged
// column. A merged column that no item has is cleared, even if the current bars had one.
void DataSide::apply_per_ticker_signal_data(std::span<const std::shared_ptr<const BarColumns>> items) {
  const BarColumns& data = require_data("No current ticker data available for signal merge");
  // Bars of one ticker (1-D) are a portfolio of one.
  const std::size_t tickers = data.open.rank() >= 2 ? data.open.dim(0) : 1;
  if (items.size() != tickers) {
    throw InterpreterError::runtime("Per-ticker signal count " + std::to_string(items.size()) +
                                    " does not match portfolio ticker count " + std::to_string(tickers));
  }
  const std::size_t bars = data.open.rank() >= 2 ? data.open.dim(1) : data.bar_count();

  auto merged = std::make_shared<BarColumns>(data);
  using Column = std::optional<Array> BarColumns::*;
  // open_interest and average are left out, so the copy keeps the values of the current bars for
  // them.
  static constexpr Column kMerged[] = {&BarColumns::buy,         &BarColumns::sell,        &BarColumns::short_,
                                       &BarColumns::cover,       &BarColumns::buy_price,   &BarColumns::sell_price,
                                       &BarColumns::short_price, &BarColumns::cover_price, &BarColumns::filter,
                                       &BarColumns::exclude,     &BarColumns::position_score};
  constexpr std::size_t kSignalColumns = std::size(kMerged);
  std::optional<Array> sizes;
  std::optional<Array> methods;
  // Indices 0 to 10 are the listed columns, 11 the sizes and 12 the methods. Each call writes only
  // its own target, so the result does not depend on their order.
  context_detail::for_each_column(kSignalColumns + 2, [&](std::size_t c) {
    if (c < kSignalColumns) {
      const Column column = kMerged[c];
      (*merged).*column = stack_per_ticker_optional(items, bars, device_, [column](const BarColumns& item) {
        const std::optional<Array>& held = item.*column;
        return held ? &*held : nullptr;
      });
    } else if (c == kSignalColumns) {
      // An item counts only if it has both size and method; one without the other is treated as
      // having neither, and both stacks get zeros in that row.
      sizes = stack_per_ticker_optional(items, bars, device_, [](const BarColumns& item) {
        return item.position_size && item.position_size_method ? &*item.position_size : nullptr;
      });
    } else {
      methods = stack_per_ticker_optional(items, bars, device_, [](const BarColumns& item) {
        return item.position_size && item.position_size_method ? &*item.position_size_method : nullptr;
      });
    }
  });
  // The two are set or cleared together, so a size from the old bars is never paired with a new
  // method.
  if (sizes && methods) {
    merged->position_size = std::move(sizes);
    merged->position_size_method = std::move(methods);
  } else {
    merged->position_size.reset();
    merged->position_size_method.reset();
  }
  // The bars did not change, so neither does the segment layout.
  replace_current_data(std::move(merged));
}

}  // namespace zir
