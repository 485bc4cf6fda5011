#pragma once
// The datetime family: bar dates and times, calendar arithmetic, lookups by date.
// Its table (datetime_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> datetime_functions();

}  // namespace zir
