#pragma once
// Helpers of the broker tests: requests and fills built in one line, and the
// reader's message of a JSON text that fails to read.
#include <limits>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "support/codec_failure.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/error/interpreter_error.h"

namespace broker_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const zir::Ticker kAapl = zir::Ticker::symbol("AAPL");

// The reader's message without the " at line L column C" of JSON text.
using test_support::read_failure;

// The message of the InterpreterError `f` throws, or "(no failure)".
template <class F>
std::string runtime_failure(F&& f) {
  try {
    f();
  } catch (const zir::InterpreterError& error) {
    return error.text();
  }
  return "(no failure)";
}

// A valid live market entry of 10 AAPL for run r1.
inline zir::OrderRequest market_request(std::string run_id = "r1", std::string symbol = "AAPL") {
  zir::OrderRequest request;
  request.ticker = zir::Ticker::symbol(std::move(symbol));
  request.side = zir::BrokerSide::Buy;
  request.qty = 10;
  request.order_type = zir::BrokerOrderType::Market;
  request.run_id = std::move(run_id);
  request.execution_mode = zir::ExecutionMode::Live;
  request.allow_live = true;
  return request;
}

inline zir::BrokerExecution fill(std::string execution_id, std::string order_id, zir::BrokerSide side, double qty,
                                 double price, std::optional<std::string> order_ref = std::nullopt,
                                 std::optional<std::string> time = std::nullopt, std::string symbol = "AAPL") {
  zir::BrokerExecution execution;
  execution.execution_id = std::move(execution_id);
  execution.order_id = std::move(order_id);
  execution.ticker = zir::Ticker::symbol(std::move(symbol));
  execution.side = side;
  execution.qty = qty;
  execution.price = price;
  execution.order_ref = std::move(order_ref);
  execution.time = std::move(time);
  return execution;
}

}  // namespace broker_test
