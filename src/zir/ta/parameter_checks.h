#pragma once
// Which parameter values the engine's indicators can compute with, for tools
// that run one indicator on request (`zir ta`, the tool server).
//
// Inside a script the language's rules hold: a period the standard kernels
// refuse gives a series without a single value, and an adaptive average's
// factor is used as given, even one that makes the average diverge. A tool
// asked for one indicator should instead refuse such values and say which
// ones work; the ranges here are the kernels' own (std_kernels.h: the
// lookback functions, kMaxPeriod, kMaxFactor), and the ranges of the
// adaptive averages' factors are those within which they stay bounded.
//
// Errors: none thrown; a refused value comes back as its message.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zir::ta {

// Nothing when every value can be used (an indicator not known here has no
// constraints), else why not, e.g. "rsi period must be a whole number from
// 2 to 100000 (the indicator gives no values for other periods), not 1".
// `values` are the indicator's parameters in order (missing trailing ones
// are not checked).
std::optional<std::string> indicator_parameter_problem(std::string_view indicator, std::span<const double> values);

}  // namespace zir::ta
