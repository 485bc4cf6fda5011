#pragma once
// The handlers of the array family and the routine that maps a row
// function over a bar array or over every ticker of a batch. The table is
// array_table.cpp; "ISEMPTY" shares ISNULL's handler and its error name.
//
// Errors: InterpreterError (argument errors under each key, Runtime "Data
// must be 1D or 2D tensor" of map_1d_or_2d) and ArrayError for an element
// type SORT or FINDINDEX cannot read.
#include <functional>
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::builtins_array {

using Arguments = std::span<const Value>;

Value handle_concat(CallContext& call, Arguments arguments);
Value handle_split(CallContext& call, Arguments arguments);
Value handle_array_slice(CallContext& call, Arguments arguments);
Value handle_reverse(CallContext& call, Arguments arguments);
Value handle_sort(CallContext& call, Arguments arguments);
Value handle_find_index(CallContext& call, Arguments arguments);
Value handle_is_null(CallContext& call, Arguments arguments);
Value handle_hold(CallContext& call, Arguments arguments);
Value handle_percent_rank(CallContext& call, Arguments arguments);
Value handle_typeof(CallContext& call, Arguments arguments);
Value handle_is_nan(CallContext& call, Arguments arguments);
Value handle_is_finite(CallContext& call, Arguments arguments);
Value handle_is_true(CallContext& call, Arguments arguments);
Value handle_null_count(CallContext& call, Arguments arguments);

// Maps one row of bars (as f64) to a row of the same length. It may keep
// state while it walks its row and shares nothing between rows: the rows of
// a batch run in parallel.
using RowFunction = std::function<void(std::span<const double> row, std::span<double> out)>;

// The array as f64, the row function applied to its one row (rank 1) or to
// every row of a tickers x bars batch in parallel (rank 2, results in row
// order); an f64 array of the same shape. Any other rank: Runtime "Data must
// be 1D or 2D tensor".
Array map_1d_or_2d(const Array& values, const RowFunction& row_function);

}  // namespace zir::builtins_array
