#pragma once
// The chart family: plots, shapes, text, colours, trace lanes and script sections.
// Its table (chart_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> chart_functions();

}  // namespace zir
