/*
 * Builds bar records from plain lists or ready arrays, and converts bar times between UtcDateTime
 * and arrays of Unix seconds. Array failures leave the builders and converters as
 * InterpreterError. A record is shared between holders, and make_writable gives a caller one it
 * may change. Converted times can be kept at two levels: UtcDatesMemo remembers the last column it
 * was asked for, and on a miss asks a SharedUtcDates, if given one, which keeps several columns
 * for its users.
 */
#include "zir/market/ticker_data.h"

#include <chrono>
#include <limits>
#include <string>

#include "common/borrowed.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// Runs build and rethrows an ArrayError as an InterpreterError, so callers deal with one error
// type.
template <class F>
auto wrap_array_errors(F&& build) {
  try {
    return build();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
}

SharedTickerData make_record(Array open, Array high, Array low, Array close, Array volume, Array dates,
                             std::size_t bar_count, BarSize bar_size, AdjustType adjust_type) {
  auto data = std::make_shared<TickerData>();
  data->open = std::move(open);
  data->high = std::move(high);
  data->low = std::move(low);
  data->close = std::move(close);
  data->volume = std::move(volume);
  data->dates = std::move(dates);
  data->bar_count = bar_count;
  data->bar_size = bar_size;
  data->adjust_type = adjust_type;
  return data;
}

}  // namespace

SharedTickerData TickerData::from_lists(std::vector<double> open, std::vector<double> high,
                                        std::vector<double> low, std::vector<double> close,
                                        std::vector<std::int64_t> volume, std::span<const UtcDateTime> dates,
                                        BarSize bar_size, AdjustType adjust_type) {
  // Read before the vectors are moved from, since close has no dependable size afterwards.
  const std::size_t bar_count = close.size();
  // Kernels read the columns side by side; unequal lengths would read past
  // the end of the shorter ones.
  if (open.size() != bar_count || high.size() != bar_count || low.size() != bar_count ||
      volume.size() != bar_count || dates.size() != bar_count) {
    throw InterpreterError::runtime("Bar columns differ in length");
  }
  return wrap_array_errors([&] {
    Array open_array = Array::from_vector(std::move(open));
    Array high_array = Array::from_vector(std::move(high));
    Array low_array = Array::from_vector(std::move(low));
    Array close_array = Array::from_vector(std::move(close));
    Array volume_array = Array::from_vector(std::move(volume));
    return make_record(std::move(open_array), std::move(high_array), std::move(low_array), std::move(close_array),
                       std::move(volume_array), utc_dates_to_tensor(dates), bar_count, bar_size, adjust_type);
  });
}

SharedTickerData TickerData::from_tensors(Array open, Array high, Array low, Array close, Array volume, Array dates,
                                          BarSize bar_size, AdjustType adjust_type) {
  // The bar count is the length of the last axis of dates: a shape of 3 by 250 gives 250. It must
  // be read before dates is moved into the record. The other columns are taken as given, so the
  // caller has to supply matching ones.
  const std::size_t bar_count = wrap_array_errors([&] { return dates.dim(dates.rank() - 1); });
  return make_record(std::move(open), std::move(high), std::move(low), std::move(close), std::move(volume),
                     std::move(dates), bar_count, bar_size, adjust_type);
}

TickerData& make_writable(SharedTickerData& held) {
  // Copy on write: with other holders, held is pointed at a fresh copy and they keep the old
  // record unchanged. held must not be null, because a count of 0 also leads to the copy. The
  // returned reference should be used up before held is shared again, or the new holder will see
  // the changes.
  if (held.use_count() != 1) held = std::make_shared<TickerData>(*held);
  // Every record comes from make_shared<TickerData>, so it is not a const
  // object; with a single holder nobody else can observe the change.
  return const_cast<TickerData&>(*held);
}

Array utc_dates_to_tensor(std::span<const UtcDateTime> dates) {
  return wrap_array_errors([&] {
    ArrayBuilder<std::int64_t> out(Shape::vector(dates.size()));
    for (std::size_t i = 0; i < dates.size(); ++i) out.data()[i] = unix_seconds(dates[i]);
    return std::move(out).build();
  });
}

std::vector<UtcDateTime> tensor_to_utc_dates(const Array& dates) {
  const std::span<const std::int64_t> seconds =
      wrap_array_errors([&] { return dates.values<std::int64_t>(); });  // row-major: already flat
  // The bounds of utc_from_unix_seconds, checked inline: bar times come by
  // the thousand and each is one multiplication.
  constexpr std::int64_t kNanos = 1'000'000'000;
  // Division truncates toward zero, so the limits are -9,223,372,036 and 9,223,372,035 seconds;
  // within them the multiplication by kNanos below cannot overflow.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min() / kNanos;
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max() / kNanos - 1;
  std::vector<UtcDateTime> out(seconds.size());
  std::size_t kept = 0;
  for (const std::int64_t value : seconds) {
    // A zero marks no bar and is dropped, so the result can be shorter than the column and its
    // positions need not match: 0, 60, 120 gives two times, with 60 at position 0.
    if (value == 0) continue;
    if (value < kLowest || value > kHighest) [[unlikely]]
      throw InterpreterError::runtime("Bar time out of range: " + std::to_string(value));
    out[kept++] = UtcDateTime(std::chrono::nanoseconds(value * kNanos));
  }
  // out was sized for the whole column; this cuts off the places that skipped zeros left unused.
  out.resize(kept);
  return out;
}

namespace {

// Compares where the data lies, not the values, so the check costs the same for any length. Equal
// times in another buffer count as a different column and are converted again.
bool same_column(const Array& a, const Array& b) {
  return a.raw_data() == b.raw_data() && a.dtype() == b.dtype() && a.shape() == b.shape();
}

}  // namespace

std::shared_ptr<const std::vector<UtcDateTime>> SharedUtcDates::of(const Array& dates) {
  using Dates = std::shared_ptr<const std::vector<UtcDateTime>>;
  const auto handed = [&](const Dates& kept) { return lent_ ? quenlor::borrowed(kept) : kept; };
  // The search and the conversion run outside the lock, which covers only the adding. Two threads
  // that miss the same column together therefore both convert it, and each gets a correct result.
  if (const Kept* found = kept_.find([&](const Kept& kept) { return same_column(kept.first, dates); })) {
    return handed(found->second);
  }
  auto converted = std::make_shared<const std::vector<UtcDateTime>>(tensor_to_utc_dates(dates));
  const std::lock_guard<std::mutex> lock(mutex_);
  // With the store full, the result goes back as the owning pointer even when lent_ is set,
  // because no entry in kept_ holds it.
  if (kept_.size() >= kMostKept) return converted;
  kept_.add(Kept{dates, converted});
  return handed(converted);
}

// The returned reference is to the member itself, and a later call with another column repoints
// it; a caller that needs the times for longer copies the pointer.
const std::shared_ptr<const std::vector<UtcDateTime>>& UtcDatesMemo::of(const Array& dates, SharedUtcDates* shared) {
  if (!dates_ || !same_column(source_, dates)) {
    // Assigned before source_, so if the conversion throws, the old source and its times still
    // belong together.
    dates_ = shared != nullptr ? shared->of(dates)
                               : std::make_shared<const std::vector<UtcDateTime>>(tensor_to_utc_dates(dates));
    source_ = dates;
  }
  return dates_;
}

}  // namespace zir
