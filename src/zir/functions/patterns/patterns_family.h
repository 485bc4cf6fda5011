#pragma once
// The patterns family: pivots, highs and lows, gaps and inside and outside bars.
// Its table (patterns_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> pattern_functions();

}  // namespace zir
