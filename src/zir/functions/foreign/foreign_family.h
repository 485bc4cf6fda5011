#pragma once
// The foreign family: other symbols' bars and the shared and per-run variable stores.
// Its table (foreign_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> foreign_functions();

}  // namespace zir
