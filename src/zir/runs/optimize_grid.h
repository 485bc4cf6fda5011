#pragma once
// The optimisation grid: every combination of the ranges of the parameters
// a script marked with Optimize, for the optimisation run mode.
//
// Errors: throws InterpreterError (texts below).
#include <cstddef>
#include <string>
#include <vector>

#include "zir/records/param_registry.h"

namespace zir {

// Every combination of the marked parameters' ranges (first key slowest),
// the defaults' combination moved to the front. Empty when nothing is
// marked. Throws Runtime "Parameter {key} not found", "Parameter type {type}
// not supported for optimization", "Optimize step must be positive and
// finite", and Runtime "Optimization grid too large: more than {limit}
// combinations" when the grid would exceed `limit` (the context's
// EvaluationLimits::max_optimize_combinations).
std::vector<ParamValues> optimize_param_combinations(const ParamRegistry& params, std::size_t limit);

// The marked keys in the order the grid varies them: declaration order (the
// order of the script's Optimize calls), then undeclared keys in byte order.
std::vector<std::string> optimize_param_order(const ParamRegistry& params);

}  // namespace zir
