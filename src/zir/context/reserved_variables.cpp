// Reading and assigning reserved variables over the current bars.
#include <algorithm>
#include <string>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr const char* kNoTickerSelected = "No current ticker selected";
constexpr const char* kNoTickerData = "No current ticker data";

using context_detail::array_op;
using context_detail::type_error;

// Depends on the declaration order of ReservedVariable: everything up to and including Average
// counts as a price. A new enumerator placed before Average would be shadowed on assignment
// instead of reaching the bars.
bool is_price_variable(ReservedVariable variable) {
  return static_cast<int>(variable) <= static_cast<int>(ReservedVariable::Average);
}

// The signal or trade column a variable reads and writes (Buy .. CoverPrice,
// Filter, Exclude, PositionScore); null for the others.
std::optional<Array> BarColumns::*signal_column(ReservedVariable variable) {
  // Returns a pointer to member, so reading and assigning share one mapping and the caller chooses
  // which BarColumns it applies to.
  switch (variable) {
    case ReservedVariable::Buy: return &BarColumns::buy;
    case ReservedVariable::Sell: return &BarColumns::sell;
    case ReservedVariable::Short: return &BarColumns::short_;
    case ReservedVariable::Cover: return &BarColumns::cover;
    case ReservedVariable::BuyPrice: return &BarColumns::buy_price;
    case ReservedVariable::SellPrice: return &BarColumns::sell_price;
    case ReservedVariable::ShortPrice: return &BarColumns::short_price;
    case ReservedVariable::CoverPrice: return &BarColumns::cover_price;
    case ReservedVariable::Filter: return &BarColumns::filter;
    case ReservedVariable::Exclude: return &BarColumns::exclude;
    case ReservedVariable::PositionScore: return &BarColumns::position_score;
    default: return nullptr;
  }
}

// A scalar spread over every bar (f64, the shape of Close), or an array as it
// stands.
Array scalar_or_array_to_tensor(std::string_view name, const Value& value, const BarColumns& data) {
  double fill = 0.0;
  // An array is passed through with its own shape and dtype; its length is not compared with the
  // bars.
  if (const Array* array = value.get_if<Array>()) return *array;
  if (const bool* flag = value.get_if<bool>()) {
    fill = *flag ? 1.0 : 0.0;
  } else if (const std::int64_t* integer = value.get_if<std::int64_t>()) {
    fill = static_cast<double>(*integer);
  } else if (const double* number = value.get_if<double>()) {
    fill = *number;
  } else {
    throw type_error(std::string(name) + " must be an array or scalar");
  }
  return array_op([&] { return Array::full(data.close.shape(), fill, DType::F64); });
}

}  // namespace

// Price codes 0 to 3 select close, open, high and low, and every other code means the average. A
// stored average column wins over the computed one; otherwise high 12, low 8 and close 10 give 30
// / 3 = 10.
Array ZirContext::compute_trade_price(const BarColumns* data, std::int64_t price_code) {
  if (data == nullptr) throw InterpreterError::runtime(kNoTickerSelected);
  switch (price_code) {
    case 0: return data->close;
    case 1: return data->open;
    case 2: return data->high;
    case 3: return data->low;
    default: break;
  }
  if (data->average) return *data->average;
  return array_op([&] { return divide(add(add(data->high, data->low), data->close), 3.0); });
}

Value ZirContext::get_reserved_variable(ReservedVariable variable) const {
  // Fetched before the switch, so even variables that do not read the columns, such as
  // MarginDeposit, go through this requirement.
  const BarColumns& data = data_.require_data(kNoTickerSelected);
  switch (variable) {
    case ReservedVariable::Open: return Value(data.open);
    case ReservedVariable::High: return Value(data.high);
    case ReservedVariable::Low: return Value(data.low);
    case ReservedVariable::Close: return Value(data.close);
    case ReservedVariable::Volume: return Value(data.volume);
    case ReservedVariable::OpenInt:
      // Without an open interest column the script gets zeros in the shape and dtype of Close. The
      // result is not stored, so each read builds it again.
      if (data.open_interest) return Value(*data.open_interest);
      return Value(array_op([&] { return Array::zeros(data.close.shape(), data.close.dtype()); }));
    case ReservedVariable::Average:
      if (data.average) return Value(*data.average);
      // Multiplying by the rounded third may differ in the last bit from the division in
      // compute_trade_price, so swapping one form for the other can change results.
      return Value(array_op([&] { return multiply(add(add(data.high, data.low), data.close), 0.3333333333333333); }));
    case ReservedVariable::Buy:
    case ReservedVariable::Sell:
    case ReservedVariable::Short:
    case ReservedVariable::Cover: {
      // An unassigned signal reads as all zeros, meaning no signal on any bar, rather than as an
      // error.
      const std::optional<Array>& column = data.*signal_column(variable);
      if (column) return Value(*column);
      return Value(array_op([&] { return Array::zeros(data.close.shape(), DType::F64); }));
    }
    case ReservedVariable::BuyPrice:
    case ReservedVariable::SellPrice:
    case ReservedVariable::ShortPrice:
    case ReservedVariable::CoverPrice: {
      const std::optional<Array>& column = data.*signal_column(variable);
      if (column) return Value(*column);
      // The distance from BuyPrice indexes the configured price fields, so BuyPrice reads element
      // 0. The enum must keep the four trade prices adjacent and in the order of
      // trade_price_fields.
      const auto side = static_cast<std::size_t>(variable) - static_cast<std::size_t>(ReservedVariable::BuyPrice);
      return Value(compute_trade_price(&data, signals_.trade_price_fields()[side]));
    }
    case ReservedVariable::PositionSize:
      // Both columns are needed, since a size has no meaning without its method. The script
      // receives them as a (size, method) pair, the same form that assignment accepts.
      if (!data.position_size || !data.position_size_method) {
        throw InterpreterError::runtime("Position size not initialized");
      }
      return Value(Tuple{Value(*data.position_size), Value(*data.position_size_method)});
    case ReservedVariable::Filter:
      // Unlike the buy and sell signals, Filter, Exclude and PositionScore have no default:
      // reading one before it is assigned is an error.
      if (!data.filter) throw InterpreterError::runtime("Filter not initialized");
      return Value(*data.filter);
    case ReservedVariable::Exclude:
      if (!data.exclude) throw InterpreterError::runtime("Exclude not initialized");
      return Value(*data.exclude);
    case ReservedVariable::PositionScore:
      if (!data.position_score) throw InterpreterError::runtime("Position score not initialized");
      return Value(*data.position_score);
    case ReservedVariable::Title:
      if (!data_.current_ticker_text()) throw InterpreterError::runtime(kNoTickerSelected);
      // Until the script assigns a title, the ticker's text stands in for it.
      return Value(title_ ? *title_ : *data_.current_ticker_text());
    case ReservedVariable::BarCount: return Value(static_cast<std::int64_t>(data.bar_count()));
    case ReservedVariable::TickSize: return Value(data.tick_size.value_or(0.0));
    case ReservedVariable::PointValue: return Value(data.point_value.value_or(1.0));
    case ReservedVariable::MarginDeposit:
      if (const Value* option = get_option("MarginDeposit")) return *option;
      return Value(0.0);
    case ReservedVariable::RoundLotSize: return Value(data.round_lot_size);
    default: break;
  }
  throw type_error("Unsupported variable type");
}

// The script's view of a variable: a price it has assigned itself hides the bars' column. Because
// shadows are searched first, a shadowed price can be read without bar data. get_reserved_variable
// ignores shadows and keeps returning the real column.
Value ZirContext::script_reserved_variable(ReservedVariable variable) const {
  for (const auto& [shadowed, value] : data_.price_shadows()) {
    if (shadowed == variable) return value;
  }
  return get_reserved_variable(variable);
}

// Gives access to an array without wrapping it in a Value, and reports null instead of throwing.
// The pointer is borrowed from the shadow or the bars, so it must not be kept past a change to
// either.
const Array* ZirContext::script_reserved_array(ReservedVariable variable) const noexcept {
  for (const auto& [shadowed, value] : data_.price_shadows()) {
    // A shadow holding a scalar yields null here. It must not fall through to the bars, or the
    // script would see the price it replaced.
    if (shadowed == variable) return value.get_if<Array>();
  }
  const BarColumns* bars = data_.current_data().get();
  if (bars == nullptr) return nullptr;
  switch (variable) {
    case ReservedVariable::Open: return &bars->open;
    case ReservedVariable::High: return &bars->high;
    case ReservedVariable::Low: return &bars->low;
    case ReservedVariable::Close: return &bars->close;
    case ReservedVariable::Volume: return &bars->volume;
    // OpenInt and Average land here too: they may have to be computed, and then there is no stored
    // array to point to.
    default: return nullptr;
  }
}

// Routes an assignment by kind: prices become shadows, signal and trade columns are written to the
// bars, and the rest have their own conversions below.
void ZirContext::set_reserved_variable(ReservedVariable variable, Value value) {
  if (is_price_variable(variable)) {
    // The script's own Close and the like; the bars and every built-in that
    // reads them stay untouched.
    data_.shadow_price(variable, std::move(value));
    return;
  }

  if (auto column = signal_column(variable)) {
    const BarColumns& data = data_.require_data(kNoTickerData);
    Array tensor = scalar_or_array_to_tensor(to_string(variable), value, data);
    // Only PositionScore is brought to F64; the other columns keep the dtype of the assigned
    // array.
    if (variable == ReservedVariable::PositionScore && tensor.dtype() != DType::F64) {
      tensor = array_op([&] { return tensor.cast(DType::F64); });
    }
    // Written only after the value has been converted, so a rejected value leaves the existing
    // column as it was.
    data_.writable_data().*column = std::move(tensor);
    return;
  }

  switch (variable) {
    case ReservedVariable::PositionSize: {
      // Integers join the double branch below. The number is read before the assignment replaces
      // the value that the pointer refers to.
      if (const std::int64_t* integer = value.get_if<std::int64_t>()) value = Value(static_cast<double>(*integer));
      if (const double* size = value.get_if<double>()) {
        const BarColumns& data = data_.require_data(kNoTickerData);
        const double d = *size;
        // Written as a negated comparison so that NaN is refused as well. There is no upper limit.
        if (!(d >= -100.0)) {
          throw InterpreterError::invalid_args("PositionSize", "Percentage value must be between -100 and 0");
        }
        // One entry per bar along the last dimension of Close, as a plain vector even if Close has
        // more dimensions.
        const Shape bars = Shape::vector(data.close.shape().last_dim());
        // The sign picks the method and the size is stored without it: 500 gives size 500 with
        // method 1, and -25 gives size 25 with method 2. Zero takes the method 2 branch.
        Array sizes = array_op([&] { return Array::full(bars, d > 0.0 ? d : -d, DType::F64); });
        Array methods = array_op([&] { return Array::full(bars, d > 0.0 ? 1.0 : 2.0, DType::U8); });
        // Both arrays exist before either is stored, so a failure while building them cannot leave
        // a size paired with an old method.
        BarColumns& target = data_.writable_data();
        target.position_size = std::move(sizes);
        target.position_size_method = std::move(methods);
        return;
      }
      const Tuple* pair = value.get_if<Tuple>();
      if (pair != nullptr && pair->size() == 2 && (*pair)[0].is(ValueKind::Array) && (*pair)[1].is(ValueKind::Array)) {
        // Called only for its check that bar data is present; the result is not used. The two
        // arrays are then stored as given, without checking lengths or dtypes.
        data_.require_data(kNoTickerData);
        Array sizes = *(*pair)[0].get_if<Array>();
        Array methods = *(*pair)[1].get_if<Array>();
        BarColumns& target = data_.writable_data();
        target.position_size = std::move(sizes);
        target.position_size_method = std::move(methods);
        return;
      }
      throw type_error("PositionSize must be a tuple of two arrays (size, method)");
    }
    case ReservedVariable::Title: {
      std::string* text = value.get_if<std::string>();
      if (text == nullptr) throw type_error("Title must be a string");
      title_ = std::move(*text);
      return;
    }
    case ReservedVariable::MarginDeposit: {
      double amount = 0.0;
      if (const std::int64_t* integer = value.get_if<std::int64_t>()) {
        amount = static_cast<double>(*integer);
      } else if (const double* number = value.get_if<double>()) {
        amount = *number;
      } else {
        throw type_error("MarginDeposit must be a number (collateral per contract, or minus a percent of notional)");
      }
      // Kept as an option, so reading the variable and reading the option of that name give the
      // same number. It is stored as a double even when an integer was assigned.
      set_option("MarginDeposit", Value(amount));
      return;
    }
    default: break;
  }
  // Variables that can be read but not assigned, such as BarCount and TickSize, end here.
  throw type_error("Unsupported variable type");
}

}  // namespace zir
