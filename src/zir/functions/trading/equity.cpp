// EQUITY: the portfolio equity of the backtest that has run, one value per
// bar, read from the run's backtester.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "zir/context/script_variables.h"
#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"
#include "zir/parser/syntax_tree.h"
#include "zir/value/zir_object.h"

namespace zir::trading {

Value handle_equity(CallContext& call, std::span<const Value> arguments) {
  static constexpr std::string_view kNotInteger[] = {"flags must be an integer", "RangeType must be an integer",
                                                     "From must be an integer", "To must be an integer"};
  if (arguments.size() > 4) refuse_arguments("Equity", "Expected at most (flags, RangeType, From, To)");
  static constexpr std::string_view kNames[] = {"flags", "RangeType", "From", "To"};
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (!whole_number_argument(arguments[i], "Equity", kNames[i])) refuse_arguments("Equity", kNotInteger[i]);
  const bool apply_stops = !arguments.empty() && *integer_argument(arguments[0]) == 1;

  const ObjectHandle backtester = call.variables().get_object("*Backtester");
  if (!backtester) throw InterpreterError::runtime("Backtester object not found");
  Value curve;
  {
    const SharedObject::Guard object = backtester->lock();
    curve = object->get_property("EquityArray");
  }
  const Value bar_count = call.reserved(ReservedVariable::BarCount);
  const std::int64_t* bars = bar_count.get_if<std::int64_t>();
  if (bars == nullptr) throw InterpreterError::runtime("Bar count must be integer");

  // The backtester keeps its start value, then one value per finished bar.
  const Array* equity = curve.get_if<Array>();
  if (equity == nullptr || equity->rank() != 1)
    throw InterpreterError::runtime("Equity: the backtester holds no equity series");
  if (equity->element_count() < 2)
    throw InterpreterError::runtime("Equity is known only after a backtest has run: run the backtest first");
  const Array values = equity->cast(DType::F64);
  const std::span<const double> per_bar = values.values<double>().subspan(1);

  if (apply_stops) call.set_option("__equity_apply_stops", Value(true));
  // Bar i holds the equity at the end of bar i; bars the backtest has not
  // reached yet have none.
  const std::size_t n = *bars > 0 ? static_cast<std::size_t>(*bars) : 0;
  ArrayBuilder<double> out(Shape::vector(n));
  for (std::size_t i = 0; i < n; ++i)
    out.data()[i] = i < per_bar.size() ? per_bar[i] : std::numeric_limits<double>::quiet_NaN();
  return Value(std::move(out).build());
}

}  // namespace zir::trading
