#pragma once
// The array family: array and null helpers (concatenation, slicing, sorting, null tests, first and last values).
// Its table (array_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> array_functions();

}  // namespace zir
