// The momentum oscillators: RSI (also RSIA), ROC, MACD and SIGNAL over a
// series or the closes; TRIX and RMI over the closes; CCI, MFI, the
// stochastics, ULTIMATE and the directional indicators ADX, PDI and MDI over
// the current ticker's prices.
#include <array>
#include <cmath>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir {
namespace momentum_detail {

using ta::TaLib;
using indicators::bar_prices;
using indicators::like_series;

// Shared by single_period, handle_rsi and handle_roc, so the same mistake reads the same under
// each label.
constexpr std::string_view kPositive = "Period must be positive";
constexpr std::string_view kCloseFailure = "Failed to get Close data";
constexpr std::string_view kOhlcFailure = "Failed to get OHLC data";

// () for the default period, or (period).
std::uint64_t single_period(std::span<const Value> arguments, std::string_view label, std::int64_t fallback,
                            std::string_view usage) {
  // The default skips the range check, so a caller must pass a positive fallback; the ones here
  // pass 14 or 9.
  if (arguments.empty()) return static_cast<std::uint64_t>(fallback);
  // Two or more arguments leave the period empty, so a wrong count and a wrong kind both end in
  // the same usage refusal.
  const std::optional<std::int64_t> period =
      arguments.size() == 1 ? whole_number_argument(arguments[0], label, "period") : std::nullopt;
  // The next line dereferences the period, which relies on refuse_arguments not returning.
  if (!period) refuse_arguments(label, usage);
  return indicators::positive_period(*period, label, kPositive);
}

constexpr std::string_view kUsage14 =
    "Expected () or (Number), when no arguments are provided, the default period is 14";

// Both tables are indexed by argument position in three_periods and stoch_periods, so they must
// keep an entry for each of the three positions.
const char* const kOrdinalMessages[] = {"First parameter must be integer", "Second parameter must be integer",
                                        "Third parameter must be integer"};
const char* const kPeriodNames[] = {"first period", "second period", "third period"};

// Up to three Integer periods after their defaults; arguments beyond the
// third are not read. A period below 1 gives `nonpositive`.
std::array<std::uint64_t, 3> three_periods(std::span<const Value> arguments, std::string_view label,
                                           std::array<std::int64_t, 3> periods, std::string_view nonpositive) {
  // Arguments overwrite the defaults from the left and the rest stay: with {12, 26, 9} and the
  // single argument 5, the periods become 5, 26, 9.
  for (std::size_t i = 0; i < 3 && i < arguments.size(); ++i) {
    const std::optional<std::int64_t> period = whole_number_argument(arguments[i], label, kPeriodNames[i]);
    if (!period) refuse_arguments(label, kOrdinalMessages[i]);
    periods[i] = *period;
  }
  // The range is checked only after the kinds of all the arguments read, so (0, non-integer) is
  // refused for its second parameter and not for the 0. The check must come before the casts
  // below, which would turn -1 into a huge unsigned period.
  for (const std::int64_t period : periods)
    if (period < 1) refuse_arguments(label, nonpositive);
  return {static_cast<std::uint64_t>(periods[0]), static_cast<std::uint64_t>(periods[1]),
          static_cast<std::uint64_t>(periods[2])};
}

// The stochastics' (fastK, slowK, slowD): the third period's refusal is
// labelled "StochD" whichever of the two was called.
std::array<std::uint64_t, 3> stoch_periods(std::span<const Value> arguments) {
  // The joint label serves the first two periods and the range refusal, because this helper is not
  // told which of the two functions was called.
  constexpr std::string_view kLabel = "StochK/StochD";
  std::array<std::int64_t, 3> periods = {14, 3, 3};
  for (std::size_t i = 0; i < 3 && i < arguments.size(); ++i) {
    const std::string_view label = i == 2 ? "StochD" : kLabel;
    const std::optional<std::int64_t> period = whole_number_argument(arguments[i], label, kPeriodNames[i]);
    if (!period) refuse_arguments(label, kOrdinalMessages[i]);
    periods[i] = *period;
  }
  // A third period of 0 is refused here under the joint label; only its wrong kind is refused as
  // "StochD".
  for (const std::int64_t period : periods)
    if (period < 1) refuse_arguments(kLabel, "Parameters must be positive");
  return {static_cast<std::uint64_t>(periods[0]), static_cast<std::uint64_t>(periods[1]),
          static_cast<std::uint64_t>(periods[2])};
}

using HlcMethod = Array (TaLib::*)(const Array&, const Array&, const Array&, std::uint64_t) const;

// Shared body of CCI, ADX, PDI and MDI, which differ only in the label and the TaLib method passed
// in. The period is settled before the prices are read, so a bad argument is refused ahead of any
// price failure.
Value over_high_low_close(CallContext& call, std::span<const Value> arguments, std::string_view label,
                          HlcMethod method) {
  const std::uint64_t period = single_period(arguments, label, 14, kUsage14);
  // The arrays come back in the order asked for, so p[0] is the high, p[1] the low and p[2] the
  // close; a reordered list would need the indexes below changed with it.
  const std::vector<Array> p =
      bar_prices(call, {ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close}, kOhlcFailure);
  return like_series((call.data().ta().*method)(p[0], p[1], p[2], period), p[2]);
}

// The MACD data: the array given first, else the closes; then the periods.
Value macd_line(CallContext& call, std::span<const Value> arguments, std::size_t line) {
  // Holds its own copy so that both branches leave the data in one variable, whether it came from
  // the caller or from the closes.
  Array x;
  std::span<const Value> periods = arguments;
  // A first argument that is no array stays in the list and is read as the fast period: (5, 10)
  // runs over the closes with 5, 10, 9, while (array, 5) runs over the array with 5, 26, 9.
  if (const Array* given = arguments.empty() ? nullptr : array_argument(arguments[0])) {
    x = *given;
    periods = arguments.subspan(1);
  } else {
    x = bar_prices(call, {ReservedVariable::Close}, kCloseFailure)[0];
  }
  // The periods are read after the data, so when the closes cannot be had that failure is reported
  // before a bad period.
  const auto [fast, slow, signal] = three_periods(periods, "MACD/Signal", {12, 26, 9}, "Periods must be positive");
  // TaLib computes the three lines together and the index picks one, so calling both MACD and
  // SIGNAL does the whole computation twice. The index must be below 3.
  const std::array<Array, 3> lines = call.data().ta().macd(x, fast, slow, signal);
  return like_series(lines[line], x);
}

Value stoch_line(CallContext& call, std::span<const Value> arguments, std::size_t line) {
  const auto [fast_k, slow_k, slow_d] = stoch_periods(arguments);
  const std::vector<Array> p =
      bar_prices(call, {ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close}, kOhlcFailure);
  const std::array<Array, 2> lines = call.data().ta().stoch(p[0], p[1], p[2], fast_k, slow_k, slow_d);
  return like_series(lines[line], p[2]);
}

// A Double period truncated toward zero, when it fits an Integer.
std::optional<Value> truncated_period(const Value& value) {
  // An Integer gives null here and so comes back as nullopt, which tells handle_rsi to leave the
  // value as it is.
  const double* number = value.get_if<double>();
  // The bound lies just under 2 to the power 63 (about 9.22e18), so the cast below cannot
  // overflow; NaN and the infinities are turned away first. As examples, 14.9 becomes 14 and 0.5
  // becomes 0, which the later positive check refuses.
  if (number == nullptr || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  return Value(static_cast<std::int64_t>(std::trunc(*number)));
}

}  // namespace momentum_detail

// Rewrites the short forms into (series, period) first, so that one set of checks serves them all:
// RSI() becomes (closes, 14) and RSI(10) becomes (closes, 10).
Value handle_rsi(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kLabel = "RSI";
  // A copy is needed because the argument span is read-only and the steps below fill in or replace
  // values. It must also outlive x, which is taken from its first element.
  std::vector<Value> normal(arguments.begin(), arguments.end());
  if (normal.empty()) {
    // A lone array matches neither short form, keeps its size of 1 and is refused below; the
    // period may be left out only together with the series.
    normal = {call.bars_reserved(ReservedVariable::Close), Value(14)};
  } else if (normal.size() == 1 && (normal[0].is(ValueKind::Integer) || normal[0].is(ValueKind::Double))) {
    normal = {call.bars_reserved(ReservedVariable::Close), normal[0]};
  }
  // Runs after the short forms are expanded, so RSI(14.9) and RSI(array, 14.9) both use 14.
  if (normal.size() == 2)
    if (std::optional<Value> period = momentum_detail::truncated_period(normal[1])) normal[1] = std::move(*period);
  // A count other than two leaves x null and the period empty, so one test below covers count and
  // kinds together.
  const Array* x = normal.size() == 2 ? array_argument(normal[0]) : nullptr;
  const std::optional<std::int64_t> period =
      normal.size() == 2 ? whole_number_argument(normal[1], kLabel, "period") : std::nullopt;
  if (x == nullptr || !period) refuse_arguments(kLabel, "Expected (Array, Number)");
  const std::uint64_t p = indicators::positive_period(*period, kLabel, momentum_detail::kPositive);
  return indicators::like_series(call.data().ta().rsi(*x, p), *x);
}

// The series is required here, unlike in RSI: ROC(array) uses period 12 with absolute off, and
// ROC() is refused.
Value handle_roc(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kLabel = "ROC";
  const Array* x = !arguments.empty() && arguments.size() <= 3 ? array_argument(arguments[0]) : nullptr;
  // With no arguments this still gives 12, and with four it still reads the second; the null x
  // refuses both cases below.
  const std::optional<std::int64_t> period =
      arguments.size() >= 2 ? whole_number_argument(arguments[1], kLabel, "period") : std::optional<std::int64_t>(12);
  if (x == nullptr || !period)
    refuse_arguments(kLabel, "Expected (Array) or (Array, Number) or (Array, Number, Boolean)");
  const std::uint64_t p = indicators::positive_period(*period, kLabel, momentum_detail::kPositive);
  bool absolute = false;
  if (arguments.size() == 3) {
    // A boolean is taken as it stands and a whole number counts as true unless it is 0, so 2 turns
    // the mode on. Any other kind gets its own message, not the general usage text.
    if (const bool* flag = arguments[2].get_if<bool>()) {
      absolute = *flag;
    } else if (const std::optional<std::int64_t> number = whole_number_argument(arguments[2], kLabel, "absmode")) {
      absolute = *number != 0;
    } else {
      refuse_arguments(kLabel, "Absmode must be a boolean or number");
    }
  }
  return indicators::like_series(call.data().ta().roc(*x, p, absolute), *x);
}

// The index follows the order in which TaLib returns its lines: 0 for MACD and 1 for the signal.
// The third line is computed but not offered by these two handlers.
Value handle_macd(CallContext& call, std::span<const Value> arguments) { return momentum_detail::macd_line(call, arguments, 0); }
Value handle_signal(CallContext& call, std::span<const Value> arguments) { return momentum_detail::macd_line(call, arguments, 1); }

// Has its own usage text because the default period is 9, not the 14 that kUsage14 names.
Value handle_trix(CallContext& call, std::span<const Value> arguments) {
  const std::uint64_t period = momentum_detail::single_period(
      arguments, "TRIX", 9, "Expected () or (Number), when no arguments are provided, the default period is 9");
  // Taken by value because the vector returned by bar_prices is a temporary that ends with this
  // statement; a reference to its element would dangle.
  const Array close = indicators::bar_prices(call, {ReservedVariable::Close}, momentum_detail::kCloseFailure)[0];
  return indicators::like_series(call.data().ta().trix(close, period), close);
}

// Each argument has its own default, so RMI(10) runs with 10 and 5. Arguments beyond the second
// are not read.
Value handle_rmi(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kLabel = "RMI";
  std::int64_t periods = 20;
  std::int64_t momentum = 5;
  if (!arguments.empty()) {
    const std::optional<std::int64_t> first = whole_number_argument(arguments[0], kLabel, "periods");
    if (!first) refuse_arguments(kLabel, "First parameter must be integer");
    periods = *first;
  }
  if (arguments.size() >= 2) {
    const std::optional<std::int64_t> second = whole_number_argument(arguments[1], kLabel, "momentum");
    if (!second) refuse_arguments(kLabel, "Second parameter must be integer");
    momentum = *second;
  }
  // One range check after both kinds are known, so the message does not say which of the two was
  // below 1. It also keeps the unsigned casts below from wrapping a negative number.
  if (periods < 1 || momentum < 1) refuse_arguments(kLabel, "Parameters must be positive");
  const Array close = indicators::bar_prices(call, {ReservedVariable::Close}, momentum_detail::kCloseFailure)[0];
  return indicators::like_series(call.data().ta().rmi(close, static_cast<std::uint64_t>(periods), static_cast<std::uint64_t>(momentum)),
                     close);
}

// The member pointer selects the computation; this handler and the three after it share argument
// rules, default period and price order through over_high_low_close.
Value handle_cci(CallContext& call, std::span<const Value> arguments) {
  return momentum_detail::over_high_low_close(call, arguments, "CCI", &ta::TaLib::cci);
}
Value handle_adx(CallContext& call, std::span<const Value> arguments) {
  return momentum_detail::over_high_low_close(call, arguments, "ADX", &ta::TaLib::adx);
}
Value handle_pdi(CallContext& call, std::span<const Value> arguments) {
  return momentum_detail::over_high_low_close(call, arguments, "PDI", &ta::TaLib::pdi);
}
Value handle_mdi(CallContext& call, std::span<const Value> arguments) {
  return momentum_detail::over_high_low_close(call, arguments, "MDI", &ta::TaLib::mdi);
}

// Cannot go through over_high_low_close because it needs volume as a fourth series; the argument
// rules and the default of 14 are the same.
Value handle_mfi(CallContext& call, std::span<const Value> arguments) {
  const std::uint64_t period = momentum_detail::single_period(arguments, "MFI", 14, momentum_detail::kUsage14);
  const std::vector<Array> p = indicators::bar_prices(
      call, {ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close, ReservedVariable::Volume},
      "Failed to get OHLCV data");
  return indicators::like_series(call.data().ta().mfi(p[0], p[1], p[2], p[3], period), p[2]);
}

// Index 0 is the K line and 1 the D line of the pair that TaLib returns.
Value handle_stochk(CallContext& call, std::span<const Value> arguments) { return momentum_detail::stoch_line(call, arguments, 0); }
Value handle_stochd(CallContext& call, std::span<const Value> arguments) { return momentum_detail::stoch_line(call, arguments, 1); }

// Periods fill in from the left, so ULTIMATE(5) uses 5, 14, 28. They are not sorted or compared
// with each other, only required to be at least 1.
Value handle_ultimate(CallContext& call, std::span<const Value> arguments) {
  const auto [first, second, third] = momentum_detail::three_periods(arguments, "ULTIMATE", {7, 14, 28}, "Parameters must be positive");
  const std::vector<Array> p =
      indicators::bar_prices(call, {ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close}, momentum_detail::kOhlcFailure);
  return indicators::like_series(call.data().ta().ultimate(p[0], p[1], p[2], first, second, third), p[2]);
}

}  // namespace zir
