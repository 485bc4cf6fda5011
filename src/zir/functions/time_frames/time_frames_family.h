#pragma once
// The time frames family: switching, compressing and expanding time frames.
// Its table (time_frames_table.cpp) declares every built-in of the family once; see
// zir/functions/function_registry.h for how to add one.
#include <span>

#include "zir/functions/catalogue.h"

namespace zir {

// The family's rows in insert order.
std::span<const BuiltinSpec> time_frame_functions();

}  // namespace zir
