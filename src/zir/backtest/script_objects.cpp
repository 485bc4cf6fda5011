/*
 * Answers a script's property reads, assignments and method calls on a backtest by comparing the
 * member name with fixed texts, and throws when none matches. The backtester's methods run its
 * passes or step a cursor through signals, closed trades and open positions; a found record is
 * wrapped as an object that owns its own copy. An assignment to a signal or a statistics table
 * changes that copy first and then syncs it to the backtester through the context. Scripts can
 * create a backtester only once the factory has been installed.
 */
#include "zir/backtest/script_objects.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "common/codec/record.h"
#include "zir/backtest/backtester.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/interpreter_services.h"

namespace zir {
namespace script_objects_detail {

// The spacing of doubles just above 1; GetPercentProfit uses it as the smallest divisor.
constexpr double kEpsilon = 2.220446049250313e-16;
// The GetFirst methods put this in a cursor to rewind it, then take the same step as GetNext. It
// is the largest 64-bit number, so no real list index equals it.
constexpr std::uint64_t kBeforeFirst = std::numeric_limits<std::uint64_t>::max();

// Being noreturn, a call to it ends the setter: the code after it runs only for names that were
// not matched.
[[noreturn]] void read_only(const std::string& property) {
  throw InterpreterError(InterpreterError::InvalidPropertyValue{property, "Property is read-only"});
}

// Null for any type but Integer, so a double such as 3.0 is not accepted as a bar number or a
// code.
const std::int64_t* integer_of(const Value& value) { return value.get_if<std::int64_t>(); }

// The one Integer bar argument of a bar method.
std::int64_t bar_argument(const std::string& method, const std::vector<Value>& arguments) {
  // The count is tested first, so an empty list is refused before its first element is touched.
  if (arguments.size() != 1 || integer_of(arguments[0]) == nullptr)
    throw InterpreterError::invalid_args(method, "Expected bar number");
  return *integer_of(arguments[0]);
}

// A negative bar reaches no bar.
std::size_t as_bar(std::int64_t bar) {
  // All negative numbers share the one largest index; a plain cast would turn -5 into a different
  // huge index than -1.
  return bar < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(bar);
}

// Ownership passes from the unique pointer to the shared handle inside the returned value.
Value object_value(std::unique_ptr<ZirObject> object) { return Value(make_shared_object(std::move(object))); }

// Floors rather than truncates: 10.9 s gives 10, and half a second before 1970 gives -1, not 0.
double seconds_since_epoch(UtcDateTime time) {
  return static_cast<double>(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

// A plain function, so that its address can be registered as the factory.
std::unique_ptr<ZirObject> make_backtester(ZirContext& context) { return std::make_unique<Backtester>(context); }

}  // namespace script_objects_detail

namespace so = script_objects_detail;

// --- Backtester ------------------------------------------------------------------------------

Value Backtester::get_property(const std::string& property) {
  // These figures are read from the account at the moment of the call, so a script sees them move
  // as the run proceeds.
  if (property == "Cash") return Value(account.cash);
  if (property == "Equity") return Value(account.equity);
  if (property == "InitialEquity") return Value(account.initial_equity);
  if (property == "MarginLoan") return Value(account.margin_loan);
  // Builds a fresh vector on each read, at a cost that grows with the number of bars; a script
  // loop does better to keep the array than to read it again.
  if (property == "EquityArray")
    return Value(Array::from_vector(std::vector<double>(series.equity_array.begin(), series.equity_array.end())));
  throw InterpreterError(InterpreterError::PropertyNotFound{property, "Backtester"});
}

void Backtester::set_property(ZirContext&, const std::string& property, Value) {
  // Keeps two errors apart: a known name is refused as read-only, any other name as not found. A
  // property added to get_property has to be added here too.
  if (property == "Cash" || property == "Equity" || property == "InitialEquity" || property == "MarginLoan" ||
      property == "EquityArray") {
    so::read_only(property);
  }
  throw InterpreterError(InterpreterError::PropertyNotFound{property, "Backtester"});
}

// The pass methods return null and report failure by throwing. Methods that use no arguments
// ignore any they are given.
Value Backtester::call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) {
  if (method == "Backtest") {
    backtest(context);
    return Value::null();
  }
  if (method == "PreProcess") {
    pre_process(context);
    return Value::null();
  }
  if (method == "ProcessTradeSignals") {
    const std::int64_t bar = so::bar_argument(method, arguments);
    // A bar off the axis is refused before it counts as entered: it would
    // otherwise block every later bar of the run.
    if (bar < 0 || static_cast<std::size_t>(bar) >= bars.dates().size())
      throw InterpreterError::runtime("Invalid bar number for interest accrual");
    // The cast keeps the number, since negative bars were refused above.
    process_trade_signal(context, static_cast<std::size_t>(bar));
    return Value::null();
  }
  if (method == "PostProcess") {
    post_process(context);
    return Value::null();
  }
  if (method == "GetFirstSignal" || method == "GetNextSignal") {
    const std::int64_t bar = so::bar_argument(method, arguments);
    // The rewind comes after the argument check, so a call with a bad bar leaves the cursor where
    // it was.
    if (method == "GetFirstSignal") cursors.current_signal_idx = so::kBeforeFirst;
    // A negative bar is not an error here, unlike in ProcessTradeSignals: it becomes an index
    // beyond any list.
    std::optional<Signal> signal = get_next_signal(context, so::as_bar(bar));
    // Handed out by value and filed by the evaluator once this object's lock
    // is released: a signal locks the backtester when it writes itself back,
    // so the backtester must never lock a signal while it holds its own.
    return signal ? so::object_value(std::make_unique<SignalObject>(std::move(*signal))) : Value::null();
  }
  // Null tells the script's loop that no trade is left. The cursor belongs to the backtester, so
  // two nested loops over closed trades would move the same one.
  if (method == "GetFirstTrade" || method == "GetNextTrade") {
    if (method == "GetFirstTrade") cursors.current_closed_trade_idx = so::kBeforeFirst;
    std::optional<Trade> trade = get_next_trade();
    return trade ? so::object_value(std::make_unique<TradeObject>(std::move(*trade))) : Value::null();
  }
  // Open positions have a cursor of their own, so this loop can run inside one over closed trades
  // without disturbing it.
  if (method == "GetFirstOpenPos" || method == "GetNextOpenPos") {
    if (method == "GetFirstOpenPos") cursors.current_open_trade_idx = so::kBeforeFirst;
    std::optional<Trade> trade = get_next_open_position();
    return trade ? so::object_value(std::make_unique<TradeObject>(std::move(*trade))) : Value::null();
  }
  // Counts the entries in the open list, not the shares they hold.
  if (method == "GetOpenPosQty") return Value(static_cast<std::int64_t>(book.open_trades.size()));
  if (method == "GetPerformanceStats") {
    if (arguments.size() != 1 || so::integer_of(arguments[0]) == nullptr)
      throw InterpreterError::invalid_args(method, "Expected stats type");
    // Only the low 8 bits choose the table: 257 becomes 1 and selects the long statistics.
    const auto type = static_cast<std::uint8_t>(*so::integer_of(arguments[0]) & 0xFF);
    // Types other than 1 and 2 share the all-trades key.
    const char* key = type == 1 ? "*long_stats" : type == 2 ? "*short_stats" : "*stats";
    const ObjectHandle object = make_shared_object(std::make_unique<StatsObject>(get_performance_stats(type)));
    // Stored at once under the key of its table and returned as a reference, where trades and
    // signals are returned as object values.
    return Value(ObjectRef{context.variables().store_global_object(object, key)});
  }
  if (method == "AddCustomMetric") {
    add_custom_metric(*this, arguments);
    return Value::null();
  }
  throw InterpreterError(InterpreterError::MethodNotFound{method, "Backtester"});
}

// The two count checks differ only in their message: no arguments at all, or a title without a
// value.
void add_custom_metric(Backtester& backtester, const std::vector<Value>& arguments) {
  if (arguments.empty())
    throw InterpreterError::invalid_args("AddCustomMetric", "Expected at least 2 arguments (title, value)");
  if (arguments.size() == 1) throw InterpreterError::invalid_args("AddCustomMetric", "Expected value parameter");
  std::int32_t decimals = 2;
  // A fifth argument of another type is not an error; the decimals then stay at 2.
  if (arguments.size() >= 5) {
    if (const std::int64_t* integer = so::integer_of(arguments[4])) {
      // Going through unsigned types keeps the low 32 bits: 4294967299, which is 2^32 + 3, gives
      // 3.
      decimals = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*integer)));
    }
  }
  // Title and value are converted before the first table is written, so a failure in either leaves
  // all three tables as they were.
  const std::string title = arguments[0].to_string();
  const double value = arguments[1].to_double();
  // A title used before has its value and decimals replaced, so a script may set the same metric
  // repeatedly.
  backtester.stats.custom_metrics.insert_or_assign(title, CustomMetric{value, decimals});
  const double long_value = arguments.size() >= 3 ? arguments[2].to_double() : value;
  backtester.long_stats.custom_metrics.insert_or_assign(title, CustomMetric{long_value, decimals});
  // Falls back to the main value, not to the long one: with ("x", 5, 7) the tables get 5, 7 and 5.
  const double short_value = arguments.size() >= 4 ? arguments[3].to_double() : value;
  backtester.short_stats.custom_metrics.insert_or_assign(title, CustomMetric{short_value, decimals});
}

// Registers only the address; a backtester is built when the factory is called with a context.
void install_backtester_factory() noexcept { set_backtester_factory(&so::make_backtester); }

// --- Trade ----------------------------------------------------------------------------------

std::string TradeObject::debug_string() const { return quenlor::codec::debug_text(trade); }

// Reads the copy's fields, so a trade fetched while open still says IsOpen after the run has
// closed it.
Value TradeObject::get_property(const std::string& property) {
  const Trade& t = trade;
  if (property == "Symbol") return Value(t.symbol);
  if (property == "IsLong") return Value(t.is_long);
  if (property == "IsOpen") return Value(t.is_open);
  if (property == "Shares") return Value(static_cast<std::int64_t>(t.shares));
  if (property == "BarsInTrade") return Value(static_cast<std::int64_t>(t.bars_in_trade));
  if (property == "Score") return Value(t.score);
  if (property == "EntryPrice") return Value(t.entry_price);
  if (property == "ExitPrice") return Value(t.exit_price);
  if (property == "EntryFxRate") return Value(t.entry_fx_rate);
  if (property == "ExitFxRate") return Value(t.exit_fx_rate);
  if (property == "MarginDeposit") return Value(t.margin_deposit);
  if (property == "MarginLoan") return Value(t.margin_loan);
  if (property == "PointValue") return Value(t.point_value);
  if (property == "RoundLotSize") return Value(t.round_lot_size);
  if (property == "TickSize") return Value(t.tick_size);
  if (property == "MarginInterestPaid") return Value(t.margin_interest_paid);
  if (property == "AccruedMarginInterest") return Value(t.accrued_margin_interest);
  if (property == "EntryDateTime") return Value(so::seconds_since_epoch(t.entry_datetime));
  if (property == "ExitDateTime") return Value(so::seconds_since_epoch(t.exit_datetime));
  throw InterpreterError(InterpreterError::PropertyNotFound{property, "Trade"});
}

// Refuses every name in the same way, including names the trade does not have.
void TradeObject::set_property(ZirContext&, const std::string& property, Value) { so::read_only(property); }

Value TradeObject::call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) {
  // Taken from the context at call time: a copy kept over several bars is valued at the bar
  // current now, not at the one where it was fetched.
  const std::size_t bar = context.current_backtest_bar();
  const double shares = static_cast<double>(trade.shares);
  // A long of 100 shares from 10 to 12 with point value 1, commission 5 and nothing realized gives
  // 2 * 100 - 5 = 195; a short with the same prices gives -205.
  auto profit = [&]() {
    // A closed trade uses its stored exit price, so its profit no longer depends on the current
    // bar.
    const double price = trade.is_open ? trade.get_price(context, bar, "C") : trade.exit_price;
    const double move = trade.is_long ? price - trade.entry_price : trade.entry_price - price;
    return trade.realized_pnl + trade.point_value * (move * shares) - trade.commission;
  };
  if (method == "GetMAE") return Value(trade.get_mae(context, bar));
  if (method == "GetMFE") return Value(trade.get_mfe(context, bar));
  if (method == "GetPrice") {
    // Both pointers stay null unless there are exactly two arguments, so the one test below covers
    // count and types together.
    const std::int64_t* at = arguments.size() == 2 ? so::integer_of(arguments[0]) : nullptr;
    const std::string* field = arguments.size() == 2 ? arguments[1].get_if<std::string>() : nullptr;
    if (at == nullptr || field == nullptr)
      throw InterpreterError::invalid_args(method, "Expected integer and string arguments");
    // Arguments are checked first: a wrong call throws even on a closed trade, a correct one then
    // returns null.
    if (!trade.is_open) return Value::null();
    return Value(trade.get_price(context, so::as_bar(*at), *field));
  }
  if (method == "GetProfit") return Value(profit());
  if (method == "GetPercentProfit") {
    // A profit of 195 on an entered cost of 1000 with point value 1 gives 19.5. The lower bound on
    // the divisor avoids a division by zero when the cost is 0.
    return Value(profit() / std::max(trade.point_value * std::fabs(trade.entered_cost), so::kEpsilon) * 100);
  }
  if (method == "GetEntryValue") return Value(trade.entry_price * shares);
  if (method == "GetPositionValue") {
    const double close = trade.get_price(context, bar, "C");
    return Value(trade.is_open ? close * shares : 0.0);
  }
  if (method == "GetCommission") {
    // No argument means the same as true: the full commission.
    if (arguments.empty()) return Value(trade.commission);
    const bool* include_exit = arguments.size() == 1 ? arguments[0].get_if<bool>() : nullptr;
    if (include_exit == nullptr) throw InterpreterError::invalid_args(method, "Expected optional boolean argument");
    return Value(*include_exit ? trade.commission : trade.commission_exclude_exit);
  }
  if (method == "AddCustomMetric") {
    const std::string* name = !arguments.empty() ? arguments[0].get_if<std::string>() : nullptr;
    // Needs a real double: an Integer value is refused here, while the backtester's
    // AddCustomMetric converts its values.
    const double* value = arguments.size() >= 2 ? arguments[1].get_if<double>() : nullptr;
    const std::int64_t* decimals = arguments.size() == 3 ? so::integer_of(arguments[2]) : nullptr;
    // Decimals are null both when absent and when of the wrong type, so the count decides which
    // case is an error.
    if (name == nullptr || value == nullptr || arguments.size() > 3 || (arguments.size() == 3 && decimals == nullptr))
      throw InterpreterError::invalid_args(method, "Expected (string, double[, integer]) arguments");
    const std::int32_t places =
        decimals ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*decimals))) : 2;
    trade.custom_metrics.insert_or_assign(*name, CustomMetric{*value, places});
    // Returns Integer 0, where the backtester's method of the same name returns null.
    return Value(std::int64_t{0});
  }
  throw InterpreterError(InterpreterError::MethodNotFound{method, "Trade"});
}

// --- Signal ---------------------------------------------------------------------------------

std::string SignalObject::debug_string() const { return quenlor::codec::debug_text(signal); }

Value SignalObject::get_property(const std::string& property) {
  const Signal& s = signal;
  if (property == "Symbol") return Value(s.symbol);
  // Enumerations reach the script as their stored numbers, for example 1 for Buy and 5 for
  // ScaleIn, so renumbering a variant changes what scripts compare with.
  if (property == "Type") return Value(static_cast<std::int64_t>(s.signal_type));
  if (property == "Reason") return Value(static_cast<std::int64_t>(s.reason));
  if (property == "Status") return Value(static_cast<std::int64_t>(s.status));
  if (property == "Price") return Value(s.price);
  if (property == "TickSize") return Value(s.tick_size);
  if (property == "PointValue") return Value(s.point_value);
  if (property == "MarginDeposit") return Value(s.margin_deposit);
  if (property == "RoundLotSize") return Value(static_cast<std::int64_t>(s.round_lot_size));
  if (property == "PosSize") return Value(s.position_size);
  if (property == "PosScore") return Value(s.position_score);
  if (property == "PosSizeMethod") return Value(static_cast<std::int64_t>(s.position_size_method));
  throw InterpreterError(InterpreterError::PropertyNotFound{property, "Signal"});
}

void SignalObject::set_property(ZirContext& context, const std::string& property, Value value) {
  // Lets a script assign 50 as well as 50.0; types other than Integer and double give no number.
  auto number = [&]() -> std::optional<double> {
    if (const std::int64_t* integer = so::integer_of(value)) return static_cast<double>(*integer);
    if (const double* real = value.get_if<double>()) return *real;
    return std::nullopt;
  };
  // Always throws, so the dereferences after each check run only when a value is there. A value of
  // the wrong type is thus reported as a property not found.
  auto not_found = [&]() { throw InterpreterError(InterpreterError::PropertyNotFound{property, "Signal"}); };
  if (property == "Symbol" || property == "Type" || property == "Reason" || property == "Price" ||
      property == "TickSize" || property == "PointValue" || property == "MarginDeposit" ||
      property == "RoundLotSize") {
    so::read_only(property);
  }
  if (property == "PosSize") {
    const std::optional<double> x = number();
    if (!x) not_found();
    // A negative size is shorthand for percent of equity: -25 stores size 25 and switches the
    // method. Zero or a positive size leaves the method as it was.
    if (*x < 0) {
      signal.position_size_method = kSpsPercentOfEquity;
      signal.position_size = -*x;
    } else {
      signal.position_size = *x;
    }
  } else if (property == "PosScore") {
    const std::optional<double> x = number();
    if (!x) not_found();
    signal.position_score = *x;
  } else if (property == "PosSizeMethod") {
    const std::int64_t* code = so::integer_of(value);
    if (code == nullptr) not_found();
    // Keeps the low 8 bits, so 258 is stored as 2, percent of equity.
    signal.position_size_method = static_cast<std::uint8_t>(*code & 0xFF);
  } else {
    not_found();
  }
  // Reached only after an accepted assignment, since the other branches throw; the copy must hold
  // the new value before it is sent.
  signal.sync_to_backtester(context);
}

Value SignalObject::call_method(ZirContext&, const std::string& method, std::vector<Value>) {
  const SignalType type = signal.signal_type;
  // A Rotational signal is neither entry, exit nor scale, so a script must test Type to recognise
  // it.
  if (method == "IsEntry") return Value(type == SignalType::Buy || type == SignalType::Short);
  if (method == "IsExit") {
    return Value(type == SignalType::Sell || type == SignalType::Cover || type == SignalType::StopSell ||
                 type == SignalType::StopCover);
  }
  if (method == "IsScale") return Value(type == SignalType::ScaleIn || type == SignalType::ScaleOut);
  if (method == "IsLong") return Value(signal.is_long);
  throw InterpreterError(InterpreterError::MethodNotFound{method, "Signal"});
}

// --- Stats ----------------------------------------------------------------------------------

std::string StatsObject::debug_string() const { return quenlor::codec::debug_text(stats); }

Value StatsObject::get_property(const std::string& property) {
  // An unknown entry throws when read as a property; GetValue returns 0 for it instead.
  if (const std::optional<double> found = stats.get_value(property)) return Value(*found);
  throw InterpreterError(InterpreterError::PropertyNotFound{property, "Stats"});
}

void StatsObject::set_property(ZirContext& context, const std::string& property, Value value) {
  const double* x = value.get_if<double>();
  // An Integer is refused, so a script has to assign 5.0 rather than 5.
  if (x == nullptr) throw InterpreterError(InterpreterError::InvalidPropertyValue{property, "Expected double value"});
  // Comes before the sync, which is given only the entry's name and not its value.
  stats.set_value(property, *x);
  // Only the assigned entry goes back: the copy's other entries may be older
  // than the backtester's (a later post-processing).
  stats.sync_entry_to_backtester(context, property);
}

Value StatsObject::call_method(ZirContext&, const std::string& method, std::vector<Value> arguments) {
  if (method != "GetValue") throw InterpreterError(InterpreterError::MethodNotFound{method, "Stats"});
  const std::string* key = arguments.size() == 1 ? arguments[0].get_if<std::string>() : nullptr;
  if (key == nullptr) throw InterpreterError::invalid_args(method, "Expected string key");
  // Looks in the table without inserting, so asking for a missing name does not create an entry.
  const auto found = stats.values.find(*key);
  return Value(found == stats.values.end() ? 0.0 : found->second);
}

}  // namespace zir
