// Volatility: ATR over the current ticker's prices; the Bollinger bands
// (BBANDTOP, BBANDBOT) of a series given as an argument.
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir {
namespace volatility_detail {

// (array [, period = 15 [, width = 2.0]]): one band of three.
Value band(CallContext& call, std::span<const Value> arguments, std::string_view label, std::size_t which) {
  // No arguments, or more than three, leave x null and are refused below; a first argument that is
  // no array ends the same way.
  const Array* x = !arguments.empty() && arguments.size() <= 3 ? array_argument(arguments[0]) : nullptr;
  // Only a missing period gives 15; one that is present but not a whole number stays empty and is
  // refused.
  const std::optional<std::int64_t> period =
      arguments.size() >= 2 ? whole_number_argument(arguments[1], label, "period") : std::optional<std::int64_t>(15);
  if (x == nullptr || !period)
    refuse_arguments(label, "Expected (Array) or (Array, Number) or (Array, Number, Number)");
  const std::uint64_t p = indicators::positive_period(*period, label, "Period must be positive");
  // The width may be fractional, unlike the period: (array, 20, 1.5) keeps 1.5 as it is.
  double width = 2.0;
  if (arguments.size() == 3) {
    const std::optional<double> given = number_argument(arguments[2]);
    if (!given) refuse_arguments(label, "Width must be a number");
    width = *given;
  }
  // The three bands are computed together and one is kept, so asking for top and bottom costs two
  // full computations. The index must be below 3.
  const std::array<Array, 3> bands = call.data().ta().bollinger_bands(*x, p, width);
  return indicators::like_series(bands[which], *x);
}

}  // namespace volatility_detail

// The period is required: ATR() is refused, where CCI or ADX would fall back to 14.
Value handle_atr(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kLabel = "ATR";
  const std::optional<std::int64_t> period =
      arguments.size() == 1 ? whole_number_argument(arguments[0], kLabel, "period") : std::nullopt;
  if (!period) refuse_arguments(kLabel, "Expected (Number)");
  const std::uint64_t p = indicators::positive_period(*period, kLabel, "Period must be positive");
  // Open comes first here, so high, low and close sit at 1, 2 and 3, one place later than in the
  // high, low, close helpers. The result is modelled on the opens.
  const std::vector<Array> prices = indicators::bar_prices(
      call, {ReservedVariable::Open, ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close},
      "Failed to get OHLC data");
  return indicators::like_series(call.data().ta().atr(prices[0], prices[1], prices[2], prices[3], p), prices[0]);
}

// Index 0 is the top band and 2, used by BBANDBOT, the bottom one; index 1 is not asked for by
// either handler.
Value handle_bband_top(CallContext& call, std::span<const Value> arguments) {
  return volatility_detail::band(call, arguments, "BBandTop", 0);
}

Value handle_bband_bot(CallContext& call, std::span<const Value> arguments) {
  return volatility_detail::band(call, arguments, "BBandBot", 2);
}

}  // namespace zir
