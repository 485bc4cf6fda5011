// ADDCOLUMN, ADDTEXTCOLUMN, ADDMULTITEXTCOLUMN and ADDCOLUMNCHART: the
// columns of an exploration's result table, one record per name (a second
// declaration of a name replaces the first in its place).
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/context/chart_output.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/exploration/exploration_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_exploration {
namespace columns_detail {

// Null stands for an argument that was not given, which the helpers below read as "use the
// default". The pointer refers into the caller's span and must not outlive it.
const Value* argument_at(Arguments arguments, std::size_t index) {
  return index < arguments.size() ? &arguments[index] : nullptr;
}

// A rank 0 array counts as one row; otherwise the first dimension gives the rows.
std::size_t row_count(const Array& data) { return data.rank() == 0 ? 1 : data.dim(0); }

Array repeated_integer(std::int64_t value, std::size_t rows) {
  ArrayBuilder<std::int64_t> out(Shape::vector(rows));
  for (std::int64_t& v : out.values()) v = value;
  return std::move(out).build();
}

Array repeated_double(double value, std::size_t rows) {
  ArrayBuilder<double> out(Shape::vector(rows));
  for (double& v : out.values()) v = value;
  return std::move(out).build();
}

// A text column carries its content in `texts`; its `data` is just this single zero.
Array text_placeholder() { return Array::from_list<std::int64_t>({0}); }

// A column colour of ADDCOLUMN: an Array as it is, an Integer once per row;
// the array must have one entry per row.
std::optional<Array> row_colours(const Value* value, std::size_t rows, const char* mismatch) {
  if (value == nullptr) return std::nullopt;
  std::optional<Array> colours;
  if (const auto* array = value->get_if<Array>()) {
    colours = *array;
  } else if (const auto* integer = value->get_if<std::int64_t>()) {
    colours = repeated_integer(*integer, rows);
  } else {
    // Other kinds, such as a Double or a text, count as no colour and raise no error.
    return std::nullopt;
  }
  // Only a given Array can fail here, since a repeated Integer has the right length by
  // construction. A column of three tickers refuses a colour array of two entries.
  if (row_count(*colours) != rows) throw InterpreterError::invalid_args("ADDCOLUMN", mismatch);
  return colours;
}

// A colour of a text column: an Array as it is, an Integer as one entry.
std::optional<Array> text_colours(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* array = value->get_if<Array>()) return *array;
  if (const auto* integer = value->get_if<std::int64_t>()) return Array::from_list<std::int64_t>({*integer});
  return std::nullopt;
}

// A text column's format: other kinds than a number or a text give "1.2".
std::string text_column_format(const char* function, const Value* format) {
  std::string text = column_format(format).value_or("1.2");
  check_format_bounds(function, text);
  return text;
}

std::int32_t text_column_width(const char* function, const Value* width) {
  // -1 is the result for an absent width and also for a width that is not an Integer; only an
  // Integer goes through the bounds check.
  if (width == nullptr || !width->is(ValueKind::Integer)) return -1;
  return column_width(function, *width->get_if<std::int64_t>());
}

const std::string& text_argument(const Value& value) {
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) throw InterpreterError::runtime("Cannot convert to string");
  return *text;
}

}  // namespace columns_detail

Value handle_add_column(CallContext& call, Arguments arguments) {
  using namespace columns_detail;
  if (arguments.size() < 2) throw InterpreterError::invalid_args("ADDCOLUMN", "Expected at least (Array, String)");
  // The record is filled locally and reaches the chart in the last step, so an error thrown on the
  // way adds no column.
  ColumnData column;
  const Value& data = arguments[0];
  if (const auto* integer = data.get_if<std::int64_t>()) {
    column.data = Array::from_list<std::int64_t>({*integer});
  } else if (const auto* number = data.get_if<double>()) {
    column.data = Array::from_list<double>({*number});
  } else if (const auto* flag = data.get_if<bool>()) {
    column.data = Array::from_list<double>({*flag ? 1.0 : 0.0});
  } else if (const auto* array = data.get_if<Array>()) {
    column.data = last_valid_per_row(*array);  // one value per ticker
  } else {
    throw InterpreterError::invalid_args(
        "ADDCOLUMN", "First argument must be an array or numeric scalar, representing the column data");
  }
  const auto* name = arguments[1].get_if<std::string>();
  if (name == nullptr) {
    throw InterpreterError::invalid_args("ADDCOLUMN", "Second argument must be a string, representing the column name");
  }
  std::optional<std::string> format = column_format(argument_at(arguments, 2));
  if (!format) throw InterpreterError::invalid_args("ADDCOLUMN", "Format must be a number or string");
  check_format_bounds("ADDCOLUMN", *format);
  // Counted after the reduction to one value per ticker, so colour arrays are measured against
  // tickers and not against bars. A plain number gives 1.
  const std::size_t rows = row_count(column.data);
  column.color = row_colours(argument_at(arguments, 3), rows, "Text color array length must match input array length");
  column.background =
      row_colours(argument_at(arguments, 4), rows, "Background color array length must match input array length");
  if (const Value* width = argument_at(arguments, 5)) {
    (void)whole_number_argument(*width, "ADDCOLUMN", "width");
    const auto* integer = width->get_if<std::int64_t>();
    if (integer == nullptr) throw InterpreterError::invalid_args("ADDCOLUMN", "Width must be an integer");
    column.width = column_width("ADDCOLUMN", *integer);
  }
  if (const Value* bar_chart = argument_at(arguments, 6)) {
    if (const auto* array = bar_chart->get_if<Array>()) {
      // An array is taken as it is, without a length check, while a single number is repeated once
      // per row. Other kinds leave the column without chart data and raise no error.
      column.chart_data = *array;
    } else if (const auto* number = bar_chart->get_if<double>()) {
      column.chart_data = repeated_double(*number, rows);
    } else if (const auto* integer = bar_chart->get_if<std::int64_t>()) {
      column.chart_data = repeated_integer(*integer, rows);
    }
  }
  column.name = *name;
  column.format = std::move(*format);
  // The key is read from the argument and not from column.name, because the record is moved from
  // in the same call.
  call.chart().add_column(*name, std::move(column));
  return Value::null();
}

Value handle_add_text_column(CallContext& call, Arguments arguments) {
  using namespace columns_detail;
  if (arguments.size() < 2) {
    throw InterpreterError::invalid_args("ADDTEXTCOLUMN", "Expected at least (String|Number|Array, String)");
  }
  std::string text;
  if (const auto* given = arguments[0].get_if<std::string>()) {
    text = *given;
  } else {
    // A number or array is written with the column's format but with no separator and no padding,
    // so trailing zeros are dropped. The dereference relies on write_val_impl returning a String.
    // A text given directly skips this, and its format is merely recorded.
    text = *write_val_impl(arguments[0], argument_at(arguments, 2), nullptr, nullptr).get_if<std::string>();
  }
  const std::string& name = text_argument(arguments[1]);
  ColumnData column;
  column.name = name;
  column.format = text_column_format("ADDTEXTCOLUMN", argument_at(arguments, 2));
  column.texts = std::vector<std::string>{std::move(text)};
  column.data = text_placeholder();
  column.color = text_colours(argument_at(arguments, 3));
  column.background = text_colours(argument_at(arguments, 4));
  column.width = text_column_width("ADDTEXTCOLUMN", argument_at(arguments, 5));
  call.chart().add_column(name, std::move(column));
  return Value::null();
}

Value handle_add_multi_text_column(CallContext& call, Arguments arguments) {
  using namespace columns_detail;
  if (arguments.size() < 3) {
    throw InterpreterError::invalid_args("ADDMULTITEXTCOLUMN", "Expected at least (Array, String, String)");
  }
  const auto* selector = arguments[0].get_if<Array>();
  if (selector == nullptr) throw InterpreterError::invalid_args("ADDMULTITEXTCOLUMN", "First argument must be Array");
  // The last valid value picks the text, not simply the last bar. For integer arrays zero is not
  // valid: {2, 1, 0} selects index 1, and an array of zeros falls back to index 0. In a float
  // array 0.0 does count, and only NaN is passed over.
  const Array last = last_valid_per_row(*selector);
  std::int64_t index = 0;
  if (is_integer(last.dtype())) {
    // Reads a single value, so a batch of several tickers ends in the array library's error.
    index = last.scalar_i64();
  } else {
    index = truncate_to_i64(last.scalar_f64());
  }
  const std::string& list = text_argument(arguments[1]);
  const std::string& name = text_argument(arguments[2]);
  std::vector<std::string_view> pieces;
  std::string_view rest(list);
  // Splits at line feeds and keeps empty pieces, so positions match the lines of the text: n feeds
  // give n + 1 pieces, and an empty text gives one empty piece. The pieces are views into the
  // argument's string.
  while (true) {
    const std::size_t feed = rest.find('\n');
    pieces.push_back(rest.substr(0, feed));
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  ColumnData column;
  column.name = name;
  column.format = text_column_format("ADDMULTITEXTCOLUMN", argument_at(arguments, 3));
  // An index outside the list gives an empty text, and the column is still added. With three
  // pieces, 2 selects the last one, while 3 and -1 give the empty text. The chosen piece is copied
  // because the record outlives the views.
  column.texts = std::vector<std::string>{
      index >= 0 && static_cast<std::uint64_t>(index) < pieces.size() ? std::string(pieces[index]) : std::string()};
  column.data = text_placeholder();
  column.color = text_colours(argument_at(arguments, 4));
  column.background = text_colours(argument_at(arguments, 5));
  column.width = text_column_width("ADDMULTITEXTCOLUMN", argument_at(arguments, 6));
  call.chart().add_column(name, std::move(column));
  return Value::null();
}

Value handle_add_column_chart(CallContext& call, Arguments arguments) {
  using namespace columns_detail;
  if (arguments.size() < 2) {
    throw InterpreterError::invalid_args("ADDCOLUMNCHART", "Expected at least (Array, String) for (array, title)");
  }
  const auto* data = arguments[0].get_if<Array>();
  if (data == nullptr) {
    throw InterpreterError::invalid_args("ADDCOLUMNCHART",
                                         "First argument must be an array representing the chart data");
  }
  const auto* title = arguments[1].get_if<std::string>();
  if (title == nullptr) {
    throw InterpreterError::invalid_args("ADDCOLUMNCHART",
                                         "Second argument must be a string representing the chart title");
  }
  std::optional<std::string> format = column_format(argument_at(arguments, 2));
  if (!format) throw InterpreterError::invalid_args("ADDCOLUMNCHART", "Format must be a number or string");
  // The bounds are checked on the bare format, before the "CHART|" prefix is put in front of it.
  check_format_bounds("ADDCOLUMNCHART", *format);
  std::uint64_t chart_type = 0;
  if (const Value* type = argument_at(arguments, 3)) {
    (void)whole_number_argument(*type, "ADDCOLUMNCHART", "chart type");
    const auto* integer = type->get_if<std::int64_t>();
    if (integer == nullptr) {
      throw InterpreterError::invalid_args("ADDCOLUMNCHART", "Chart type must be an integer (0=Line, 1=Bar, 2=Dot)");
    }
    // A negative type turns into a very large unsigned number (-1 becomes 2^64 - 1), so the single
    // comparison below refuses it together with types above 2.
    chart_type = static_cast<std::uint64_t>(*integer);
    if (chart_type > 2) {
      throw InterpreterError::invalid_args("ADDCOLUMNCHART", "Chart type must be 0 (Line), 1 (Bar), or 2 (Dot)");
    }
  }
  // Reads one optional end of the value range. NaN stands for an end that is absent or Null, and
  // any kind other than a number is refused with the given message.
  const auto bound = [&arguments](std::size_t index, const char* message) {
    const Value* value = argument_at(arguments, index);
    if (value == nullptr || value->is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (const auto* integer = value->get_if<std::int64_t>()) return static_cast<double>(*integer);
    if (const auto* number = value->get_if<double>()) return *number;
    throw InterpreterError::invalid_args("ADDCOLUMNCHART", message);
  };
  const double minimum = bound(4, "Min range must be a number or Null");
  const double maximum = bound(5, "Max range must be a number or Null");
  // A single value has no rows to chart.
  if (data->rank() == 0) {
    throw InterpreterError::invalid_args("ADDCOLUMNCHART", "First argument must have at least one dimension");
  }
  const std::size_t rows = data->dim(0);
  // Three numbers per row: chart type, minimum and maximum. Row 2 fills elements 6, 7 and 8. The
  // values are the same in every row, as the call takes one type and one range for the whole
  // column.
  ArrayBuilder<double> ranges(Shape{rows, 3});
  for (std::size_t r = 0; r < rows; ++r) {
    ranges.data()[r * 3] = static_cast<double>(chart_type);
    ranges.data()[r * 3 + 1] = minimum;
    ranges.data()[r * 3 + 2] = maximum;
  }
  ColumnData column;
  column.name = *title;
  // Type and number format travel together in the format text: a bar chart without a format
  // argument gives "CHART|1|1.2".
  column.format = "CHART|" + std::to_string(chart_type) + "|" + *format;
  // The whole array is kept here, not its last valid values as in ADDCOLUMN, since the series
  // itself is what gets charted.
  column.data = *data;
  // For this kind of column `chart_data` holds the type and range rows built above, while the
  // plotted values are in `data`.
  column.chart_data = std::move(ranges).build();
  call.chart().add_column(*title, std::move(column));
  return Value::null();
}

}  // namespace zir::builtins_exploration
