#pragma once
// The trading family: signals, shifts, options, sizing, stops and rotation.
// Its table (trading_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> trading_functions();

}  // namespace zir
