#pragma once
// What a script reaches of a backtest: the run's Backtester itself (its
// members are defined in script_objects.cpp), and the copies it hands out of
// trades, signals and statistics tables, each a script object of its own.
//
// Every object is a copy made when the script asked for it: later bars do
// not change it. A signal's size, score and sizing method, and a statistics
// table's entries, travel back to the backtester when the script assigns
// them; a trade's custom metrics stay on the copy.
//
// Members, class texts and errors (InterpreterError):
//   Backtester  methods Backtest, PreProcess, ProcessTradeSignals(bar),
//               PostProcess, GetFirstSignal(bar), GetNextSignal(bar),
//               GetFirstTrade, GetNextTrade, GetFirstOpenPos, GetNextOpenPos,
//               GetOpenPosQty, GetPerformanceStats(type),
//               AddCustomMetric(title, value[, long[, short[, decimals]]]);
//               read-only properties Cash, Equity, InitialEquity, MarginLoan,
//               EquityArray
//   Trade       methods GetMAE, GetMFE, GetPrice(bar, field), GetProfit,
//               GetPercentProfit, GetEntryValue, GetPositionValue,
//               GetCommission([include exit]), AddCustomMetric(name, value[,
//               decimals]); read-only properties (Symbol, IsLong, ...)
//   Signal      methods IsEntry, IsExit, IsScale, IsLong; properties Symbol,
//               Type, Reason, Status, Price, TickSize, PointValue,
//               MarginDeposit, RoundLotSize (read-only), PosSize, PosScore,
//               PosSizeMethod (written back to the backtester)
//   Stats       method GetValue(name); every entry as a property, written
//               back to the backtester's table of the same type
// A name the object does not have is MethodNotFound / PropertyNotFound with
// the class text; writing a read-only property is InvalidPropertyValue
// (name, "Property is read-only"); wrong arguments are
// InvalidFunctionArguments naming the member.
#include <memory>
#include <string>
#include <vector>

#include "zir/backtest/statistics_table.h"
#include "zir/backtest/trade.h"
#include "zir/value/zir_object.h"

namespace zir {

class Backtester;

class TradeObject final : public ZirObject {
 public:
  explicit TradeObject(Trade trade) : trade(std::move(trade)) {}
  Trade trade;

  std::string debug_string() const override;
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  std::string name() const override { return "obj"; }
};

class SignalObject final : public ZirObject {
 public:
  explicit SignalObject(Signal signal) : signal(std::move(signal)) {}
  Signal signal;

  std::string debug_string() const override;
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  std::string name() const override { return "obj"; }
};

class StatsObject final : public ZirObject {
 public:
  explicit StatsObject(Stats stats) : stats(std::move(stats)) {}
  Stats stats;

  std::string debug_string() const override;
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  std::string name() const override { return "obj"; }
};

// AddCustomMetric(title, value [, long value [, short value [, decimals]]])
// on the backtester's three tables: the value in the all-trades table, the
// long value (default: the value) in the long one, the short value in the
// short one, each with the decimals (an Integer fifth argument's low 32
// bits, else 2). Errors: InvalidFunctionArguments "AddCustomMetric": "Expected
// at least 2 arguments (title, value)" / "Expected value parameter"; Runtime
// "Cannot convert to string" (title), "Cannot convert to double" (a value,
// with the tables before it already written).
void add_custom_metric(Backtester& backtester, const std::vector<Value>& arguments);

// Makes `new Backtester()` in scripts build a Backtester from the context.
// Programs call it once at start-up, beside install_function_library().
void install_backtester_factory() noexcept;

}  // namespace zir
