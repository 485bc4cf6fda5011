// Market breadth of a run: advancing, declining and unchanged issues and
// their volumes per bar of the run's first ticker.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "zir/composites/composite_store.h"
#include "zir/context/concurrent_fetch.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_hours.h"

namespace zir {
namespace {

// Date value -> position; a date that occurs twice maps to its later
// position.
std::unordered_map<std::int64_t, std::size_t> positions_of(std::span<const std::int64_t> dates) {
  std::unordered_map<std::int64_t, std::size_t> positions;
  positions.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) positions.insert_or_assign(dates[i], i);
  return positions;
}

bool strictly_ascending(std::span<const std::int64_t> dates) noexcept {
  for (std::size_t i = 1; i < dates.size(); ++i) {
    if (dates[i] <= dates[i - 1]) return false;
  }
  return true;
}

// One bar of a ticker counted at axis position p against its bar j.
void count_bar(BreadthData& breadth, std::size_t p, double c, double q, double v) noexcept {
  if (std::isnan(c) || std::isnan(q)) return;
  if (c > q) {
    breadth.adv_issues[p] += 1.0;
    breadth.adv_volume[p] += v;
  } else if (c < q) {
    breadth.dec_issues[p] += 1.0;
    breadth.dec_volume[p] += v;
  } else {
    breadth.unc_issues[p] += 1.0;
    breadth.unc_volume[p] += v;
  }
}

// The axis as the counting reads it: positions by date, and whether the
// dates strictly ascend (then a ticker in time order is merged in one pass).
struct Axis {
  const std::vector<std::int64_t>& dates;
  bool ascending = false;
  // Built the first time a ticker cannot be merged.
  mutable std::optional<std::unordered_map<std::int64_t, std::size_t>> positions;

  const std::unordered_map<std::int64_t, std::size_t>& by_date() const {
    if (!positions) positions = positions_of(dates);
    return *positions;
  }
};

// A column's first row read in place when it already is what is needed,
// else converted once.
template <class T>
class RowView {
 public:
  RowView(const Array& column, std::vector<T> (*convert)(const Array&)) {
    const Array row = column.rank() >= 2 ? column.row(0) : column;
    if (row.rank() == 1 && row.dtype() == dtype_of<T>) {
      held_ = row;
      view_ = row.values<T>();
    } else {
      owned_ = convert(column);
      view_ = owned_;
    }
  }
  std::span<const T> get() const noexcept { return view_; }

 private:
  Array held_;
  std::vector<T> owned_;
  std::span<const T> view_;
};

void count_series(const TickerData& data, const Axis& axis, BreadthData& breadth) {
  const RowView<std::int64_t> dates_view(data.dates, tensor_i64_1d_to_vec);
  const RowView<double> close_view(data.close, tensor_f64_1d_to_vec);
  const RowView<double> volume_view(data.volume, tensor_f64_1d_to_vec);
  const std::span<const std::int64_t> dates = dates_view.get();
  const std::span<const double> close = close_view.get();
  const std::span<const double> volume = volume_view.get();
  const std::size_t n = std::min(dates.size(), close.size());
  auto volume_at = [&volume](std::size_t i) { return i < volume.size() ? volume[i] : 0.0; };

  if (std::equal(dates.begin(), dates.end(), axis.dates.begin(), axis.dates.end()) && axis.ascending) {
    // On the axis itself (a universe of one calendar): bar i is position i.
    double* adv = breadth.adv_issues.data();
    double* dec = breadth.dec_issues.data();
    double* unc = breadth.unc_issues.data();
    double* adv_v = breadth.adv_volume.data();
    double* dec_v = breadth.dec_volume.data();
    double* unc_v = breadth.unc_volume.data();
    for (std::size_t i = 1; i < n; ++i) {
      const double c = close[i];
      const double q = close[i - 1];
      if (std::isnan(c) || std::isnan(q)) continue;
      const double v = volume_at(i);
      if (c > q) {
        adv[i] += 1.0;
        adv_v[i] += v;
      } else if (c < q) {
        dec[i] += 1.0;
        dec_v[i] += v;
      } else {
        unc[i] += 1.0;
        unc_v[i] += v;
      }
    }
    return;
  }
  if (axis.ascending && strictly_ascending(dates)) {
    // Both in time order (the normal case): the previous bar is bar i - 1
    // and the axis position follows by a merge.
    std::size_t p = 0;
    for (std::size_t i = 1; i < n; ++i) {
      while (p < axis.dates.size() && axis.dates[p] < dates[i]) ++p;
      if (p == axis.dates.size()) break;
      if (axis.dates[p] != dates[i]) continue;
      count_bar(breadth, p, close[i], close[i - 1], volume_at(i));
    }
    return;
  }
  const std::unordered_map<std::int64_t, std::size_t>& positions = axis.by_date();
  const std::unordered_map<std::int64_t, std::size_t> own = positions_of(dates);
  for (std::size_t i = 1; i < n; ++i) {
    const auto on_axis = positions.find(dates[i]);
    if (on_axis == positions.end()) continue;
    // The previous bar, or the last bar carrying its date.
    const std::size_t j = own.at(dates[i - 1]);
    count_bar(breadth, on_axis->second, close[i], j < close.size() ? close[j] : std::nan(""), volume_at(i));
  }
}

}  // namespace

BreadthData compute_breadth(std::span<const SharedTickerData> series) {
  BreadthData breadth;
  if (series.empty()) return breadth;
  breadth.dates = tensor_i64_1d_to_vec(series.front()->dates);
  const std::size_t n = breadth.dates.size();
  for (std::vector<double>* column : {&breadth.adv_issues, &breadth.dec_issues, &breadth.unc_issues,
                                      &breadth.adv_volume, &breadth.dec_volume, &breadth.unc_volume}) {
    column->assign(n, 0.0);
  }
  const Axis axis{breadth.dates, strictly_ascending(breadth.dates), std::nullopt};
  for (const SharedTickerData& data : series) count_series(*data, axis, breadth);
  return breadth;
}

void precompute_breadth(CompositeStore& store, std::uint64_t run, const DataProvider& provider,
                        std::span<const Ticker> tickers, UtcDateTime start, UtcDateTime end, BarSize bar_size,
                        std::size_t max_in_flight) {
  if (tickers.empty()) return;
  std::vector<DataRequest> requests;
  requests.reserve(tickers.size());
  for (const Ticker& ticker : tickers) {
    requests.push_back(DataRequest{ticker, start, end, bar_size, AdjustType::Split, !bar_size.is_intraday(),
                                   get_contract_timezone(ticker)});
  }

  // The first ticker alone first: without its axis nothing else is worth
  // fetching. The others then at most max_in_flight at a time (a universe
  // of thousands must not open thousands of connections at once).
  FetchOutcome first = fetch_one(provider, requests.front());
  if (first.error) throw std::move(*first.error);
  std::vector<SharedTickerData> series;
  series.reserve(tickers.size());
  series.push_back(std::move(first.data));
  std::vector<FetchOutcome> rest =
      fetch_concurrently(provider, std::span<const DataRequest>(requests).subspan(1), max_in_flight);
  for (FetchOutcome& outcome : rest) {
    if (outcome.error) throw std::move(*outcome.error);
    series.push_back(std::move(outcome.data));
  }

  BreadthData breadth;
  try {
    breadth = compute_breadth(series);
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
  store.put_breadth(run, bar_size, unix_seconds(start), unix_seconds(end), std::move(breadth));
}

}  // namespace zir
