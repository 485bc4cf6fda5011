#pragma once
// Helpers of the paper venue tests: the fixture symbol index (SYM on the
// us_equity rule, NICK on 0.05, ES futures on 0.25 with multiplier 50, an
// HKD listing; any other symbol has no tick), requests and prints built in
// one line, and orders queued and made working in one call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/paper_symbol_index.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/reference_tables.h"
#include "zir/paper/paper.h"

namespace paper_test {

inline const zir::Ticker kSym = zir::Ticker::symbol("SYM");     // tick 0.01 from 1, 0.0001 below
inline const zir::Ticker kNick = zir::Ticker::symbol("NICK");   // tick 0.05
inline const zir::Ticker kEs = zir::Ticker::symbol("ES=H25");   // tick 0.25
inline const zir::Ticker kNoTick = zir::Ticker::symbol("ZZZ");  // the policy's 0.01
inline const zir::UtcDateTime kT0 = zir::make_utc(2024, 3, 15, 14, 30);

// Points the instrument tables at the fixture index, once per test program.
inline void use_fixture_symbol_index() { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }

class PaperVenueTest : public ::testing::Test {
 protected:
  void SetUp() override { use_fixture_symbol_index(); }
  zir::PaperLiveVenue venue_;
};

// The message of the InterpreterError `f` throws, or "(no failure)".
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const zir::InterpreterError& error) {
    if (const auto* runtime = error.get_if<zir::InterpreterError::Runtime>()) return runtime->message;
    return error.text();
  }
  return "(no failure)";
}

inline zir::OrderRequest request(zir::BrokerSide side, double qty, zir::BrokerOrderType type = zir::BrokerOrderType::Market,
                                 const zir::Ticker& ticker = kSym) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = side;
  r.qty = qty;
  r.order_type = type;
  r.run_id = "r";
  r.execution_mode = zir::ExecutionMode::PaperLive;
  r.role = zir::side_sign(side) < 0 ? zir::OrderRole::StopLoss : zir::OrderRole::Entry;
  return r;
}

inline zir::OrderRequest limit(zir::BrokerSide side, double qty, double price, const zir::Ticker& ticker = kSym) {
  zir::OrderRequest r = request(side, qty, zir::BrokerOrderType::Limit, ticker);
  r.limit_price = price;
  return r;
}

inline zir::OrderRequest stop(zir::BrokerSide side, double qty, double price, const zir::Ticker& ticker = kSym) {
  zir::OrderRequest r = request(side, qty, zir::BrokerOrderType::Stop, ticker);
  r.stop_price = price;
  return r;
}

inline zir::OrderRequest trailing(zir::BrokerSide side, double qty, zir::TrailKind kind, double value,
                                  zir::BrokerOrderType type = zir::BrokerOrderType::Trailing,
                                  const zir::Ticker& ticker = kSym) {
  zir::OrderRequest r = request(side, qty, type, ticker);
  r.trail = zir::TrailSpec{kind, value, std::nullopt};
  return r;
}

// Queues the request and, unless told otherwise, marks it ready at kT0.
inline std::string place(zir::PaperLiveVenue& venue, const zir::OrderRequest& r, bool ready = true,
                         std::optional<double> anchor = std::nullopt) {
  const std::string id = zir::queue_paper_order(venue, r, kT0, anchor);
  if (ready) venue.mark_market_data_ready(id, kT0);
  return id;
}

inline zir::NormalizedTradeEvent print(std::uint64_t ordinal, double price, std::optional<double> size = 1000,
                                       const zir::Ticker& ticker = kSym) {
  zir::NormalizedTradeEvent t;
  t.ticker = ticker;
  t.ordinal = ordinal;
  t.price = price;
  t.size = size;
  t.time = kT0 + std::chrono::seconds(ordinal);
  return t;
}

inline zir::TradeEvent tape_trade(std::uint64_t ordinal, double price, std::int64_t size,
                                  zir::UtcDateTime time, const zir::Ticker& ticker = kSym) {
  zir::TradeEvent t;
  t.ticker = ticker;
  t.event_time = time;
  t.source_ordinal = ordinal;
  t.price = price;
  t.size = size;
  t.source = zir::ReplayMarketSource{zir::ReplayProvider::Ib, zir::ReplaySourceType::HistoricalTrades,
                                     std::nullopt, std::nullopt};
  return t;
}

inline zir::PaperExecutionBar bar(std::uint64_t ordinal, double open, double high, double low, double close,
                                  const zir::Ticker& ticker = kSym) {
  return zir::PaperExecutionBar{ticker, ordinal, open, low, high, close, kT0 + std::chrono::minutes(ordinal),
                                kT0 + std::chrono::minutes(ordinal + 1)};
}

inline const zir::PaperOrder& order_of(const zir::PaperLiveVenue& venue, const std::string& id) {
  const zir::PaperOrder* order = venue.order(id);
  if (order == nullptr) throw std::runtime_error("no order " + id);
  return *order;
}

}  // namespace paper_test
