// What single elements of arrays hold after element assignments and reads,
// for the values an integer array cannot hold as they are and for indices at
// and past the edges.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "script_fixture.h"

namespace zir::testing {
namespace {

struct ElementCase {
  const char* name;
  const char* script;
  const char* variable;
  const char* expected;  // the variable's debug form
};

void PrintTo(const ElementCase& c, std::ostream* out) { *out << c.name; }

class IntegerArrayElements : public ::testing::TestWithParam<ElementCase> {};

// Volume is an i64 column. A Double that no 64-bit integer equals (a fraction,
// NaN, an infinity, a whole number past the integer range) turns the array into
// floats first, whether or not the variable is already being edited in place.
TEST_P(IntegerArrayElements, TakeWhatTheyCannotHoldAsFloats) {
  ScriptRunner runner;
  const std::optional<ZirError> error = runner.run(GetParam().script);
  EXPECT_FALSE(error) << error->text();
  EXPECT_EQ(runner.show(GetParam().variable), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IntegerArrayElements,
    ::testing::Values(ElementCase{"Fraction", "x = V; x[0] = 0.5;", "x",
                                  "Array(Array[f64; [8]](0.5, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"NaN", "x = V; x[0] = 0.0 / 0.0;", "x",
                                  "Array(Array[f64; [8]](NaN, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"PlusInfinity", "x = V; x[0] = 1 / 0;", "x",
                                  "Array(Array[f64; [8]](inf, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"MinusInfinity", "x = V; x[-1] = -1 / 0;", "x",
                                  "Array(Array[f64; [8]](1000, 2000, 3000, 4000, 5000, 6000, 7000, -inf))"},
                      ElementCase{"InfinityWhileEdited", "x = V; x[1] = 2; x[0] = 1 / 0;", "x",
                                  "Array(Array[f64; [8]](inf, 2, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"WholeBeyondTheIntegerRange", "x = V; x[0] = 1e300;", "x",
                                  "Array(Array[f64; [8]](1e+300, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"TwoToTheSixtyThird", "x = V; x[1] = 2; x[0] = 9223372036854775808.0;", "x",
                                  "Array(Array[f64; [8]](9223372036854775808, 2, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{"WholeDoubleStaysInteger", "x = V; x[0] = 5.0;", "x",
                                  "Array(Array[i64; [8]](5, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"},
                      ElementCase{
                          "SmallestIntegerStaysInteger", "x = V; x[0] = -9223372036854775808.0;", "x",
                          "Array(Array[i64; [8]](-9223372036854775808, 2000, 3000, 4000, 5000, 6000, 7000, 8000))"}));

}  // namespace
}  // namespace zir::testing
