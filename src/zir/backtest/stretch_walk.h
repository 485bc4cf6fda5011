#pragma once
// The values of a stretch of bars on which the book only moves with the
// prices: each held position adds its part to every bar's worst intrabar
// equity and equity at the close, position by position, so that the bars'
// sums, which do not depend on one another, run side by side. Several bars
// are taken at once where the processor allows it, every bar's terms added
// as the bar-by-bar step adds them, so the values are the same to the bit
// whichever way they were worked out.
//
// Nothing here fails; the pointers must cover the bars asked for.
#include <cstddef>
#include <cstdint>

namespace zir {

// The prices and terms of one held position over a stretch (its rows from
// the stretch's first bar on). A short's units are negated, as the full step
// values it.
struct StretchTerms {
  const double* worst;  // lows of a long, highs of a short
  const double* close;
  const std::uint8_t* flags;  // the data flags
  double units;
  double loan;
  double interest;
};

// The ways of taking the bars: one at a time, two (SSE2), four (AVX).
enum class StretchKernel : std::uint8_t { Scalar, Pairs, Quads };

// The widest kernel this processor runs.
StretchKernel widest_stretch_kernel();

// One position's part of bars 0 .. count-1: each bar's worst and close value
// gets `units x price - loan - interest` added to what the positions before
// it left there, or, for the book's first position (`first_position`), to
// `start`, where every bar's sum begins. Returns the bars before the first it
// cannot value (no data, or a price not finite and above 0); what it wrote
// from there on is let go by the caller.
std::size_t walk_stretch(const StretchTerms& terms, std::size_t count, bool first_position, double start,
                         double* worst_out, double* equity_out,
                         StretchKernel kernel = widest_stretch_kernel());

}  // namespace zir
