/*
 * Checks how doubles and values become text, from the bare shortest form through a
 * width-and-decimals format to the string of a whole value. The tests share no state and run in
 * any order. Expectations mostly sit in tables that one loop walks, and the loop uses EXPECT, so a
 * row that fails does not hide the rows after it. Exact strings are compared wherever the result
 * is short; for very long results the tests check properties instead, such as length or reading
 * the number back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "zir/value/value_text.h"

namespace zir {
namespace {

TEST(PlainFloatText, ShortestDigitsWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  // 0.1 + 0.2 needs seventeen digits to differ from the double nearest 0.3, while 0.1 needs one:
  // the text is the shortest that still names the same double. The sign of zero is kept.
  const std::vector<Case> cases = {
      {3.0, "3"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_float_text(c.value), c.text) << c.text;
}

// Written without an exponent, the largest double has 309 digits and the smallest denormal over
// 300 zeros after the point, too long to spell out here, so strtod must give back the identical
// value.
TEST(PlainFloatText, ExtremesRoundTrip) {
  for (const double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::min()}) {
    const std::string text = plain_float_text(value);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(FormatNumber, WidthAndDecimals) {
  struct Case {
    std::string format;
    double value;
    std::string text;
  };
  // The width counts the whole text and is filled with blanks on the left: 3.14159 under "10.2"
  // gives "3.14", four characters, so six blanks come first.
  const std::vector<Case> cases = {
      {"10.2", 3.14159, "      3.14"},
      {"1.0", 2.5, "2"},  // ties to even
      {"1.0", 3.5, "4"},
      {".3", 1.0, "1.000"},
      {"8", 2.5, "2.5"},           // no point: plain text
      {"1.2.3", 2.5, "2.5"},       // three parts: plain text
      {"x.y", 3.14159, "3.14"},    // defaults: width 1, 2 decimals
      {"+6.+1", -1.25, "  -1.2"},  // one leading + allowed; -1.25 ties to even
      {"-6.1", 1.0, "1.0"},        // "-6" is no number: width 1
      {"+.+", 1.0, "1.00"},
      {"3.2", 12345.678, "12345.68"},  // never cut
      {"6.2", std::nan(""), "   NaN"},
      {"6.2", -std::numeric_limits<double>::infinity(), "  -inf"},
      {"5.1", -0.0, " -0.0"},
      {"1.2", 0.125, "0.12"},  // the float's exact value decides, ties to even
      {"99999999999999999999999.2", 1.0, "1.00"},  // beyond 64 bits: default width
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.format, c.value), c.text) << c.format;
}

TEST(FormatNumber, HugeCountsAreClamped) {
  const std::string wide = format_number("1000000.0", 1.0);
  EXPECT_EQ(wide.size(), 65535u);
  // The digit stands last, so the padding is on the left even at the clamped width.
  EXPECT_EQ(wide.back(), '1');
  const std::string precise = format_number("1.70000", 0.5);
  // The 2 stands for "0.", and the 65535 decimals follow it.
  EXPECT_EQ(precise.size(), 2u + 65535u);
}

TEST(ValueToString, EveryKind) {
  EXPECT_EQ(value_to_string(Value(-42)), "-42");
  EXPECT_EQ(value_to_string(Value(2.0)), "2");
  EXPECT_EQ(value_to_string(Value(0.5)), "0.5");
  EXPECT_EQ(value_to_string(Value("text")), "text");
  EXPECT_EQ(value_to_string(Value(true)), "True");
  EXPECT_EQ(value_to_string(Value(false)), "False");
  EXPECT_EQ(value_to_string(Value()), "");
  const Value tuple(Tuple{Value(1), Value()});
  // Tuples and series have no text form of their own here: both must match their debug string.
  EXPECT_EQ(value_to_string(tuple), tuple.debug_string());
  const Value series(value_test::f64({1, 2}));
  EXPECT_EQ(value_to_string(series), series.debug_string());
  EXPECT_EQ(value_to_string(Value(ObjectRef{"k"})), "ObjectRef(\"k\")");
}

}  // namespace
}  // namespace zir
