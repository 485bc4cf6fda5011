// Cross-symbol access: Foreign, SetForeign, RestorePriceArrays,
// PlotForeign, RelStrength and GetBaseIndex.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_family.h"
#include "zir/functions/foreign/foreign_handlers.h"
#include "zir/functions/foreign/foreign_sync.h"

namespace zir {
namespace foreign_handlers_detail {

// Brings another symbol's bars onto the time axis of the current ones. The handlers that need such
// bars check their arguments, require current bars and a current request, look up the symbol, and
// pass its columns through synchronized, which aligns them by date and shapes them like the
// current close. The results then go separate ways: returned as a series, installed as the run's
// current prices, handed to the plot handler or used as a divisor. Replacing the prices saves the
// old ones on a stack first, and a separate built-in pops them. This constant is the symbol used
// when no base is named.
constexpr const char* kBaseIndex = "$SPX";

// Strips blanks at both ends and raises the letters a to z, leaving other bytes alone. A text of
// blanks gives an empty result, which matches no field name.
std::string trimmed_upper(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n\v\f\r");
  std::string out(text.substr(first, last - first + 1));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The field letter of a field name, or 0 when it names no field.
char field_letter(std::string_view name) {
  struct Name {
    std::string_view text;
    char letter;
  };
  // Several spellings lead to one letter, which the rest of the code uses as the field's key. The
  // names must be in upper case here, since the key they are compared with has been raised: "
  // close " finds 'C'. Blanks inside a name are kept, so "OPEN INTEREST" needs exactly one.
  static constexpr Name kNames[] = {
      {"O", 'O'}, {"OPEN", 'O'},    {"H", 'H'},       {"HIGH", 'H'},         {"L", 'L'},
      {"LOW", 'L'}, {"C", 'C'},     {"CLOSE", 'C'},   {"V", 'V'},            {"VOLUME", 'V'},
      {"I", 'I'},   {"OI", 'I'},    {"OPENINT", 'I'}, {"OPENINTEREST", 'I'}, {"OPEN INTEREST", 'I'},
      {"1", '1'},   {"AUX1", '1'},  {"2", '2'},       {"AUX2", '2'},
  };
  const std::string key = trimmed_upper(name);
  for (const Name& entry : kNames) {
    if (entry.text == key) return entry.letter;
  }
  return 0;
}

// A fix-up argument: a number 0 to 2 (0 or 1 for RelStrength).
FixUp read_fix_up(const char* function, const Value& value, const char* not_a_number, std::int64_t highest) {
  const std::optional<std::int64_t> number = fix_up_number(value);
  if (!number) throw InterpreterError::invalid_args(function, not_a_number);
  // The range test keeps the cast below within the modes the caller allows; 2 is valid for FOREIGN
  // and SETFOREIGN but refused for RELSTRENGTH, which passes 1 as the highest.
  if (*number < 0 || *number > highest) {
    throw InterpreterError::invalid_args(function, highest == 2 ? "Fixup parameter must be 0, 1, or 2"
                                                                 : "Fixup parameter must be 0 or 1");
  }
  return static_cast<FixUp>(*number);
}

// Returns a reference into the ticker's data, which must stay alive while it is used. For 'I' the
// open interest must be present, and callers test that before they ask. Letters without a case of
// their own, 'C' among them, give the close.
const Array& column_of(const TickerData& data, char letter) {
  switch (letter) {
    case 'O': return data.open;
    case 'H': return data.high;
    case 'L': return data.low;
    case 'V': return data.volume;
    case 'I': return *data.open_int;
    default: return data.close;
  }
}

// One foreign column on the current bars, in the shape of the current close.
Array synchronized(const TickerData& foreign, const BarColumns& current, char letter, FixUp fix_up) {
  // The foreign close goes along with the wanted column, next to the letter and the fix-up mode,
  // for use when bars are missing on the foreign side.
  Array series =
      synchronize_data(column_of(foreign, letter), foreign.dates, current.dates, fix_up, letter, foreign.close);
  // A batch's close is tickers x bars even when its dates are shared (1-D).
  if (current.close.rank() == 2 && series.rank() == 1) series = series.reshape(Shape{1, series.dim(0)});
  // With 3 tickers of 250 bars, a series of 250 was reshaped to 1 x 250 above and is now expanded
  // to 3 x 250, so it can be combined with the current arrays element by element.
  return expand_to_match_batch(series, current.close.shape());
}

}  // namespace foreign_handlers_detail

using foreign_handlers_detail::read_fix_up;
using foreign_handlers_detail::synchronized;

// Returns one field of another symbol, aligned to the current bars. Arguments are checked before
// the lookup, so a misspelled field costs no data request.
Value handle_foreign(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "FOREIGN";
  if (arguments.size() < 2) throw InterpreterError::invalid_args(kName, "Expected at least (String, String)");
  const std::string* symbol = arguments[0].get_if<std::string>();
  if (symbol == nullptr) {
    throw InterpreterError::invalid_args(kName, "First argument must be a string representing the ticker symbol");
  }
  const std::string* field = arguments[1].get_if<std::string>();
  if (field == nullptr) {
    throw InterpreterError::invalid_args(
        kName, "Second argument must be a string representing the data field (O, H, L, C, V, I)");
  }
  const char letter = foreign_handlers_detail::field_letter(*field);
  if (letter == 0) {
    throw InterpreterError::invalid_args(
        kName, "Data field must be one of: O/Open, H/High, L/Low, C/Close, V/Volume, I/OpenInt, 1/Aux1, 2/Aux2");
  }
  // Without a third argument, gaps are filled in the PreviousClose mode, the same default
  // SETFOREIGN and RELSTRENGTH use.
  const FixUp fix_up = arguments.size() >= 3 ? read_fix_up(kName, arguments[2],
                                                           "Third argument (fixup) must be a number (0, 1, or 2)", 2)
                                             : FixUp::PreviousClose;
  DataSide& data = call.data();
  // Holding the shared pointer keeps these bars alive until the call ends.
  const std::shared_ptr<const BarColumns> current = data.current_data();
  if (!current) throw InterpreterError::runtime("No current ticker data available for synchronization");
  if (!data.current_request()) throw InterpreterError::runtime("No current data request available");
  const SharedTickerData foreign = lookup_foreign(call, *symbol);
  if (!foreign) {
    throw InterpreterError::runtime("Foreign symbol '" + *symbol +
                                    "' data is unavailable: it was neither preloaded nor fetchable on demand. Check "
                                    "the symbol spelling and that the current data provider covers it.");
  }
  if (letter == '1' || letter == '2') throw InterpreterError::runtime("Aux1 and Aux2 fields are not yet implemented");
  // Must stand before synchronized, because column_of dereferences the open interest without a
  // test.
  if (letter == 'I' && !foreign->open_int) {
    throw InterpreterError::runtime("Open interest data not available for foreign symbol");
  }
  return Value(synchronized(*foreign, *current, letter, fix_up));
}

// Makes the other symbol's prices the current ones, so that later code in the run reads them as
// its own. They stay in place until they are restored or replaced.
Value handle_set_foreign(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "SETFOREIGN";
  if (arguments.empty()) throw InterpreterError::invalid_args(kName, "Expected at least (String)");
  const std::string* symbol = arguments[0].get_if<std::string>();
  if (symbol == nullptr) throw InterpreterError::invalid_args(kName, "First argument must be a ticker symbol string");
  const FixUp fix_up = arguments.size() >= 2 ? read_fix_up(kName, arguments[1],
                                                           "Second argument (fixup) must be a number (0, 1, or 2)", 2)
                                             : FixUp::PreviousClose;
  DataSide& data = call.data();
  const std::shared_ptr<const BarColumns> current = data.current_data();
  if (!current) throw InterpreterError::runtime("No current ticker data available");
  if (!data.current_request()) throw InterpreterError::runtime("No current data request available");
  const SharedTickerData foreign = lookup_foreign(call, *symbol);
  if (!foreign) throw InterpreterError::runtime("Foreign symbol '" + *symbol + "' data not available. SetForeign failed.");

  // The replacement bars are built in full before the current ones are
  // saved: a call that fails leaves the saved-price stack as it was.
  auto bars = std::make_shared<BarColumns>();
  // The current close shapes each column, so the replacement has the same dimensions as the bars
  // it stands in for.
  bars->open = synchronized(*foreign, *current, 'O', fix_up);
  bars->high = synchronized(*foreign, *current, 'H', fix_up);
  bars->low = synchronized(*foreign, *current, 'L', fix_up);
  bars->close = synchronized(*foreign, *current, 'C', fix_up);
  bars->volume = synchronized(*foreign, *current, 'V', fix_up);
  // The dates remain those of the current bars because the foreign columns have just been aligned
  // to them; the foreign dates would no longer match in number or position.
  bars->dates = current->dates;
  // Without foreign open interest the field is left unset, so the current symbol's figures are not
  // carried over into the foreign bars.
  if (foreign->open_int) bars->open_interest = synchronized(*foreign, *current, 'I', fix_up);
  // Tick size, point value and the fields after them describe the instrument and not the bars, so
  // they are taken over without alignment.
  bars->tick_size = foreign->tick_size;
  bars->point_value = foreign->point_value;
  bars->round_lot_size = foreign->round_lot_size;
  bars->bar_size = foreign->bar_size;
  bars->adjust_type = foreign->adjust_type;

  // The push must come before the replacement; the other way round, the foreign prices would be
  // saved and the original ones lost to the restore.
  data.push_current_prices();
  data.set_current_data_from_foreign(std::shared_ptr<const BarColumns>(std::move(bars)), Ticker::symbol(*symbol));
  return Value(1);
}

// The counterpart of the push in handle_set_foreign. It takes no account of its arguments and
// answers 1, as SETFOREIGN does on success.
Value handle_restore_price_arrays(CallContext& call, std::span<const Value>) {
  call.data().pop_and_restore_prices();
  return Value(1);
}

// Plots another symbol's close by swapping it in for the symbol argument and passing the call on
// to PLOT's handler, so styles and colours are treated exactly as they are there.
Value handle_plot_foreign(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "PLOTFOREIGN";
  if (arguments.size() < 3) throw InterpreterError::invalid_args(kName, "Expected at least (String, String, Number/Array)");
  const std::string* symbol = arguments[0].get_if<std::string>();
  if (symbol == nullptr) throw InterpreterError::invalid_args(kName, "First argument must be a ticker symbol string");
  // The name is checked here but not read; it travels on with the remaining arguments.
  if (!arguments[1].is(ValueKind::String)) {
    throw InterpreterError::invalid_args(kName, "Second argument must be a plot name string");
  }
  DataSide& data = call.data();
  const std::shared_ptr<const BarColumns> current = data.current_data();
  if (!current) throw InterpreterError::runtime("No current ticker data available");
  if (!data.current_request()) throw InterpreterError::runtime("No current data request available");
  const SharedTickerData foreign = lookup_foreign(call, *symbol);
  if (!foreign) throw InterpreterError::runtime("Foreign symbol '" + *symbol + "' data not available");

  BuiltinHandler plot = nullptr;
  // The handler is found through the chart family's table, so this code follows along if PLOT is
  // given another handler there. The name must match the table's upper-case spelling.
  for (const BuiltinSpec& row : chart_functions()) {
    if (row.name == "PLOT") plot = row.handler;
  }
  if (plot == nullptr) throw InterpreterError::runtime("PlotForeign needs Plot, which is not available");
  std::vector<Value> plot_arguments;
  plot_arguments.reserve(arguments.size());
  // There is no fix-up argument here: the third argument and those after it belong to PLOT.
  plot_arguments.emplace_back(synchronized(*foreign, *current, 'C', FixUp::PreviousClose));
  // Starts at 1 because the series has taken the place of the symbol. The other arguments keep
  // their positions, so the plot name is still the second.
  for (std::size_t i = 1; i < arguments.size(); ++i) plot_arguments.push_back(arguments[i]);
  return plot(call, plot_arguments);
}

// Divides the current close by the base symbol's close, bar by bar. A close of 50 against a base
// of 4000 gives 0.0125.
Value handle_rel_strength(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "RELSTRENGTH";
  std::string symbol = foreign_handlers_detail::kBaseIndex;
  if (!arguments.empty()) {
    const std::string* given = arguments[0].get_if<std::string>();
    if (given == nullptr) throw InterpreterError::invalid_args(kName, "First argument must be a ticker symbol string");
    // An empty text means the same as no argument, which lets a script set the fix-up while
    // keeping the default base.
    if (!given->empty()) symbol = *given;
  }
  const FixUp fix_up = arguments.size() >= 2
                           ? read_fix_up(kName, arguments[1], "Second argument (fixup) must be a number (0 or 1)", 1)
                           : FixUp::PreviousClose;
  DataSide& data = call.data();
  const std::shared_ptr<const BarColumns> current = data.current_data();
  if (!current) throw InterpreterError::runtime("No current ticker data available for RelStrength");
  if (!data.current_request()) throw InterpreterError::runtime("No current data request available");
  const SharedTickerData base = lookup_foreign(call, symbol);
  if (!base) throw InterpreterError::runtime("Base symbol '" + symbol + "' data not available for RelStrength");
  const Array base_close = synchronized(*base, *current, 'C', fix_up);
  // The cast makes this a floating-point division even when the closes are stored in another
  // number type. Both sides have the same shape because synchronized expanded the base to that of
  // the current close.
  return Value(divide(current->close.cast(DType::F64), base_close));
}

// Answers the symbol that RELSTRENGTH falls back to; both read one constant, so they cannot drift
// apart.
Value handle_get_base_index(CallContext&, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("GETBASEINDEX", "Expected no arguments");
  return Value(std::string(foreign_handlers_detail::kBaseIndex));
}

}  // namespace zir
