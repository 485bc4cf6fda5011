// SAR([acceleration = 0.02 [, maximum = 0.2]]): the parabolic stop and
// reverse of the current ticker. Its prices are read before its arguments;
// negative factors count by their size.
#include <cmath>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

Value handle_sar(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kLabel = "SAR";
  const std::vector<Array> prices =
      indicators::bar_prices(call, {ReservedVariable::High, ReservedVariable::Low}, "Failed to get High/Low data");
  double acceleration = 0.02;
  double maximum = 0.2;
  if (!arguments.empty()) {
    const std::optional<double> given = number_argument(arguments[0]);
    if (!given) refuse_arguments(kLabel, "First argument (acceleration) must be a number");
    acceleration = std::fabs(*given);
  }
  if (arguments.size() >= 2) {
    const std::optional<double> given = number_argument(arguments[1]);
    if (!given) refuse_arguments(kLabel, "Second argument (maximum) must be a number");
    maximum = std::fabs(*given);
  }
  return indicators::like_series(call.data().ta().sar(prices[0], prices[1], acceleration, maximum), prices[0]);
}

}  // namespace zir
