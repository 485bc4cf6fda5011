#pragma once
// The handlers of the indicators family and what they share.
//
// Every handler is thin: it checks its arguments (first failing check
// decides), reads the bars' own price arrays where the indicator needs them
// (never the script's reassignment of Close and the like), hands the series
// to the run's indicator engine (zir/ta/ta_lib.h: one series or every ticker
// row of a batch, restarting at the session segments of the run's layout,
// all NaN for a series too short for the indicator) and returns the result
// in the series' element type.
//
// Element type of a result: that of the series it is computed from (f32
// stays f32, f64 stays f64). An integer series (an i64 Volume, a u8
// comparison) gives f64: an average of whole numbers has fractions, and a
// bar without a value must stay NaN rather than become 0, which a signal
// would read as a price.
//
// Errors: InterpreterError. InvalidFunctionArguments with the registered
// name (or the label the handler states) and the messages at each handler;
// Runtime "Failed to get ... data" when a price is not an array, and the
// engine's Runtime errors ("Sum period must be between 1 and 100000",
// "Data length less than slow period", "Data length less than required
// period", "All input tensors must have the same dimensions", "Data must be
// 1D or 2D tensor") unchanged; Runtime "No current ticker selected" when an
// indicator of the current ticker runs without bars.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/value/value.h"

namespace zir {

class CallContext;
enum class ReservedVariable : std::uint8_t;

// --- Moving averages, sums, products (moving_averages.cpp) ---------------------------
Value handle_ma(CallContext& call, std::span<const Value> arguments);
Value handle_ema(CallContext& call, std::span<const Value> arguments);
Value handle_wma(CallContext& call, std::span<const Value> arguments);
Value handle_dema(CallContext& call, std::span<const Value> arguments);
Value handle_tema(CallContext& call, std::span<const Value> arguments);
Value handle_hma(CallContext& call, std::span<const Value> arguments);
Value handle_wilders(CallContext& call, std::span<const Value> arguments);
Value handle_ama(CallContext& call, std::span<const Value> arguments);
Value handle_ama2(CallContext& call, std::span<const Value> arguments);
Value handle_sum(CallContext& call, std::span<const Value> arguments);
Value handle_prod(CallContext& call, std::span<const Value> arguments);
Value handle_sum_since(CallContext& call, std::span<const Value> arguments);
Value handle_prod_since(CallContext& call, std::span<const Value> arguments);

// --- Volatility (volatility.cpp) and trend (trend.cpp) --------------------------------
Value handle_atr(CallContext& call, std::span<const Value> arguments);
Value handle_bband_top(CallContext& call, std::span<const Value> arguments);
Value handle_bband_bot(CallContext& call, std::span<const Value> arguments);
Value handle_sar(CallContext& call, std::span<const Value> arguments);

// --- Momentum and oscillators (momentum.cpp) -------------------------------------------
Value handle_rsi(CallContext& call, std::span<const Value> arguments);
Value handle_roc(CallContext& call, std::span<const Value> arguments);
Value handle_macd(CallContext& call, std::span<const Value> arguments);
Value handle_signal(CallContext& call, std::span<const Value> arguments);
Value handle_trix(CallContext& call, std::span<const Value> arguments);
Value handle_rmi(CallContext& call, std::span<const Value> arguments);
Value handle_cci(CallContext& call, std::span<const Value> arguments);
Value handle_mfi(CallContext& call, std::span<const Value> arguments);
Value handle_stochk(CallContext& call, std::span<const Value> arguments);
Value handle_stochd(CallContext& call, std::span<const Value> arguments);
Value handle_ultimate(CallContext& call, std::span<const Value> arguments);
Value handle_adx(CallContext& call, std::span<const Value> arguments);
Value handle_pdi(CallContext& call, std::span<const Value> arguments);
Value handle_mdi(CallContext& call, std::span<const Value> arguments);

// --- Volume (volume.cpp) ------------------------------------------------------------------
Value handle_obv(CallContext& call, std::span<const Value> arguments);
Value handle_accdist(CallContext& call, std::span<const Value> arguments);
Value handle_nvi(CallContext& call, std::span<const Value> arguments);
Value handle_pvi(CallContext& call, std::span<const Value> arguments);

namespace indicators {

// The engine's f64 result in the element type of `series` (see above).
Value like_series(const Array& result, const Array& series);

// The bars' own price arrays, fetched in the order given (an error of a
// fetch at once); when one of them is not an array, Runtime `failure`.
std::vector<Array> bar_prices(CallContext& call, std::initializer_list<ReservedVariable> which,
                              std::string_view failure);

// An Integer of at least 1 as a period, else (label, message).
std::uint64_t positive_period(std::int64_t value, std::string_view label, std::string_view message);

}  // namespace indicators
}  // namespace zir
