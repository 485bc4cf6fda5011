#pragma once
// Helpers the evolution tests share (one unity batch holds them all).

#include <ostream>
#include <utility>

#include "vesko/evolution/metrics.h"
#include "vesko/evolution/traits.h"

namespace vesko_evolution_test {

inline vesko::evolution::traits::EvaluationMetrics scored(double score,
                                                          vesko::evolution::traits::MetricMap metrics = {},
                                                          vesko::evolution::traits::MetricMap features = {}) {
  vesko::evolution::traits::EvaluationMetrics m;
  m.primary_score = score;
  m.metrics = std::move(metrics);
  m.features = std::move(features);
  return m;
}

}  // namespace vesko_evolution_test

namespace vesko::evolution::traits {

inline void PrintTo(const EvolvableBlock& block, std::ostream* out) {
  *out << "{" << block.name << ", \"" << block.content << "\", " << block.start << ", " << block.end << "}";
}

}  // namespace vesko::evolution::traits
