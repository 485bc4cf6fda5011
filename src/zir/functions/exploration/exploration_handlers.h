#pragma once
// The handlers of the exploration family and the helpers its columns
// share: the one number a column or a text takes from a value, the text of
// a number written by WRITEVAL's rules, and the number format a column
// keeps. The table is exploration_table.cpp; "GETPRICESTYLE" shares
// GETCHARTID's handler and "_N" XYCHARTADDPOINT's.
//
// Every handler checks all of its arguments before it records a column or
// an option, so a refused call leaves the run as it was.
//
// Errors: InterpreterError (argument errors under each key; Runtime "Cannot
// convert to string"; TypeError "Expected numeric-like value") and the
// array library's errors of the reductions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::builtins_exploration {

using Arguments = std::span<const Value>;

Value handle_add_column(CallContext& call, Arguments arguments);
Value handle_add_column_chart(CallContext& call, Arguments arguments);
Value handle_add_text_column(CallContext& call, Arguments arguments);
Value handle_add_multi_text_column(CallContext& call, Arguments arguments);
Value handle_add_rank_column(CallContext& call, Arguments arguments);
Value handle_add_row(CallContext& call, Arguments arguments);
Value handle_add_summary_rows(CallContext& call, Arguments arguments);
Value handle_encode_color(CallContext& call, Arguments arguments);
Value handle_get_chart_id(CallContext& call, Arguments arguments);
Value handle_line_array(CallContext& call, Arguments arguments);
Value handle_selected_value(CallContext& call, Arguments arguments);
Value handle_set_chart_options(CallContext& call, Arguments arguments);
Value handle_set_sort_columns(CallContext& call, Arguments arguments);
Value handle_trim_result_rows(CallContext& call, Arguments arguments);
Value handle_write_if(CallContext& call, Arguments arguments);
Value handle_write_val(CallContext& call, Arguments arguments);
Value handle_xy_chart_add_point(CallContext& call, Arguments arguments);
Value handle_xy_chart_set_axis(CallContext& call, Arguments arguments);

// The largest column width, format width or decimal count the family
// accepts: a text is never padded or written beyond it.
inline constexpr std::uint64_t kMaxTextWidth = 65535;

// One number from a value: an Integer, Double, Boolean (1 or 0) or Null
// (0); an Array's last valid value (the last non-NaN element of a float
// array, the last non-zero element of an integer array, 0 without one), a
// batch of one ticker included. TypeError "Expected numeric-like value" for
// other kinds; the array library's error for a batch of several tickers.
double get_selected_scalar_number(const Value& value);

// The last valid value of an array along its bars (see above), one per
// ticker of a batch, as an array of at least one dimension.
Array last_valid_per_row(const Array& values);

// WRITEVAL's text of a value: its number with a decimal count read from
// `format`, trailing zeros dropped unless `round_and_pad`, thousands
// separated by "," when `separator` (each as the built-in reads its
// arguments; null for absent). Refuses a decimal count above kMaxTextWidth.
Value write_val_impl(const Value& value, const Value* format, const Value* separator, const Value* round_and_pad);

// A column's number format from its argument: an Integer n as "n.0", a
// Double with one decimal ("1.25" gives "1.2"), a String as it is; nothing
// for other kinds. Null for no argument gives "1.2".
std::optional<std::string> column_format(const Value* format);

// Refuses a format whose width or decimal count (w.p) reads above
// kMaxTextWidth, under the function's name.
void check_format_bounds(const char* function, const std::string& format);

// A column width argument's low 32 bits; refused above kMaxTextWidth.
std::int32_t column_width(const char* function, std::int64_t width);

}  // namespace zir::builtins_exploration
