// The parameter built-ins: what each declares, the value it returns with
// and without a value placed before the run, sections, the exact error
// texts, and that a refused call registers nothing (the call protocol
// invokes a refused handler again).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls_fixture.h"
#include "zir/context/script_parameters.h"
#include "zir/runs/optimize_grid.h"

namespace zir::testing {
namespace {

// Runs parameter built-ins through a BuiltinCalls object, whose context keeps the values placed
// beforehand and the registry of declared parameters. The table-driven test builds a new object
// for each case, optionally places one value, makes one call, then compares both the result text
// and the registry size. The standalone tests make several calls on one object, so earlier
// declarations and an open section affect later calls. A value has to be placed before the call
// that should read it, and placing it adds no registry entry of its own.
struct Stored {
  const char* key;
  ParamValue value;
};

// One row of the table. The stored value is optional because an absent one and one of the wrong
// kind are different situations: the first gives the default, while the second may give the
// default or an error, depending on the function.
struct Case {
  const char* label;
  const char* name;
  std::vector<Value> arguments;
  std::optional<Stored> stored;  // placed in the registry before the call
  std::string expected;          // debug form of the result, or "error: " and the text
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as Case. A failing case then shows its label instead of a raw byte dump. The labels
// contain spaces, so they could not serve as generated test names.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// The fixture adds no state of its own; it only gives the parameterized tests access to their Case
// through GetParam.
class ParamCall : public ::testing::TestWithParam<Case> {};

// Covers two things for each case: the text of the result or error, and the effect on the
// registry. Checking only the text would miss a function that registers its parameter and then
// fails.
TEST_P(ParamCall, ReturnsTheStoredValueOfItsKindElseTheDefault) {
  const Case& c = GetParam();
  // The three closes matter to the PARAMFIELD cases, which return one value per bar: close gives
  // 10, 20, 30 and open gives 9.5, 19.5, 29.5. Building the object inside the test keeps one
  // case's registry out of the next.
  BuiltinCalls calls(bars_with_close({10, 20, 30}));
  // Must come before the call, which reads the stored value while it runs. The key is the plain
  // parameter name because no section is open here.
  if (c.stored) calls.context().parameters().set_optimize_params({{c.stored->key, c.stored->value}});
  const std::string shown = calls.show(c.name, c.arguments);
  EXPECT_EQ(shown, c.expected);
  // Registered exactly when the call succeeded.
  const bool failed = shown.rfind("error: ", 0) == 0;
  // A stored value does not change these counts. The case "field refused" stores Field -2 under
  // "Price" and still expects 0, while "integer stored" expects exactly 1, the parameter that
  // PARAM itself declares.
  EXPECT_EQ(calls.context().parameters().registry().params.size(), failed ? 0u : 1u);
}

// Number and Integer are separate alternatives of ParamValue, so number(20) and integer(20) are
// not interchangeable. For an Integer parameter with default 14, the first is passed over and
// gives 14, while the second gives 20.
ParamValue number(double v) { return ParamValue{ParamValue::Number{v}}; }
// Takes a 64-bit integer so that the value never passes through a double on its way into the
// Integer alternative.
ParamValue integer(std::int64_t v) { return ParamValue{ParamValue::Integer{v}}; }

// Worked values: 2024-01-15 as a number is 24 * 10000 + 1 * 100 + 15 = 240115, and in seconds it
// is midnight UTC, 1705276800. The time 09:30 is 9 * 10000 + 30 * 100 = 93000. The colour #ff8800
// is 255 * 65536 + 136 * 256 = 16746496. A mismatched stored kind is not handled alike everywhere:
// PARAM falls back to its default, but PARAMCOLOR reports an invalid colour. A stored Field 9
// gives the close, whereas -2 is refused. PARAMTOGGLE with default 2 gives false, not an error.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ParamCall,
    ::testing::Values(
        Case{
            "integer default", "PARAM", {Value("Period"), Value(14), Value(2), Value(50), Value(1)}, {}, "Integer(14)"},
        Case{"integer stored",
             "PARAM",
             {Value("Period"), Value(14), Value(2), Value(50), Value(1)},
             Stored{"Period", integer(20)},
             "Integer(20)"},
        Case{"number stored for an integer",
             "PARAM",
             {Value("Period"), Value(14), Value(2), Value(50), Value(1)},
             Stored{"Period", number(20)},
             "Integer(14)"},
        Case{"number default",
             "PARAM",
             {Value("Mult"), Value(2.0), Value(0.5), Value(5.0), Value(0.1)},
             {},
             "Double(2.0)"},
        Case{"number stored",
             "OPTIMIZE",
             {Value("Mult"), Value(2.0), Value(0.5), Value(5.0), Value(0.1)},
             Stored{"Mult", number(3.5)},
             "Double(3.5)"},
        Case{"mixed numbers",
             "PARAM",
             {Value("x"), Value(2.5), Value(1), Value(10), Value(0.5)},
             {},
             "Double(2.5)"},
        Case{"optimize count",
             "OPTIMIZE",
             {Value("x"), Value(1)},
             {},
             "error: Invalid arguments for function Optimize: Expected (String, Number, Number, Number, Number)"},
        Case{"string", "PARAMSTR", {Value("Sym"), Value("SPY")}, {}, "String(\"SPY\")"},
        Case{"string stored",
             "PARAMSTR",
             {Value("Sym"), Value("SPY")},
             Stored{"Sym", ParamValue{ParamValue::String{"QQQ"}}},
             "String(\"QQQ\")"},
        Case{"string kinds",
             "PARAMSTR",
             {Value("Sym"), Value(1)},
             {},
             "error: Invalid arguments for function ParamStr: Expected (String, String)"},
        Case{"date as yymmdd", "PARAMDATE", {Value("Start"), Value("2024-01-15"), Value(0)}, {}, "Integer(240115)"},
        Case{
            "date as seconds", "PARAMDATE", {Value("Start"), Value("2024-01-15"), Value(2)}, {}, "Integer(1705276800)"},
        Case{
            "date as text", "PARAMDATE", {Value("Start"), Value("2024-01-15"), Value(1)}, {}, "String(\"2024-01-15\")"},
        Case{"date in US form", "PARAMDATE", {Value("Start"), Value("01/15/24"), Value(0)}, {}, "Integer(240115)"},
        Case{"date stored",
             "PARAMDATE",
             {Value("Start"), Value("2024-01-15"), Value(2)},
             Stored{"Start", ParamValue{ParamValue::Date{86400}}},
             "Integer(86400)"},
        Case{"date unreadable",
             "PARAMDATE",
             {Value("Start"), Value("15/01/2024"), Value(0)},
             {},
             "error: Invalid arguments for function ParamDate: Invalid date format. Expected YYYY-MM-DD, MM/DD/YY, "
             "or DD-MM-YY"},
        Case{"date format",
             "PARAMDATE",
             {Value("Start"), Value("2024-01-15"), Value(3)},
             {},
             "error: Invalid arguments for function ParamDate: Invalid date return format"},
        Case{"date kinds",
             "PARAMDATE",
             {Value("Start"), Value("2024-01-15")},
             {},
             "error: Invalid arguments for function ParamDate: Expected (String, String, Integer)"},
        Case{"time", "PARAMTIME", {Value("Open"), Value("09:30"), Value(0)}, {}, "Integer(93000)"},
        Case{"time as text", "PARAMTIME", {Value("Open"), Value("09:30:15"), Value(1)}, {}, "String(\"09:30:15\")"},
        Case{"time unreadable",
             "PARAMTIME",
             {Value("Open"), Value("25:00"), Value(0)},
             {},
             "error: Invalid arguments for function ParamTime: Invalid time format, expected HH:MM:SS or HH:MM"},
        Case{"time format",
             "PARAMTIME",
             {Value("Open"), Value("09:30"), Value(2)},
             {},
             "error: Invalid arguments for function ParamTime: Invalid time return format"},
        Case{"list", "PARAMLIST", {Value("Mode"), Value("Fast|Slow|Off"), Value(1)}, {}, "String(\"Slow\")"},
        Case{"list trimmed", "PARAMLIST", {Value("Mode"), Value(" Fast | Slow "), Value(1)}, {}, "String(\"Slow\")"},
        Case{"list with an empty item", "PARAMLIST", {Value("Mode"), Value("a||b"), Value(1)}, {}, "String(\"\")"},
        Case{"list stored",
             "PARAMLIST",
             {Value("Mode"), Value("Fast|Slow"), Value(0)},
             Stored{"Mode", ParamValue{ParamValue::String{"Slow"}}},
             "String(\"Slow\")"},
        // A default outside the list is refused by the registry.
        Case{"list index outside",
             "PARAMLIST",
             {Value("Mode"), Value("Fast|Slow|Off"), Value(5)},
             {},
             "error: Invalid arguments for function ParamList: Default index 5 is outside the list of 3 values"},
        Case{"list kinds",
             "PARAMLIST",
             {Value("Mode"), Value("a"), Value("b")},
             {},
             "error: Invalid arguments for function ParamList: Expected (String, String, Integer)"},
        Case{"colour text", "PARAMCOLOR", {Value("C"), Value("#ff8800")}, {}, "Integer(16746496)"},
        Case{"colour number", "PARAMCOLOR", {Value("C"), Value(255)}, {}, "Integer(255)"},
        Case{"colour stored",
             "PARAMCOLOR",
             {Value("C"), Value(255)},
             Stored{"C", ParamValue{ParamValue::Color{"#00FF00"}}},
             "Integer(65280)"},
        Case{"colour stored of another kind",
             "PARAMCOLOR",
             {Value("C"), Value(255)},
             Stored{"C", integer(5)},
             "error: Invalid arguments for function ParamColor: Invalid hex color format"},
        Case{"colour without #",
             "PARAMCOLOR",
             {Value("C"), Value("ff8800")},
             {},
             "error: Invalid arguments for function ParamColor: Color string must be in #RRGGBB format"},
        Case{"colour not hex",
             "PARAMCOLOR",
             {Value("C"), Value("#ff88zz")},
             {},
             "error: Invalid arguments for function ParamColor: Invalid hex color format"},
        // -1 is 16 hexadecimal digits, beyond the signed range: refused
        // before anything is registered.
        Case{"colour -1",
             "PARAMCOLOR",
             {Value("C"), Value(-1)},
             {},
             "error: Invalid arguments for function ParamColor: Invalid hex color format"},
        Case{"colour fraction",
             "PARAMCOLOR",
             {Value("C"), Value(1.5)},
             {},
             "error: Invalid arguments for function ParamColor: default must be a whole number, got 1.5"},
        Case{"colour kinds",
             "PARAMCOLOR",
             {Value("C"), Value::null()},
             {},
             "error: Invalid arguments for function ParamColor: Expected (String, String|Integer)"},
        Case{"style", "PARAMSTYLE", {Value("S"), Value(5), Value(0)}, {}, "Integer(5)"},
        Case{"style stored",
             "PARAMSTYLE",
             {Value("S"), Value(5), Value(0)},
             Stored{"S", ParamValue{ParamValue::Style{{PlotStyle::Dots}}}},
             "Integer(8)"},
        Case{"style kinds",
             "PARAMSTYLE",
             {Value("S"), Value(5)},
             {},
             "error: Invalid arguments for function ParamStyle: Expected (String, Integer, Integer)"},
        Case{"field default close", "PARAMFIELD", {Value("Price")}, {}, "Array(Array[f64; [3]](10, 20, 30))"},
        Case{"field open", "PARAMFIELD", {Value("Price"), Value(0)}, {}, "Array(Array[f64; [3]](9.5, 19.5, 29.5))"},
        Case{"field average", "PARAMFIELD", {Value("Price"), Value(4)}, {}, "Array(Array[f64; [3]](10, 20, 30))"},
        Case{"field volume", "PARAMFIELD", {Value("Price"), Value(5)}, {}, "Array(Array[i64; [3]](1000, 2000, 3000))"},
        Case{"field open interest", "PARAMFIELD", {Value("Price"), Value(6)}, {}, "Array(Array[f64; [3]](0, 0, 0))"},
        Case{"field beyond the names",
             "PARAMFIELD",
             {Value("Price")},
             Stored{"Price", ParamValue{ParamValue::Field{9}}},
             "Array(Array[f64; [3]](10, 20, 30))"},
        Case{"field stored high",
             "PARAMFIELD",
             {Value("Price")},
             Stored{"Price", ParamValue{ParamValue::Field{1}}},
             "Array(Array[f64; [3]](11, 21, 31))"},
        Case{"field refused",
             "PARAMFIELD",
             {Value("Price")},
             Stored{"Price", ParamValue{ParamValue::Field{-2}}},
             "error: Invalid arguments for function ParamField: Invalid field ID"},
        Case{"field default refused",
             "PARAMFIELD",
             {Value("Price"), Value(-5)},
             {},
             "error: Invalid arguments for function ParamField: Invalid field ID"},
        Case{"field kinds",
             "PARAMFIELD",
             {Value("Price"), Value("x")},
             {},
             "error: Invalid arguments for function ParamField: Expected (String) or (String, Integer)"},
        Case{"toggle on", "PARAMTOGGLE", {Value("Show"), Value("No|Yes"), Value(1)}, {}, "Boolean(true)"},
        Case{"toggle default 2", "PARAMTOGGLE", {Value("Show"), Value("No|Yes"), Value(2)}, {}, "Boolean(false)"},
        Case{"toggle stored",
             "PARAMTOGGLE",
             {Value("Show"), Value("No|Yes"), Value(0)},
             Stored{"Show", ParamValue{ParamValue::Boolean{true}}},
             "Boolean(true)"},
        Case{"toggle kinds",
             "PARAMTOGGLE",
             {Value("Show"), Value("No|Yes")},
             {},
             "error: Invalid arguments for function ParamToggle: Expected (String, String, String, Integer)"},
        Case{"trigger", "PARAMTRIGGER", {Value("Reset"), Value("Reset now")}, {}, "Boolean(false)"},
        Case{"trigger pressed",
             "PARAMTRIGGER",
             {Value("Reset"), Value("Reset now")},
             Stored{"Reset", ParamValue{ParamValue::Trigger{true}}},
             "Boolean(true)"},
        Case{"trigger kinds",
             "PARAMTRIGGER",
             {Value("Reset")},
             {},
             "error: Invalid arguments for function ParamTrigger: Expected (String, String)"}));

// Looks at what the registry keeps, not at what the calls return, because normalisation such as
// trimming labels or rewriting a colour shows up only there.
TEST(ParamFunctions, DeclarationsRecordTheirTypeAndDefault) {
  BuiltinCalls calls(bars_with_close({1}));
  // The integer is recorded as text, padded to six digits and in upper case: 255 is FF, which
  // becomes #0000FF.
  calls.value("PARAMCOLOR", {Value("C"), Value(255)});
  // The text is split at the bar and each label loses its outer spaces, so " Off | On " is kept as
  // "Off" and "On". The last argument, 1, is kept as the default.
  calls.value("PARAMTOGGLE", {Value("T"), Value(" Off | On "), Value(1)});
  // A text that has no bar to split at is still accepted. It is recorded with two empty labels, so
  // the call succeeds and counts among the four entries.
  calls.value("PARAMTOGGLE", {Value("U"), Value("no bar"), Value(0)});
  // The style argument is a set of bits. The bits 1 and 4 come back as Line and Thick, while 8192
  // leaves no entry in the recorded list and causes no error. The final argument, 7, is recorded
  // unchanged.
  calls.value("PARAMSTYLE", {Value("S"), Value(8192 | 1 | 4), Value(7)});
  // Entries appear in the order of the calls, which is what lets the checks below address them by
  // index.
  const auto& params = calls.context().parameters().registry().params;
  // ASSERT rather than EXPECT, because the indexing below would run past the end if a declaration
  // were absent.
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0].param_type, ParamType{ParamType::Color{"#0000FF"}});
  // The extra parentheses are required: the preprocessor splits macro arguments at commas inside
  // braces, but not at those inside parentheses. The colour check above has no such comma and
  // needs none.
  EXPECT_EQ(params[1].param_type, (ParamType{ParamType::Toggle{{"Off", "On"}, 1}}));
  EXPECT_EQ(params[2].param_type, (ParamType{ParamType::Toggle{{"", ""}, 0}}));
  EXPECT_EQ(params[3].param_type, (ParamType{ParamType::Style{{PlotStyle::Line, PlotStyle::Thick}, 7}}));
  // A call that gives no description leaves the field empty.
  EXPECT_FALSE(params[0].description);
}

// Declares the same name inside and outside a section to show that the section becomes part of the
// key, so the two declarations neither share a value nor replace each other.
TEST(ParamFunctions, ASectionFilesItsParametersUnderItsName) {
  BuiltinCalls calls(bars_with_close({1}));
  // The section has to be open before PARAM runs, since the name in force at the time of the call
  // decides the key.
  calls.value("_SECTION_BEGIN", {Value("Trend")});
  // Both possible keys get a value, and neither equals the default of 14. The result therefore
  // reveals which key was read: 30 for "Trend.Period", 40 for "Period" and 14 for neither.
  calls.context().parameters().set_optimize_params({{"Trend.Period", integer(30)}, {"Period", integer(40)}});
  EXPECT_EQ(calls.show("PARAM", {Value("Period"), Value(14), Value(2), Value(50), Value(1)}), "Integer(30)");
  // Closing the section returns later calls to plain names, so the identical PARAM call that
  // follows reads "Period" and gives 40.
  calls.value("_SECTION_END", {});
  EXPECT_EQ(calls.show("PARAM", {Value("Period"), Value(14), Value(2), Value(50), Value(1)}), "Integer(40)");
  const auto& params = calls.context().parameters().registry().params;
  // Two entries, although the name was the same both times: the duplicate check, if it looked at
  // the bare name, would leave one.
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].section, std::optional<std::string>("Trend"));
  // A parameter declared outside any section has an empty optional here, not an empty string.
  EXPECT_FALSE(params[1].section);
}

// Follows one parameter from its declaration to the combinations that an optimization would run.
// The declaring call itself still returns the default, because no value was placed for "Len".
TEST(ParamFunctions, OptimizeMarksItsKeyAndTheGridWalksTheRange) {
  BuiltinCalls calls(bars_with_close({1}));
  // The arguments after the name are default 10, minimum 5, maximum 20 and step 5. All four are
  // integers, so the parameter and its combinations hold Integer values.
  EXPECT_EQ(calls.show("OPTIMIZE", {Value("Len"), Value(10), Value(5), Value(20), Value(5)}), "Integer(10)");
  const ParamRegistry& registry = calls.context().parameters().registry();
  // The key is recorded apart from the parameter list, so that an optimized parameter can be told
  // from one declared with PARAM.
  EXPECT_TRUE(registry.optimize_keys.contains("Len"));
  std::vector<std::int64_t> tried;
  for (const ParamValues& combination : optimize_param_combinations(registry, 1000)) {
    // This also checks the contents: at throws if a combination lacks "Len", and std::get throws
    // if the value is not an Integer.
    tried.push_back(std::get<ParamValue::Integer>(combination.at("Len").value).value);
  }
  // The range gives 5, 10, 15 and 20. The default 10 moves to the front and is not tried a second
  // time in its usual place, so there are four runs, not five.
  EXPECT_EQ(tried, (std::vector<std::int64_t>{10, 5, 15, 20})) << "the default first, then the others in order";
}

// A handler may run more than once for one script call, so registering before every check has
// passed would leave stray or duplicate entries. One accepted call and one refused call cover both
// outcomes.
TEST(ParamFunctions, TheRetryRegistersOnlyTheCallThatSucceeds) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  // A Double among Integers makes a Number parameter on the first attempt.
  EXPECT_EQ(calls.show_with_retry("PARAM", {Value("x"), Value(2.0), Value(1), Value(10), Value(1)}), "Double(2.0)");
  // Held by reference, so the size check after the second call sees the registry as it is then,
  // not a copy taken here.
  const auto& params = calls.context().parameters().registry().params;
  ASSERT_EQ(params.size(), 1u);
  // The recorded order differs from the argument order: the call passes default 2, minimum 1,
  // maximum 10 and step 1, while Number holds minimum, maximum, step and then default.
  EXPECT_EQ(params[0].param_type, (ParamType{ParamType::Number{1, 10, 1, 2}}));
  // Refused at every attempt: nothing at all is left behind.
  EXPECT_EQ(calls.show_with_retry("PARAMCOLOR", {Value("C"), Value(-1)}),
            "error: Invalid arguments for function ParamColor: Invalid hex color format");
  // Still the one entry from the accepted PARAM call.
  EXPECT_EQ(params.size(), 1u);
  // Looking up by key gives a null pointer for a parameter that was not registered.
  EXPECT_EQ(calls.context().parameters().get_param_value("C"), nullptr);
}

// PARAMFIELD returns a series from the bars, so without bars even valid arguments must fail, and
// must do so before the parameter is recorded.
TEST(ParamFunctions, AFieldNeedsBarsAndRegistersNothingWithout) {
  // Built without bars, unlike the other tests here, so no ticker is selected.
  BuiltinCalls calls;
  EXPECT_EQ(calls.show("PARAMFIELD", {Value("Price")}), "error: Runtime error: No current ticker selected");
  EXPECT_TRUE(calls.context().parameters().registry().params.empty());
}

}  // namespace
}  // namespace zir::testing
