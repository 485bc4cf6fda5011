// A paper run's book as the run reports it: position rows marked at the
// frontier's closes (else the last marks, else their cost), the book's P&L
// and the fingerprint of the venue.
#include <cmath>
#include <map>
#include <unordered_map>

#include "zir/instruments/instrument_lookups.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/paper/paper_queue.h"

namespace zir {

namespace {

bool usable_mark(double price) { return std::isfinite(price) && price > 0; }

// The report never fails: a future whose terms are unknown counts one point
// as one unit of money here, as the rows have always done.
double report_multiplier(const Ticker& ticker) {
  if (const FuturesMeta* meta = futures_meta(ticker); meta != nullptr && meta->multiplier) return *meta->multiplier;
  if (const std::optional<FuturesMeta> made = synthesized_futures_meta(ticker); made && made->multiplier) {
    return *made->multiplier;
  }
  return 1;
}

}  // namespace

std::vector<PaperPositionReport> LiveExecutionHandler::build_paper_report(const LiveFrontier& frontier) const {
  std::map<std::string, double> frontier_marks;
  for (const LiveTickerUpdate& update : frontier.updates) frontier_marks[update.ticker.to_string()] = update.bar.c;
  struct TickerFees {
    double total = 0;
    bool charged = false;  // some order of the ticker paid a fee
  };
  std::unordered_map<Ticker, TickerFees> fees;
  for (const auto& [order_id, fee] : paper_fees) {
    TickerFees& sum = fees[fee.ticker];
    sum.total += fee.commission;
    sum.charged = sum.charged || fee.commission != 0;
  }

  std::vector<PaperPositionReport> rows;
  for (const auto& [ticker, position] : paper_positions) {
    const auto fee = fees.find(ticker);
    const bool open = std::fabs(position.qty) > kQtyEpsilon || std::fabs(position.realized_pnl) > kQtyEpsilon;
    if (!open && (fee == fees.end() || !fee->second.charged)) continue;
    const std::string key = ticker.to_string();
    double market_price = position.avg_cost;
    if (const auto mark = frontier_marks.find(key); mark != frontier_marks.end() && usable_mark(mark->second)) {
      market_price = mark->second;
    } else if (const auto last = last_marks.find(key); last != last_marks.end() && usable_mark(last->second)) {
      market_price = last->second;
    }
    const double multiplier = report_multiplier(ticker);
    PaperPositionReport row;
    row.ticker = ticker;
    row.qty = position.qty;
    row.avg_cost = position.avg_cost;
    row.market_price = market_price;
    row.unrealized_pnl = position.qty * (market_price - position.avg_cost) * multiplier;
    row.realized_pnl = position.realized_pnl * multiplier - (fee == fees.end() ? 0.0 : fee->second.total);
    rows.push_back(std::move(row));
  }
  return rows;
}

double LiveExecutionHandler::paper_book_pnl(const LiveFrontier& frontier) const {
  double pnl = 0;
  for (const PaperPositionReport& row : build_paper_report(frontier)) pnl += row.unrealized_pnl + row.realized_pnl;
  return pnl;
}

std::string LiveExecutionHandler::paper_result_hash() const { return zir::paper_result_hash(paper_venue); }

}  // namespace zir
