#pragma once
// The handlers of the math family, one per key ("LN" shares LOG's). Each
// reports argument faults under its own key; the table is math_table.cpp.
//
// Errors: InterpreterError (argument errors, "Cannot convert to integer"
// of CUM) and ArrayError for a rank, shape or element type an operation
// cannot take.
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::builtins_math {

using Arguments = std::span<const Value>;

// Element-wise over numbers, bar arrays and ticker batches.
Value handle_abs(CallContext& call, Arguments arguments);
Value handle_ceil(CallContext& call, Arguments arguments);
Value handle_cos(CallContext& call, Arguments arguments);
Value handle_cosh(CallContext& call, Arguments arguments);
Value handle_exp(CallContext& call, Arguments arguments);
Value handle_floor(CallContext& call, Arguments arguments);
Value handle_frac(CallContext& call, Arguments arguments);
Value handle_int(CallContext& call, Arguments arguments);
Value handle_log(CallContext& call, Arguments arguments);
Value handle_round(CallContext& call, Arguments arguments);
Value handle_sin(CallContext& call, Arguments arguments);
Value handle_sinh(CallContext& call, Arguments arguments);
Value handle_sqrt(CallContext& call, Arguments arguments);
Value handle_tan(CallContext& call, Arguments arguments);
Value handle_tanh(CallContext& call, Arguments arguments);

// Per element of a number or a bar array (no ticker batches).
Value handle_acos(CallContext& call, Arguments arguments);
Value handle_asin(CallContext& call, Arguments arguments);
Value handle_atan(CallContext& call, Arguments arguments);
Value handle_log10(CallContext& call, Arguments arguments);
Value handle_sign(CallContext& call, Arguments arguments);
Value handle_atan2(CallContext& call, Arguments arguments);

Value handle_max(CallContext& call, Arguments arguments);
Value handle_min(CallContext& call, Arguments arguments);
Value handle_cum(CallContext& call, Arguments arguments);
Value handle_prec(CallContext& call, Arguments arguments);
Value handle_safedivide(CallContext& call, Arguments arguments);
Value handle_almostequal(CallContext& call, Arguments arguments);
Value handle_remap(CallContext& call, Arguments arguments);

// The running sum along the last dimension, in f64, each row of a batch
// from 0; a NaN makes it and every later sum of its row NaN. A rank-0 array
// is returned as f64.
Array running_sum_last_dim(const Array& values);

}  // namespace zir::builtins_math
