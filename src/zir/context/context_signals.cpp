// The raw signals handed to the backtester.
#include <cstdint>
#include <span>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "common/borrowed.h"
#include "zir/context/column_ops.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using context_detail::array_op;

// The run trades by rotation: "__backtest_mode" is the Integer 5, or else
// "__rotational_trading" is the Boolean true.
bool is_rotational(const ZirContext& context) {
  static const PrehashedName kBacktestMode("__backtest_mode");
  if (const Value* mode = context.get_option(kBacktestMode)) {
    if (const std::int64_t* code = mode->get_if<std::int64_t>(); code != nullptr && *code == 5) return true;
  }
  static const PrehashedName kRotationalTrading("__rotational_trading");
  if (const Value* flag = context.get_option(kRotationalTrading)) {
    if (const bool* on = flag->get_if<bool>(); on != nullptr && *on) return true;
  }
  return false;
}

bool is_scan(const ZirContext& context) {
  const Value* action = context.get_status("action");
  const std::int64_t* code = action == nullptr ? nullptr : action->get_if<std::int64_t>();
  return code != nullptr && *code == 3;
}

// The ticker's row of an array (the array itself below rank 2), first n bars.
Array ticker_row(const Array& array, std::size_t ticker_index, std::size_t n) {
  // A single ticker's column of n bars is its own row.
  if (array.rank() == 1 && array.dim(0) == n) return array;
  return array_op([&] {
    const Array row = array.rank() >= 2 ? array.row(ticker_index) : array;
    return row.narrow(0, 0, n);
  });
}

// The stamps that are not 0 (a bar's; 0 pads a row). Every combination of
// an optimisation counts every ticker's row: with SSE2, two stamps a step,
// a stamp being 0 when both its halves are.
std::size_t dated_count(std::span<const std::int64_t> stamps) noexcept {
  std::size_t i = 0;
  std::uint64_t zeros = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i even = zero;  // each lane counts down by one per zero stamp
  __m128i odd = zero;
  const auto zero_lanes = [&](std::size_t at) {
    const __m128i halves =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stamps.data() + at)), zero);
    return _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  for (; i + 4 <= stamps.size(); i += 4) {
    even = _mm_add_epi64(even, zero_lanes(i));
    odd = _mm_add_epi64(odd, zero_lanes(i + 2));
  }
  std::uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(even, odd));
  zeros = 0 - lanes[0] - lanes[1];
#endif
  for (; i < stamps.size(); ++i) zeros += stamps[i] == 0 ? 1 : 0;
  return stamps.size() - zeros;
}

// The dated count of row `row` of `dates` (its only row below rank 2). The
// combinations of an optimisation read the same date arrays, shared (one
// batch, or each ticker's own when they read one ticker after another), and
// the counts are kept per thread for the arrays seen last: held here, their
// buffers stay as they are (arrays never change), so the same buffer and
// shape have the same counts. A lent array does not hold its buffer: the
// counts are dropped once a lending has ended since they were kept (the
// buffer may have gone, and another taken its place).
std::size_t dated_count_of(const Array& dates, std::size_t row, std::span<const std::int64_t> stamps) {
  struct Counts {
    Array dates;
    std::vector<std::size_t> of_row;  // kNotCounted until counted
  };
  constexpr std::size_t kNotCounted = static_cast<std::size_t>(-1);
  constexpr std::size_t kArraysKept = 32;
  thread_local std::vector<Counts> kept;
  thread_local std::size_t next_replaced = 0;
  thread_local std::uint64_t kept_lendings_ended = 0;
  if (const std::uint64_t ended = quenlor::lendings_ended(); ended != kept_lendings_ended) {
    kept.clear();
    next_replaced = 0;
    kept_lendings_ended = ended;
  }
  const std::size_t rows = dates.rank() >= 2 ? dates.dim(0) : 1;
  const std::size_t index = dates.rank() >= 2 ? row : 0;
  if (dates.raw_data() == nullptr) return dated_count(stamps);
  Counts* counts = nullptr;
  for (Counts& candidate : kept) {
    if (candidate.dates.raw_data() == dates.raw_data() && candidate.dates.dtype() == dates.dtype() &&
        candidate.dates.shape() == dates.shape()) {
      counts = &candidate;
      break;
    }
  }
  if (counts == nullptr) {
    if (kept.size() < kArraysKept) {
      counts = &kept.emplace_back();
    } else {
      counts = &kept[next_replaced];
      next_replaced = (next_replaced + 1) % kArraysKept;
    }
    counts->dates = dates;
    counts->of_row.assign(rows, kNotCounted);
  }
  std::size_t& count = counts->of_row[index];
  if (count == kNotCounted) count = dated_count(stamps);
  return count;
}

// A 0-D i64 setting. Arrays never change, so every map shares the usual
// settings' scalars (no delay, a flag on).
// One pair per thread: a copy of an array writes its holders' count, and
// every combination of an optimisation copies these several times, on every
// worker at once.
Array flag_scalar(std::int64_t value) {
  thread_local const Array kZero = Array::scalar<std::int64_t>(0);
  thread_local const Array kOne = Array::scalar<std::int64_t>(1);
  if (value == 0) return kZero;
  if (value == 1) return kOne;
  return Array::scalar<std::int64_t>(value);
}

struct Side {
  const char* name;
  const char* delay_name;
  const char* at_open_name;
  const char* price_name;
  std::optional<Array> BarColumns::*signal;
  std::optional<Array> BarColumns::*price;
  std::size_t index;  // in trade_delays and trade_price_fields
};

constexpr Side kBuy{"Buy", "__BuyDelay", "__BuyAtOpen", "BuyPrice", &BarColumns::buy, &BarColumns::buy_price, 0};
constexpr Side kSell{"Sell", "__SellDelay", "__SellAtOpen", "SellPrice", &BarColumns::sell, &BarColumns::sell_price, 1};
constexpr Side kShort{"Short", "__ShortDelay", "__ShortAtOpen", "ShortPrice", &BarColumns::short_,
                      &BarColumns::short_price, 2};
constexpr Side kCover{"Cover", "__CoverDelay", "__CoverAtOpen", "CoverPrice", &BarColumns::cover,
                      &BarColumns::cover_price, 3};

}  // namespace

RawSignals ZirContext::get_raw_signals(std::size_t ticker_index) const {
  const BarColumns& data = data_.require_data("No current ticker data");
  // Aligned data keeps one date axis (1-D) for every row of the columns, so
  // the rows of close count the tickers there.
  const std::size_t rows = data.dates.rank() >= 2 ? data.dates.dim(0)
                           : data.close.rank() >= 2 ? data.close.dim(0)
                                                    : 1;
  if (ticker_index >= rows) throw InterpreterError::runtime("Ticker id is out of bounds");

  const Array date_row = array_op([&] { return data.dates.rank() >= 2 ? data.dates.row(ticker_index) : data.dates; });
  const std::span<const std::int64_t> stamps = array_op([&] { return date_row.values<std::int64_t>(); });
  const std::size_t n = dated_count_of(data.dates, ticker_index, stamps);

  RawSignals out;
  out.arrays.reserve(32);  // the bars, the four signals with their prices, delays and flags, the payload
  out.bar_count = n;
  // Every name below is put once.
  auto put = [&](const char* name, const Array& array) { out.arrays.try_emplace(name, ticker_row(array, ticker_index, n)); };
  put("Open", data.open);
  put("High", data.high);
  put("Low", data.low);
  put("Close", data.close);
  put("Volume", data.volume);
  put("Date", data.dates);

  const bool rotational = is_rotational(*this);
  if (!rotational) {
    if (!data.buy && !data.short_) throw InterpreterError::runtime("No buy or short signals");
    if (signals_.stop_settings().empty() && data.buy && !data.sell) {
      throw InterpreterError::runtime("No sell and stop signal, but buy signal is present");
    }
    if (signals_.stop_settings().empty() && data.short_ && !data.cover) {
      throw InterpreterError::runtime("No cover and stop signal, but short signal is present");
    }
  }

  for (const Side& side : {kBuy, kSell, kShort, kCover}) {
    if (const std::optional<Array>& signal = data.*side.signal) put(side.name, *signal);
  }
  if (!is_scan(*this)) {
    for (const Side& side : {kBuy, kSell, kShort, kCover}) {
      out.arrays.insert_or_assign(side.delay_name, flag_scalar(signals_.trade_delays()[side.index]));
    }
  }
  static const PrehashedName kBenchmarkCausalTradePayload("__benchmark_causal_trade_payload");
  if (const Value* payload = get_option(kBenchmarkCausalTradePayload)) {
    if (const bool* on = payload->get_if<bool>(); on != nullptr && *on) {
      out.arrays.insert_or_assign("__CausalTradePayload", flag_scalar(1));
    }
  }
  for (const Side& side : {kBuy, kShort, kSell, kCover}) {
    if (signals_.trade_price_fields()[side.index] == 1 && !(data.*side.price)) {
      out.arrays.insert_or_assign(side.at_open_name, flag_scalar(1));
    }
  }
  for (const Side& side : {kBuy, kSell, kShort, kCover}) {
    const char* name = side.price_name;
    if (const std::optional<Array>& own = data.*side.price) {
      out.arrays.insert_or_assign(name, ticker_row(*own, ticker_index, n));
    } else {
      out.arrays.insert_or_assign(
          name, ticker_row(compute_trade_price(&data, signals_.trade_price_fields()[side.index]), ticker_index, n));
    }
  }
  if (data.position_score) put("PositionScore", *data.position_score);
  if (data.position_size && data.position_size_method) {
    put("PositionSize", *data.position_size);
    put("PositionSizeMethod", *data.position_size_method);
  }
  return out;
}

}  // namespace zir
