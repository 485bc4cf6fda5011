// The options of an exploration's result table, kept as hidden run options
// that the exploration run reads after evaluation: extra rows, a rank
// column, sort columns, a row limit, summary rows, chart options and the
// axes of an XY chart; and the built-ins that only answer a constant.
#include <cstdint>
#include <string>
#include <vector>

#include "zir/context/chart_output.h"
#include "zir/context/evaluation_limits.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/exploration/exploration_handlers.h"
#include "zir/functions/math/number_casts.h"
#include "zir/functions/string/number_text.h"
#include "zir/value/value_text.h"

namespace zir::builtins_exploration {
namespace table_options_detail {

// An Integer, or a Double truncated toward zero; nothing for other kinds.
std::optional<std::int64_t> whole_number(const Value& value) {
  // Integers pass unchanged, without a trip through a double that would lose digits beyond 53
  // bits.
  if (const auto* integer = value.get_if<std::int64_t>()) return *integer;
  // 2.9 gives 2 and -2.9 gives -2, so fractional column numbers are accepted and not refused.
  if (const auto* number = value.get_if<double>()) return truncate_to_i64(*number);
  // The callers differ in what they do with an empty result: the sort columns skip the argument,
  // the row limit and the summary rows refuse it.
  return std::nullopt;
}

// Returns a reference into the argument, so it must not outlive the Value it was read from.
// Numbers are refused, not turned into text.
const std::string& text_argument(const Value& value) {
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) throw InterpreterError::runtime("Cannot convert to string");
  return *text;
}

// The search starts and ends at position 0, which makes it a prefix test: a format with "CHART|"
// further in still counts as numeric.
bool is_numeric_column(const ColumnData& column) { return !column.texts && column.format.rfind("CHART|", 0) != 0; }

}  // namespace table_options_detail

// Joins the rows with line breaks into a single option. The first row is stored as it is, and
// later ones are appended behind a '\n'.
Value handle_add_row(CallContext& call, Arguments arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args("ADDROW", "Expected (String)");
  const std::string& row = table_options_detail::text_argument(arguments[0]);
  // The rows are one text that every call lengthens: it is held to the
  // run's text limit, and lengthened where it is stored, so that a script
  // adding rows in a loop neither grows it without end nor copies it whole
  // on every call.
  const std::size_t limit = call.limits().max_string_bytes;
  // This pointer leads to the stored value itself, so the append below changes the option directly
  // and needs no set_option afterwards.
  Value* earlier = call.option_to_extend("__explore_add_rows");
  std::string* rows = earlier != nullptr ? earlier->get_if<std::string>() : nullptr;
  // An absent option, one that holds no text and one that holds an empty text all take the path
  // below, so the stored text does not begin with a separator.
  if (rows != nullptr && !rows->empty()) {
    // The 1 is the line break: 3 stored bytes and a row of 3 make 7. The test comes before the
    // append, so a refused row leaves the stored rows as they were.
    string_fns::refuse_longer_than_limit(limit, std::uint64_t{rows->size()} + 1 + row.size());
    rows->push_back('\n');
    rows->append(row);
    return Value::null();
  }
  string_fns::refuse_longer_than_limit(limit, row.size());
  call.set_option("__explore_add_rows", Value(row));
  return Value::null();
}

Value handle_add_rank_column(CallContext& call, Arguments) {
  call.set_option("__explore_add_rank", Value(std::int64_t{1}));
  return Value::null();
}

// Builds a comma-separated list in argument order, so (2, -3.7) is stored as "2,-3". The list
// replaces that of an earlier call, and a call without arguments stores an empty text.
Value handle_set_sort_columns(CallContext& call, Arguments arguments) {
  std::string columns;
  for (const Value& argument : arguments) {
    const std::optional<std::int64_t> number = table_options_detail::whole_number(argument);
    if (!number) continue;
    // Testing the text instead of the argument position keeps a skipped first argument from
    // leaving a leading comma.
    if (!columns.empty()) columns.push_back(',');
    columns += std::to_string(*number);
  }
  call.set_option("__explore_sort_columns", Value(std::move(columns)));
  return Value::null();
}

// Reads the first argument and ignores the rest. The number is stored with its sign, and a later
// call replaces it.
Value handle_trim_result_rows(CallContext& call, Arguments arguments) {
  const std::optional<std::int64_t> limit =
      arguments.empty() ? std::nullopt : table_options_detail::whole_number(arguments[0]);
  if (!limit) throw InterpreterError::invalid_args("TRIMRESULTROWS", "Expected (Integer)");
  call.set_option("__explore_trim_rows", Value(*limit));
  return Value::null();
}

// Checks everything before it stores anything, so a refused call leaves the earlier summary
// options untouched. Columns must be declared before this call names them, because the indexes are
// tested against the chart's columns at this moment.
Value handle_add_summary_rows(CallContext& call, Arguments arguments) {
  using table_options_detail::whole_number;
  if (arguments.empty()) throw InterpreterError::invalid_args("ADDSUMMARYROWS", "Expected at least (flags)");
  const std::optional<std::int64_t> flags = whole_number(arguments[0]);
  if (!flags) throw InterpreterError::invalid_args("ADDSUMMARYROWS", "First argument must be Integer (flags)");
  // The unsigned cast folds both bounds into one test: -1 becomes a huge number and is refused
  // like 64. Zero passes.
  if (static_cast<std::uint64_t>(*flags) > 63) {
    throw InterpreterError::invalid_args("ADDSUMMARYROWS",
                                         "Invalid flags, 1=TOTAL, 2=AVERAGE, 4=MIN, 8=MAX, 16=COUNT, 32=STDDEV");
  }
  // Stays "0" when no format is given. A number is turned into text first, so that one bounds
  // check covers the three accepted kinds.
  std::string format = "0";
  if (arguments.size() > 1) {
    const Value& given = arguments[1];
    if (const auto* integer = given.get_if<std::int64_t>()) {
      format = std::to_string(*integer);
    } else if (const auto* number = given.get_if<double>()) {
      format = plain_float_text(*number);
    } else if (const auto* text = given.get_if<std::string>()) {
      format = *text;
    } else {
      throw InterpreterError::invalid_args("ADDSUMMARYROWS", "format must be String|Integer|Double");
    }
  }
  check_format_bounds("ADDSUMMARYROWS", format);
  std::vector<std::int64_t> indexes;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::optional<std::int64_t> index = whole_number(arguments[i]);
    if (!index) throw InterpreterError::invalid_args("ADDSUMMARYROWS", "Column indices must be Integer");
    indexes.push_back(*index);
  }
  // Counted after the loop, so an index of the wrong kind is reported before an excess of indexes.
  if (indexes.size() > 10) {
    throw InterpreterError::invalid_args("ADDSUMMARYROWS", "At most 10 column indices are supported");
  }
  // The columns declared so far; TOTAL, AVERAGE, MIN, MAX and STDDEV need
  // numbers, COUNT takes any column.
  const ColumnMap& columns = call.chart().columns();
  const auto count = static_cast<std::int64_t>(columns.size());
  // 47 is 1+2+4+8+32, the flags without COUNT's 16. Flags of 16 alone therefore accept a text or
  // chart column, while 17 does not.
  const bool needs_numbers = (*flags & 47) != 0;
  std::string listed;
  for (const std::int64_t index : indexes) {
    if (index < 0 || index >= count) {
      throw InterpreterError::invalid_args(
          "ADDSUMMARYROWS",
          "Invalid column index " + std::to_string(index) + " (0-based), current columns: " + std::to_string(count));
    }
    // The range test above must come first, as it keeps the position within the map and the cast
    // free of negative numbers.
    const auto& [name, column] = columns.at_position(static_cast<std::size_t>(index));
    if (needs_numbers && !table_options_detail::is_numeric_column(column)) {
      throw InterpreterError::invalid_args("ADDSUMMARYROWS", "Column '" + name + "' at index " + std::to_string(index) +
                                                                 " is not numeric (text/chart); cannot apply "
                                                                 "TOTAL/AVERAGE/MIN/MAX/STDDEV");
    }
    // The list keeps the order and any duplicates of the arguments, so indexes 2, 0, 2 give
    // "2,0,2". It stays empty when no index is given.
    if (!listed.empty()) listed.push_back(',');
    listed += std::to_string(index);
  }
  // Flags add up over calls while the format and the columns are those of the latest call: 1
  // followed by 8 stores 9.
  std::int64_t all_flags = *flags;
  if (const Value* earlier = call.option("__explore_add_summary_flags")) {
    if (const auto* integer = earlier->get_if<std::int64_t>()) all_flags |= *integer;
  }
  call.set_option("__explore_add_summary_flags", Value(all_flags));
  // Copied here because the same text is moved into the last option below; swapping the two would
  // store a moved-from string.
  call.set_option("__explore_add_summary_format", Value(format));
  call.set_option("__explore_add_summary_cols", Value(std::move(listed)));
  call.set_option("__explore_add_summary", Value(std::move(format)));
  return Value::null();
}

// Stores the first two arguments without converting them, with 0 for a missing one. Both options
// are written on each call, so leaving out the mask resets it to 0.
Value handle_set_chart_options(CallContext& call, Arguments arguments) {
  call.set_option("__chart_options_flags", arguments.size() > 0 ? arguments[0] : Value(std::int64_t{0}));
  call.set_option("__chart_options_mask", arguments.size() > 1 ? arguments[1] : Value(std::int64_t{0}));
  return Value(std::int64_t{0});
}

// Packs the three texts into one option, so "a", "b", "c" become "a|b|c". Further arguments are
// ignored, and a later call replaces the axes.
Value handle_xy_chart_set_axis(CallContext& call, Arguments arguments) {
  if (arguments.size() < 3) {
    throw InterpreterError::invalid_args("XYCHARTSETAXIS", "Expected at least (String, String, String)");
  }
  std::string axes = table_options_detail::text_argument(arguments[0]);
  axes += '|';
  axes += table_options_detail::text_argument(arguments[1]);
  axes += '|';
  axes += table_options_detail::text_argument(arguments[2]);
  call.set_option("__xy_axis", Value(std::move(axes)));
  return Value::null();
}

Value handle_get_chart_id(CallContext&, Arguments) { return Value(std::int64_t{0}); }

Value handle_xy_chart_add_point(CallContext&, Arguments) { return Value::null(); }

}  // namespace zir::builtins_exploration
