// The stretch walk by two and four bars at a time must give what one bar at
// a time gives, to the bit, and stop on the same bar.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zir/backtest/stretch_walk.h"

namespace zir::testing {
namespace {

// Runs the stretch walk once with the Scalar kernel and again with the wider kernels, over the
// same made-up bars, and compares where they stop and what they write. Defects are planted one at
// a time at each bar position, so a bad bar falls in different places of a wide step. A long walk
// fills the output arrays and a short walk then works on those same arrays, as far as the long one
// got. Results are compared as bit patterns, because == on doubles takes 0.0 and -0.0 as equal and
// a NaN as unequal to itself.
std::vector<std::uint64_t> bits_of(const std::vector<double>& values, std::size_t count) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::bit_cast<std::uint64_t>(values[i]));
  return out;
}

TEST(StretchWalk, EveryKernelGivesTheBarByBarValuesAndStopsOnTheSameBar) {
  constexpr std::size_t kBars = 53;  // blocks of 16, a pair and a last bar
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Defect {
    const char* name;
    int field;  // 0 flag, 1 worst price, 2 close price
    double value;
  };
  // The first row has field -1, so nothing is planted and the walk must reach the full count. The
  // other six rows each make one bar unusable through its flag or one of its prices.
  const Defect defects[] = {{"none", -1, 0},       {"no data", 0, 0},       {"NaN worst", 1, nan},
                            {"zero worst", 1, 0},  {"negative close", 2, -1}, {"infinite close", 2, inf},
                            {"NaN close", 2, nan}};
  // Quads joins the comparison only where widest_stretch_kernel() reports it; elsewhere Pairs
  // alone is checked against Scalar.
  std::vector<StretchKernel> kernels{StretchKernel::Pairs};
  if (widest_stretch_kernel() == StretchKernel::Quads) kernels.push_back(StretchKernel::Quads);
  std::uint64_t state = 7;
  auto uniform = [&] {
    // The unsigned state wraps modulo 2^64, and the fixed seed makes a failure repeatable.
    // Shifting by 11 leaves 53 bits, which a double holds exactly, so dividing by 2^53 gives a
    // value from 0 up to but not including 1.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (const Defect& defect : defects) {
    // A row without a defect needs one pass and the others one per position: 1 + 6 * 53 = 319 sets
    // of bars.
    for (std::size_t at = 0; at < (defect.field < 0 ? 1 : kBars); ++at) {
      std::vector<double> worst(kBars), close(kBars);
      std::vector<std::uint8_t> flags(kBars, 1);
      for (std::size_t i = 0; i < kBars; ++i) {
        // Closes lie between 20 and 30 and worst prices at most about 2% below them, so an
        // untouched bar is positive and finite and cannot stop the walk by itself.
        close[i] = 20 + 10 * uniform();
        worst[i] = close[i] * (1 - 0.02 * uniform());
      }
      if (defect.field == 0) flags[at] = 0;
      if (defect.field == 1) worst[at] = defect.value;
      if (defect.field == 2) close[at] = defect.value;
      // A long then a short on top of it: with a loan and interest, without
      // either (taken as none), and with zeros of the other sign.
      struct Charges {
        double long_loan, long_interest, short_loan, short_interest;
      };
      for (const Charges charges : {Charges{1234.5, 0.75, 0, 0.125}, Charges{0, 0, 0, 0}, Charges{-0.0, 0, 0, -0.0}}) {
        const StretchTerms long_terms{worst.data(), close.data(), flags.data(), 300, charges.long_loan,
                                      charges.long_interest};
        const StretchTerms short_terms{worst.data(), close.data(), flags.data(), -120, charges.short_loan,
                                       charges.short_interest};
        for (const std::size_t count : {kBars, std::size_t{17}, std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
          // The long loan is enough to tell the three charge sets apart, since to_string keeps the
          // sign of -0.0.
          SCOPED_TRACE(std::string(defect.name) + " at " + std::to_string(at) + ", " + std::to_string(count) +
                       " bars, loan " + std::to_string(charges.long_loan));
          std::vector<double> worst_one(kBars), equity_one(kBars);
          const std::size_t first_one =
              walk_stretch(long_terms, count, true, 50000, worst_one.data(), equity_one.data(), StretchKernel::Scalar);
          const std::size_t second_one = walk_stretch(short_terms, first_one, false, 50000, worst_one.data(),
                                                      equity_one.data(), StretchKernel::Scalar);
          // With a defect at bar 20, a count of 53 stops at 20, while a count of 17 never reaches
          // it and returns 17.
          EXPECT_EQ(first_one, defect.field < 0 || at >= count ? count : at);
          // The short walk is given first_one as its count, so the bad bar is already out of its
          // range and it must run to the end.
          EXPECT_EQ(second_one, first_one);
          for (const StretchKernel kernel : kernels) {
            std::vector<double> worst_out(kBars), equity_out(kBars);
            const std::size_t first =
                walk_stretch(long_terms, count, true, 50000, worst_out.data(), equity_out.data(), kernel);
            const std::size_t second =
                walk_stretch(short_terms, first, false, 50000, worst_out.data(), equity_out.data(), kernel);
            EXPECT_EQ(first, first_one);
            EXPECT_EQ(second, second_one);
            // Just the bars walked are compared; later elements are no part of the result.
            EXPECT_EQ(bits_of(worst_out, second), bits_of(worst_one, second_one));
            EXPECT_EQ(bits_of(equity_out, second), bits_of(equity_one, second_one));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zir::testing
