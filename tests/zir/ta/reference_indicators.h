/*
 * Declares one free function per indicator, for tests to compare against. Whole series go in by
 * const reference together with plain periods or factors, and new vectors come back by value;
 * nothing in the signatures carries state from one call to the next. Functions with more than one
 * output line bundle them in Two or Three.
 */
#pragma once

// Straightforward reference implementations of the indicators, written for
// the differential test from the definitions alone: absolute bar indices,
// full-length outputs, window sums computed afresh where rounding allows,
// and no code shared with the engine's kernels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zir::ta::reference {

using Vec = std::vector<double>;

Vec sma(const Vec& x, std::uint64_t p);
Vec sum(const Vec& x, std::uint64_t p);
Vec ema(const Vec& x, std::uint64_t p);
Vec wma(const Vec& x, std::uint64_t p);
Vec dema(const Vec& x, std::uint64_t p);
Vec tema(const Vec& x, std::uint64_t p);
Vec trix(const Vec& x, std::uint64_t p);
Vec rsi(const Vec& x, std::uint64_t p);
// Returned by both macd and bbands, so the fields are told apart by position alone; reordering
// them would change both results without a compile error.
struct Three {
  Vec a, b, c;
};
Three macd(const Vec& x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal);
Three bbands(const Vec& x, std::uint64_t p, double width);
struct Two {
  Vec a, b;
};
Two stoch(const Vec& h, const Vec& l, const Vec& c, std::uint64_t fk, std::uint64_t sk,
          std::uint64_t sd);
// The three series share one type and so do the three periods, so a call with two of them swapped
// still compiles.
Vec ultosc(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p1, std::uint64_t p2,
           std::uint64_t p3);
Vec adx(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p);
Vec plus_di(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p);
Vec minus_di(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p);
Vec cci(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p);
Vec mfi(const Vec& h, const Vec& l, const Vec& c, const Vec& v, std::uint64_t p);
Vec atr(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p);
Vec sar(const Vec& h, const Vec& l, double acceleration, double maximum);
Vec obv(const Vec& c, const Vec& v);
Vec ad(const Vec& h, const Vec& l, const Vec& c, const Vec& v);

Vec wilders(const Vec& x, std::uint64_t p);
Vec prod(const Vec& x, std::uint64_t p);
Vec hma(const Vec& x, std::uint64_t p);
Vec rmi(const Vec& x, std::uint64_t p, std::uint64_t momentum);
Vec roc(const Vec& x, std::uint64_t p, bool absolute);
Vec nvi(const Vec& c, const Vec& v);
Vec pvi(const Vec& c, const Vec& v);

}  // namespace zir::ta::reference
