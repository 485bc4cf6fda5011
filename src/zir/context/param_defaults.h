#pragma once
// Defaults shared by parameter registration and the optimisation grid.
#include "zir/records/param_records.h"

namespace zir {

// The selected entry of a List parameter. Throws InvalidFunctionArguments
// "ParamList" when the default index lies outside the list.
ParamValue list_default(const ParamType::List& list);

}  // namespace zir
