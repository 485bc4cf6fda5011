#pragma once
// The optimisation grid: every combination of the ranges of the parameters
// a script marked with Optimize, for the optimisation run mode.
//
// Errors: throws InterpreterError (texts below).
#include <cstddef>
#include <string>
#include <utility>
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

// The same grid, each combination made when it is asked for: a run hands
// combination i to the thread that runs it, instead of making all of them
// up front on one thread and copying each again. Read-only once made:
// threads may share it.
class OptimizeGrid {
 public:
  // Throws as optimize_param_combinations.
  OptimizeGrid(const ParamRegistry& params, std::size_t limit);

  std::size_t size() const { return size_; }
  // optimize_param_order.
  const std::vector<std::string>& keys() const { return keys_; }
  // optimize_param_combinations(...)[i].
  ParamValues combination(std::size_t i) const;
  // The same values in key order.
  std::vector<std::pair<std::string, ParamValue>> parameters(std::size_t i) const;

 private:
  // Each key's position in its range for combination i.
  std::vector<std::size_t> positions(std::size_t i) const;

  std::vector<std::string> keys_;
  std::vector<std::vector<ParamValue>> ranges_;  // one per key
  std::size_t size_ = 0;
  // Where the defaults' combination falls in the odometer order (it and the
  // first combination trade places); 0 when it is not on the grid.
  std::size_t defaults_at_ = 0;
};

// The marked keys in the order the grid varies them: declaration order (the
// order of the script's Optimize calls), then undeclared keys in byte order.
std::vector<std::string> optimize_param_order(const ParamRegistry& params);

}  // namespace zir
