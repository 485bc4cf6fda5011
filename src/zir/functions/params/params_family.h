#pragma once
// The params family: declared parameters and optimisation ranges.
// Its table (params_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> params_functions();

}  // namespace zir
