#pragma once

// TaLib: the technical indicator engine of one evaluation context.
//
// Every operation takes one ticker's series (a rank-1 array of bars) or a
// batch of tickers (rank 2, tickers x bars) of any element type, computes in
// f64 and returns f64 arrays of the first input's shape in which bars
// without a value are NaN. The rows of a batch run in parallel on the oneTBB
// pool (also when the call comes from a worker of that pool). Where the
// engine holds a segment layout that fits the bars, indicators that take the
// layout restart at every segment start (session, pause or price gap); OBV,
// NVI, PVI, accumulation/distribution, SUMSINCE and PRODSINCE never restart.
//
// A series shorter than an indicator's minimum length gives all NaN, decided
// row by row: a row the layout splits into segments is computed window by
// window, any other short row is NaN, so a ticker gets the same values in a
// batch as on its own.
//
// Periods are taken as full 64-bit values; a period outside the range an
// indicator accepts (at most 100000) gives NaN, never a narrowed period.
//
// Errors: exceptions. Wrong ranks or shapes and the parameter errors named
// below throw InterpreterError (runtime kind with fixed messages); failures of
// the array library are wrapped in InterpreterError. Missing values,
// rejected parameters and short series are never errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/published_list.h"
#include "zir/array/array.h"
#include "zir/ta/segment_layout.h"

namespace zir::ta {

// Moving averages kept for other calls over the same series (the
// combinations of an optimisation evaluate the same bars with few distinct
// periods, MA(Close, slow) while only the fast period changes): a call with
// no segment layout takes the values of an earlier call of the same
// indicator with the same period over the same array (the same buffer, type
// and shape: arrays never change). The arrays are held with their values, so
// their buffers cannot be reused meanwhile; at most `max_bytes` of values are
// kept, later ones are worked out each time. Threads may share one: every
// worker of an optimisation looks its averages up for every ticker of every
// combination, so a look-up takes no lock and writes nothing (a lock word
// written by every look-up would pass its cache line from core to core);
// only keeping one takes the memo's lock.
class IndicatorMemo {
 public:
  enum class Kind : std::uint8_t { Ema, Sma, Wma, Dema, Tema, Hma, Sum, Prod, Wilders };

  // `lent`: find() hands out borrowed arrays (Array::borrowed), for readers
  // that all end before the memo does.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;
  explicit IndicatorMemo(std::size_t max_bytes = kDefaultMaxBytes, bool lent = false);
  ~IndicatorMemo();
  IndicatorMemo(const IndicatorMemo&) = delete;
  IndicatorMemo& operator=(const IndicatorMemo&) = delete;

  std::optional<Array> find(Kind kind, const Array& x, std::uint64_t period) const;
  void keep(Kind kind, const Array& x, std::uint64_t period, const Array& values);

 private:
  struct Entry {
    std::size_t key;
    Kind kind;
    std::uint64_t period;
    Array x;
    Array values;
  };
  static constexpr std::size_t kBuckets = 256;
  static std::size_t key_of(Kind kind, const Array& x, std::uint64_t period) noexcept;
  static bool same(const Entry& entry, std::size_t key, Kind kind, const Array& x, std::uint64_t period) noexcept;
  const Entry* kept(std::size_t key, Kind kind, const Array& x, std::uint64_t period) const noexcept;

  std::unique_ptr<quenlor::PublishedList<Entry>[]> buckets_;
  std::mutex keep_mutex_;  // adds, and the bytes kept
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  bool lent_;
};

class TaLib {
 public:
  TaLib() = default;

  // The layout of the context's current bars, or null.
  const SegmentLayout* segment_layout() const noexcept { return layout_.get(); }
  void set_segment_layout(std::shared_ptr<const SegmentLayout> layout) noexcept {
    layout_ = std::move(layout);
  }
  // Where the moving averages below are kept for later calls; none by default.
  void set_memo(std::shared_ptr<IndicatorMemo> memo) noexcept { memo_ = std::move(memo); }
  const std::shared_ptr<IndicatorMemo>& memo() const noexcept { return memo_; }

  // --- Moving averages, sums and products ----------------------------------
  Array ema(const Array& x, std::uint64_t period) const;
  Array sma(const Array& x, std::uint64_t period) const;
  Array wma(const Array& x, std::uint64_t period) const;
  Array dema(const Array& x, std::uint64_t period) const;
  Array tema(const Array& x, std::uint64_t period) const;
  // Period 0: "Period must be positive".
  Array hma(const Array& x, std::uint64_t period) const;
  // Period 1 returns `x` itself (shared, any shape or element type);
  // 0 or above 100000: "Sum period must be between 1 and 100000".
  Array sum(const Array& x, std::uint64_t period) const;
  Array prod(const Array& x, std::uint64_t period) const;     // 0: "Period must be positive"
  Array wilders(const Array& x, std::uint64_t period) const;  // 0: "Period must be positive"

  // --- Adaptive averages and since-accumulations ----------------------------
  Array ama_scalar(const Array& x, double factor) const;
  Array ama(const Array& x, const Array& factor) const;
  Array ama2_scalar(const Array& x, double smoothing, double feedback) const;
  Array ama2_smoothing_array_feedback_scalar(const Array& x, const Array& smoothing,
                                             double feedback) const;
  Array ama2_smoothing_scalar_feedback_array(const Array& x, double smoothing,
                                             const Array& feedback) const;
  Array ama2(const Array& x, const Array& smoothing, const Array& feedback) const;
  Array sum_since(const Array& condition, const Array& values, bool include_first) const;
  Array prod_since(const Array& condition, const Array& values) const;

  // --- Momentum ---------------------------------------------------------------
  Array rsi(const Array& x, std::uint64_t period) const;
  // Too short: "Data length less than required period"; momentum 0:
  // "Momentum must be positive".
  Array rmi(const Array& x, std::uint64_t period, std::uint64_t momentum) const;
  Array roc(const Array& x, std::uint64_t period, bool absolute) const;
  Array trix(const Array& x, std::uint64_t period) const;
  // MACD line, signal line, histogram. A zero period: "Periods must be
  // positive"; too short: "Data length less than slow period".
  std::array<Array, 3> macd(const Array& x, std::uint64_t fast, std::uint64_t slow,
                            std::uint64_t signal) const;
  // Slow %K, slow %D.
  std::array<Array, 2> stoch(const Array& high, const Array& low, const Array& close,
                             std::uint64_t fast_k, std::uint64_t slow_k,
                             std::uint64_t slow_d) const;
  Array ultimate(const Array& high, const Array& low, const Array& close, std::uint64_t first,
                 std::uint64_t second, std::uint64_t third) const;
  Array adx(const Array& high, const Array& low, const Array& close, std::uint64_t period) const;
  Array cci(const Array& high, const Array& low, const Array& close, std::uint64_t period) const;
  Array pdi(const Array& high, const Array& low, const Array& close, std::uint64_t period) const;
  Array mdi(const Array& high, const Array& low, const Array& close, std::uint64_t period) const;
  Array mfi(const Array& high, const Array& low, const Array& close, const Array& volume,
            std::uint64_t period) const;

  // --- Bands, volatility, stop-and-reverse, volume flow ---------------------
  // Upper, middle, lower band.
  std::array<Array, 3> bollinger_bands(const Array& x, std::uint64_t period, double width) const;
  // `open` only takes part in the shape check.
  Array atr(const Array& open, const Array& high, const Array& low, const Array& close,
            std::uint64_t period) const;
  Array sar(const Array& high, const Array& low, double acceleration, double maximum) const;
  Array obv(const Array& close, const Array& volume) const;
  Array nvi(const Array& close, const Array& volume) const;
  Array pvi(const Array& close, const Array& volume) const;
  Array accdist(const Array& high, const Array& low, const Array& close,
                const Array& volume) const;

 private:
  // `compute()`, or the memo's values of the same call.
  template <class F>
  Array remembered(IndicatorMemo::Kind kind, const Array& x, std::uint64_t period, F&& compute) const;

  std::shared_ptr<const SegmentLayout> layout_;
  std::shared_ptr<IndicatorMemo> memo_;
};

}  // namespace zir::ta
