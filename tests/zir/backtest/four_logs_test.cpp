/*
 * Checks a vectorised natural log, four doubles per call, against std::log. Each call returns four
 * results and a mask of the lanes it vouches for; those must match the library bit for bit, while
 * the others count as left to std::log. One test feeds edge values through all four lanes, one
 * feeds a large random mix, and one checks the interval table against long double logs. The first
 * two skip themselves where the processor lacks AVX2 and FMA.
 */
#include "zir/backtest/four_logs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
namespace zir {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

double bits_to_double(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Tallies lanes, not groups of four: left counts those whose mask bit was clear, so it never
// exceeds values.
struct LogFours {
  std::size_t values = 0, left = 0;
};

// Each value's log four at a time: the lanes given as exact must be
// std::log's value, bit for bit. Returns how many were left to std::log.
__attribute__((target("avx2,fma"))) LogFours check_fours(const std::vector<double>& values) {
  LogFours out;
  // A tail shorter than four is not checked, so callers pass a multiple of four.
  for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
    int exact = 0;
    // The aligned store below needs 32-byte alignment; the vector's data has no such promise,
    // hence the unaligned load.
    alignas(32) double logs[4];
    _mm256_store_pd(logs, logs_of_four(_mm256_loadu_pd(values.data() + i), exact));
    for (std::size_t lane = 0; lane < 4; ++lane) {
      ++out.values;
      // Bit n of the mask speaks for lane n: a mask of 0b1011 leaves lane 2 to std::log.
      if ((exact >> lane & 1) == 0) {
        ++out.left;
        continue;
      }
      const double want = std::log(values[i + lane]);
      // Comparing bits rather than doubles also tells 0.0 from -0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(logs[lane]), std::bit_cast<std::uint64_t>(want))
          << std::hexfloat << "log " << values[i + lane] << ": " << logs[lane] << " against " << want;
    }
  }
  return out;
}

// Arguments fill lanes in order, so a answers in bit 0 (value 1) and d in bit 3 (value 8).
__attribute__((target("avx2,fma"))) int exact_lanes(double a, double b, double c, double d) {
  int exact = 0;
  (void)logs_of_four(_mm256_setr_pd(a, b, c, d), exact);
  return exact;
}

TEST(FourLogs, EdgeValuesAgreeWithTheLibraryOrAreLeftToIt) {
  // This must come before any call to the AVX2 functions, which would be illegal instructions on
  // an older processor.
  if (!has_logs_of_four()) GTEST_SKIP() << "no AVX2 and FMA here";
  std::vector<double> values = {1.0,
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0),
                                1 + 0x1p-30,
                                1 - 0x1p-30,
                                1 - 0x1p-9,
                                std::nextafter(1 - 0x1p-9, 0.0),
                                1 + 0x1p-8,
                                std::nextafter(1 + 0x1p-8, 0.0),
                                0.5,
                                2.0,
                                0x1p-1000,
                                0x1p1000,
                                std::nextafter(0x1p-1000, 0.0),
                                std::nextafter(0x1p1000, kInfinity),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                0.0,
                                -0.0,
                                -1.0,
                                kInfinity,
                                -kInfinity,
                                kNotANumber,
                                std::sqrt(0.5),
                                std::sqrt(2.0),
                                0.72163940000000003,
                                1.4142135623730951};
  // Every interval's first and last value, in four exponents.
  for (int exponent : {-3, 0, 1, 40}) {
    for (std::uint64_t i = 0; i < four_logs_detail::kIntervals; ++i) {
      // An interval spans 2^45 consecutive bit patterns, so 128 of them cover one octave's 2^52.
      // Scaling by ldexp below changes the exponent and keeps the mantissa.
      const std::uint64_t first = four_logs_detail::kOffset + (i << 45);
      for (const std::uint64_t bits : {first, first + (std::uint64_t{1} << 45) - 1}) {
        values.push_back(std::ldexp(bits_to_double(bits), exponent));
      }
    }
  }
  while (values.size() % 4 != 0) values.push_back(1.5);
  // Each value in each lane.
  std::vector<double> rotated;
  // As the size is a multiple of four, each rotation moves a value one lane down: index 5 is seen
  // in lanes 1, 0, 3 and 2.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    rotated.insert(rotated.end(), values.begin() + static_cast<std::ptrdiff_t>(shift), values.end());
    rotated.insert(rotated.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(shift));
  }
  check_fours(rotated);

  // What the walk cannot take is left to std::log, in whichever lane.
  const double unusual[] = {0.0, -0.0, -2.0, kInfinity, -kInfinity, kNotANumber, 0x1p-1010, 0x1p1010, 1.0};
  for (const double value : unusual) {
    SCOPED_TRACE(value);
    EXPECT_EQ(exact_lanes(value, 3.0, 3.0, 3.0) & 1, 0);
    EXPECT_EQ(exact_lanes(3.0, 3.0, 3.0, value) & 8, 0);
  }
  // Ordinary values must fill the whole mask; a walk that left everything to std::log would pass
  // the checks above.
  EXPECT_EQ(exact_lanes(3.0, 0.25, 7.5, 1e6), 0xF);
}

TEST(FourLogs, RandomValuesAgreeWithTheLibrary) {
  if (!has_logs_of_four()) GTEST_SKIP() << "no AVX2 and FMA here";
  std::mt19937_64 random(20261230);
  std::uniform_real_distribution<double> octaves(-30, 30), near_one(-0.02, 0.02), tiny(-52, -10);
  std::uniform_real_distribution<double> equity(0.2, 5.0);
  std::vector<double> values(1 << 21);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Five kinds against four lanes: kind 0 falls on indices 0, 5, 10 and 15, so it meets each
    // lane.
    switch (i % 5) {
      case 0: values[i] = std::exp2(octaves(random)); break;
      case 1: values[i] = 1 + near_one(random); break;
      // Distances from 1 run from 2^-52 to 2^-10, on either side.
      case 2: values[i] = 1 + ((random() & 1) != 0 ? 1 : -1) * std::exp2(tiny(random)); break;
      case 3:  // any bits from 0.5 up to 2
        values[i] = bits_to_double(0x3FE0000000000000 + random() % (0x4000000000000000 - 0x3FE0000000000000));
        break;
      default:  // equity in cents against an initial equity of 100,000
        // A draw of 0.5 gives 5,000,000 cents, or 50,000, and so a ratio of 1.5.
        values[i] = (100000 + std::floor(equity(random) * 1e7) / 100) / 100000;
    }
  }
  const LogFours fours = check_fours(values);
  // The walk takes nearly all of them: about 6 % are near a midpoint.
  EXPECT_LT(fours.left * 10, fours.values);
}

TEST(FourLogs, IntervalTableHoldsEachInverseLog) {
  using four_logs_detail::kIntervalTable;
  for (std::uint64_t i = 0; i < four_logs_detail::kIntervals; ++i) {
    SCOPED_TRACE(i);
    const four_logs_detail::Interval& interval = kIntervalTable[i];
    const long double want = -std::log(static_cast<long double>(interval.inverse));
    const long double got = static_cast<long double>(interval.log_high) + interval.log_low;
    // The absolute term matters where the log is at or near zero and a relative bound shrinks to
    // nothing.
    EXPECT_LE(std::fabs(got - want), 0x1p-62L * std::fabs(want) + 0x1p-80L);
    // r = m c' - 1 stays within 2^-8 over the interval.
    const std::uint64_t first = four_logs_detail::kOffset + (i << 45);
    // r grows steadily with m, so its largest magnitude is at one of the two ends.
    for (const std::uint64_t bits : {first, first + (std::uint64_t{1} << 45) - 1}) {
      const long double r = static_cast<long double>(bits_to_double(bits)) * interval.inverse - 1;
      EXPECT_LE(std::fabs(r), 0x1p-8L + 0x1p-40L);
    }
  }
  // 1 lies in an interval of its own inverse, with no log to cancel.
  const std::uint64_t one = ((0x3FF0000000000000 - four_logs_detail::kOffset) >> 45) & 127;
  EXPECT_EQ(kIntervalTable[one].inverse, 1.0);
  EXPECT_EQ(kIntervalTable[one].log_high, 0.0);
  EXPECT_EQ(kIntervalTable[one].log_low, 0.0);
}

}  // namespace
}  // namespace zir
#endif
