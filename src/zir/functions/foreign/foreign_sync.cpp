// Synchronisation of a foreign series onto the current bars.
#include "zir/functions/foreign/foreign_sync.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "zir/composites/composite_store.h"
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"

namespace zir {
namespace foreign_sync_detail {

// Null inside a double column is a quiet NaN, so a test with == never finds it; std::isnan does.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

bool is_price(char letter) noexcept { return letter == 'O' || letter == 'H' || letter == 'L' || letter == 'C'; }

// Reading past the end gives null, which lets synchronize_row take a column shorter than its
// dates: with 5 dates and 3 values, bars 3 and 4 read as null.
double at(std::span<const double> values, std::size_t i) noexcept { return i < values.size() ? values[i] : kNull; }

// A 1-D array, or the first row of a 2-D one.
Array first_row(const Array& column) { return column.rank() >= 2 ? column.row(0) : column; }

// Whether the non-zero dates never go back (zeros are padding).
bool non_decreasing(std::span<const std::int64_t> dates) noexcept {
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  for (const std::int64_t date : dates) {
    // Skipping zeros keeps trailing padding from counting as a step back: 10, 20, 0, 0 passes.
    // Equal neighbours pass too, since a repeated current date can match the same foreign bar
    // twice.
    if (date == 0) continue;
    if (date < previous) return false;
    previous = date;
  }
  return true;
}

// Both sides in time order (the normal case): one merge pass. A bar
// without a foreign bar takes `fill`, which each match updates as the
// fix-up says.
template <FixUp Fix, bool Price>
void merge_row(const ForeignSeries& foreign, std::span<const std::int64_t> current_dates, std::span<double> out) {
  // Indexes through raw pointers without bounds checks, so the caller must first make sure that
  // column and close hold at least as many entries as there are dates, and that both date rows are
  // in order.
  const std::int64_t* fd = foreign.dates.data();
  const double* column = foreign.column.data();
  const double* close = foreign.close.data();
  const std::size_t m = foreign.dates.size();
  // Stays null until a match changes it, so bars before the first match are null; under
  // FixUp::Null nothing ever changes it.
  double fill = kNull;
  std::size_t j = 0;  // the first foreign bar not before the current date
  for (std::size_t i = 0; i < current_dates.size(); ++i) {
    const std::int64_t t = current_dates[i];
    // A padded bar leaves j and fill alone, so the bars after it carry on as if it were not there.
    if (t == 0) {
      out[i] = kNull;
      continue;
    }
    while (j < m && fd[j] < t) ++j;
    // j stays on the matched bar instead of moving past it, so a second current bar with the same
    // time stamp finds it again.
    if (j < m && fd[j] == t) {
      const double value = column[j];
      out[i] = value;
      if constexpr (Fix == FixUp::PreviousClose) fill = Price ? close[j] : 0.0;
      // Only a matched bar counts for prices. With foreign bars at 10 and 12 and current bars at
      // 10 and 15, the price at 15 is the one from 10, while volume takes the branch below and
      // gets the one from 12.
      if constexpr (Fix == FixUp::PreviousValue && Price) fill = value;
    } else if constexpr (Fix == FixUp::PreviousValue && !Price) {
      out[i] = j > 0 ? column[j - 1] : kNull;  // the latest earlier foreign bar
    } else {
      out[i] = fill;
    }
  }
}

}  // namespace foreign_sync_detail

namespace sync_detail = foreign_sync_detail;

// Empty and one-bar rows pass. A single repeated date fails, and so does zero padding after real
// dates (10, 20, 0), which sends synchronize_row to its hash map.
bool ForeignSeries::strictly_ascending(std::span<const std::int64_t> dates) noexcept {
  for (std::size_t i = 1; i < dates.size(); ++i) {
    if (dates[i] <= dates[i - 1]) return false;
  }
  return true;
}

// Takes one of three routes: merge_row when both sides are in order and the columns cover every
// date; the same merge with bounds-checked reads when a column is too short; a hash map when
// either side is out of order. `out` needs room for one value per current date, as writes are
// unchecked.
void synchronize_row(const ForeignSeries& foreign, std::span<const std::int64_t> current_dates, FixUp fix_up,
                     char letter, std::span<double> out) {
  const std::size_t n = current_dates.size();
  const std::span<const std::int64_t> fd = foreign.dates;
  const std::size_t m = fd.size();
  // Without foreign bars nothing can match, so every fix-up gives null, even for volume, whose
  // fill of 0 starts only after a first match.
  if (m == 0) {
    for (std::size_t i = 0; i < n; ++i) out[i] = sync_detail::kNull;
    return;
  }
  // Any letter other than the four upper-case price letters is treated like volume.
  const bool price = foreign_sync_detail::is_price(letter);
  const bool merge = foreign.ascending && foreign_sync_detail::non_decreasing(current_dates);
  if (merge && foreign.column.size() >= m && foreign.close.size() >= m) {
    using foreign_sync_detail::merge_row;
    switch (fix_up) {
      // This fix-up never touches the fill, so the price flag makes no difference and one
      // instantiation serves all letters.
      case FixUp::Null: return merge_row<FixUp::Null, true>(foreign, current_dates, out);
      case FixUp::PreviousClose:
        return price ? merge_row<FixUp::PreviousClose, true>(foreign, current_dates, out)
                     : merge_row<FixUp::PreviousClose, false>(foreign, current_dates, out);
      case FixUp::PreviousValue:
        return price ? merge_row<FixUp::PreviousValue, true>(foreign, current_dates, out)
                     : merge_row<FixUp::PreviousValue, false>(foreign, current_dates, out);
    }
  }
  // Otherwise the first foreign bar of each time stamp through a hash map,
  // and the latest earlier foreign bar by a search from the end.
  std::unordered_map<std::int64_t, std::size_t> first_of;
  if (!merge) {
    first_of.reserve(m);
    // try_emplace keeps the entry already there, so dates 10, 10, 20 map 10 to index 0, the first
    // bar of that time stamp.
    for (std::size_t j = 0; j < m; ++j) first_of.try_emplace(fd[j], j);
  }

  bool matched = false;
  double last_close = sync_detail::kNull;
  double last_value = sync_detail::kNull;
  std::size_t j = 0;  // merge: the first foreign bar not before the current date
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t t = current_dates[i];
    if (t == 0) {
      out[i] = sync_detail::kNull;
      continue;
    }
    // m is one past the last foreign bar and stands for "no match".
    std::size_t hit = m;
    if (merge) {
      while (j < m && fd[j] < t) ++j;
      if (j < m && fd[j] == t) hit = j;
    } else if (auto found = first_of.find(t); found != first_of.end()) {
      hit = found->second;
    }
    if (hit < m) {
      out[i] = sync_detail::at(foreign.column, hit);
      // Remembered in the order of the current bars, not by time stamp, so with unordered current
      // dates "previous" means the bar handled before.
      last_close = sync_detail::at(foreign.close, hit);
      last_value = out[i];
      matched = true;
      continue;
    }
    switch (fix_up) {
      case FixUp::Null: out[i] = sync_detail::kNull; break;
      // Null before the first match; after it, the last matched close for prices and 0 for the
      // rest.
      case FixUp::PreviousClose: out[i] = !matched ? sync_detail::kNull : price ? last_close : 0.0; break;
      case FixUp::PreviousValue:
        if (price) {
          out[i] = matched ? last_value : sync_detail::kNull;
        } else if (merge) {
          // Everything before j is earlier than t, so j - 1 is the nearest earlier bar; j == 0
          // means there is none.
          out[i] = j > 0 ? sync_detail::at(foreign.column, j - 1) : sync_detail::kNull;
        } else {
          out[i] = sync_detail::kNull;
          // The test comes before the decrement, so k runs from m - 1 down to 0 without the
          // unsigned index wrapping round.
          for (std::size_t k = m; k-- > 0;) {
            if (fd[k] < t) {
              out[i] = sync_detail::at(foreign.column, k);
              break;
            }
          }
        }
        break;
    }
  }
}

Array synchronize_data(const Array& foreign_column, const Array& foreign_dates, const Array& current_dates,
                       FixUp fix_up, char letter, const Array& foreign_close) {
  using foreign_sync_detail::first_row;
  // The array and the two vectors need names of their own: ForeignSeries holds only views, which
  // must stay valid through the loop below.
  const Array fd_row = first_row(foreign_dates);
  const std::span<const std::int64_t> fd = fd_row.values<std::int64_t>();
  const std::vector<double> column = first_row(foreign_column).to_f64_vector();
  const std::vector<double> close = first_row(foreign_close).to_f64_vector();
  const ForeignSeries foreign{fd, column, close, ForeignSeries::strictly_ascending(fd)};

  const Array dates = current_dates.cast(DType::I64);
  const std::span<const std::int64_t> cd = dates.values<std::int64_t>();
  const Shape shape = dates.rank() >= 2 ? Shape{dates.dim(0), dates.shape().last_dim()}
                                        : Shape::vector(dates.element_count());
  const std::size_t rows = dates.rank() >= 2 ? dates.dim(0) : 1;
  const std::size_t n = shape.last_dim();
  ArrayBuilder<double> out(shape);
  for (std::size_t r = 0; r < rows; ++r) {
    // Rows lie one after another: with 3 tickers of 250 bars, row 1 covers elements 250 to 499.
    // Each call starts its matching and fills afresh, so nothing carries over from one ticker to
    // the next.
    synchronize_row(foreign, cd.subspan(r * n, n), fix_up, letter, out.values().subspan(r * n, n));
  }
  return std::move(out).build();
}

// A series of 250 values against a close of 3 x 250 comes back as 3 x 250. Repeated rows become
// F64, while a series returned as it is keeps its own element type.
Array expand_to_match_batch(const Array& series, const Shape& close_shape) {
  if (close_shape.rank() != 2 || close_shape.dim(0) <= 1) return series;
  const std::size_t k = close_shape.dim(0);
  if (series.rank() == 2 && series.dim(0) == k) return series;
  if (series.rank() > 2 || (series.rank() == 2 && series.dim(0) != 1)) return series;
  const Array row = series.rank() == 2 ? series.row(0) : series;
  const std::vector<Array> rows(k, row.cast(DType::F64));
  return Array::stack(rows);
}

std::optional<std::int64_t> fix_up_number(const Value& value) noexcept {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer;
  if (const double* number = value.get_if<double>()) {
    if (std::isnan(*number)) return 0;
    // The bound is 2^63, the first double above the Integer range. Both limits are tested before
    // the cast because converting an out-of-range double is undefined behaviour; inside them 1.9
    // gives 1 and -1.9 gives -1.
    if (*number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (*number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

// Needs a current request on the data side, since its bar size and date range are read without a
// check.
SharedTickerData lookup_foreign(CallContext& call, std::string_view symbol) {
  DataSide& data = call.data();
  const DataRequest& request = *data.current_request();
  // The store as this run sees it: its own composites, and published ones
  // only under a composite's name.
  data.set_composite_source(composite_source_for_run(run_id_from_option(call.option("__run_id"))));
  return data.get_or_fetch_foreign_data(symbol, request.bar_size, request.start_date, request.end_date);
}

}  // namespace zir
