/*
 * Answers both market-data lookups by throwing a runtime InterpreterError without reading the
 * argument, so a caller gets the message and never a value.
 */
#include "zir/market/replay_local_provider.h"

#include "zir/error/interpreter_error.h"

namespace zir {

SharedTickerData ReplayLocalProvider::get_ticker_data(const DataRequest& /*request*/) const {
  throw InterpreterError::runtime("replay-local provider does not perform market-data acquisition");
}

std::pair<UtcDateTime, UtcDateTime> ReplayLocalProvider::get_ticker_date_range(const Ticker& /*ticker*/) const {
  throw InterpreterError::runtime("replay-local provider has no mutable date range");
}

}  // namespace zir
