#pragma once
// Fetching bars for a built-in that cannot answer without them, with a time
// limit: the fetch runs on a thread of its own ("zir-timeframe") while the
// evaluating thread waits at most `limit`. A fetch that does not finish in
// time is left to end on its own (its result is dropped) and the call fails
// with Runtime "{function}: no bars of {ticker} ({bar size}) arrived within
// {limit} (the evaluation limit max_blocking_wait)". The provider's own
// failure is thrown as it is.
#include <chrono>
#include <memory>

#include "zir/market/data_provider.h"

namespace zir {

SharedTickerData fetch_within(const char* function, std::shared_ptr<DataProvider> provider, const DataRequest& request,
                              std::chrono::milliseconds limit);

}  // namespace zir
