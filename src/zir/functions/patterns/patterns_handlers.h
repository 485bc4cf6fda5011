#pragma once
// The handlers of the patterns family, one group per file beside the table:
//   window_extremes.cpp  HHV, LLV, HHVBARS, LLVBARS (windows of a period,
//                        bounded by the session segments of the bars)
//   highest_since.cpp    HIGHEST, LOWEST, HIGHESTBARS, LOWESTBARS and the
//                        ...SINCE and ...SINCEBARS forms (ranges from the
//                        first bar or from the n-th most recent event)
//   zigzag.cpp           ZIG, PEAK, TROUGH, PEAKBARS, TROUGHBARS
//   bar_shapes.cpp       GAPUP, GAPDOWN, INSIDE, OUTSIDE
//
// Every function computes in double precision, one row of a batch after
// another (zir/functions/conventions.h); values keep the element type of the
// array they were read from, bar counts are i64. An extreme skips NaN bars;
// a range without a number yields -infinity (highest) or +infinity (lowest)
// and a bar count of 0. Ties go to the most recent bar.
//
// Argument problems are refused with InterpreterError::invalid_args under
// the registered upper-case name; failing array operations pass on as the
// array library's errors (an array of another element type where doubles are
// required among them, which the call protocol retries as f64 for integer
// arrays).
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::patterns {

Value handle_hhv(CallContext& call, std::span<const Value> arguments);
Value handle_llv(CallContext& call, std::span<const Value> arguments);
Value handle_hhvbars(CallContext& call, std::span<const Value> arguments);
Value handle_llvbars(CallContext& call, std::span<const Value> arguments);

Value handle_highest(CallContext& call, std::span<const Value> arguments);
Value handle_lowest(CallContext& call, std::span<const Value> arguments);
Value handle_highestbars(CallContext& call, std::span<const Value> arguments);
Value handle_lowestbars(CallContext& call, std::span<const Value> arguments);
Value handle_highestsince(CallContext& call, std::span<const Value> arguments);
Value handle_lowestsince(CallContext& call, std::span<const Value> arguments);
Value handle_highestsincebars(CallContext& call, std::span<const Value> arguments);
Value handle_lowestsincebars(CallContext& call, std::span<const Value> arguments);

Value handle_zig(CallContext& call, std::span<const Value> arguments);
Value handle_peak(CallContext& call, std::span<const Value> arguments);
Value handle_trough(CallContext& call, std::span<const Value> arguments);
Value handle_peakbars(CallContext& call, std::span<const Value> arguments);
Value handle_troughbars(CallContext& call, std::span<const Value> arguments);

Value handle_gapup(CallContext& call, std::span<const Value> arguments);
Value handle_gapdown(CallContext& call, std::span<const Value> arguments);
Value handle_inside(CallContext& call, std::span<const Value> arguments);
Value handle_outside(CallContext& call, std::span<const Value> arguments);

}  // namespace zir::patterns
