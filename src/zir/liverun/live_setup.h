#pragma once
// Setting a live runner up against the run's broker before its first slice.
//
// Errors: the broker's, passed on unchanged (the runner is then untouched).
#include "zir/broker/brokerage.h"
#include "zir/liverun/live_runner.h"

namespace zir {

// Reads the broker's account snapshot and seeds the runner with the
// direction of every position in it, in snapshot order (which of them the
// run manages is the execution handler's to decide); returns the snapshot.
// Blocks on the broker like every Brokerage call.
BrokerAccountSnapshot initialize_live_runner(LiveRunner& runner, const Brokerage& broker);

}  // namespace zir
