// DateTimeAdd, DateTimeDiff and DateTimeConvert: arithmetic on date-time
// values, scalars and one-dimensional i64 arrays alike. A 0 here is the
// instant 1970-01-01 00:00:00, not an empty slot.
#include <cmath>
#include <limits>

#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/datetime/civil_time.h"
#include "zir/functions/datetime/datetime_handlers.h"

namespace zir::datetime_fns {
namespace {

// Interval codes with a calendar meaning; any other code counts seconds.
constexpr std::int64_t kWeekly = 432001;
// These codes are labels to compare with, not lengths: 2160001 selects a calendar month, and no
// shift of 2160001 seconds can be asked for through it. The neighbouring code 2160000 is an
// ordinary count of seconds.
constexpr std::int64_t kMonthly = 2160001;
constexpr std::int64_t kQuarterly = 6048001;
constexpr std::int64_t kYearly = 22896001;
// The largest shift in seconds that date-time arithmetic takes.
constexpr std::int64_t kMaxShiftSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

// Drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1, and clamps what an i64 cannot
// hold, because casting such a double is undefined. The upper test is >= since 2^63 itself does
// not fit, while the lower one is < since -2^63 does. NaN counts as no shift.
std::int64_t truncate_amount(double amount) {
  if (std::isnan(amount)) return 0;
  if (amount >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (amount < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(amount);
}

civil::DateTime civil_or_throw(std::int64_t value) {
  const std::optional<civil::DateTime> t = civil::to_civil(value);
  if (!t) throw InterpreterError::runtime("Invalid timestamp");
  return *t;
}

// Adds amount * unit seconds: amount 2 with unit 604800 shifts by 1209600. The tests run left to
// right and each relies on the one before: the product is compared only once it is known to fit,
// and the sum is checked against the calendar only once it has not overflowed. All four failures
// give the same error.
std::int64_t shift_seconds(std::int64_t value, std::int64_t amount, std::int64_t unit) {
  std::int64_t shift = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(amount, unit, &shift) || shift > kMaxShiftSeconds || shift < -kMaxShiftSeconds ||
      __builtin_add_overflow(value, shift, &sum) || !civil::in_range(sum)) {
    throw InterpreterError::runtime("Invalid date after adding seconds");
  }
  return sum;
}

// Converting the value first rejects an instant outside the calendar for every code, even where
// the seconds branches have no use for the civil date. Months, quarters and years move by
// calendar: from 0, one month gives 2678400, which is 1970-02-01.
std::int64_t add_interval(std::int64_t value, std::int64_t amount, std::int64_t code) {
  const civil::DateTime from = civil_or_throw(value);
  switch (code) {
    case kWeekly: return shift_seconds(value, amount, 604800);
    case kMonthly: {
      const std::optional<std::int64_t> sum = civil::add_months(from, amount);
      if (!sum) throw InterpreterError::runtime("Invalid date after adding months");
      return *sum;
    }
    case kQuarterly: {
      std::int64_t months = 0;
      std::optional<std::int64_t> sum;
      // An overflowing month count leaves sum empty, so it ends in the same error as a target
      // outside the calendar.
      if (!__builtin_mul_overflow(amount, std::int64_t{3}, &months)) sum = civil::add_months(from, months);
      if (!sum) throw InterpreterError::runtime("Invalid date after adding quarters");
      return *sum;
    }
    case kYearly: {
      const std::optional<std::int64_t> sum = civil::add_years(from, amount);
      if (!sum) throw InterpreterError::runtime("Invalid date after adding years");
      return *sum;
    }
    // The code itself is the unit in seconds: 3600 with amount 2 adds 7200. Zero and negative
    // codes are accepted, giving no shift or a reversed one.
    default: return shift_seconds(value, amount, code);
  }
}

// Subtracts as unsigned because signed overflow is undefined and the operands are not checked
// against the calendar. Ordinary values come out as usual: 5 and 8 give -3.
std::int64_t wrapping_difference(std::int64_t x, std::int64_t y) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y));
}

// The instant is checked before the mode, so a value outside the calendar is reported as such even
// when the mode is wrong too.
std::int64_t convert(std::int64_t mode, std::int64_t value) {
  const civil::DateTime t = civil_or_throw(value);
  switch (mode) {
    case 0:
    case 1: return value;
    // Midnight of the value's day. The day number is floored, so -1 gives -86400 here and 86399 in
    // mode 3, and the two parts add up to the value again.
    case 2: return t.days * civil::kSecondsPerDay;
    case 3: return t.second_of_day;
    default: throw InterpreterError::invalid_args("DateTimeConvert", "Invalid mode (must be 0-3)");
  }
}

// Applies f to each element in order and builds a new vector of the same length. read_i64_vector
// throws for another rank or element type, and an exception from f abandons the whole result. For
// an empty array f is never called.
template <class F>
Value map_i64(const Array& array, F f) {
  const std::span<const std::int64_t> in = read_i64_vector(array);
  ArrayBuilder<std::int64_t> out(Shape::vector(in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) out.data()[i] = f(in[i]);
  return Value(std::move(out).build());
}

}  // namespace

// The amount and the interval are settled before the datetime is looked at, so their errors come
// first. The count check must lead, as the rest indexes three arguments.
Value handle_datetimeadd(CallContext&, std::span<const Value> arguments) {
  constexpr const char* kName = "DateTimeAdd";
  if (arguments.size() != 3) throw InterpreterError::invalid_args(kName, "Expected (datetime, amount, interval)");
  std::int64_t amount = 0;
  if (const std::int64_t* integer = arguments[1].get_if<std::int64_t>()) {
    amount = *integer;
  } else if (const double* number = arguments[1].get_if<double>()) {
    amount = truncate_amount(*number);
  } else {
    throw InterpreterError::invalid_args(kName, "Amount must be number");
  }
  (void)whole_number_argument(arguments[2], kName, "interval");
  // The result of the call above is discarded; whatever it lets through without being stored as an
  // i64 is refused here.
  const std::int64_t* code = arguments[2].get_if<std::int64_t>();
  if (code == nullptr)
    throw InterpreterError::invalid_args(kName,
                                         "Interval must be one of the following: in1Second, in1Minute, in5Minute, "
                                         "in15Minute, inHourly, inDaily, inWeekly, inMonthly, inQuarterly, inYearly");
  if (const std::int64_t* value = arguments[0].get_if<std::int64_t>())
    return Value(add_interval(*value, amount, *code));
  if (const Array* array = arguments[0].get_if<Array>())
    return map_i64(*array, [&](std::int64_t v) { return add_interval(v, amount, *code); });
  (void)whole_number_argument(arguments[0], kName, "datetime");
  throw InterpreterError::invalid_args(kName, "First argument must be datetime or array");
}

// Gives the first argument minus the second, in seconds. A scalar is paired with each element of
// an array on the other side: 100 against [40, 130] gives [60, -30].
Value handle_datetimediff(CallContext&, std::span<const Value> arguments) {
  constexpr const char* kName = "DateTimeDiff";
  if (arguments.size() != 2) throw InterpreterError::invalid_args(kName, "Expected (datetime1, datetime2)");
  static constexpr std::string_view kNames[] = {"datetime1", "datetime2"};
  // Both arguments are settled here before either is used. The code below depends on it: an
  // argument that is not an integer is taken to be an array and dereferenced without a further
  // test.
  for (std::size_t i = 0; i < 2; ++i) {
    if (arguments[i].is(ValueKind::Integer) || arguments[i].is(ValueKind::Array)) continue;
    (void)whole_number_argument(arguments[i], kName, kNames[i]);
    throw InterpreterError::invalid_args(kName, "Arguments must be datetime values or arrays");
  }
  const std::int64_t* x = arguments[0].get_if<std::int64_t>();
  const std::int64_t* y = arguments[1].get_if<std::int64_t>();
  if (x != nullptr && y != nullptr) return Value(wrapping_difference(*x, *y));
  if (x != nullptr) return map_i64(*arguments[1].get_if<Array>(), [&](std::int64_t v) {
      return wrapping_difference(*x, v);
    });
  if (y != nullptr) return map_i64(*arguments[0].get_if<Array>(), [&](std::int64_t v) {
      return wrapping_difference(v, *y);
    });
  // Both arrays are read before their lengths are compared, so a wrong rank or element type is
  // reported ahead of a length mismatch.
  const std::span<const std::int64_t> a = read_i64_vector(*arguments[0].get_if<Array>());
  const std::span<const std::int64_t> b = read_i64_vector(*arguments[1].get_if<Array>());
  // A one-element array is not spread like a scalar: lengths 1 and 5 are refused.
  if (a.size() != b.size()) throw InterpreterError::runtime("DateTime arrays must have the same length");
  ArrayBuilder<std::int64_t> out(Shape::vector(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i) out.data()[i] = wrapping_difference(a[i], b[i]);
  return Value(std::move(out).build());
}

// The mode comes first and the datetime second. Only the mode's type is checked here; its range is
// left to convert.
Value handle_datetimeconvert(CallContext&, std::span<const Value> arguments) {
  constexpr const char* kName = "DateTimeConvert";
  if (arguments.size() != 2) throw InterpreterError::invalid_args(kName, "Expected (mode, datetime)");
  const std::int64_t* mode = arguments[0].get_if<std::int64_t>();
  if (mode == nullptr) {
    (void)whole_number_argument(arguments[0], kName, "mode");
    throw InterpreterError::invalid_args(kName, "Mode must be integer");
  }
  if (const std::int64_t* value = arguments[1].get_if<std::int64_t>()) return Value(convert(*mode, *value));
  // The mode is looked at per element: an empty array comes back empty
  // whatever the mode.
  if (const Array* array = arguments[1].get_if<Array>())
    return map_i64(*array, [&](std::int64_t v) { return convert(*mode, v); });
  (void)whole_number_argument(arguments[1], kName, "datetime");
  throw InterpreterError::invalid_args(kName, "Second argument must be datetime or array");
}

}  // namespace zir::datetime_fns
