#pragma once
// The math family: element-wise mathematics and the running sum.
// Its table (math_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> math_functions();

}  // namespace zir
