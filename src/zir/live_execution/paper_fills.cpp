// A paper run's fills: venue executions booked into the run's paper
// positions, fees, reconciler and return ledger, and the two steps that
// produce them (an execution bar, an auction settlement).
#include <cmath>
#include <utility>

#include "common/log/log.h"
#include "zir/accounting/money.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/live_frontier.h"

namespace zir {

namespace {

// Buy and Cover add to the position, Sell and Short take from it.
double signed_fill_qty(BrokerSide side, double qty) {
  // The side alone decides the sign, so a quantity that arrives as 3 or as -3 gives -3 for a Short
  // and 3 for a Cover.
  const double size = std::fabs(qty);
  return side == BrokerSide::Sell || side == BrokerSide::Short ? -size : size;
}

// Average-cost booking in three cases: a fill that opens or adds blends the cost, one that reduces
// realizes P&L against the cost, and one that passes zero does both jobs. Realized P&L is kept in
// price points times quantity; build_paper_report applies the contract multiplier and takes off
// the fees.
void book_into(PaperPosition& position, double signed_qty, double price) {
  const double held = position.qty;
  const double next = held + signed_qty;
  // NaN compares false with everything, so without this branch a sell would pass for an addition
  // to a short. The quantity stays NaN, and the realized P&L is made NaN with it.
  if (std::isnan(held)) {
    position.realized_pnl = std::numeric_limits<double>::quiet_NaN();
    position.avg_cost = next == 0 ? 0 : price;
  } else if (held == 0 || (signed_qty > 0) == (held > 0)) {
    // Holding 10 at 100 and buying 5 at 106 gives (106 * 5 + 10 * 100) / 15 = 102. The zero test
    // keeps a zero fill on a flat position from dividing by zero.
    position.avg_cost = next == 0 ? 0 : (price * std::fabs(signed_qty) + std::fabs(held) * position.avg_cost) /
                                            std::fabs(next);
  } else {
    // The direction turns a falling price into a gain for a short: held -10 at 50, covering 4 at
    // 45 realizes 4 * -1 * (45 - 50) = 20.
    const double direction = held > 0 ? 1.0 : -1.0;
    // Only the part that closes is realized, hence the smaller of the two sizes. Held 5 at 100,
    // selling 8 at 103 realizes 5 * 3 = 15, and the remaining -3 opens at 103 below. A plain
    // reduction leaves the average cost as it was.
    position.realized_pnl += std::min(std::fabs(signed_qty), std::fabs(held)) * direction * (price - position.avg_cost);
    if (next == 0) {
      position.avg_cost = 0;
    } else if ((next > 0) != (held > 0)) {
      position.avg_cost = price;  // reversed through zero
    }
  }
  position.qty = next;
}

// Fill times are written with the numeric offset, as the run's fill records
// have always carried them.
std::string fill_time_text(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace

// Books executions in the order given: fee, position, reconciler, fill record. An execution whose
// order the venue does not hold, or whose numbers are not finite, is left out of all of them. The
// touched tickers go back to the caller, which does the reconciling.
PaperExecutionIngest LiveExecutionHandler::ingest_paper_executions(std::span<const PaperExecution> executions) {
  PaperExecutionIngest result;
  if (!executions.empty() && !paper_venue.orders().empty()) {
    std::vector<LiveFillRecord> fills;
    for (const PaperExecution& execution : executions) {
      const PaperOrder* order = paper_venue.order(execution.order_id);
      if (order == nullptr) continue;
      const std::string key = execution.ticker.to_string();
      // A number that is not finite would poison the position and make the
      // run's stored state unreadable (it is written as null).
      if (!std::isfinite(execution.qty) || !std::isfinite(execution.price)) {
        quenlor::log::warn("paper execution skipped: quantity or price is not finite",
                           {{"run_id", config.run_id},
                            {"ticker", key},
                            {"execution_id", execution.execution_id},
                            {"qty", std::to_string(execution.qty)},
                            {"price", std::to_string(execution.price)}});
        continue;
      }
      const auto model = paper_commissions.find(key);
      const LiveCommissionModel charged = model == paper_commissions.end() ? LiveCommissionModel{2, 0} : model->second;
      const double point_value = contract_point_value(execution.ticker);
      // Must be read before the entry is made below, or no fill would ever count as the order's
      // first one.
      const bool first_fill = !paper_fees.contains(execution.order_id);
      const double fee = charged.charge(first_fill, execution.qty, execution.price, point_value);
      // Fees add up per order, so partial fills share one entry. The entry is made even for a zero
      // fee, because its presence is what marks the order as already charged once.
      auto fee_entry = paper_fees.try_emplace(execution.order_id, PaperFee{execution.ticker, 0}).first;
      fee_entry->second.commission += fee;

      PaperPosition& position = paper_positions.try_emplace(execution.ticker, PaperPosition{}).first->second;
      // A zero quantity leaves the position alone but still goes through the fee, the reconciler
      // and the fill record.
      if (execution.qty != 0) book_into(position, signed_fill_qty(execution.side, execution.qty), execution.price);

      const std::string time = fill_time_text(execution.time);
      BrokerExecution booked;
      booked.execution_id = execution.execution_id;
      booked.order_id = execution.order_id;
      booked.ticker = execution.ticker;
      booked.side = execution.side;
      booked.qty = execution.qty;
      booked.price = execution.price;
      booked.time = time;
      booked.order_ref = order->request.order_tag();
      try {
        (void)reconciler.ingest_execution(booked);
      } catch (const InterpreterError&) {
        // The reconciler's view is rebuilt from the run's fills; a fill it
        // cannot take does not stop the booking.
      }
      result.touched.insert(key);

      LiveFillRecord fill;
      fill.execution_id = execution.execution_id;
      fill.order_id = execution.order_id;
      fill.ticker = execution.ticker;
      fill.side = execution.side;
      fill.qty = execution.qty;
      fill.price = execution.price;
      // Money value of the fill: 2 contracts at 50 with a point value of 100 give 10000. The side
      // does not affect the sign.
      fill.notional = execution.qty * execution.price * point_value;
      // Without a capital currency the record carries no commission, though the fee is still
      // counted in paper_fees.
      if (config.capital_currency) fill.commission = BrokerCommission{fee, *config.capital_currency};
      fill.time = time;
      fill.paper = true;
      fills.push_back(std::move(fill));
    }
    result.fills = std::move(fills);
  }
  // Runs for an empty batch too, so an order state that changed without a fill still reaches its
  // intent.
  sync_paper_intents();
  for (const LiveFillRecord& fill : result.fills) return_ledger.ingest_fill(fill.ticker, fill.side, fill.qty, fill.price);
  return result;
}

// The order of steps matters: blocked entries are cancelled before the venue sees the bar, so they
// cannot fill on it, and reconciling waits until the fills are booked. With a live broker nothing
// is touched.
std::vector<LiveFillRecord> LiveExecutionHandler::process_paper_execution_bar(const PaperExecutionBar& bar,
                                                                              const TouchedTickerReconcile& reconcile) {
  if (broker_live()) return {};
  cancel_local_entries_while_blocked(false);
  last_market_time = bar.end_time;
  // NaN needs its own test because std::max(NaN, 0.0) returns NaN. A NaN or negative close is
  // stored as 0, which the report does not accept as a mark, so the row falls back to its cost.
  last_marks[bar.ticker.to_string()] = std::isnan(bar.close) ? 0.0 : std::max(bar.close, 0.0);
  const std::vector<PaperExecution> executions = paper_venue.process_execution_bar(bar);
  PaperExecutionIngest ingest = ingest_paper_executions(executions);
  if (!ingest.touched.empty() && reconcile) reconcile(ingest.touched);
  return std::move(ingest.fills);
}

std::vector<LiveFillRecord> LiveExecutionHandler::process_paper_trade(const NormalizedTradeEvent& trade,
                                                                      const TouchedTickerReconcile& reconcile) {
  if (broker_live()) return {};
  cancel_local_entries_while_blocked(false);
  last_market_time = trade.time;
  // Unlike a bar's close, an unusable trade price leaves the previous mark standing.
  if (std::isfinite(trade.price) && trade.price > 0) last_marks[trade.ticker.to_string()] = trade.price;
  const std::vector<PaperExecution> executions = paper_venue.process_trade(trade);
  PaperExecutionIngest ingest = ingest_paper_executions(executions);
  if (!ingest.touched.empty() && reconcile) reconcile(ingest.touched);
  return std::move(ingest.fills);
}

// Settles one auction phase through the same booking path, but moves neither the market clock nor
// the last marks, and does not cancel blocked entries.
std::vector<LiveFillRecord> LiveExecutionHandler::finalize_paper_auction(const Ticker& ticker, AuctionPhase phase,
                                                                         const TouchedTickerReconcile& reconcile) {
  if (broker_live()) return {};
  const std::vector<PaperExecution> executions = paper_venue.finalize_auction_window(ticker, phase);
  PaperExecutionIngest ingest = ingest_paper_executions(executions);
  if (!ingest.touched.empty() && reconcile) reconcile(ingest.touched);
  return std::move(ingest.fills);
}

// Replays one stored bar per ticker, in the order of the list, through readiness, opening auction,
// bar and closing auction. Tickers without a bar are passed over.
BrokerExecutionUpdate apply_stored_paper_bars(LiveExecutionHandler& handler, const Brokerage& broker,
                                              std::span<const Ticker> tickers,
                                              const std::unordered_map<Ticker, Bar>& bars, std::size_t bar_index,
                                              std::chrono::seconds period) {
  BrokerExecutionUpdate update;
  if (handler.broker_live()) return update;
  const auto reconcile = [&](const std::set<std::string>& touched) {
    (void)reconcile_cached_tickers(handler, broker, touched);
  };
  for (std::size_t position = 0; position < tickers.size(); ++position) {
    const auto found = bars.find(tickers[position]);
    if (found == bars.end()) continue;
    const Bar& bar = found->second;
    // Ordinals are 1-based and rise across tickers, then across bars: with 3 tickers, bar index 4
    // and position 1 give 4 * 3 + 1 + 1 = 14. They stay comparable only while the ticker list
    // keeps its size and order.
    const PaperExecutionBar execution_bar{tickers[position],
                                          static_cast<std::uint64_t>(bar_index) * tickers.size() + position + 1,
                                          bar.o, bar.l, bar.h, bar.c, bar.t, bar.t + period};
    // A bar the venue has already passed is skipped whole, auctions included, so replaying it
    // cannot fill orders twice.
    if (execution_bar.ordinal <= handler.paper_venue.last_event_ordinal()) continue;
    // Orders queued at an earlier frontier meet this bar's data.
    handler.mark_paper_orders_ready_through(tickers[position], bar.t, true);
    // The opening auction is settled before the bar itself, and the closing one after it, so fills
    // are collected in session order.
    for (auto& filled : handler.finalize_paper_auction(tickers[position], AuctionPhase::Opening, reconcile)) {
      update.fills.push_back(std::move(filled));
    }
    for (auto& filled : handler.process_paper_execution_bar(execution_bar, reconcile)) {
      update.fills.push_back(std::move(filled));
    }
    for (auto& filled : handler.finalize_paper_auction(tickers[position], AuctionPhase::Closing, reconcile)) {
      update.fills.push_back(std::move(filled));
    }
  }
  for (const LiveFillRecord& filled : update.fills) update.tickers.insert(filled.ticker.to_string());
  return update;
}

}  // namespace zir
