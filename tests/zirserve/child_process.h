#pragma once
// The zirserve tests' name for the shared child-process helper.
#include "support/child_process.h"

namespace zirserve_testing {
using test_support::ChildProcess;
}  // namespace zirserve_testing
