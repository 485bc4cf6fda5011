#pragma once
// The TWS bridge as a live run's broker. A run names its tickers by symbol
// (its stored bars are kept by symbol), while the TWS client places only IB
// contracts: every request on the way out carries the contract the local
// symbol index gives for its symbol, and the bridge's records of those
// contracts come back under the run's own ticker, so that the run knows its
// orders, fills and positions.
#include <memory>
#include <vector>

#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/broker/brokerage.h"

namespace zir_tool {

// `tickers` are looked up at once: the index's ToolError for one it cannot
// name (no index, a symbol without an IB mapping). InterpreterError when the
// provider offers no broker.
std::shared_ptr<const zir::Brokerage> tws_run_broker(std::shared_ptr<zir::TWSDataProvider> provider,
                                                     const std::vector<zir::Ticker>& tickers);

}  // namespace zir_tool
