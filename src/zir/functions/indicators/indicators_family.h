#pragma once
// The indicators family: moving averages, sums, ranges and bands, SAR, the
// momentum oscillators and the volume indicators, each also with the form
// in which `zir ta` runs it (indicator_forms.h).
// Its table (indicators_table.cpp) declares every built-in of the family
// once; see zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"
#include "zir/functions/indicators/indicator_forms.h"

namespace zir {

// The family's rows in insert order (the momentum oscillators after SAR).
std::span<const BuiltinSpec> indicator_functions();

}  // namespace zir
