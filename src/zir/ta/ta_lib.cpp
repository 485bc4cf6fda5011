// The indicator operations of TaLib: parameter checks, minimum lengths and
// series functions, mapped over arrays.
#include "zir/ta/ta_lib.h"

#include <limits>
#include <mutex>

#include "zir/error/interpreter_error.h"
#include "zir/ta/array_mapping.h"
#include "zir/ta/series_functions.h"

namespace zir::ta {
namespace {

using detail::is_short;
using detail::map_n;
using detail::map_one;
using detail::null_series_like;
using Ins = std::span<const std::span<const double>>;
using Outs = std::span<const std::span<double>>;

// The test subtracts instead of adding, so it cannot wrap itself. A wrapped sum would turn a huge
// period into a tiny minimum length; the saturated one is longer than any series, so the call
// takes the short-series path.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Callers rely on this not returning: the code after a failed check assumes valid parameters.
[[noreturn]] void fail(const char* message) { throw InterpreterError::runtime(message); }

// Called ahead of the short-series rule, so a zero period throws even for an empty series instead
// of giving NaN.
void require_positive(std::uint64_t period) {
  if (period == 0) fail("Period must be positive");
}

// The common frame of a one-input, one-output indicator: the short-series
// rule on the input, then the mapping with the engine's layout.
template <class F>
Array single(const Array& x, const SegmentLayout* layout, std::uint64_t short_length,
             std::uint64_t min_length, F&& step) {
  // The two lengths are separate because `hma` gives up below its period while the mapping needs
  // the bars of its warm-up; the other callers pass one number twice.
  if (is_short(x, layout, short_length)) return null_series_like(x);
  return map_one({&x}, layout, min_length,
                 [step](Ins in, Outs out) { step(in[0], out[0]); });
}

}  // namespace

// --- Kept moving averages ------------------------------------------------------------

IndicatorMemo::IndicatorMemo(std::size_t max_bytes, bool lent)
    : buckets_(std::make_unique<quenlor::PublishedList<Entry>[]>(kBuckets)), max_bytes_(max_bytes), lent_(lent) {}

IndicatorMemo::~IndicatorMemo() = default;

std::size_t IndicatorMemo::key_of(Kind kind, const Array& x, std::uint64_t period) noexcept {
  // The buffer's address is hashed, not its contents, so a lookup costs the same for any series
  // length. Equal values in another buffer count as a different series.
  std::size_t key = std::hash<const void*>()(x.raw_data());
  // The kind is added to the scaled period, so Ema and Sma over the same array with period 10 hash
  // different numbers. Unsigned wrap-around is harmless here, as the result is only a hash.
  key ^= std::hash<std::uint64_t>()(period * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(kind)) + 0x9E3779B9U +
         (key << 6) + (key >> 2);
  return key;
}

// A matching key proves nothing by itself, since hashes can collide and the key leaves out element
// type and shape. The key comes first as the cheapest way to dismiss other entries of the bucket.
bool IndicatorMemo::same(const Entry& entry, std::size_t key, Kind kind, const Array& x,
                         std::uint64_t period) noexcept {
  return entry.key == key && entry.kind == kind && entry.period == period && entry.x.raw_data() == x.raw_data() &&
         entry.x.dtype() == x.dtype() && entry.x.shape() == x.shape();
}

const IndicatorMemo::Entry* IndicatorMemo::kept(std::size_t key, Kind kind, const Array& x,
                                                std::uint64_t period) const noexcept {
  // The low four bits are dropped before the bucket is chosen: key 0x1234 becomes 0x123, or 291,
  // and lands in bucket 35. `keep` must use the same expression, or its entries would be filed
  // where no lookup searches.
  return buckets_[(key >> 4) % kBuckets].find([&](const Entry& entry) { return same(entry, key, kind, x, period); });
}

std::optional<Array> IndicatorMemo::find(Kind kind, const Array& x, std::uint64_t period) const {
  // The buffer address is what identifies a series, and a null one identifies nothing. Such arrays
  // are reported as a miss here and ignored by `keep`.
  if (x.raw_data() == nullptr) return std::nullopt;
  const Entry* entry = kept(key_of(kind, x, period), kind, x, period);
  if (entry == nullptr) return std::nullopt;
  return lent_ ? entry->values.borrowed() : entry->values;
}

void IndicatorMemo::keep(Kind kind, const Array& x, std::uint64_t period, const Array& values) {
  if (x.raw_data() == nullptr) return;
  // Only the values count towards the limit, at one double per element: 5,000 bars cost 40,000
  // bytes. The input array held in the entry is not counted.
  const std::size_t bytes = values.element_count() * sizeof(double);
  const std::size_t key = key_of(kind, x, period);
  const std::lock_guard<std::mutex> lock(keep_mutex_);
  // Two threads can miss the same average and both compute it. The second to get the lock finds
  // the first one's entry here and drops its own, so neither the list nor the byte count grows
  // twice.
  if (kept(key, kind, x, period) != nullptr) return;
  // Comparing with the room left avoids a sum that could overflow, and the min keeps the
  // subtraction from going below zero. With a limit of 100 and 80 in use, 24 bytes are refused but
  // 16 still fit; nothing is evicted to make room.
  if (bytes > max_bytes_ - std::min(bytes_, max_bytes_)) return;
  buckets_[(key >> 4) % kBuckets].add(Entry{key, kind, period, x, values});
  bytes_ += bytes;
}

// The template body lives in this source file, so only the methods here can use it. `compute` is
// called before the return at the latest, which lets callers capture their arguments by reference.
template <class F>
Array TaLib::remembered(IndicatorMemo::Kind kind, const Array& x, std::uint64_t period, F&& compute) const {
  // The memo key knows nothing of segments. Values that restart at segment starts must not be
  // mixed with values that run through, so any layout bypasses the memo in both directions.
  if (!memo_ || layout_) return compute();
  if (std::optional<Array> kept = memo_->find(kind, x, period)) return std::move(*kept);
  // Runs without the memo's lock, so a slow average never holds up other threads. If it throws,
  // `keep` is not reached and the next identical call throws again.
  Array values = compute();
  memo_->keep(kind, x, period, values);
  return values;
}

// --- Moving averages, sums and products ----------------------------------------

Array TaLib::ema(const Array& x, std::uint64_t period) const {
  // Typical of the group: the outer lambda runs only on a memo miss, and the inner one takes the
  // period by value because the mapping calls it row by row. Period 0 raises no error here, unlike
  // in `hma`, `sum`, `prod` and `wilders`.
  return remembered(IndicatorMemo::Kind::Ema, x, period, [&]() -> Array {
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::ema(in, period, out); });
  });
}

Array TaLib::sma(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Sma, x, period, [&]() -> Array {
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::sma(in, period, out); });
  });
}

Array TaLib::wma(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Wma, x, period, [&]() -> Array {
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::wma(in, period, out); });
  });
}

// Only the plain period gates the call, though the average is built in stages; `trix`, by
// contrast, asks for three times its period.
Array TaLib::dema(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Dema, x, period, [&]() -> Array {
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::dema(in, period, out); });
  });
}

Array TaLib::tema(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Tema, x, period, [&]() -> Array {
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::tema(in, period, out); });
  });
}

Array TaLib::hma(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Hma, x, period, [&]() -> Array {
    // Must stay ahead of `hma_warmup`, which is evaluated as an argument of the next call and
    // would otherwise be handed a zero period.
    require_positive(period);
    return single(x, segment_layout(), period, series::hma_warmup(period),
                  [period](auto in, auto out) { series::hma(in, period, out); });
  });
}

Array TaLib::sum(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Sum, x, period, [&]() -> Array {
    // Arrays are immutable and shared, so handing back the input is safe.
    if (period == 1) return x;
    // Checked after the period 1 shortcut and before any look at the length, so an out-of-range
    // period throws for a short series too.
    if (period == 0 || period > 100000) fail("Sum period must be between 1 and 100000");
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::sum(in, period, out); });
  });
}

Array TaLib::prod(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Prod, x, period, [&]() -> Array {
    // Zero is the only period that throws here; a period above 100000, which `sum` refuses with an
    // error, is passed on.
    require_positive(period);
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::prod(in, period, out); });
  });
}

Array TaLib::wilders(const Array& x, std::uint64_t period) const {
  return remembered(IndicatorMemo::Kind::Wilders, x, period, [&]() -> Array {
    require_positive(period);
    return single(x, segment_layout(), period, period,
                  [period](auto in, auto out) { series::wilders(in, period, out); });
  });
}

// --- Adaptive averages and since-accumulations ----------------------------------

Array TaLib::ama_scalar(const Array& x, double factor) const {
  // One bar is enough for the mapping, and there is no separate short-series test as in `single`.
  // The factor is passed on unchecked.
  return map_one({&x}, segment_layout(), 1,
                 [factor](Ins in, Outs out) { series::ama_scalar(in[0], factor, out[0]); });
}

// The position in the input list fixes the index in the step: `x` is in[0] and its factors are
// in[1]. Reordering one without the other would swap them silently, as both are plain spans of
// doubles.
Array TaLib::ama(const Array& x, const Array& factor) const {
  return map_one({&x, &factor}, segment_layout(), 1,
                 [](Ins in, Outs out) { series::ama(in[0], in[1], out[0]); });
}

Array TaLib::ama2_scalar(const Array& x, double smoothing, double feedback) const {
  return map_one({&x}, segment_layout(), 1, [smoothing, feedback](Ins in, Outs out) {
    series::ama2_scalar(in[0], smoothing, feedback, out[0]);
  });
}

Array TaLib::ama2_smoothing_array_feedback_scalar(const Array& x, const Array& smoothing,
                                                  double feedback) const {
  // Here in[1] is the smoothing and the feedback is captured; in the next method in[1] is the
  // feedback and the smoothing is captured.
  return map_one({&x, &smoothing}, segment_layout(), 1, [feedback](Ins in, Outs out) {
    series::ama2_smoothing_array(in[0], in[1], feedback, out[0]);
  });
}

Array TaLib::ama2_smoothing_scalar_feedback_array(const Array& x, double smoothing,
                                                  const Array& feedback) const {
  return map_one({&x, &feedback}, segment_layout(), 1, [smoothing](Ins in, Outs out) {
    series::ama2_feedback_array(in[0], smoothing, in[1], out[0]);
  });
}

Array TaLib::ama2(const Array& x, const Array& smoothing, const Array& feedback) const {
  return map_one({&x, &smoothing, &feedback}, segment_layout(), 1,
                 [](Ins in, Outs out) { series::ama2(in[0], in[1], in[2], out[0]); });
}

Array TaLib::sum_since(const Array& condition, const Array& values, bool include_first) const {
  // The null layout keeps a running sum going across segment starts even when the engine holds a
  // layout, and a minimum of 0 means no row counts as too short.
  return map_one({&condition, &values}, nullptr, 0, [include_first](Ins in, Outs out) {
    series::sum_since(in[0], in[1], include_first, out[0]);
  });
}

Array TaLib::prod_since(const Array& condition, const Array& values) const {
  return map_one({&condition, &values}, nullptr, 0,
                 [](Ins in, Outs out) { series::prod_since(in[0], in[1], out[0]); });
}

// --- Momentum -----------------------------------------------------------------------

Array TaLib::rsi(const Array& x, std::uint64_t period) const {
  return single(x, segment_layout(), period, period,
                [period](auto in, auto out) { series::rsi(in, period, out); });
}

Array TaLib::rmi(const Array& x, std::uint64_t period, std::uint64_t momentum) const {
  // The first change reaches back `momentum` bars and the average then spans `period`: 14 and 5
  // ask for 19 bars.
  const std::uint64_t min_length = saturating_add(period, momentum);
  // Unlike most indicators, a short series is an error here. It is tested before the momentum, so
  // a series that is too short reports its length even when the momentum is 0 as well.
  if (is_short(x, segment_layout(), min_length)) fail("Data length less than required period");
  if (momentum == 0) fail("Momentum must be positive");
  return map_one({&x}, segment_layout(), min_length, [period, momentum](Ins in, Outs out) {
    series::rmi(in[0], period, momentum, out[0]);
  });
}

Array TaLib::roc(const Array& x, std::uint64_t period, bool absolute) const {
  // The oldest bar compared lies `period` bars back, so one more bar is needed: period 10 asks for
  // 11.
  const std::uint64_t min_length = saturating_add(period, 1);
  return single(x, segment_layout(), min_length, min_length,
                [period, absolute](auto in, auto out) { series::roc(in, period, absolute, out); });
}

Array TaLib::trix(const Array& x, std::uint64_t period) const {
  // Dividing the limit by 3 first shows whether the product would wrap. Period 5 asks for 15 bars,
  // and a period too large to triple asks for more bars than any series has.
  const std::uint64_t min_length =
      period > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max()
                                                              : 3 * period;
  return single(x, segment_layout(), min_length, min_length,
                [period](auto in, auto out) { series::trix(in, period, out); });
}

std::array<Array, 3> TaLib::macd(const Array& x, std::uint64_t fast, std::uint64_t slow,
                                 std::uint64_t signal) const {
  // Tested before the length, the other way round from `rmi`, so a zero period is reported even
  // for a short series.
  if (fast == 0 || slow == 0 || signal == 0) fail("Periods must be positive");
  // The signal line averages the MACD line, so its period adds to the slow one: 26 and 9 ask for
  // 35 bars. The fast period takes no part and is not compared with the slow one.
  const std::uint64_t min_length = saturating_add(slow, signal);
  if (is_short(x, segment_layout(), min_length)) fail("Data length less than slow period");
  return map_n<3>({&x}, segment_layout(), min_length, [fast, slow, signal](Ins in, Outs out) {
    series::macd(in[0], fast, slow, signal, out[0], out[1], out[2]);
  });
}

std::array<Array, 2> TaLib::stoch(const Array& high, const Array& low, const Array& close,
                                  std::uint64_t fast_k, std::uint64_t slow_k,
                                  std::uint64_t slow_d) const {
  // The three stages follow one another, so their periods add up: 5, 3 and 3 ask for 11 bars. Both
  // additions saturate, so one huge period cannot wrap the total.
  const std::uint64_t min_length = saturating_add(saturating_add(fast_k, slow_k), slow_d);
  if (is_short(high, segment_layout(), min_length)) {
    Array none = null_series_like(high);
    // Both lines may hold the same NaN array because arrays are never changed after they are made.
    return {none, none};
  }
  // One pass gives both lines.
  return map_n<2>({&high, &low, &close}, segment_layout(), min_length,
                  [fast_k, slow_k, slow_d](Ins in, Outs out) {
                    series::stoch(in[0], in[1], in[2], fast_k, slow_k, slow_d, out[0], out[1]);
                  });
}

Array TaLib::ultimate(const Array& high, const Array& low, const Array& close,
                      std::uint64_t first, std::uint64_t second, std::uint64_t third) const {
  // Only the third period sets the minimum, so 7, 14, 28 asks for 28 bars. The other two go to the
  // series function as given.
  if (is_short(high, segment_layout(), third)) return null_series_like(high);
  return map_one({&high, &low, &close}, segment_layout(), third,
                 [first, second, third](Ins in, Outs out) {
                   series::ultimate(in[0], in[1], in[2], first, second, third, out[0]);
                 });
}

namespace {

// The shared frame of `adx`, `cci`, `pdi` and `mdi`, which pass their series function directly as
// `step`. It must therefore accept high, low, close, period and output in that order. Only `high`
// is measured for the short-series rule.
template <class F>
Array high_low_close(const Array& high, const Array& low, const Array& close,
                     const SegmentLayout* layout, std::uint64_t period, F step) {
  if (is_short(high, layout, period)) return null_series_like(high);
  return map_one({&high, &low, &close}, layout, period,
                 [step, period](Ins in, Outs out) { step(in[0], in[1], in[2], period, out[0]); });
}

}  // namespace

Array TaLib::adx(const Array& high, const Array& low, const Array& close,
                 std::uint64_t period) const {
  return high_low_close(high, low, close, segment_layout(), period, series::adx);
}

Array TaLib::cci(const Array& high, const Array& low, const Array& close,
                 std::uint64_t period) const {
  return high_low_close(high, low, close, segment_layout(), period, series::cci);
}

Array TaLib::pdi(const Array& high, const Array& low, const Array& close,
                 std::uint64_t period) const {
  return high_low_close(high, low, close, segment_layout(), period, series::pdi);
}

Array TaLib::mdi(const Array& high, const Array& low, const Array& close,
                 std::uint64_t period) const {
  return high_low_close(high, low, close, segment_layout(), period, series::mdi);
}

Array TaLib::mfi(const Array& high, const Array& low, const Array& close, const Array& volume,
                 std::uint64_t period) const {
  // Repeats the frame of `high_low_close` because volume makes a fourth input, read as in[3].
  if (is_short(high, segment_layout(), period)) return null_series_like(high);
  return map_one({&high, &low, &close, &volume}, segment_layout(), period,
                 [period](Ins in, Outs out) {
                   series::mfi(in[0], in[1], in[2], in[3], period, out[0]);
                 });
}

// --- Bands, volatility, stop-and-reverse, volume flow -------------------------

std::array<Array, 3> TaLib::bollinger_bands(const Array& x, std::uint64_t period,
                                            double width) const {
  // A short series still gives three arrays, so callers can unpack the bands without checking the
  // length first.
  if (is_short(x, segment_layout(), period)) {
    return {null_series_like(x), null_series_like(x), null_series_like(x)};
  }
  return map_n<3>({&x}, segment_layout(), period, [period, width](Ins in, Outs out) {
    series::bollinger_bands(in[0], period, width, out[0], out[1], out[2]);
  });
}

Array TaLib::atr(const Array& open, const Array& high, const Array& low, const Array& close,
                 std::uint64_t period) const {
  // Length and NaN shape are taken from `open`, the first input, yet the step starts at in[1]:
  // in[0] is never read.
  if (is_short(open, segment_layout(), period)) return null_series_like(open);
  return map_one({&open, &high, &low, &close}, segment_layout(), period,
                 [period](Ins in, Outs out) { series::atr(in[1], in[2], in[3], period, out[0]); });
}

Array TaLib::sar(const Array& high, const Array& low, double acceleration,
                 double maximum) const {
  // Two bars are the least from which a first direction can be told. There is no short-series test
  // of its own; the minimum passed to the mapping covers it.
  return map_one({&high, &low}, segment_layout(), 2, [acceleration, maximum](Ins in, Outs out) {
    series::sar(in[0], in[1], acceleration, maximum, out[0]);
  });
}

Array TaLib::obv(const Array& close, const Array& volume) const {
  // A running balance depends on every earlier bar, so the layout is withheld and the whole row is
  // one run. `nvi`, `pvi` and `accdist` are mapped the same way.
  return map_one({&close, &volume}, nullptr, 0,
                 [](Ins in, Outs out) { series::obv(in[0], in[1], out[0]); });
}

Array TaLib::nvi(const Array& close, const Array& volume) const {
  return map_one({&close, &volume}, nullptr, 0,
                 [](Ins in, Outs out) { series::nvi(in[0], in[1], out[0]); });
}

Array TaLib::pvi(const Array& close, const Array& volume) const {
  return map_one({&close, &volume}, nullptr, 0,
                 [](Ins in, Outs out) { series::pvi(in[0], in[1], out[0]); });
}

Array TaLib::accdist(const Array& high, const Array& low, const Array& close,
                     const Array& volume) const {
  // The inputs arrive as high, low, close, volume, with `high` first and so giving the result its
  // shape.
  return map_one({&high, &low, &close, &volume}, nullptr, 0,
                 [](Ins in, Outs out) { series::accdist(in[0], in[1], in[2], in[3], out[0]); });
}

}  // namespace zir::ta
