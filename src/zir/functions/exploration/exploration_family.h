#pragma once
// The exploration family: exploration columns, rows and charts.
// Its table (exploration_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> exploration_functions();

}  // namespace zir
