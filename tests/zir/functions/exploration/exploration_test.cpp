// The exploration built-ins: the column records and hidden options they
// leave for the exploration run, the texts of WRITEVAL, WRITEIF and
// ENCODECOLOR, LINEARRAY, the exact error texts, and that a refused call
// records nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "calls_fixture.h"
#include "zir/context/chart_output.h"
#include "zir/context/evaluation_limits.h"
#include "zir/functions/library/function_library.h"

namespace zir::testing {
namespace {

// Calls built-ins by name on small made-up series and compares the debug form of the result, or
// the error text, with an exact string. One-call cases are rows of two parameter tables that share
// a single test body, and calls with lasting effects get tests of their own. Those call through a
// BuiltinCalls object, then read its context: column records by position and run options by key.
// State builds up inside that context, so the order of calls within a test matters, while separate
// objects keep tests apart. The last two tests run whole scripts through the interpreter.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The escape character as a value's debug form shows it.
const std::string kEsc = "\\u{1b}";

// One row of the parameter tables: a call and what it must give. Results and errors share one
// string field, so a row cannot expect both.
struct Case {
  const char* name;
  std::vector<Value> arguments;
  std::string expected;  // debug form of the result, or "error: " and the text
};

// GoogleTest finds this by argument lookup and uses it to print a parameter, so a failing row
// shows its call, not raw bytes. It has to stay in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << debug_string(c.arguments); }

// Holds no state of its own; it exists to tie both parameter tables to the one test body.
class ExplorationCall : public ::testing::TestWithParam<Case> {};

// show() turns a returned value and a refusal alike into text, so one comparison covers both
// outcomes. A new context is built for each row, which keeps rows independent of their order.
TEST_P(ExplorationCall, GivesTheResultOrTheError) {
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  EXPECT_EQ(calls.show(GetParam().name, GetParam().arguments), GetParam().expected);
}

// Builds the debug form of a text result. It escapes nothing, so a special character must be
// passed in the form the debug output shows, as kEsc does.
std::string text(const std::string& s) { return "String(\"" + s + "\")"; }

// The digits after the point of the format give the decimals: 2.5 with 1.2 stays "2.5" and becomes
// "2.50" when the fourth argument asks for padding. In a string those digits are read as a whole
// number, so "1.05" means five decimals, and unreadable ones such as "1.-2" fall back to three. An
// array gives its last valid value, {1.5, NaN} being "1.5", and 0 when it has none, whereas a
// scalar NaN prints as "NaN".
INSTANTIATE_TEST_SUITE_P(
    WriteVal, ExplorationCall,
    ::testing::Values(
        Case{"WRITEVAL", {Value(1234567.891)}, text("1,234,567.891")},
        Case{"WRITEVAL", {Value(-1234567.891)}, text("-1,234,567.891")},
        Case{"WRITEVAL", {Value(2.5), Value(1.2)}, text("2.5")},
        Case{"WRITEVAL", {Value(2.5), Value(1.2), Value(true), Value(true)}, text("2.50")},
        Case{"WRITEVAL", {Value(1000), Value(1.0)}, text("1,000")},
        Case{"WRITEVAL", {Value(100), Value(0)}, text("100")}, Case{"WRITEVAL", {Value(3.14159), Value(2)}, text("3")},
        Case{"WRITEVAL", {Value(1234.5), Value(1.2), Value(false)}, text("1234.5")},
        Case{"WRITEVAL", {Value::null()}, text("0")}, Case{"WRITEVAL", {f64s({kNaN, kNaN})}, text("0")},
        Case{"WRITEVAL", {f64s({1.5, kNaN})}, text("1.5")},
        Case{"WRITEVAL", {Value(3.14159), Value("1.05")}, text("3.14159")},
        Case{"WRITEVAL", {Value(3.14159), Value("1.2.7")}, text("3.14")},
        Case{"WRITEVAL", {Value(3.14159), Value("1.0")}, text("3")},
        Case{"WRITEVAL", {Value(3.14159), Value("x")}, text("3.142")},
        Case{"WRITEVAL", {Value(3.14159), Value("1.-2")}, text("3.142")},
        Case{"WRITEVAL", {Value(3.14159), Value("1.+1"), Value(0), Value(1)}, text("3.1")},
        Case{"WRITEVAL", {Value(1234.0), Value(1.2), Value(kNaN)}, text("1,234")},
        Case{"WRITEVAL", {Value(kNaN)}, text("NaN")}, Case{"WRITEVAL", {Value(true)}, text("1")},
        Case{"WRITEVAL",
             {Value(1), Value(true)},
             "error: Invalid arguments for function FORMAT: Expected numeric or string format like 1.3"},
        Case{"WRITEVAL", {Value("x")}, "error: Type error: Expected numeric-like value"},
        Case{"WRITEVAL",
             {f64_rows({{1}, {2}})},
             "error: a scalar read needs exactly one element, the array has shape [2]"},
        Case{"WRITEVAL",
             {},
             "error: Invalid arguments for function WRITEVAL: Expected (Number|Array, format=1.3, separator=True, "
             "roundAndPad=False)"},
        // Decimal counts are bounded: a text never grows without limit.
        Case{"WRITEVAL",
             {Value(1.5), Value("1.99999")},
             "error: Invalid arguments for function WRITEVAL: Decimal places must be at most 65535"},
        Case{"WRITEVAL",
             {Value(1.5), Value("1.123456789012345678901234567890")},
             "error: Invalid arguments for function WRITEVAL: Decimal places must be at most 65535"},
        Case{"WRITEIF", {Value::null(), Value("a"), Value("b")}, text("b")},
        Case{"WRITEIF", {Value(""), Value("a"), Value("b")}, text("b")},
        Case{"WRITEIF", {Value("x"), Value("a"), Value("b")}, text("a")},
        Case{"WRITEIF", {Value(kNaN), Value("a"), Value("b")}, text("a")},
        Case{"WRITEIF", {Value(0), Value("a"), Value("b")}, text("b")},
        Case{"WRITEIF", {u8s({1, 0, 0}), Value("a"), Value("b")}, text("a")},
        Case{"WRITEIF", {Value(1), Value("a"), Value(2)}, "error: Runtime error: Cannot convert to string"},
        Case{"WRITEIF",
             {Value(1), Value("a")},
             "error: Invalid arguments for function WRITEIF: Expected (Expression, \"TRUE TEXT\", \"FALSE TEXT\")"}));

// ENCODECOLOR resets the colour for -1, uses a palette code for 255, and splits 256 into bytes:
// 0x000100 gives 0;1;0. For -2 the low 24 bits are 0xFFFFFE, hence 255;255;254. Hex text may have
// outer spaces and lack the "#", but needs six digits. SELECTEDVALUE of {3, 0} gives 3, so it does
// not simply take the last element.
INSTANTIATE_TEST_SUITE_P(
    ColoursAndValues, ExplorationCall,
    ::testing::Values(
        Case{"ENCODECOLOR", {Value(-1)}, text(kEsc + "[39m")},
        Case{"ENCODECOLOR", {Value(255)}, text(kEsc + "[38;5;255m")},
        Case{"ENCODECOLOR", {Value(256)}, text(kEsc + "[38;2;0;1;0m")},
        Case{"ENCODECOLOR", {Value(-2)}, text(kEsc + "[38;2;255;255;254m")},
        Case{"ENCODECOLOR", {Value(" #FF0000 ")}, text(kEsc + "[38;2;255;0;0m")},
        Case{"ENCODECOLOR", {Value("00ff80")}, text(kEsc + "[38;2;0;255;128m")},
        Case{"ENCODECOLOR", {Value("#FFF")}, "error: Invalid arguments for function ENCODECOLOR: Invalid hex color"},
        Case{"ENCODECOLOR", {Value("#GG0000")}, "error: Invalid arguments for function ENCODECOLOR: Invalid hex color"},
        Case{"ENCODECOLOR",
             {Value(1.5)},
             "error: Invalid arguments for function ENCODECOLOR: color must be a whole number, got 1.5"},
        Case{"ENCODECOLOR",
             {Value::null()},
             "error: Invalid arguments for function ENCODECOLOR: Expected Integer or #RRGGBB string"},
        Case{"ENCODECOLOR", {}, "error: Invalid arguments for function ENCODECOLOR: Expected (Integer|String)"},
        Case{"SELECTEDVALUE", {i64s({3, 0})}, "Integer(3)"}, Case{"SELECTEDVALUE", {f64s({3, kNaN})}, "Double(3.0)"},
        Case{"SELECTEDVALUE", {Value("x")}, "String(\"x\")"},
        Case{"SELECTEDVALUE", {}, "error: Invalid arguments for function SELECTEDVALUE: Expected (Array)"},
        Case{"GETCHARTID", {Value("ignored")}, "Integer(0)"}, Case{"GETPRICESTYLE", {}, "Integer(0)"},
        Case{"XYCHARTADDPOINT", {Value(1)}, "Null"}, Case{"_N", {Value("x")}, "Null"},
        Case{"LINEARRAY",
             {Value(1), Value(1), Value(1), Value(2)},
             "error: Invalid arguments for function LINEARRAY: x0 must be smaller than x1"},
        Case{"LINEARRAY",
             {Value(0), Value(1), Value(1), Value(2), Value(4)},
             "error: Invalid arguments for function LINEARRAY: extend must be 0 (none), 1 (right), 2 (left), or 3 "
             "(both)"},
        Case{"LINEARRAY",
             {Value(0), Value(1), Value(1), Value(2), Value(-1)},
             "error: Invalid arguments for function LINEARRAY: extend must be 0 (none), 1 (right), 2 (left), or 3 "
             "(both)"},
        Case{"LINEARRAY", {Value(0), Value("y"), Value(1), Value(2)}, "error: Type error: Expected numeric-like value"},
        Case{"LINEARRAY",
             {Value(0), Value(0), Value(2)},
             "error: Invalid arguments for function LINEARRAY: Expected at least (x0, y0, x1, y1, extend=0, "
             "usebarindex=False)"}));

// The table above compares debug forms, where the escape character is spelled out. Here
// to_string() gives the raw text, which proves that the real byte 0x1b is sent. The hex escape in
// the literal ends at "[", as that is no hex digit.
TEST(ExplorationFunctions, EncodeColorStartsWithTheEscapeCharacter) {
  BuiltinCalls calls;
  EXPECT_EQ(calls.value("ENCODECOLOR", {Value(-1)}).to_string(), "\x1b[39m");
}

// The line runs from (10, 1) to (20, 2), so it climbs 0.1 per bar; the expected values below
// follow from that slope.
TEST(ExplorationFunctions, LineArrayDrawsTheLineOverItsRange) {
  std::vector<double> closes(30, 1.0);
  BuiltinCalls calls(bars_with_close(closes));
  const std::vector<double> line = elements(calls.value("LINEARRAY", {Value(10), Value(1), Value(20), Value(2)}));
  ASSERT_EQ(line.size(), 30u);
  // Both ends belong to the line: bars 10 to 20 hold values and the bars outside them hold NaN.
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(std::isnan(line[i]), i < 10 || i > 20) << i;
  EXPECT_EQ(line[10], 1.0);
  EXPECT_DOUBLE_EQ(line[15], 1.5);
  EXPECT_EQ(line[20], 2.0);
  // The fraction of extend is dropped before the range check, so 3.9 counts as 3 (both
  // directions), while 4 is refused in the table above.
  const std::vector<double> both =
      elements(calls.value("LINEARRAY", {Value(10), Value(1), Value(20), Value(2), Value(3.9)}));
  for (const double y : both) EXPECT_FALSE(std::isnan(y));
  // Ten bars before x0 at 0.1 per bar: 1 - 10 * 0.1 = 0.
  EXPECT_DOUBLE_EQ(both[0], 0.0);
  // Extending to the right leaves the bars before x0 empty, so bar 9 is NaN, and carries the slope
  // on to the last bar: 1 + 19 * 0.1 = 2.9.
  const std::vector<double> right =
      elements(calls.value("LINEARRAY", {Value(10), Value(1), Value(20), Value(2), Value(1)}));
  EXPECT_TRUE(std::isnan(right[9]));
  EXPECT_DOUBLE_EQ(right[29], 2.9);
  // With no bars to take a length from, the result still has one element, which here is the line's
  // start, y = 5 at bar 0.
  BuiltinCalls without_bars;
  EXPECT_EQ(without_bars.show("LINEARRAY", {Value(0), Value(5), Value(1), Value(6)}), "Array(Array[f64; [1]](5))");
}

// Positions count from 0 in order of first declaration. The reference leads into the context owned
// by calls, so it must not outlive that object; the tests look a column up again after later
// declarations instead of holding on to it.
const ColumnData& column_at(BuiltinCalls& calls, std::size_t index) {
  return calls.context().chart().columns().at_position(index).second;
}

// Covers the three ways to reduce a series: one ticker with a gap at its end, many tickers with
// gaps in some rows, and a series with no valid value.
TEST(ExplorationFunctions, AColumnKeepsTheLastValidValueOfEachTicker) {
  BuiltinCalls one(bars_with_close({1, 2, kNaN}));
  const Value close = one.context().get_reserved_variable(ReservedVariable::Close);
  EXPECT_EQ(one.show("ADDCOLUMN", {close, Value("C")}), "Null");
  const ColumnData& c = column_at(one, 0);
  EXPECT_EQ(c.name, "C");
  EXPECT_EQ(c.format, "1.2");
  EXPECT_FALSE(c.texts);
  // The last close is NaN, so the value before it, 2, is kept.
  EXPECT_EQ(c.data.debug_string(), "Array[f64; [1]](2)");
  // -1 stands for a width that was not given.
  EXPECT_EQ(c.width, -1);
  EXPECT_FALSE(c.color);

  // Twenty tickers of two bars. The even ones end in NaN and must fall back to their first bar, t;
  // the odd ones end in 100 + t. A reduction that looked at the last bar alone, or mixed up rows,
  // would fail on one of the two kinds.
  std::vector<std::vector<double>> rows;
  for (int t = 0; t < 20; ++t) rows.push_back({static_cast<double>(t), t % 2 == 0 ? kNaN : 100.0 + t});
  BuiltinCalls batch(batch_with_close(rows));
  batch.value("ADDCOLUMN",
              {batch.context().get_reserved_variable(ReservedVariable::Close), Value("C"), Value(0), Value(0xFF)});
  const ColumnData& many = column_at(batch, 0);
  ASSERT_EQ(many.data.element_count(), 20u);
  EXPECT_EQ(many.data.element_f64(0), 0.0);
  EXPECT_EQ(many.data.element_f64(1), 101.0);
  EXPECT_EQ(many.format, "0.0");
  // One scalar colour is spread over all 20 tickers. The comparison takes just the 18 characters
  // up to the first digit of 255, enough to show type, length and start of the data.
  EXPECT_EQ(many.color->debug_string().substr(0, 18), "Array[i64; [20]](2");

  // A series with nothing valid is recorded as 0, not as NaN.
  BuiltinCalls nulls(bars_with_close({1}));
  nulls.value("ADDCOLUMN", {f64s({kNaN, kNaN}), Value("N")});
  EXPECT_EQ(column_at(nulls, 0).data.debug_string(), "Array[f64; [1]](0)");
}

// Also pins what happens to optional arguments of another type and to a name that is declared
// twice.
TEST(ExplorationFunctions, AColumnRecordsEveryFieldItIsGiven) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  // The order is data, name, format, text colour, background, width, chart data. An integer scalar
  // keeps its type as an i64 array of one element, and the background array has one element to
  // match it.
  calls.value("ADDCOLUMN", {Value(7), Value("A"), Value(1.25), Value(0xFF0000), f64s({3}), Value(12), Value(2.5)});
  const ColumnData& a = column_at(calls, 0);
  EXPECT_EQ(a.data.debug_string(), "Array[i64; [1]](7)");
  // A numeric format is written with one decimal, so 1.25 is kept as "1.2"; below, 3.333 gives
  // "3.3" and 2 gives "2.0".
  EXPECT_EQ(a.format, "1.2");
  EXPECT_EQ(a.color->debug_string(), "Array[i64; [1]](16711680)");
  EXPECT_EQ(a.background->debug_string(), "Array[f64; [1]](3)");
  EXPECT_EQ(a.width, 12);
  EXPECT_EQ(a.chart_data->debug_string(), "Array[f64; [1]](2.5)");
  // A bool becomes the number 1 in an f64 array, a string format is taken over unchanged, and a
  // null background means none.
  calls.value("ADDCOLUMN", {Value(true), Value("B"), Value("0.4"), Value(1.5), Value::null()});
  const ColumnData& b = column_at(calls, 1);
  EXPECT_EQ(b.data.debug_string(), "Array[f64; [1]](1)");
  EXPECT_EQ(b.format, "0.4");
  EXPECT_FALSE(b.color) << "a Double colour is no colour";
  EXPECT_FALSE(b.background);
  calls.value("ADDCOLUMN", {Value(1.0), Value("D"), Value(3.333)});
  EXPECT_EQ(column_at(calls, 2).format, "3.3");
  calls.value("ADDCOLUMN", {Value(1.0), Value("E"), Value(2)});
  EXPECT_EQ(column_at(calls, 3).format, "2.0");
  // Declared again: same place, new data.
  calls.value("ADDCOLUMN", {Value(9), Value("A")});
  ASSERT_EQ(calls.context().chart().columns().size(), 4u);
  EXPECT_EQ(calls.context().chart().columns().at_position(0).first, "A");
  EXPECT_EQ(column_at(calls, 0).data.debug_string(), "Array[i64; [1]](9)");
  // The new record replaces the old one whole: the colour of the first declaration is gone, not
  // carried over.
  EXPECT_FALSE(column_at(calls, 0).color);
}

// Text, width and format errors are checked here together with their effect on the column map,
// which must stay empty.
TEST(ExplorationFunctions, RefusedColumnsRecordNothing) {
  const Value bars = f64s({1, 2});
  // Here expected leaves out the "error: " prefix, which the loop adds.
  struct Refusal {
    const char* name;
    std::vector<Value> arguments;
    const char* expected;
  };
  // Arguments before the refused one are valid, so the named check is the one that answers. The
  // series bars reduces to one value, so a colour array of its own length, 2, does not match the 1
  // that is needed. A numeric ADDTEXTCOLUMN value is turned into text by the rules of WRITEVAL,
  // which is why its decimals error carries that name.
  const Refusal refusals[] = {
      {"ADDCOLUMN", {bars}, "Invalid arguments for function ADDCOLUMN: Expected at least (Array, String)"},
      {"ADDCOLUMN",
       {Value("x"), Value("A")},
       "Invalid arguments for function ADDCOLUMN: First argument must be an array or numeric scalar, representing the "
       "column data"},
      {"ADDCOLUMN",
       {bars, Value(1)},
       "Invalid arguments for function ADDCOLUMN: Second argument must be a string, representing the column name"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value(true)},
       "Invalid arguments for function ADDCOLUMN: Format must be a number or string"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value("1.2"), bars},
       "Invalid arguments for function ADDCOLUMN: Text color array length must match input array length"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value("1.2"), Value(0), bars},
       "Invalid arguments for function ADDCOLUMN: Background color array length must match input array length"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value("1.2"), Value(0), Value(0), Value(1.5)},
       "Invalid arguments for function ADDCOLUMN: width must be a whole number, got 1.5"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value("1.2"), Value(0), Value(0), Value("wide")},
       "Invalid arguments for function ADDCOLUMN: Width must be an integer"},
      // Widths and formats are bounded: a cell is never padded without limit.
      {"ADDCOLUMN",
       {bars, Value("A"), Value("1.2"), Value(0), Value(0), Value(70000)},
       "Invalid arguments for function ADDCOLUMN: Width must be at most 65535"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value("70000.2")},
       "Invalid arguments for function ADDCOLUMN: Format width and decimals must be at most 65535"},
      {"ADDCOLUMN",
       {bars, Value("A"), Value(1000000)},
       "Invalid arguments for function ADDCOLUMN: Format width and decimals must be at most 65535"},
      {"ADDTEXTCOLUMN",
       {Value("t")},
       "Invalid arguments for function ADDTEXTCOLUMN: Expected at least (String|Number|Array, String)"},
      {"ADDTEXTCOLUMN", {Value("t"), Value(1)}, "Runtime error: Cannot convert to string"},
      {"ADDTEXTCOLUMN",
       {Value("t"), Value("T"), Value("1.2"), Value(0), Value(0), Value(65536)},
       "Invalid arguments for function ADDTEXTCOLUMN: Width must be at most 65535"},
      {"ADDTEXTCOLUMN",
       {Value(1.5), Value("T"), Value("1.70000")},
       "Invalid arguments for function WRITEVAL: Decimal places must be at most 65535"},
      {"ADDMULTITEXTCOLUMN",
       {bars, Value("a")},
       "Invalid arguments for function ADDMULTITEXTCOLUMN: Expected at least (Array, String, String)"},
      {"ADDMULTITEXTCOLUMN",
       {Value(1), Value("a"), Value("M")},
       "Invalid arguments for function ADDMULTITEXTCOLUMN: First argument must be Array"},
      {"ADDMULTITEXTCOLUMN", {bars, Value(1), Value("M")}, "Runtime error: Cannot convert to string"},
      {"ADDMULTITEXTCOLUMN", {bars, Value("a"), Value(1)}, "Runtime error: Cannot convert to string"},
      {"ADDCOLUMNCHART",
       {bars},
       "Invalid arguments for function ADDCOLUMNCHART: Expected at least (Array, String) for (array, title)"},
      {"ADDCOLUMNCHART",
       {Value(1), Value("T")},
       "Invalid arguments for function ADDCOLUMNCHART: First argument must be an array representing the chart data"},
      {"ADDCOLUMNCHART",
       {bars, Value(1)},
       "Invalid arguments for function ADDCOLUMNCHART: Second argument must be a string representing the chart title"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value::null()},
       "Invalid arguments for function ADDCOLUMNCHART: Format must be a number or string"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value("1.2"), Value(1.0)},
       "Invalid arguments for function ADDCOLUMNCHART: Chart type must be an integer (0=Line, 1=Bar, 2=Dot)"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value("1.2"), Value(3)},
       "Invalid arguments for function ADDCOLUMNCHART: Chart type must be 0 (Line), 1 (Bar), or 2 (Dot)"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value("1.2"), Value(-1)},
       "Invalid arguments for function ADDCOLUMNCHART: Chart type must be 0 (Line), 1 (Bar), or 2 (Dot)"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value("1.2"), Value(0), Value("low")},
       "Invalid arguments for function ADDCOLUMNCHART: Min range must be a number or Null"},
      {"ADDCOLUMNCHART",
       {bars, Value("T"), Value("1.2"), Value(0), Value(1), Value("high")},
       "Invalid arguments for function ADDCOLUMNCHART: Max range must be a number or Null"},
      {"ADDCOLUMNCHART",
       {Value(Array::scalar<double>(1)), Value("T")},
       "Invalid arguments for function ADDCOLUMNCHART: First argument must have at least one dimension"},
  };
  for (const Refusal& r : refusals) {
    // A new context for each refusal makes the count of 0 below speak for this call alone.
    BuiltinCalls calls(bars_with_close({1, 2}));
    EXPECT_EQ(calls.show(r.name, r.arguments), std::string("error: ") + r.expected);
    EXPECT_EQ(calls.context().chart().columns().size(), 0u) << r.expected;
  }
}

// Text columns are more lenient than ADDCOLUMN about optional arguments of the wrong type, and the
// multi-text form picks its text by an index taken from the array.
TEST(ExplorationFunctions, TextColumnsHoldOneText) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  // The number goes through the format 1.2 with thousands separators, giving "1,234.57". The
  // numeric data of a text column is just a single 0.
  calls.value("ADDTEXTCOLUMN", {Value(1234.5678), Value("T"), Value(1.2), Value(5), f64s({1, 2}), Value(20)});
  const ColumnData& t = column_at(calls, 0);
  EXPECT_EQ(t.texts, std::vector<std::string>{"1,234.57"});
  EXPECT_EQ(t.format, "1.2");
  EXPECT_EQ(t.data.debug_string(), "Array[i64; [1]](0)");
  EXPECT_EQ(t.color->debug_string(), "Array[i64; [1]](5)");
  EXPECT_EQ(t.background->debug_string(), "Array[f64; [2]](1, 2)") << "no length check on text columns";
  EXPECT_EQ(t.width, 20);
  // Unsuitable options fall back to their defaults here: the bool format to "1.2", the Double
  // colour to none and the text width to -1. ADDCOLUMN refuses the same format and a text width.
  calls.value("ADDTEXTCOLUMN", {Value("plain"), Value("U"), Value(true), Value(1.5), Value::null(), Value("w")});
  const ColumnData& u = column_at(calls, 1);
  EXPECT_EQ(u.texts, std::vector<std::string>{"plain"});
  EXPECT_EQ(u.format, "1.2");
  EXPECT_FALSE(u.color);
  EXPECT_EQ(u.width, -1);

  // The last valid value, 1, is a zero-based index into the lines of the second argument, so it
  // selects "Up"; the NaN at the end does not select "Flat".
  calls.value("ADDMULTITEXTCOLUMN", {f64s({0, 1, kNaN}), Value("Down\nUp\nFlat"), Value("M"), Value(2), Value(3)});
  EXPECT_EQ(column_at(calls, 2).texts, std::vector<std::string>{"Up"});
  EXPECT_EQ(column_at(calls, 2).format, "2.0");
  // An index past the last line gives an empty text, not an error, and so does the negative one
  // below.
  calls.value("ADDMULTITEXTCOLUMN", {i64s({7}), Value("Down\nUp"), Value("N")});
  EXPECT_EQ(column_at(calls, 3).texts, std::vector<std::string>{""});
  calls.value("ADDMULTITEXTCOLUMN", {f64s({-1.5}), Value("Down\nUp"), Value("O")});
  EXPECT_EQ(column_at(calls, 4).texts, std::vector<std::string>{""});
}

// Unlike ADDCOLUMN, the data is not reduced to the last value. The format packs the chart type and
// the number format into one text.
TEST(ExplorationFunctions, ChartColumnsKeepTheWholeSeries) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  calls.value("ADDCOLUMNCHART", {f64s({1, 2, 3}), Value("Spark"), Value("1.2"), Value(1)});
  const ColumnData& c = column_at(calls, 0);
  EXPECT_EQ(c.format, "CHART|1|1.2");
  EXPECT_EQ(c.data.debug_string(), "Array[f64; [3]](1, 2, 3)");
  // One row of three numbers for each entry of the first dimension, so a plain series of three
  // bars gets three rows.
  EXPECT_EQ(c.chart_data->shape().to_string(), "[3, 3]");
  EXPECT_EQ(c.chart_data->element_f64(0), 1.0);
  // The second number of a row is the minimum; NaN marks that none was given.
  EXPECT_TRUE(std::isnan(c.chart_data->element_f64(1)));
  calls.value("ADDCOLUMNCHART",
              {f64_rows({{1, 2}, {3, 4}}), Value("Batch"), Value(2), Value(2), Value(0), Value(10.5)});
  const ColumnData& b = column_at(calls, 1);
  EXPECT_EQ(b.format, "CHART|2|2.0");
  // A row holds chart type, minimum and maximum. The leading 2 in both rows is the type, not data:
  // the tickers end in 2 and 4.
  EXPECT_EQ(b.chart_data->debug_string(), "Array[f64; [2, 3]](2, 0, 10.5, 2, 0, 10.5)");
}

// The setup makes a numeric column A, a text column B and a chart column C at indices 0 to 2. The
// refusals run first so that the absence of any recorded flags can be checked before the accepted
// calls.
TEST(ExplorationFunctions, SummaryRowsAreCheckedAgainstTheColumnsSoFar) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  calls.value("ADDCOLUMN", {Value(1), Value("A")});
  calls.value("ADDTEXTCOLUMN", {Value("t"), Value("B")});
  calls.value("ADDCOLUMNCHART", {f64s({1}), Value("C")});
  const char* prefix = "error: Invalid arguments for function ADDSUMMARYROWS: ";
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(1), Value("1.2"), Value(5)}),
            std::string(prefix) + "Invalid column index 5 (0-based), current columns: 3");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(1), Value("1.2"), Value(-1)}),
            std::string(prefix) + "Invalid column index -1 (0-based), current columns: 3");
  // Flag 2 asks for an average, which a text column cannot give. The index 0 before it is valid,
  // so the message must name the second one.
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(2), Value("0"), Value(0), Value(1)}),
            std::string(prefix) +
                "Column 'B' at index 1 is not numeric (text/chart); cannot apply TOTAL/AVERAGE/MIN/MAX/STDDEV");
  // The six flags add up to 63, so 64 is the first value out of range.
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(64)}),
            std::string(prefix) + "Invalid flags, 1=TOTAL, 2=AVERAGE, 4=MIN, 8=MAX, 16=COUNT, 32=STDDEV");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(-1)}),
            std::string(prefix) + "Invalid flags, 1=TOTAL, 2=AVERAGE, 4=MIN, 8=MAX, 16=COUNT, 32=STDDEV");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value("x")}), std::string(prefix) + "First argument must be Integer (flags)");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {}), std::string(prefix) + "Expected at least (flags)");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(1), Value(true)}),
            std::string(prefix) + "format must be String|Integer|Double");
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(1), Value("0"), Value("a")}),
            std::string(prefix) + "Column indices must be Integer");
  // All eleven indices point at an existing column and the flag is a count, so the number of
  // indices is the one thing left to refuse.
  std::vector<Value> eleven = {Value(16), Value("0")};
  for (int i = 0; i < 11; ++i) eleven.emplace_back(0);
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", eleven), std::string(prefix) + "At most 10 column indices are supported");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_flags"), nullptr) << "refusals record nothing";

  // Counting works on text and chart columns, so 16 is accepted for indices 1 and 2. The fraction
  // of 2.7 is dropped.
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(16), Value("0"), Value(1), Value(2.7)}), "Null");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_cols")->debug_string(), "String(\"1,2\")");
  // Flags join those recorded before, 16 and 1 giving 17, but the format and the column list are
  // replaced. With no indices given the list becomes empty, and a total is accepted although B and
  // C are not numeric.
  EXPECT_EQ(calls.show("ADDSUMMARYROWS", {Value(1), Value(2.0)}), "Null");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_flags")->debug_string(), "Integer(17)");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_format")->debug_string(), "String(\"2\")");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary")->debug_string(), "String(\"2\")");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_cols")->debug_string(), "String(\"\")");
}

// Flags 1 and 4 combine to 5. With neither format nor columns given, "0" and an empty list are
// recorded.
TEST(ExplorationFunctions, SummaryFlagsAccumulateOverCalls) {
  BuiltinCalls calls(bars_with_close({1}));
  calls.value("ADDSUMMARYROWS", {Value(1)});
  calls.value("ADDSUMMARYROWS", {Value(4)});
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_flags")->debug_string(), "Integer(5)");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_format")->debug_string(), "String(\"0\")");
  EXPECT_EQ(calls.context().get_option("__explore_add_summary_cols")->debug_string(), "String(\"\")");
}

TEST(ExplorationFunctions, TableOptionsAreHiddenRunOptions) {
  BuiltinCalls calls(bars_with_close({1}));
  const auto option = [&calls](const char* key) {
    const Value* value = calls.context().get_option(key);
    return value == nullptr ? std::string("<none>") : value->debug_string();
  };
  calls.value("ADDROW", {Value("a")});
  calls.value("ADDROW", {Value("b")});
  // Rows are joined by a line break, which the debug form shows as an escape.
  EXPECT_EQ(option("__explore_add_rows"), "String(\"a\\nb\")");
  EXPECT_EQ(calls.show("ADDROW", {Value(1)}), "error: Runtime error: Cannot convert to string");
  EXPECT_EQ(calls.show("ADDROW", {}), "error: Invalid arguments for function ADDROW: Expected (String)");
  calls.value("ADDRANKCOLUMN", {Value("ignored")});
  EXPECT_EQ(option("__explore_add_rank"), "Integer(1)");
  // An argument that is not a number is skipped, and -1.7 is cut towards zero to -1.
  calls.value("SETSORTCOLUMNS", {Value(2), Value("x"), Value(-1.7)});
  EXPECT_EQ(option("__explore_sort_columns"), "String(\"2,-1\")");
  // A call without arguments is no error: it overwrites the earlier order with an empty text.
  calls.value("SETSORTCOLUMNS", {});
  EXPECT_EQ(option("__explore_sort_columns"), "String(\"\")");
  calls.value("TRIMRESULTROWS", {Value(25.9), Value("ignored")});
  EXPECT_EQ(option("__explore_trim_rows"), "Integer(25)");
  EXPECT_EQ(calls.show("TRIMRESULTROWS", {Value("x")}),
            "error: Invalid arguments for function TRIMRESULTROWS: Expected (Integer)");
  // The flags keep the type they were given in, here a text, and the mask is recorded as 0 when it
  // is left out.
  EXPECT_EQ(calls.show("SETCHARTOPTIONS", {Value("f")}), "Integer(0)");
  EXPECT_EQ(option("__chart_options_flags"), "String(\"f\")");
  EXPECT_EQ(option("__chart_options_mask"), "Integer(0)");
  // The three texts are joined with "|"; the fourth argument leaves no trace in this option.
  calls.value("XYCHARTSETAXIS", {Value("t"), Value("x"), Value("y"), Value(4)});
  EXPECT_EQ(option("__xy_axis"), "String(\"t|x|y\")");
  EXPECT_EQ(calls.show("XYCHARTSETAXIS", {Value("t"), Value(1), Value("y")}),
            "error: Runtime error: Cannot convert to string");
  EXPECT_EQ(calls.show("XYCHARTSETAXIS", {Value("t")}),
            "error: Invalid arguments for function XYCHARTSETAXIS: Expected at least (String, String, String)");
  // Neither refused call has touched the axis recorded earlier.
  EXPECT_EQ(option("__xy_axis"), "String(\"t|x|y\")");
}

// The extra rows are one text that every ADDROW lengthens: it is held to the
// run's text limit like any text a script builds.
TEST(ExplorationFunctions, ExtraRowsStayWithinTheTextLimit) {
  BuiltinCalls calls(bars_with_close({1}));
  EvaluationLimits limits;
  limits.max_string_bytes = 10;
  calls.context().set_limits(limits);
  const auto rows = [&calls] { return calls.context().get_option("__explore_add_rows")->debug_string(); };
  EXPECT_EQ(calls.show("ADDROW", {Value("abcd")}), "Null");
  // The joining line break counts too: 4 + 1 + 4 = 9 bytes. The empty row that follows adds just
  // its line break and reaches 10.
  EXPECT_EQ(calls.show("ADDROW", {Value("efgh")}), "Null");
  EXPECT_EQ(calls.show("ADDROW", {Value("")}), "Null");  // ten bytes: at the limit
  EXPECT_EQ(rows(), "String(\"abcd\\nefgh\\n\")");
  // This would make 10 + 1 + 1 = 12 bytes. The refusal must leave the text as it was, not cut or
  // partly extended.
  EXPECT_EQ(calls.show("ADDROW", {Value("i")}), "error: Runtime error: The text is longer than the limit of 10 bytes");
  EXPECT_EQ(rows(), "String(\"abcd\\nefgh\\n\")");

  // The limit holds for the first row as well, where nothing is joined yet: 11 bytes are refused
  // and the option is never created.
  BuiltinCalls fresh(bars_with_close({1}));
  fresh.context().set_limits(limits);
  EXPECT_EQ(fresh.show("ADDROW", {Value("abcdefghijk")}),
            "error: Runtime error: The text is longer than the limit of 10 bytes");
  EXPECT_EQ(fresh.context().get_option("__explore_add_rows"), nullptr);
}

// What the table's records keep (texts and arrays of columns, the extra
// rows) is held by the run like its variables: it counts towards the memory
// limit, so statements that each keep a little cannot add up past it.
TEST(ExplorationFunctions, TableRecordsCountTowardsTheMemoryLimit) {
  const std::string text = "s = \"x\"; for (k = 0; k < 17; k++) { s = s + s; }\n";  // 128 KiB
  struct Script {
    const char* name;
    std::string each;  // one statement, repeated with "#" replaced by its number
  };
  // "#" gives each column a new name, since a repeated name would replace the old record and free
  // its memory. It also makes every chart add its own number to C, so each statement computes a
  // new array.
  const Script scripts[] = {
      {"text columns", "AddTextColumn(s, \"c#\");\n"},
      {"chart columns", "AddColumnChart(C + #, \"c#\");\n"},
      {"extra rows", "AddRow(s);\n"},
  };
  for (const Script& script : scripts) {
    std::string source = text;
    // Sixteen statements that keep about 128 KiB each come to some 2 MiB, twice the limit, though
    // a single one fits well within it.
    for (int i = 0; i < 16; ++i) {
      std::string statement = script.each;
      // Searching again from the start ends because the digits put in contain no "#".
      for (std::size_t at = statement.find('#'); at != std::string::npos; at = statement.find('#'))
        statement.replace(at, 1, std::to_string(i));
      source += statement;
    }
    ZirContext context;
    EvaluationLimits limits;
    limits.max_memory_bytes = 1u << 20;
    // The limits must be in place before the context is moved into the run below.
    context.set_limits(limits);
    InterpreterServices services;
    services.functions = &function_registry();
    // 16384 values of 8 bytes make a series of 128 KiB, so the chart script grows at about the
    // same pace as the two text scripts.
    const std::shared_ptr<const BarColumns> bars = bars_with_close(std::vector<double>(16384, 1.0));
    // The callback installs the bars in the run's own context. It holds the shared pointer by
    // value, so the data lives as long as the callback.
    const ScriptOutcome outcome = run_script(
        {source, std::nullopt}, std::move(context),
        [bars](ZirContext& run) { run.data().install_current_data(bars, std::string("TEST")); }, services);
    // The byte count that starts the message is left open; just the wording and the limit of 1 <<
    // 20 = 1048576 are fixed.
    EXPECT_THAT(error_of(outcome),
                ::testing::EndsWith(" bytes of values, more than the memory limit of 1048576 bytes (max_memory_bytes)"))
        << script.name;
  }
}

// Goes through the whole interpreter, so it also covers mixed-case names and the comparison C > 2,
// which over the closes 1, 2, 3 yields an array that WriteIf accepts as its condition.
TEST(ExplorationFunctions, AnExplorationScriptDeclaresItsTable) {
  const ScriptOutcome outcome = run_with_builtins(
      "AddColumn(C, \"Close\", 1.2);\n"
      "AddTextColumn(WriteIf(C > 2, \"up\", \"down\"), \"Trend\");\n"
      "SetSortColumns(-1);\n"
      "label = WriteVal(1234567.891);\n",
      bars_with_close({1, 2, 3}));
  // Stops here with the script's own error text, as the column checks below mean little after a
  // failed run.
  ASSERT_EQ(error_of(outcome), "ok");
  const ColumnMap& columns = outcome.context.chart().columns();
  ASSERT_EQ(columns.size(), 2u);
  // The close column is reduced to its last value, 3.
  EXPECT_EQ(columns.at_position(0).second.data.debug_string(), "Array[f64; [1]](3)");
  EXPECT_EQ(columns.at_position(1).second.texts, std::vector<std::string>{"up"});
  EXPECT_EQ(variable(outcome, "label"), "String(\"1,234,567.891\")");
}

}  // namespace
}  // namespace zir::testing
