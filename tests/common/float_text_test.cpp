// Shortest round-trip float text in the notation every writer shares.

#include "common/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_text_reference.h"

namespace {

using quenlor::float_text;
using quenlor::text_reference::reference_text;

TEST(FloatText, NotationFollowsTheMagnitude) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-3.0, "-3.0"},
      {7.5, "7.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {2.5e20, "2.5e20"},
      {-2.5e-20, "-2.5e-20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text);
}

TEST(FloatText, EveryFiniteDoubleReadsBackExactly) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    ASSERT_LE(text.size(), 24u) << text;
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    const double magnitude = std::fabs(value);
    const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
    EXPECT_EQ(text.find('e') == std::string::npos, plain) << text;
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
    if (plain) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      EXPECT_NE(text.back(), '.') << text;
    }
  }
}

void expect_reference_text(double value) {
  ASSERT_EQ(float_text(value), reference_text(value))
      << "bits 0x" << std::hex << std::bit_cast<std::uint64_t>(value);
}

// The values where a shortest-digits method goes wrong first: the ends of
// the ranges, the powers of two (a closer neighbour below), ties between
// two shortest candidates, products that are whole numbers, the edges of
// the plain notation, and the neighbours of each.
TEST(FloatText, HardValuesMatchTheReference) {
  std::vector<double> values = {
      5e-324,
      1e-323,
      1.5e-323,
      2.2250738585072009e-308,  // largest subnormal
      2.2250738585072014e-308,  // smallest normal
      1.7976931348623157e308,
      9007199254740991.0,  // 2^53 - 1
      9007199254740992.0,
      9007199254740994.0,
      9007199254740996.0,
      18014398509481984.0,
      4503599627370495.5,
      4503599627370496.0,
      0.1,
      0.2,
      0.3,
      1.0 / 3.0,
      2.0 / 3.0,
      123456789012345680.0,
      1e23,
      8.41e21,
      5.0e-310,
      9.999999999999999e22,
      2.98023223876953125e-8,  // 2^-25, a product that is whole
      0.5,
      18.25,
      1099511627776.5,
      1e-5,
      9.99999999999999e-6,
      1e16,
      9999999999999998.0,
      1e15 + 0.5,
      1.7e-5,
      -123.456,
      72163.94000000003,
      -0.028768882077019556,
  };
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int e = -325; e <= 308; ++e) {
    values.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
    values.push_back(std::strtod(("5e" + std::to_string(e)).c_str(), nullptr));
  }
  // Ties: 1 + odd / 2^17 lies halfway between two 17-digit decimals that
  // both read back as it (the even one is taken), as does 10 + odd / 2^16.
  for (int i = 1; i < 2000; i += 2) {
    values.push_back(1.0 + i / 131072.0);
    values.push_back(10.0 + i / 65536.0);
    values.push_back(i / 64.0);
  }
  const std::size_t base = values.size();
  for (std::size_t i = 0; i < base; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
  }
  for (const double value : values) {
    if (!std::isfinite(value)) continue;  // 1e309 and past the largest
    expect_reference_text(value);
    expect_reference_text(-value);
  }
}

TEST(FloatText, RandomValuesMatchTheReference) {
  std::mt19937_64 random(20251229);
  for (int i = 0; i < 300000; ++i) {
    // Any bit pattern.
    const double any = std::bit_cast<double>(random());
    if (std::isfinite(any)) expect_reference_text(any);
    // Values like a run's figures: a few decimals, and their neighbours.
    const double figure = static_cast<double>(random() % 20'000'000'000ULL) / std::pow(10.0, random() % 12);
    expect_reference_text(figure);
    expect_reference_text(std::nextafter(figure, 0.0));
    // Whole numbers near 2^53.
    expect_reference_text(static_cast<double>((1ULL << 53) - 50'000 + random() % 100'000));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
