// run_script: parse, bind, load, run, in that order, with the file name in
// every located error; and the JSON form of what a run leaves behind.
#include "zir/interpreter/run_script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/interpreter/outcome_json.h"
#include "zir/interpreter/outcome_json_stream.h"

namespace zir::testing {
namespace {

// Counts how often run_script asks for data, which shows how far a run got. The loader captures
// `this`, so the Loads object must outlive the run it is passed to.
struct Loads {
  int calls = 0;
  DataLoader loader() {
    return [this](ZirContext& context) {
      ++calls;
      context.data().install_current_data(fixture_bars(), std::string("TEST"));
    };
  }
};

TEST(RunScript, AScriptThatDoesNotParseLoadsNoData) {
  Loads loads;
  const ScriptOutcome outcome =
      run_script({"x = 1;\ny = (2 +;\n", "strategy.zir"}, ZirContext(), loads.loader(), test_services());
  EXPECT_EQ(outcome.stage, ScriptOutcome::Stage::Parse);
  EXPECT_EQ(loads.calls, 0);
  ASSERT_TRUE(outcome.error);
  ASSERT_NE(outcome.error->annotation(), nullptr);
  EXPECT_EQ(outcome.error->annotation()->location.file, std::optional<std::string>("strategy.zir"));
  EXPECT_NE(outcome.error->text().find("strategy.zir:2:"), std::string::npos) << outcome.error->text();
}

TEST(RunScript, EvaluationErrorsNameTheFileWhenThereIsOne) {
  struct Case {
    std::optional<std::string> file;
    std::string place;
  };
  // Column 5 is where `nothing` begins in `y = nothing + 1;`, counting from 1. Without a file name
  // the same place is written in words.
  for (const Case& c : {Case{"s.zir", "s.zir:2:5"}, Case{std::nullopt, "line 2 column 5"}}) {
    Loads loads;
    const ScriptOutcome outcome =
        run_script({"x = 1;\ny = nothing + 1;", c.file}, ZirContext(), loads.loader(), test_services());
    EXPECT_EQ(outcome.stage, ScriptOutcome::Stage::Run);
    // An undefined variable gets past parsing, so the data has been loaded once by the time the
    // statement fails.
    EXPECT_EQ(loads.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->text().find(c.place), std::string::npos) << outcome.error->text();
    EXPECT_NE(outcome.error->text().find("undefined variable `nothing`"), std::string::npos);
    // What ran before the failure stays.
    EXPECT_EQ(outcome.context.get_variable("x")->debug_string(), "Integer(1)");
  }
}

TEST(RunScript, AFailingLoaderEndsTheRunBeforeAnyStatement) {
  const DataLoader failing = [](ZirContext&) { throw std::runtime_error("no bars for TEST"); };
  // Touch would set the option "t", so the missing option below proves that the statement did not
  // run.
  const ScriptOutcome outcome = run_script({"x = Touch(\"t\", 1);", std::nullopt}, ZirContext(), failing, test_services());
  EXPECT_EQ(outcome.stage, ScriptOutcome::Stage::Data);
  EXPECT_EQ(outcome.data_error, "no bars for TEST");
  // A loader's exception has no place in the script, so its message goes to data_error and the
  // located error stays empty.
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.context.get_option("t"), nullptr);
}

TEST(RunScript, ASuccessfulRunLeavesItsStateInTheOutcome) {
  Loads loads;
  const ScriptOutcome outcome = run_script({"n = BarCount; Buy = C > O; Sell = 0; t = Touch(\"opt\", 7);", "s.zir"},
                                           ZirContext(), loads.loader(), test_services());
  ASSERT_TRUE(outcome.ok()) << outcome.error->text();
  // BarCount is 8 because the loader installed the eight fixture bars.
  EXPECT_EQ(outcome.context.get_variable("n")->debug_string(), "Integer(8)");
  EXPECT_EQ(outcome.context.get_option("opt")->debug_string(), "Integer(7)");
  EXPECT_NE(outcome.context.get_option("__run_id"), nullptr) << "every run takes a run id";
}

TEST(OutcomeJson, VariablesPlotsOptionsAndSignals) {
  ZirContext context;
  context.data().install_current_data(fixture_bars(), std::string("TEST"));
  context.set_variable("b", Value(1.5));
  // Set after "b" but expected before it in the JSON: the variables do not come out in the order
  // they were set.
  context.set_variable("a", Value(Tuple{Value("x"), Value(true), Value::null()}));
  context.set_option("Opt", Value(std::int64_t{3}));
  // A reserved variable goes under "signals" and not under "variables".
  context.set_reserved_variable(ReservedVariable::Buy, Value(Array::from_list<double>({1, 0, 0, 0, 0, 0, 0, 0})));
  // Compared as whole text, so the order of the sections counts, and so does the form of numbers:
  // the integer 3 has no decimal point, while the double 1 is written 1.0.
  EXPECT_EQ(run_json(context),
            "{\"variables\":{\"a\":[\"x\",true,null],\"b\":1.5},\"plots\":[],"
            "\"params\":{\"declarations\":[],\"values\":{},\"optimize\":[]},\"columns\":[],\"options\":{\"Opt\":3},"
            "\"signals\":{\"Buy\":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]}}");
}

// An array is a flat list, the rows of a batch (tickers x bars) a list of
// lists, one per row even when the rows hold no bars, and a 0-D array its
// number; NaN and the infinities are null.
TEST(OutcomeJson, ArraysKeepTheirRows) {
  struct Case {
    const char* name;
    Value value;
    const char* json;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The shapes with a zero tell rows from bars: {2, 0} is two empty rows, [[],[]], while {0, 3}
  // has no row to write and is []. Likewise {1, 2} keeps its outer list although it has a single
  // row.
  const Case cases[] = {
      {"series", Value(Array::from_list<double>({1.5, nan, -inf})), "[1.5,null,null]"},
      {"no bars", Value(Array::from_vector(std::vector<double>{})), "[]"},
      {"one row", Value(Array::from_vector(std::vector<std::int64_t>{1, 2}, Shape({1, 2}))), "[[1,2]]"},
      {"two rows", Value(Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}, Shape({2, 3}))),
       "[[1,2,3],[4,5,6]]"},
      {"two rows of no bars", Value(Array::from_vector(std::vector<double>{}, Shape({2, 0}))), "[[],[]]"},
      {"no rows", Value(Array::from_vector(std::vector<double>{}, Shape({0, 3}))), "[]"},
      {"flags", Value(Array::from_list<std::uint8_t>({1, 0})), "[1,0]"},
      {"editable", Value(HotArray{{2.5, inf}, {}, DType::F64, Device{}}), "[2.5,null]"},
  };
  for (const Case& c : cases) {
    std::string text;
    // The writer appends to the string it is given, so each case starts with an empty one.
    quenlor::codec::JsonTextWriter out(text);
    write_value_json(out, c.value);
    EXPECT_EQ(text, c.json) << c.name;
  }
}

// Streamed, the text comes in pieces of bounded size that join to exactly the
// text of run_json, large arrays (and rows of a batch) included.
TEST(OutcomeJson, StreamedInPiecesThatJoinToTheWholeText) {
  ZirContext context;
  context.data().install_current_data(fixture_bars(), std::string("TEST"));
  std::vector<double> many(200'000);
  // Sevenths mostly have no short decimal form, which makes the text long enough to need many
  // pieces; whole numbers would give far less of it.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i) / 7.0;
  context.set_variable("series", Value(Array::from_vector(std::move(many))));
  // Three rows of 50,000 values, so that a single row of a batch is itself large.
  std::vector<std::int64_t> rows(3 * 50'000, 7);
  context.set_variable("rows", Value(Array::from_vector(std::move(rows), Shape({3, 50'000}))));
  context.set_variable("small", Value(std::int64_t{1}));

  std::vector<std::size_t> sizes;
  std::string joined;
  // The piece is a view that owns nothing, so its text is copied into `joined` before the callback
  // returns.
  stream_run_json(context, [&](std::string_view piece) {
    sizes.push_back(piece.size());
    joined.append(piece);
  });
  // Holds wherever the cuts fall, but not if a piece is lost, repeated or out of order.
  EXPECT_EQ(joined, run_json(context));
  EXPECT_GT(sizes.size(), 10u);
  // The series alone holds 200,000 numbers, so a stream that wrote a whole array as one piece
  // would break this bound.
  for (const std::size_t size : sizes) EXPECT_LT(size, 200'000u);
}

}  // namespace
}  // namespace zir::testing
