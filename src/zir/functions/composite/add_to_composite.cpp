// AddToComposite: adds the current ticker's array (or a number) into a named
// composite of the process's composite store, under the current request's
// bar size and date range and the run's id. In a ticker batch every ticker
// (row) adds its own values on its own dates.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zir/composites/composite_store.h"
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/composite/composite_handlers.h"

namespace zir {
namespace add_to_composite_detail {

constexpr const char* kName = "ADDTOCOMPOSITE";

constexpr std::int64_t kFlagCompositeGroup = 2;
constexpr std::int64_t kFlagEnableInBacktest = 8;
constexpr std::int64_t kFlagEnableInExplore = 16;
constexpr std::int64_t kFlagEnableInPortfolio = 64;
constexpr std::int64_t kFlagEnableInIndicator = 128;
constexpr std::int64_t kDefaultFlags = 7;

std::int64_t truncate_to_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Whether the pass the run is in lets the call act with these flags.
bool enabled_for_action(const std::optional<Value>& action, std::int64_t flags) {
  if (!action) return false;
  std::int64_t code = 0;
  if (const std::int64_t* integer = action->get_if<std::int64_t>()) {
    code = *integer;
  } else if (const double* number = action->get_if<double>()) {
    code = truncate_to_i64(*number);
  } else {
    return false;
  }
  switch (code) {
    case 3: return true;  // a scan always builds composites
    case 1: return (flags & kFlagEnableInIndicator) != 0;
    case 4: return (flags & kFlagEnableInExplore) != 0;
    case 5: return (flags & kFlagEnableInBacktest) != 0;
    case 6: return (flags & kFlagEnableInPortfolio) != 0;
    default: return false;
  }
}

// One ticker's date axis: a row of a batch's dates without the padding
// after its last bar.
std::vector<std::int64_t> row_dates(const Array& dates, std::size_t row) {
  if (dates.rank() < 2) return dates.to_i64_vector();
  std::vector<std::int64_t> values = dates.row(row).to_i64_vector();
  while (!values.empty() && values.back() == 0) values.pop_back();
  return values;
}

// The values one ticker adds: `length` copies of a number, or its row of the
// array (the array itself when it is one row for every ticker). A row as
// wide as the padded batch is cut to the ticker's own bars.
std::vector<double> row_values(const Value& value, std::size_t row, std::size_t rows, std::size_t length,
                               std::size_t width) {
  auto filled = [length](double x) { return std::vector<double>(length, x); };
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return filled(static_cast<double>(*integer));
  if (const double* number = value.get_if<double>()) return filled(*number);
  if (const bool* flag = value.get_if<bool>()) return filled(*flag ? 1.0 : 0.0);
  if (value.is_null()) return filled(0.0);
  const Array& array = *value.get_if<Array>();
  if (array.rank() == 0) return filled(array.scalar_f64());
  std::vector<double> values;
  if (array.rank() == 1) {
    values = array.to_f64_vector();
  } else {
    const std::size_t given = array.dim(0);
    if (given != 1 && given != rows && rows > 1) {
      throw InterpreterError::runtime("AddToComposite: the array has " + std::to_string(given) +
                                      " rows but the ticker batch has " + std::to_string(rows) + " tickers");
    }
    values = array.row(given == rows ? row : 0).to_f64_vector();
  }
  if (values.size() == width && length < width) values.resize(length);
  return values;
}

}  // namespace add_to_composite_detail

Value handle_add_to_composite(CallContext& call, std::span<const Value> arguments) {
  using namespace add_to_composite_detail;
  if (arguments.size() < 3) throw InterpreterError::invalid_args(kName, "Expected at least (ArrayOrScalar, String, String, [flags])");
  const std::string* symbol = arguments[1].get_if<std::string>();
  if (symbol == nullptr) throw InterpreterError::invalid_args(kName, "Second argument must be a string composite ticker symbol");
  const std::string* field_text = arguments[2].get_if<std::string>();
  if (field_text == nullptr) {
    throw InterpreterError::invalid_args(kName, "Third argument must be a string field code (O,H,L,C,V,I,X)");
  }
  std::string field = *field_text;
  for (char& c : field) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (field == "1" || field == "2") {
    throw InterpreterError::runtime("Aux1/Aux2 composite fields are not supported (use O/H/L/C/V/I/X)");
  }
  if (field.size() != 1 || std::string_view("OHLCVIX").find(field[0]) == std::string_view::npos) {
    throw InterpreterError::invalid_args(kName, "Field must be one of: O,H,L,C,V,I,X,1,2");
  }

  std::int64_t flags = kDefaultFlags;
  if (arguments.size() >= 4) {
    if (const std::int64_t* integer = arguments[3].get_if<std::int64_t>()) {
      flags = *integer;
    } else if (const double* number = arguments[3].get_if<double>()) {
      flags = truncate_to_i64(*number);
    } else {
      throw InterpreterError::invalid_args(kName, "Flags must be a number");
    }
  }

  if (!enabled_for_action(call.status("action"), flags)) return Value::null();

  DataSide& data = call.data();
  const std::optional<DataRequest>& request = data.current_request();
  const bool composite_group = (flags & kFlagCompositeGroup) != 0;
  if (composite_group && request && request->ticker.to_string() == *symbol) return Value::null();

  const std::shared_ptr<const BarColumns>& bars = data.current_data();
  if (!bars) throw InterpreterError::runtime("No current ticker data available (AddToComposite requires data)");
  const Value& value = arguments[0];
  const bool readable = value.is(ValueKind::Array) || value.is(ValueKind::Integer) || value.is(ValueKind::Double) ||
                        value.is(ValueKind::Boolean) || value.is_null();
  if (!readable) throw InterpreterError::invalid_args(kName, "First argument must be an array or scalar (number/bool)");
  if (!request) throw InterpreterError::runtime("No data request available");

  // One row per ticker: the batch's rows (its close), or the one ticker.
  const std::size_t rows = bars->close.rank() >= 2 ? bars->close.dim(0) : 1;
  const std::size_t width = bars->dates.shape().last_dim();
  const std::optional<std::vector<Ticker>>& tickers = data.current_tickers();
  std::vector<std::vector<std::int64_t>> dates;
  std::vector<std::vector<double>> values;
  for (std::size_t r = 0; r < rows; ++r) {
    // With atcFlagCompositeGroup the composite's own ticker adds nothing.
    if (composite_group && rows > 1 && tickers && tickers->size() == rows && (*tickers)[r].to_string() == *symbol) {
      continue;
    }
    dates.push_back(row_dates(bars->dates, bars->dates.rank() >= 2 ? r : 0));
    values.push_back(row_values(value, r, rows, dates.back().size(), width));
  }
  std::vector<CompositeRow> contribution;
  contribution.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) contribution.push_back(CompositeRow{dates[i], values[i]});

  composite_store().upsert(run_id_from_option(call.option("__run_id")), composite_key_from_request(*symbol, *request),
                           contribution, field, flags);
  return Value::null();
}

}  // namespace zir
