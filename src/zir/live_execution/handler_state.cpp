// Construction of a run's execution handler and its refusals.
#include <cstdio>
#include <random>

#include "common/codec/utf8.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

[[noreturn]] void refuse(std::string message) { throw InterpreterError::runtime(std::move(message)); }

bool blank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::string draw_oca_nonce() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

}  // namespace

LiveExecutionHandler LiveExecutionHandler::create(LiveExecutionConfig config, RiskLimits limits) {
  if (blank(config.run_id)) refuse("live execution run_id cannot be empty");
  // Every order of the run carries its id inside the order tag, where ":"
  // separates the fields: such a run could never place an order.
  if (config.run_id.find(':') != std::string::npos) refuse("live execution run_id cannot contain ':'");
  // The checkpoint keeps each ticker's state under the ticker's text, and
  // stores text as UTF-8 (a stray byte becomes U+FFFD): the state of a
  // ticker that is not UTF-8 would not be found again after a restart.
  for (const Ticker& ticker : config.tickers) {
    const std::string text = ticker.to_string();
    if (!quenlor::codec::is_valid_utf8(text)) {
      refuse("live execution ticker is not valid UTF-8: " + quenlor::codec::lossy_utf8(text));
    }
  }
  if (!config.collateral_margins.empty()) {
    if (!config.capital_currency) {
      config.collateral_margins.begin()->second.validate();
      refuse("live margin and capital currencies differ");
    }
    for (const auto& [key, snapshot] : config.collateral_margins) {
      snapshot.validate();
      if (snapshot.currency != *config.capital_currency) refuse("live margin and capital currencies differ");
      if (config.collateral_full_notional.contains(key)) {
        refuse("live collateral policy for " + key + " is both a broker preview and full notional");
      }
    }
  }
  LiveExecutionHandler handler;
  handler.oca_nonce = draw_oca_nonce();
  handler.config = std::move(config);
  handler.risk_gate = RiskGate(limits);
  return handler;
}

}  // namespace zir
