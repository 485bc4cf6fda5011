// Moving averages, sums and products over a series given as an argument:
// MA, EMA, WMA, DEMA, TEMA, HMA, WILDERS, SUM, PROD (array, period); AMA
// and AMA2 with factors as numbers or arrays; SUMSINCE and PRODSINCE since
// the last true bar of a condition (these never restart at a session).
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"

namespace zir {
namespace moving_average_detail {

using ta::TaLib;
using PeriodMethod = Array (TaLib::*)(const Array&, std::uint64_t) const;

// (array, period): exactly two, an Array and an Integer, else "Expected
// (Array, Number)"; a period below 1 gives `nonpositive`.
Value array_and_period(CallContext& call, std::span<const Value> arguments, std::string_view label,
                       PeriodMethod method, std::string_view nonpositive = "Period must be positive") {
  // The count is tested before each index, so a call with fewer than two arguments does not read
  // past the span; a wrong count shows up as a null x and an empty period.
  const Array* x = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const std::optional<std::int64_t> period =
      arguments.size() == 2 ? whole_number_argument(arguments[1], label, "period") : std::nullopt;
  if (x == nullptr || !period) refuse_arguments(label, "Expected (Array, Number)");
  // Runs after the kinds are settled, so a wrong kind is refused with the usage text and only a
  // real whole number can get the range message.
  const std::uint64_t p = indicators::positive_period(*period, label, nonpositive);
  // The given series is both the input and the model for the result.
  return indicators::like_series((call.data().ta().*method)(*x, p), *x);
}

constexpr std::string_view kAmaUsage = "Expected (Array, Number|Array)";
constexpr std::string_view kAma2Usage = "Expected (Array, Number|Array, Number|Array)";

}  // namespace moving_average_detail

// The handlers from here to PROD only choose a label and a TaLib method; argument checks and the
// result's form come from array_and_period, so a change there reaches all nine.
Value handle_ma(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "MA", &ta::TaLib::sma);
}
Value handle_ema(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "EMA", &ta::TaLib::ema);
}
Value handle_wma(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "WMA", &ta::TaLib::wma);
}
Value handle_dema(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "DEMA", &ta::TaLib::dema);
}
Value handle_tema(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "TEMA", &ta::TaLib::tema);
}
// The one handler here that replaces the default range message, so HMA with period 0 says "Range"
// where the others say "Period".
Value handle_hma(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "HMA", &ta::TaLib::hma, "Range must be positive");
}
Value handle_wilders(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "WILDERS", &ta::TaLib::wilders);
}
Value handle_sum(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "SUM", &ta::TaLib::sum);
}
Value handle_prod(CallContext& call, std::span<const Value> arguments) {
  return moving_average_detail::array_and_period(call, arguments, "PROD", &ta::TaLib::prod);
}

// The factor's kind picks the computation: an array goes to ama, a plain number to ama_scalar.
// Anything else is refused with the same usage text as a wrong count.
Value handle_ama(CallContext& call, std::span<const Value> arguments) {
  // A non-null x also proves that there are exactly two arguments, which is what lets the lines
  // below index arguments[1].
  const Array* x = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  if (x == nullptr) refuse_arguments("AMA", moving_average_detail::kAmaUsage);
  const ta::TaLib& ta = call.data().ta();
  // The array form is tried first, and the number is read only when the factor is no array.
  if (const Array* factor = array_argument(arguments[1])) return indicators::like_series(ta.ama(*x, *factor), *x);
  const std::optional<double> factor = number_argument(arguments[1]);
  if (!factor) refuse_arguments("AMA", moving_average_detail::kAmaUsage);
  return indicators::like_series(ta.ama_scalar(*x, *factor), *x);
}

// Reads each factor both as an array and as a number, then picks one of four TaLib methods by the
// pair of forms found. Keep the smoothing factor before the feedback factor in each call, since
// two numbers or two arrays swapped by mistake would still compile.
Value handle_ama2(CallContext& call, std::span<const Value> arguments) {
  const Array* x = arguments.size() == 3 ? array_argument(arguments[0]) : nullptr;
  if (x == nullptr) refuse_arguments("AMA2", moving_average_detail::kAma2Usage);
  const Value& smoothing = arguments[1];
  const Value& feedback = arguments[2];
  const ta::TaLib& ta = call.data().ta();
  // For each factor at most one reading is expected to succeed; when neither does, no branch below
  // matches and the call falls through to the refusal.
  const Array* smoothing_array = array_argument(smoothing);
  const Array* feedback_array = array_argument(feedback);
  const std::optional<double> smoothing_number = number_argument(smoothing);
  const std::optional<double> feedback_number = number_argument(feedback);
  if (smoothing_array != nullptr && feedback_array != nullptr)
    return indicators::like_series(ta.ama2(*x, *smoothing_array, *feedback_array), *x);
  if (smoothing_array != nullptr && feedback_number)
    return indicators::like_series(ta.ama2_smoothing_array_feedback_scalar(*x, *smoothing_array, *feedback_number), *x);
  if (smoothing_number && feedback_array != nullptr)
    return indicators::like_series(ta.ama2_smoothing_scalar_feedback_array(*x, *smoothing_number, *feedback_array), *x);
  // Two numbers of one kind; a Double beside an Integer is left to the
  // evaluator's retries.
  if (smoothing_number && feedback_number && smoothing.kind() == feedback.kind())
    return indicators::like_series(ta.ama2_scalar(*x, *smoothing_number, *feedback_number), *x);
  // Reached by a factor that is neither number nor array, and by two numbers of different kinds
  // such as 0.5 with the Integer 1. The function ends here without a return, so it depends on
  // refuse_arguments not returning.
  refuse_arguments("AMA2", moving_average_detail::kAma2Usage);
}

// The condition comes first and the values second, and the result is modelled on the values.
Value handle_sum_since(CallContext& call, std::span<const Value> arguments) {
  // Worked out once so that both reads below are skipped on a wrong count, which then ends in the
  // usage refusal.
  const bool counted = arguments.size() == 2 || arguments.size() == 3;
  const Array* condition = counted ? array_argument(arguments[0]) : nullptr;
  const Array* values = counted ? array_argument(arguments[1]) : nullptr;
  if (condition == nullptr || values == nullptr)
    refuse_arguments("SUMSINCE", "Expected (Array, Array) or (Array, Array, Boolean)");
  // Stays false when the third argument is left out, so SUMSINCE(c, v) equals SUMSINCE(c, v, 0).
  bool include_first = false;
  if (arguments.size() == 3) {
    // A boolean is used directly; a whole number counts as true unless it is 0, so -1 turns it on.
    if (const bool* flag = arguments[2].get_if<bool>()) {
      include_first = *flag;
    } else if (const std::optional<std::int64_t> number = whole_number_argument(arguments[2], "SUMSINCE", "incFirst")) {
      include_first = *number != 0;
    } else {
      refuse_arguments("SUMSINCE", "incFirst must be a boolean or number");
    }
  }
  return indicators::like_series(call.data().ta().sum_since(*condition, *values, include_first), *values);
}

// Takes exactly two arguments: there is no counterpart to SUMSINCE's third one, and passing it is
// refused.
Value handle_prod_since(CallContext& call, std::span<const Value> arguments) {
  const Array* condition = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const Array* values = arguments.size() == 2 ? array_argument(arguments[1]) : nullptr;
  if (condition == nullptr || values == nullptr) refuse_arguments("PRODSINCE", "Expected (Array, Array)");
  return indicators::like_series(call.data().ta().prod_since(*condition, *values), *values);
}

}  // namespace zir
