#pragma once
// The zig-zag of a series: every bar marked a peak (+1), a trough (-1) or
// neither (0), each swing between them at least `change` percent; and the
// line drawn straight between the marked bars.
//
// The marks depend on the whole series: a pivot is confirmed by later bars,
// and the first and last bars are marked from the direction of the first
// and of the last move. A comparison with NaN is false, so a NaN bar
// neither confirms a pivot nor moves a candidate; the bars without a value
// before the first number and after the last one take no part at all (no
// mark, and no value on the line).
//
// Errors: none (the handlers check the change).
#include <span>
#include <vector>

namespace zir::patterns {

std::vector<double> compute_zigzag_pivots(std::span<const double> values, double change);

// The zig-zag line of one series into `out` (values.size() elements).
void zigzag(std::span<const double> values, double change, std::span<double> out);

}  // namespace zir::patterns
