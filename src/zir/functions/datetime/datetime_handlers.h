#pragma once
// The handlers of the date and time family. Every date-time value is whole
// Unix seconds, every calendar field is taken in UTC (civil_time.h). Errors
// name the function in mixed case ("DayOfWeek", "DateTimeAdd"), the way
// scripts spell it.
//
// Errors: handlers throw InterpreterError; argument faults are its
// InvalidFunctionArguments variant, so the call protocol's retries apply;
// array reads that fail throw ArrayError. No handler of this family changes
// the run, so a rejected call leaves nothing behind.
#include <cstdint>
#include <span>

#include "zir/array/array.h"
#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::datetime_fns {

// Calendar fields of every bar date; 0 where a slot holds no bar.
Value handle_day(CallContext& call, std::span<const Value> arguments);
Value handle_month(CallContext& call, std::span<const Value> arguments);
Value handle_year(CallContext& call, std::span<const Value> arguments);
Value handle_hour(CallContext& call, std::span<const Value> arguments);
Value handle_minute(CallContext& call, std::span<const Value> arguments);
Value handle_second(CallContext& call, std::span<const Value> arguments);
Value handle_millisec(CallContext& call, std::span<const Value> arguments);
Value handle_microsec(CallContext& call, std::span<const Value> arguments);
Value handle_datenum(CallContext& call, std::span<const Value> arguments);
Value handle_date(CallContext& call, std::span<const Value> arguments);
Value handle_timenum(CallContext& call, std::span<const Value> arguments);
Value handle_dayofweek(CallContext& call, std::span<const Value> arguments);
Value handle_dayofyear(CallContext& call, std::span<const Value> arguments);
Value handle_dayssince1900(CallContext& call, std::span<const Value> arguments);

// The bar dates themselves, the bar positions, the bar interval, the clock.
Value handle_datetime(CallContext& call, std::span<const Value> arguments);
Value handle_barindex(CallContext& call, std::span<const Value> arguments);
Value handle_interval(CallContext& call, std::span<const Value> arguments);
Value handle_now(CallContext& call, std::span<const Value> arguments);

// Search of the bar dates; first and last value of an array.
Value handle_lookup(CallContext& call, std::span<const Value> arguments);
Value handle_beginvalue(CallContext& call, std::span<const Value> arguments);
Value handle_endvalue(CallContext& call, std::span<const Value> arguments);

// Arithmetic and conversion of date-time values.
Value handle_datetimeadd(CallContext& call, std::span<const Value> arguments);
Value handle_datetimediff(CallContext& call, std::span<const Value> arguments);
Value handle_datetimeconvert(CallContext& call, std::span<const Value> arguments);

// The elements of a one-dimensional i64 array. Throws ArrayError for another
// rank (ShapeMismatch) or element type (DTypeMismatch).
std::span<const std::int64_t> read_i64_vector(const Array& array);

}  // namespace zir::datetime_fns
