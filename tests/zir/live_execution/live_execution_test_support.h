/*
 * Builds the handlers and inputs that the live execution tests start from, so a test spells out
 * just the values it is about. Handlers come from config_for through handler_for, which drops the
 * waits; broker_live_handler takes the same path in live mode. Requests, executions and working
 * orders carry the fixed run id "r1", which is also config_for's default, so a test that picks
 * another run id has to change both sides. Tests that depend on tick or lot sizes derive from
 * HandlerTest, because its SetUp loads the symbol index before the body runs.
 */
#pragma once
// Helpers of the execution handler tests: handlers built in one call, a
// small LiveFrontier builder, signals naming one action, and requests,
// executions and broker records made in one line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/paper_symbol_index.h"
#include "zir/broker/order_tag.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace lexec_test {

inline const zir::Ticker kAapl = zir::Ticker::symbol("AAPL");  // not in the index: lot 1, no tick
inline const zir::Ticker kSym = zir::Ticker::symbol("SYM");    // tick 0.01 from 1
inline const zir::Ticker kLot5 = zir::Ticker::symbol("LOTF");
inline const zir::Ticker kLot100 = zir::Ticker::symbol("LOTC");
inline const zir::Ticker kLot300 = zir::Ticker::symbol("LOTT");
// 20:00 UTC on this Friday is 16:00 in New York, already on daylight time, which is the regular
// NYSE close.
inline const zir::UtcDateTime kT0 = zir::make_utc(2025, 3, 14, 20, 0);

class HandlerTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so a failed index load is reported as
  // such and not as wrong tick rounding.
  void SetUp() override { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }
};

inline zir::LiveExecutionConfig config_for(std::string run_id = "r1") {
  zir::LiveExecutionConfig config;
  config.run_id = std::move(run_id);
  return config;
}

// Without waits: the test brokers answer at once.
inline zir::LiveExecutionHandler handler_for(zir::LiveExecutionConfig config = config_for(),
                                             zir::RiskLimits limits = {}) {
  zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(std::move(config), limits);
  handler.timings = zir::kNoPauses;
  return handler;
}

inline zir::LiveExecutionHandler broker_live_handler() {
  auto config = config_for();
  config.execution_mode = zir::ExecutionMode::Live;
  config.allow_live = true;
  return handler_for(config);
}

// The message of the InterpreterError `f` throws, or "(no failure)".
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const zir::InterpreterError& error) {
    // A Runtime error yields its bare message, which tests compare word for word; other kinds fall
    // back to their full text. An exception of another type is not caught and fails the test.
    if (const auto* runtime = error.get_if<zir::InterpreterError::Runtime>()) return runtime->message;
    return error.text();
  }
  return "(no failure)";
}

// Signals whose derived action is the word given, sized as `shares` shares
// (method 4) at `close`.
inline zir::LiveSignals signals_for(const std::string& action, double shares = 100, double close = 50) {
  zir::LiveSignals s;
  s.close = close;
  s.position_size = shares;
  s.position_size_kind = 4;
  // The comma operator keeps both assignments under the one condition. A word that matches none of
  // these lines leaves the flags and values at their defaults.
  if (action == "buy") s.buy = true, s.buy_value = 1;
  if (action == "sell") s.sell = true, s.sell_value = 1;
  if (action == "short") s.short_ = true, s.short_value = 1;
  if (action == "cover") s.cover = true, s.cover_value = 1;
  if (action == "exit") s.sell = s.cover = true, s.sell_value = s.cover_value = 1;
  if (action == "scale_out_long") s.sell = true, s.sell_value = 2;
  if (action == "scale_in_long") s.buy = true, s.buy_value = 4;
  return s;
}

struct FrontierBuilder {
  zir::LiveFrontier frontier;
  FrontierBuilder() { frontier.timestamp = kT0; }
  // Updates are appended in call order and not merged, so naming a ticker twice gives two updates.
  FrontierBuilder& update(const zir::Ticker& ticker, zir::LiveSignals signals) {
    zir::LiveTickerUpdate u;
    u.ticker = ticker;
    u.signals = std::move(signals);
    frontier.updates.push_back(std::move(u));
    return *this;
  }
  // A daily session edge of 2025-03-14 on the NYSE, next session the 17th.
  FrontierBuilder& daily(zir::SessionEdge edge, zir::SourceBarKind kind) {
    frontier.metadata.edge = edge;
    frontier.metadata.source_bar_kind = kind;
    frontier.metadata.session = session(14);
    frontier.metadata.next_session = session(17);
    return *this;
  }
  static zir::SessionKey session(unsigned day) {
    zir::SessionKey key;
    key.venue = zir::VenueKey::Nyse;
    key.trading_date = zir::TradingDate{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{day}};
    return key;
  }
  // The reference points into the builder. A chained temporary may be passed straight to a call,
  // but a reference kept beyond that statement would dangle.
  operator const zir::LiveFrontier&() const { return frontier; }  // NOLINT: builder
};

inline zir::OrderRequest request_for(zir::BrokerSide side, double qty, const zir::Ticker& ticker = kSym,
                                     zir::BrokerOrderType type = zir::BrokerOrderType::Market) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = side;
  r.qty = qty;
  r.order_type = type;
  r.run_id = "r1";
  r.execution_mode = zir::ExecutionMode::PaperLive;
  // Buy and Short get Entry, Sell and Cover get Exit. A protective order needs its role
  // overwritten afterwards.
  r.role = (side == zir::BrokerSide::Buy || side == zir::BrokerSide::Short) ? zir::OrderRole::Entry
                                                                             : zir::OrderRole::Exit;
  return r;
}

inline zir::BrokerExecution execution_for(std::string id, const zir::Ticker& ticker, zir::BrokerSide side, double qty,
                                          double price, zir::OrderRole role = zir::OrderRole::Entry) {
  zir::BrokerExecution e;
  e.execution_id = std::move(id);
  // The order id follows from the execution id: "x1" gives "o-x1".
  e.order_id = "o-" + e.execution_id;
  e.ticker = ticker;
  e.side = side;
  e.qty = qty;
  e.price = price;
  e.time = "2025-03-14T15:00:00Z";
  e.order_ref = zir::build_order_tag_with_reason("r1", ticker, role, std::nullopt, zir::order_role_code(role));
  return e;
}

inline zir::BrokerPosition position_for(const zir::Ticker& ticker, double qty) {
  zir::BrokerPosition p;
  p.ticker = ticker;
  p.qty = qty;
  p.adopted = true;
  return p;
}

// The role goes into the order tag and no other field. Quantity and filled quantity are stored as
// given, without netting one from the other.
inline zir::BrokerOrder working_order(std::string id, const zir::Ticker& ticker, zir::BrokerSide side, double qty,
                                      double filled, zir::OrderRole role, zir::BrokerOrderStatus status =
                                                                               zir::BrokerOrderStatus::Submitted) {
  zir::BrokerOrder o;
  o.order_id = std::move(id);
  o.ticker = ticker;
  o.side = side;
  o.qty = qty;
  o.filled_qty = filled;
  o.status = status;
  o.order_ref = zir::build_order_tag_with_reason("r1", ticker, role, std::nullopt, zir::order_role_code(role));
  return o;
}

}  // namespace lexec_test
