// When a paper run's waiting orders may start to trade: execution data ready
// for a ticker, refused for it, or sealed bar ranges that could not have
// traded them; and what kind of data the working orders of a ticker need.
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"


namespace zir {

namespace {

// Returns copied ids rather than references, so callers can change the orders in the venue without
// walking its book at the same time. Without a cut-off, every waiting order of the ticker is
// listed.
std::vector<std::string> waiting_orders(const PaperLiveVenue& venue, const Ticker& ticker,
                                        std::optional<UtcDateTime> through = std::nullopt, bool inclusive = false) {
  std::vector<std::string> ids;
  for (const auto& [id, order] : venue.orders()) {
    // The state first: it is one byte, and the venue keeps every order it ever held.
    if (order.state != PaperOrderState::AwaitingMarketData || order.request.ticker != ticker) continue;
    // An order created at 10:00 with a cut-off of 10:00 is taken only when inclusive is set; one
    // created at 09:59 is taken either way.
    if (through && !(order.created_at < *through || (inclusive && order.created_at == *through))) continue;
    ids.push_back(id);
  }
  return ids;
}

// The listed order when it is a working order of the ticker, else null.
const PaperOrder* working_order_of(const PaperLiveVenue& venue, const Ticker& ticker, const std::string& id) {
  // An unknown id, a finished order and an order of another ticker all give null, so callers need
  // just one test.
  const PaperOrder* order = venue.order(id);
  if (!order || !!is_terminal(order->state) || order->request.ticker != ticker) return nullptr;
  return order;
}

}  // namespace

// Releases every waiting order of the ticker, whatever its creation time, and moves the market
// clock to the given time.
void LiveExecutionHandler::mark_paper_execution_data_ready(const Ticker& ticker, UtcDateTime at) {
  last_market_time = at;
  for (const std::string& id : waiting_orders(paper_venue, ticker)) paper_venue.mark_market_data_ready(id, at);
  sync_paper_intents();
}

// Releases only orders created up to the cut-off, which also serves as their ready time. The
// market clock is not moved here.
void LiveExecutionHandler::mark_paper_orders_ready_through(const Ticker& ticker, UtcDateTime through, bool inclusive) {
  for (const std::string& id : waiting_orders(paper_venue, ticker, through, inclusive)) {
    paper_venue.mark_market_data_ready(id, through);
  }
  sync_paper_intents();
}

// Refuses every waiting order of the ticker. The sync at the end carries the venue's rejection
// reason into the last error of the matching intents.
void LiveExecutionHandler::reject_paper_execution_data_unavailable(const Ticker& ticker, UtcDateTime at,
                                                                   std::string_view reason) {
  last_market_time = at;
  for (const std::string& id : waiting_orders(paper_venue, ticker)) {
    paper_venue.reject_data_unavailable(id, std::string(reason));
  }
  sync_paper_intents();
}

// Both checks throw before anything changes. Readiness is then marked for all waiting orders of
// the ticker, not just the listed ones, while the ranges are applied to the listed ids alone, in
// the order given. No fills are booked on this path.
void LiveExecutionHandler::advance_paper_execution_without_trade_tape_over(
    const Ticker& ticker, std::span<const std::string> order_ids, UtcDateTime at,
    std::span<const std::pair<double, double>> ranges) {
  if (broker_live()) throw InterpreterError::runtime("bar-range execution evidence is only valid for PaperLive");
  if (ranges.empty()) {
    throw InterpreterError::runtime("bar-range execution evidence requires at least one sealed range");
  }
  mark_paper_execution_data_ready(ticker, at);
  for (const auto& [low, high] : ranges) paper_venue.advance_without_trade_tape(order_ids, low, high);
  sync_paper_intents();
}

// All or nothing: a single id that is not working for this ticker, is an entry or is an auction
// order yields no evidence at all. Otherwise the result holds a venue checkpoint and its own copy
// of the ids, since the span owns nothing.
std::optional<PaperExecutionEvidence> LiveExecutionHandler::paper_execution_evidence(
    const Ticker& ticker, std::span<const std::string> order_ids, UtcDateTime at) const {
  if (order_ids.empty() || paper_venue.orders().empty()) return std::nullopt;
  for (const std::string& id : order_ids) {
    const PaperOrder* order = working_order_of(paper_venue, ticker, id);
    if (!order || order->request.role == OrderRole::Entry || order->is_auction()) return std::nullopt;
  }
  return PaperExecutionEvidence{paper_venue.checkpoint(), std::vector<std::string>(order_ids.begin(), order_ids.end()),
                                at};
}

// One trailing order is enough. Ids that are no longer working are passed over here, whereas
// paper_interest_is_trailing_stop_only fails on them.
bool LiveExecutionHandler::paper_interest_has_trailing_orders(const Ticker& ticker,
                                                              std::span<const std::string> order_ids) const {
  for (const std::string& id : order_ids) {
    const PaperOrder* order = working_order_of(paper_venue, ticker, id);
    if (order && (order->request.order_type == BrokerOrderType::Trailing ||
                  order->request.order_type == BrokerOrderType::TrailingLimit)) {
      return true;
    }
  }
  return false;
}

bool LiveExecutionHandler::paper_interest_is_trailing_stop_only(const Ticker& ticker,
                                                                std::span<const std::string> order_ids) const {
  // Without this test an empty list would fall through the loop and count as trailing stops only.
  if (order_ids.empty()) return false;
  for (const std::string& id : order_ids) {
    const PaperOrder* order = working_order_of(paper_venue, ticker, id);
    // A trailing-limit order fails too, as does a trailing order in any role other than stop loss.
    if (!order || order->request.role != OrderRole::StopLoss ||
        order->request.order_type != BrokerOrderType::Trailing) {
      return false;
    }
  }
  return true;
}

namespace {

// Counts the ticker's unfinished orders and, among them, those the predicate accepts. Orders still
// waiting for market data count as working, since only terminal states are left out.
template <class Pred>
std::pair<std::size_t, std::size_t> count_working(const PaperLiveVenue& venue, const Ticker& ticker, Pred pred) {
  std::size_t all = 0, matching = 0;
  for (const auto& [id, order] : venue.orders()) {
    if (order.request.ticker != ticker || !!is_terminal(order.state)) continue;
    ++all;
    if (pred(order)) ++matching;
  }
  return {all, matching};
}

bool of_type(const PaperOrder& order, BrokerOrderType type) { return order.request.order_type == type; }

}  // namespace

// Two market-on-open orders beside one limit order count as {3, 2}, which is false. With no
// working orders the counts are {0, 0}, so the test for more than zero is what keeps that case
// false.
bool LiveExecutionHandler::paper_interest_is_open_auction_only(const Ticker& ticker) const {
  const auto [all, moo] =
      count_working(paper_venue, ticker, [](const PaperOrder& o) { return of_type(o, BrokerOrderType::MarketOnOpen); });
  return all > 0 && all == moo;
}

// A single market-on-open order suffices, whatever else is working for the ticker.
bool LiveExecutionHandler::has_working_paper_open_auction_order(const Ticker& ticker) const {
  return count_working(paper_venue, ticker,
                       [](const PaperOrder& o) { return of_type(o, BrokerOrderType::MarketOnOpen); })
             .second > 0;
}

// The same test for market-on-close orders; other working orders do not affect it.
bool LiveExecutionHandler::has_working_paper_close_auction_order(const Ticker& ticker) const {
  return count_working(paper_venue, ticker,
                       [](const PaperOrder& o) { return of_type(o, BrokerOrderType::MarketOnClose); })
             .second > 0;
}

}  // namespace zir
